#include "VivirovVizivurad/Views/Code/CodeEditorView.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

#include "VivirovVizivurad/Core/Code/CodeEditorPalette.h"
#include "VivirovVizivurad/Views/Code/CodeFindBar.h"
#include "VivirovVizivurad/Views/Code/CodeLineNumberRuler.h"
#include "VivirovVizivurad/Views/Code/CodeSelectionBridge.h"
#include "VivirovVizivurad/Views/Code/CodeSyntaxHighlighter.h"
#include "VivirovVizivurad/Views/Code/CodeTextView.h"

namespace vivirov {

namespace {
bool sameText(const QString& a, const QString& b) {
    if (a == b) return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}
} // namespace

CodeEditorView::CodeEditorView(CodeSelectionBridge* bridge, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    view_ = new CodeTextView(this);
    view_->setObjectName(QStringLiteral("codeTextView"));
    findBar_ = new CodeFindBar(view_, this);
    column->addWidget(findBar_);
    column->addWidget(view_, 1);
    view_->onFind = [this] { findBar_->open(); };
    if (bridge) bridge->setTextView(view_);

    QTextDocument* doc = view_->document();
    // Connected before the highlighter exists, so its runs move with an edit
    // before it re-lays the edited block.
    connect(doc, &QTextDocument::contentsChange, this, [this, doc](int position, int removed, int added) {
        if (updatingFromModel_ || doc->revision() == seenRevision_) return;
        pendingEdits_.push_back({position, removed, added});
        highlighter_->follow(position, removed, added);
    });
    highlighter_ = new CodeSyntaxHighlighter(doc);
    connect(doc, &QTextDocument::contentsChanged, this, &CodeEditorView::userEdited);

    debounce_.setSingleShot(true);
    debounce_.setInterval(kHighlightDelayMs);
    connect(&debounce_, &QTimer::timeout, this, [this] {
        if (lastLanguage_) colourNow(*lastLanguage_);
    });
}

CodeEditorView::~CodeEditorView() { debounce_.stop(); }

CodeLineNumberRuler* CodeEditorView::ruler() const { return view_->ruler(); }

void CodeEditorView::setOnSave(std::function<void()> onSave) { view_->onSave = std::move(onSave); }

void CodeEditorView::sync(const QString& text, CodeLanguage language) {
    if (text.isEmpty() != text_.isEmpty() || !sameText(text_, text)) {
        updatingFromModel_ = true;
        std::vector<CodeLineEndings::Kind>& kinds = view_->lineEndings();
        highlighter_->forgetRuns();
        view_->setPlainText(CodeLineEndings::split(text, kinds));
        const auto real = std::find_if(kinds.begin(), kinds.end(),
                                       [](CodeLineEndings::Kind kind) { return kind != CodeLineEndings::Kind::soft; });
        fallback_ = real == kinds.end() ? CodeLineEndings::Kind::lf : *real;
        pendingEdits_.clear();
        blockCount_ = view_->document()->blockCount();
        view_->setCurrentCharFormat(QTextCharFormat());
        QTextCursor start(view_->document());
        view_->setTextCursor(start);
        text_ = text;
        spare_ = QString();
        seenRevision_ = view_->document()->revision();
        view_->ruler()->invalidateLineStarts();
        view_->ruler()->update();
        lastLanguage_ = language;
        debounce_.stop();
        colourNow(language);
        updatingFromModel_ = false;
        return;
    }
    if (!lastLanguage_ || *lastLanguage_ != language) {
        lastLanguage_ = language;
        debounce_.stop();
        colourNow(language);
    }
}

bool CodeEditorView::followEdit(const Edit& edit) {
    QTextDocument* doc = view_->document();
    // A change reaching the end of the text also counts the document's own
    // closing separator, in what went and in what came.
    const int length = doc->characterCount() - 1;
    const int over = std::max(0, edit.position + edit.added - length);
    const int added = edit.added - over, removed = edit.removed - over;
    if (added < 0 || removed < 0) return false;
    QTextCursor range(doc);
    range.setPosition(edit.position);
    range.setPosition(edit.position + added, QTextCursor::KeepAnchor);
    const QString inserted = range.selectedText();
    const int typed = int(inserted.count(QChar(QChar::ParagraphSeparator)));
    const int before = doc->findBlock(edit.position).blockNumber();
    const int gone = blockCount_ - doc->blockCount() + typed;
    // Breaks the user typed or pasted take the file's first kind; the soft
    // ones a paste cut a long line with stay soft.
    std::vector<CodeLineEndings::Kind> typedKinds = view_->takePastedKinds();
    for (CodeLineEndings::Kind& kind : typedKinds)
        if (kind != CodeLineEndings::Kind::soft) kind = fallback_;
    return CodeLineEndings::applyEdit(text_, view_->lineEndings(), edit.position, removed, before, gone, inserted,
                                      fallback_, &spare_, typedKinds);
}

void CodeEditorView::userEdited() {
    QTextDocument* doc = view_->document();
    // Colouring changes formats only and leaves the revision alone.
    if (updatingFromModel_ || doc->revision() == seenRevision_) return;
    seenRevision_ = doc->revision();
    // The document reports each change as one span, so the file's text
    // follows it without reading the whole text again.
    const bool followed = pendingEdits_.size() == 1 && followEdit(pendingEdits_.front());
    pendingEdits_.clear();
    if (!followed) {
        const QString raw = doc->toRawText();
        std::vector<CodeLineEndings::Kind>& kinds = view_->lineEndings();
        kinds.resize(size_t(doc->blockCount() - 1), fallback_);
        text_ = CodeLineEndings::restore(raw, kinds, fallback_);
    }
    blockCount_ = doc->blockCount();
    if (onTextEdited) onTextEdited(text_);
    if (onUserEdit) onUserEdit();
    view_->ruler()->invalidateLineStarts();
    view_->ruler()->update();
    debounce_.start();
}

void CodeEditorView::colourNow(CodeLanguage language) {
    ++colourings_;
    const bool wasUpdating = updatingFromModel_;
    updatingFromModel_ = true; // formats are no edit
    highlighter_->colour(language, view_->softBreakPositions());
    updatingFromModel_ = wasUpdating;
    view_->viewport()->update();
}

} // namespace vivirov
