#include "VivirovVizivurad/Views/Code/CodeEditorView.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

#include "VivirovKit/Syntax/SyntaxLanguage.h"
#include "VivirovVizivurad/Core/Code/CodeEditorPalette.h"
#include "VivirovVizivurad/Core/Code/CodeGrammarColourer.h"
#include "VivirovVizivurad/Views/Code/CodeFindBar.h"
#include "VivirovVizivurad/Views/Code/CodeLineNumberRuler.h"
#include "VivirovVizivurad/Views/Code/CodeSelectionBridge.h"
#include "VivirovVizivurad/Views/Code/CodeSyntaxHighlighter.h"
#include "VivirovVizivurad/Views/Code/CodeTextView.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"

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
        if (colourer_->active()) forwardEdit(position, removed, added);
    });
    highlighter_ = new CodeSyntaxHighlighter(doc);
    connect(&Appearance::shared(), &Appearance::revisionChanged, this, [this] {
        view_->restyle();
        highlighter_->restyle();
    });
    connect(doc, &QTextDocument::contentsChanged, this, &CodeEditorView::userEdited);

    colourer_ = new CodeGrammarColourer(this);
    colourer_->onColoured = [this](int from, int to, std::vector<HighlightRun> runs) {
        grammarColoured(from, to, std::move(runs));
    };
    // The widget scrolls for Page Down, Ctrl+End or a caret moved out of
    // sight with its scroll bar's signals blocked, and a wrapped view
    // without any signal at all; whatever moved it, what is shown is painted.
    view_->onPaint = [this] {
        if (view_->firstVisibleBlockForRuler().position() != shownFrom_) requestShown(false);
    };

    debounce_.setSingleShot(true);
    debounce_.setInterval(kHighlightDelayMs);
    connect(&debounce_, &QTimer::timeout, this, [this] {
        if (lastLanguage_) colourNow(*lastLanguage_);
    });
}

CodeEditorView::~CodeEditorView() { debounce_.stop(); }

CodeLineNumberRuler* CodeEditorView::ruler() const { return view_->ruler(); }

void CodeEditorView::setOnSave(std::function<void()> onSave) { view_->onSave = std::move(onSave); }

void CodeEditorView::sync(const QString& text, CodeLanguage language, std::string_view path) {
    const SyntaxLanguage* grammar = path.empty() ? nullptr : CodeLanguages::grammarFor(path);
    if (text.isEmpty() != text_.isEmpty() || !sameText(text_, text)) {
        grammar_ = grammar;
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
    if (!lastLanguage_ || *lastLanguage_ != language || grammar != grammar_) {
        if (grammar != grammar_) highlighter_->clearColours(); // the other way's colours go
        grammar_ = grammar;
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
    if (!colourer_->active()) {
        debounce_.start();
    } else if (!withinColourLimit()) {
        colourNow(lastLanguage_.value_or(CodeLanguage::plain)); // grown past the limit: the colours go
    } else if (grammarLost_ || colourer_->length() != doc->characterCount() - 1 || !view_->softBreakPositions().empty()) {
        startGrammar(); // long lines cut in pieces: the grammar reads the text without the cuts
    } else {
        coveredTo_ = -1;
        requestShown(true);
    }
}

void CodeEditorView::colourNow(CodeLanguage language) {
    ++colourings_;
    // One limit for both ways of colouring: past it the text stays plain,
    // as the editor's status says.
    if (grammar_ && withinColourLimit()) {
        startGrammar();
        return;
    }
    colourer_->stop();
    const bool wasUpdating = updatingFromModel_;
    updatingFromModel_ = true; // formats are no edit
    if (withinColourLimit()) highlighter_->colour(language, view_->softBreakPositions());
    else highlighter_->clearColours();
    updatingFromModel_ = wasUpdating;
    view_->viewport()->update();
}

} // namespace vivirov

namespace vivirov {

bool CodeEditorView::grammarRunning() const { return colourer_->active(); }

bool CodeEditorView::withinColourLimit() const {
    // The file's own text, as the status line counts it: the soft breaks
    // that cut a long line for the widget are not the file's.
    return !text_.isEmpty() && !StopgapHighlighter::overLimit(size_t(text_.size()));
}

void CodeEditorView::startGrammar() {
    grammarLost_ = false;
    coveredTo_ = -1;
    colourer_->start(*grammar_, CodeSyntaxHighlighter::highlightText(view_->document(), view_->softBreakPositions()));
    requestShown(true);
}

void CodeEditorView::requestShown(bool always) {
    if (!colourer_->active()) return;
    // A screen's worth of lines on either side, so a short scroll finds
    // its colours there.
    const int lineHeight = std::max(1, view_->fontMetrics().lineSpacing());
    const int rows = view_->viewport()->height() / lineHeight + 1;
    QTextBlock first = view_->firstVisibleBlockForRuler(), last = first;
    if (!first.isValid()) return;
    shownFrom_ = first.position();
    for (int i = 0; i < rows && first.previous().isValid(); ++i) first = first.previous();
    for (int i = 0; i < 2 * rows && last.next().isValid(); ++i) last = last.next();
    const int from = first.position(), to = last.position() + last.length() - 1;
    if (!always && from >= coveredFrom_ && to <= coveredTo_) return;
    coveredFrom_ = from;
    coveredTo_ = to;
    colourer_->request(view_->withoutSoftBreaks(from), view_->withoutSoftBreaks(to));
}

void CodeEditorView::forwardEdit(int position, int removed, int added) {
    QTextDocument* doc = view_->document();
    // As for the file's text: a change reaching the end counts the
    // document's closing separator too.
    const int length = doc->characterCount() - 1;
    const int over = std::max(0, position + added - length);
    added -= over;
    removed -= over;
    if (added < 0 || removed < 0) {
        grammarLost_ = true;
        return;
    }
    QTextCursor range(doc);
    range.setPosition(position);
    range.setPosition(position + added, QTextCursor::KeepAnchor);
    QString inserted = range.selectedText();
    inserted.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    colourer_->edit(position, removed, inserted);
}

void CodeEditorView::grammarColoured(int from, int to, std::vector<HighlightRun> runs) {
    ++grammarColourings_;
    const bool wasUpdating = updatingFromModel_;
    updatingFromModel_ = true; // formats are no edit
    highlighter_->colourStretch(from, to, std::move(runs), view_->softBreakPositions());
    updatingFromModel_ = wasUpdating;
    view_->viewport()->update();
}

void CodeEditorView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    requestShown(false);
}

} // namespace vivirov
