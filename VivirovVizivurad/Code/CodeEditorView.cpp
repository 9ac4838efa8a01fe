/*
 * Wraps a code text view with a find bar and a syntax highlighter. It keeps `text_` as the file's
 * text with its original line breaks, while the widget itself holds only paragraph separators.
 * `sync` loads model text and colours it at once. `userEdited` turns widget edits back into file
 * text, reports them through the callbacks, and schedules a debounced recolour. The
 * `contentsChange` handler records each edit's position and shifts the highlight runs.
 * `seenRevision_` and `updatingFromModel_` keep loads and recolouring from counting as user edits.
 */
#include "VivirovVizivurad/Code/CodeEditorView.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include "VivirovVizivurad/Code/CodeEditorPalette.h"
#include "VivirovVizivurad/Code/CodeFindBar.h"
#include "VivirovVizivurad/Code/CodeLineNumberRuler.h"
#include "VivirovVizivurad/Code/CodeSelectionBridge.h"
#include "VivirovVizivurad/Code/CodeSyntaxHighlighter.h"
#include "VivirovVizivurad/Code/CodeTextView.h"

namespace vivirov {

namespace {
// Texts that differ only in Unicode composition count as equal. For example, a precomposed é
// matches e plus a combining accent, so `sync` does not reload and reset the cursor.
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
        // The timer fires once typing pauses. Before any language is known, there is nothing to
        // colour.
        if (lastLanguage_) colourNow(*lastLanguage_);
    });
}

CodeEditorView::~CodeEditorView() { debounce_.stop(); }

CodeLineNumberRuler* CodeEditorView::ruler() const { return view_->ruler(); }

void CodeEditorView::setOnSave(std::function<void()> onSave) { view_->onSave = std::move(onSave); }

void CodeEditorView::sync(const QString& text, CodeLanguage language) {
    if (!sameText(text_, text) || (text.isEmpty() != text_.isEmpty())) {
        updatingFromModel_ = true;
        // The breaks are scanned from the incoming text before the widget turns them into
        // separators. The first break's kind becomes the fallback for new lines, or `lf` when the
        // text has no breaks.
        kinds_ = CodeLineEndings::scan(text);
        fallback_ = kinds_.empty() ? CodeLineEndings::Kind::lf : kinds_.front();
        view_->setPlainText(text);
        pendingEdits_.clear();
        view_->setCurrentCharFormat(QTextCharFormat());
        QTextCursor start(view_->document());
        view_->setTextCursor(start);
        // `lastRaw_` is the baseline the next user edit is realigned against.
        lastRaw_ = view_->document()->toRawText();
        text_ = text;
        // Marking the load's revision as seen keeps the later `contentsChanged` from treating it
        // as a user edit.
        seenRevision_ = view_->document()->revision();
        view_->ruler()->invalidateLineStarts();
        view_->ruler()->update();
        lastLanguage_ = language;
        debounce_.stop();
        // A load colours immediately and cancels any pending debounced colouring.
        colourNow(language);
        updatingFromModel_ = false;
        return;
    }
    // With the same text, only a change of language recolours.
    if (!lastLanguage_ || *lastLanguage_ != language) {
        lastLanguage_ = language;
        debounce_.stop();
        colourNow(language);
    }
}

void CodeEditorView::userEdited() {
    QTextDocument* doc = view_->document();
    // Colouring changes formats only and leaves the revision alone.
    if (updatingFromModel_ || doc->revision() == seenRevision_) return;
    seenRevision_ = doc->revision();
    const QString raw = doc->toRawText();
    // One reported edit says exactly where the line breaks moved; anything
    // else is matched by the unchanged head and tail of the text.
    std::optional<std::vector<CodeLineEndings::Kind>> kinds;
    if (pendingEdits_.size() == 1)
        kinds = CodeLineEndings::realignAt(lastRaw_, kinds_, raw, pendingEdits_[0].position, pendingEdits_[0].removed,
                                           pendingEdits_[0].added, fallback_);
    pendingEdits_.clear();
    kinds_ = kinds ? std::move(*kinds) : CodeLineEndings::realign(lastRaw_, kinds_, raw, fallback_);
    lastRaw_ = raw;
    text_ = CodeLineEndings::restore(raw, kinds_, fallback_);
    // `onTextEdited` receives the rebuilt file text before `onUserEdit` runs.
    if (onTextEdited) onTextEdited(text_);
    if (onUserEdit) onUserEdit();
    view_->ruler()->invalidateLineStarts();
    view_->ruler()->update();
    // Restarting the timer on each edit delays colouring until kHighlightDelayMs after the last
    // keystroke.
    debounce_.start();
}

void CodeEditorView::colourNow(CodeLanguage language) {
    ++colourings_;
    // The flag is restored instead of cleared, so a call from inside `sync` leaves `sync`'s guard
    // in place.
    const bool wasUpdating = updatingFromModel_;
    updatingFromModel_ = true; // formats are no edit
    highlighter_->colour(language);
    updatingFromModel_ = wasUpdating;
    view_->viewport()->update();
}

} // namespace vivirov
