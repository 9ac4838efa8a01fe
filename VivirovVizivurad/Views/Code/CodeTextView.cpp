/*
 * Turns QPlainTextEdit into a code editor: a line-number ruler sized by fitGutter and placed by
 * fitGutter and resizeEvent, a current-line band rebuilt by updateBand on caret, selection, text
 * and focus changes, and callbacks for Ctrl+S, Ctrl+F and painting. lineEndings_ holds one kind
 * per block separator in document order; soft ones split one long file line into several blocks,
 * so lineNumber, continuesLine, softBreakPositions and the copy and paste overrides translate
 * between blocks and file lines. pastedKinds_ is set only while insertPlainText runs a cut paste,
 * so handlers called during that insertion can collect it once through takePastedKinds.
 */
#include "VivirovVizivurad/Views/Code/CodeTextView.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>

#include <algorithm>

#include "VivirovVizivurad/Core/Code/CodeEditorPalette.h"
#include "VivirovVizivurad/Views/Code/CodeLineNumberRuler.h"

namespace vivirov {

CodeTextView::CodeTextView(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setUndoRedoEnabled(true);
    setTabChangesFocus(false);
    setFrameShape(QFrame::NoFrame);
    setFont(CodeEditorPalette::font(CodeFontRole::base));
    takeThemeColours();
    setCursorWidth(2);
    document()->setDocumentMargin(6);
    // Left margin reserves the gutter, right margin the side room; both are set again whenever
    // either changes.
    setViewportMargins(gutterWidth_, 0, sideRoom_, 0);
    ruler_ = new CodeLineNumberRuler(this);
    // updateRequest carries scrolls and repaints, which the ruler follows to stay aligned with the
    // text.
    connect(this, &QPlainTextEdit::updateRequest, ruler_, &CodeLineNumberRuler::follow);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CodeTextView::updateBand);
    connect(this, &QPlainTextEdit::selectionChanged, this, &CodeTextView::updateBand);
    connect(this, &QPlainTextEdit::textChanged, this, &CodeTextView::updateBand);
    connect(this, &QPlainTextEdit::blockCountChanged, this, &CodeTextView::fitGutter);
}

void CodeTextView::takeThemeColours() {
    QPalette colours = palette();
    colours.setColor(QPalette::Base, CodeEditorPalette::background());
    colours.setColor(QPalette::Text, CodeEditorPalette::text());
    colours.setColor(QPalette::Window, CodeEditorPalette::background());
    setPalette(colours);
}

void CodeTextView::restyle() {
    takeThemeColours();
    setFont(CodeEditorPalette::font(CodeFontRole::base));
    updateBand();
    fitGutter();
    ruler_->update();
}

void CodeTextView::setWrapLines(bool wrap) {
    if (wrap == wrapsLines()) return;
    setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    updateBand(); // the band covers each row of a wrapped line
}

void CodeTextView::setEndRoom(int room) {
    // Negative room is clamped to zero, which also turns centre-on-scroll off.
    endRoom_ = std::max(0, room);
    // The view's own way past its end: the last line can scroll up to the
    // middle of the view (and a caret that leaves the view is centred).
    setCenterOnScroll(endRoom_ > 0);
}

void CodeTextView::setSideRoom(int room) {
    room = std::max(0, room);
    if (room == sideRoom_) return;
    sideRoom_ = room;
    setViewportMargins(gutterWidth_, 0, sideRoom_, 0);
}

void CodeTextView::fitGutter() {
    // The block count bounds the largest line number, so its digit count is
    // enough and the width changes only when a digit is gained or lost.
    const QString widest(QString::number(blockCount()).size(), QLatin1Char('8'));
    const int needed = CodeLineNumberRuler::labelWidth(widest) + 6 + 4;
    // Never narrower than kGutterWidth, so short files keep a 40-pixel gutter.
    const int width = std::max(int(kGutterWidth), needed);
    if (width == gutterWidth_) return;
    gutterWidth_ = width;
    setViewportMargins(gutterWidth_, 0, sideRoom_, 0);
    const QRect area = contentsRect();
    // The ruler is placed over the left strip the new margin frees, since it is not inside the
    // viewport.
    ruler_->setGeometry(QRect(area.left(), area.top(), gutterWidth_, area.height()));
    ruler_->update();
}

bool CodeTextView::isExactCtrl(const QKeyEvent* event, int key) {
    const Qt::KeyboardModifiers relevant =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return relevant == Qt::ControlModifier && event->key() == key;
}

bool CodeTextView::isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    // Newline, carriage return, Unicode line separator, paragraph separator and next line.
    return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029 || u == 0x85;
}

bool CodeTextView::event(QEvent* event) {
    // Claim Ctrl+S and Ctrl+F before the window's shortcuts see them.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isExactCtrl(key, Qt::Key_S) || isExactCtrl(key, Qt::Key_F)) {
            // Accepting the override makes Qt deliver these keys as key presses to keyPressEvent
            // instead of triggering a shortcut.
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void CodeTextView::paintEvent(QPaintEvent* event) {
    // Called before the base paint so the callback can act on the layout that is about to be
    // drawn.
    if (onPaint) onPaint();
    QPlainTextEdit::paintEvent(event);
}

void CodeTextView::keyPressEvent(QKeyEvent* event) {
    if (isExactCtrl(event, Qt::Key_S)) {
        // The key is consumed even with no callback, so Ctrl+S never falls through to the base
        // editor.
        if (onSave) onSave();
        event->accept();
        return;
    }
    if (isExactCtrl(event, Qt::Key_F)) {
        if (onFind) onFind();
        event->accept();
        return;
    }
    // Backspace before a soft separator or Delete after one would take only
    // that separator, which the file does not have: take the character
    // beyond it as well.
    const QTextCursor cursor = textCursor();
    // Only unmodified Backspace and Delete with no selection are redirected.
    if (event->modifiers() == Qt::NoModifier && !cursor.hasSelection()) {
        const QTextBlock block = cursor.block();
        const bool atStart = cursor.position() == block.position();
        // length() counts the block's separator, so the end of the text is one short, e.g. a block
        // at 10 of length 5 ends at 14.
        const bool atEnd = cursor.position() == block.position() + block.length() - 1;
        if ((event->key() == Qt::Key_Backspace && atStart && continuesLine(block)) ||
            (event->key() == Qt::Key_Delete && atEnd && block.next().isValid() && continuesLine(block.next()))) {
            // The caret steps over the soft separator, so the base handler below removes the file
            // character on its far side and the separator stays.
            QTextCursor moved = cursor;
            moved.movePosition(event->key() == Qt::Key_Backspace ? QTextCursor::PreviousCharacter
                                                                  : QTextCursor::NextCharacter);
            setTextCursor(moved);
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool CodeTextView::continuesLine(const QTextBlock& block) const {
    const int number = block.blockNumber();
    // The separator before block n is lineEndings_[n-1]; block 0 and blocks beyond the list never
    // continue a line.
    return number > 0 && size_t(number) <= lineEndings_.size() &&
           lineEndings_[size_t(number - 1)] == CodeLineEndings::Kind::soft;
}

int CodeTextView::lineNumber(const QTextBlock& block) const {
    const int number = block.blockNumber();
    const auto end = lineEndings_.begin() + std::min<ptrdiff_t>(number, ptrdiff_t(lineEndings_.size()));
    return number + 1 - int(std::count(lineEndings_.begin(), end, CodeLineEndings::Kind::soft));
}

std::vector<int> CodeTextView::softBreakPositions() const {
    std::vector<int> positions;
    // Without any soft separator there is nothing to report, so the blocks are not walked.
    if (std::find(lineEndings_.begin(), lineEndings_.end(), CodeLineEndings::Kind::soft) == lineEndings_.end())
        return positions;
    size_t k = 0;
    for (QTextBlock block = document()->begin(); block.isValid() && k < lineEndings_.size(); block = block.next(), ++k)
        if (lineEndings_[k] == CodeLineEndings::Kind::soft) positions.push_back(block.position() + block.length() - 1);
    return positions;
}

int CodeTextView::withoutSoftBreaks(int position) const {
    const std::vector<int> soft = softBreakPositions();
    // lower_bound counts the soft separators strictly before the position, e.g. separators at 5
    // and 12 map 12 to 11.
    return position - int(std::lower_bound(soft.begin(), soft.end(), position) - soft.begin());
}

QString CodeTextView::textWithoutSoftBreaks(int from, int to) const {
    QTextCursor range(document());
    range.setPosition(from);
    range.setPosition(to, QTextCursor::KeepAnchor);
    // selectedText gives block separators as U+2029.
    QString text = range.selectedText();
    const std::vector<int> soft = softBreakPositions();
    // Walks back from the last soft separator before `to`, removing from the end so the offsets
    // still to remove keep their meaning, e.g. from 3 with soft at 5 and 12 and to 20 removes
    // index 9, then index 2.
    for (auto it = std::upper_bound(soft.begin(), soft.end(), to - 1); it != soft.begin();) {
        --it;
        if (*it < from) break;
        text.remove(*it - from, 1);
    }
    return text;
}

void CodeTextView::insertFromMimeData(const QMimeData* source) {
    pastedKinds_.clear();
    // Cleared first, so a paste that is not cut leaves nothing for takePastedKinds; read-only
    // views and non-text data use the base paste.
    if (isReadOnly() || !source || !source->hasText()) return QPlainTextEdit::insertFromMimeData(source);
    // A pasted long line is cut into pieces like one read from a file, so
    // typing in it stays quick.
    std::vector<CodeLineEndings::Kind> kinds;
    const QString text = source->text();
    // split returns the text with its separators and fills one kind per separator.
    const QString pieces = CodeLineEndings::split(text, kinds);
    if (std::find(kinds.begin(), kinds.end(), CodeLineEndings::Kind::soft) == kinds.end())
        return QPlainTextEdit::insertFromMimeData(source);
    pastedKinds_ = std::move(kinds);
    insertPlainText(pieces);
    pastedKinds_.clear();
}

QMimeData* CodeTextView::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    // The base copy is used when there is no selection or nothing is soft.
    if (softBreakPositions().empty() || !cursor.hasSelection()) return QPlainTextEdit::createMimeDataFromSelection();
    auto* data = new QMimeData;
    QString text = textWithoutSoftBreaks(cursor.selectionStart(), cursor.selectionEnd());
    // The remaining separators are real line breaks and are copied as '\n'.
    text.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    data->setText(text);
    return data;
}

void CodeTextView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    ruler_->setGeometry(QRect(area.left(), area.top(), gutterWidth_, area.height()));
}

void CodeTextView::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    // The band shows only with focus, so gaining and losing it rebuilds the band.
    updateBand();
}

void CodeTextView::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    updateBand();
}

bool CodeTextView::showsCurrentLineBand() const {
    // An empty document still counts one character, its final separator, so a count above 1 means
    // there is text.
    return highlightCurrentLine && !isReadOnly() && hasFocus() && !textCursor().hasSelection() &&
           document()->characterCount() > 1;
}

QTextBlock CodeTextView::caretLineBlock() const {
    const int length = document()->characterCount() - 1;
    // The caret is clamped to the last real character, e.g. "ab" plus a newline has length 3, a
    // caret at 3 becomes 2, the newline, and finds block 0.
    return document()->findBlock(std::max(0, std::min(textCursor().position(), length - 1)));
}

void CodeTextView::updateBand() {
    QList<QTextEdit::ExtraSelection> band;
    if (showsCurrentLineBand()) {
        // The whole block, so a wrapped line's band covers all its rows.
        const QTextBlock block = caretLineBlock();
        QTextEdit::ExtraSelection line;
        line.format.setBackground(CodeEditorPalette::currentLine());
        line.format.setProperty(QTextFormat::FullWidthSelection, true);
        line.cursor = QTextCursor(block);
        line.cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        // With an empty cursor, a full-width selection paints the whole row its position falls on;
        // this one stands at the block's end.
        line.cursor.clearSelection();
        band.push_back(line);
        // Runs at most once: the break makes it act as an if on a wrapped block's layout.
        for (QTextLayout* layout = block.layout(); layout && layout->lineCount() > 1;) {
            // One more selection per extra row of a wrapped line.
            for (int row = 1; row < layout->lineCount(); ++row) {
                QTextEdit::ExtraSelection more = line;
                // Each extra selection stands at the first character of one row from the second
                // on.
                more.cursor.setPosition(block.position() + layout->lineAt(row).textStart());
                band.push_back(more);
            }
            break;
        }
    }
    setExtraSelections(band);
    ruler_->update();
}

} // namespace vivirov
