#include "VivirovVizivurad/Code/CodeTextView.h"

#include <QKeyEvent>
#include <QTextBlock>

#include <algorithm>

#include "VivirovVizivurad/Code/CodeEditorPalette.h"
#include "VivirovVizivurad/Code/CodeLineNumberRuler.h"

namespace vivirov {

CodeTextView::CodeTextView(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(true);
    setTabChangesFocus(false);
    setFrameShape(QFrame::NoFrame);
    setFont(CodeEditorPalette::font(CodeFontRole::base));
    QPalette colours = palette();
    colours.setColor(QPalette::Base, CodeEditorPalette::background());
    colours.setColor(QPalette::Text, CodeEditorPalette::text());
    colours.setColor(QPalette::Window, CodeEditorPalette::background());
    setPalette(colours);
    setCursorWidth(2);
    document()->setDocumentMargin(6);
    setViewportMargins(kGutterWidth, 0, 0, 0);
    ruler_ = new CodeLineNumberRuler(this);
    connect(this, &QPlainTextEdit::updateRequest, ruler_, &CodeLineNumberRuler::follow);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CodeTextView::updateBand);
    connect(this, &QPlainTextEdit::selectionChanged, this, &CodeTextView::updateBand);
    connect(this, &QPlainTextEdit::textChanged, this, &CodeTextView::updateBand);
}

bool CodeTextView::isExactCtrl(const QKeyEvent* event, int key) {
    const Qt::KeyboardModifiers relevant =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return relevant == Qt::ControlModifier && event->key() == key;
}

bool CodeTextView::isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029 || u == 0x85;
}

bool CodeTextView::event(QEvent* event) {
    // Claim Ctrl+S and Ctrl+F before the window's shortcuts see them.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isExactCtrl(key, Qt::Key_S) || isExactCtrl(key, Qt::Key_F)) {
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void CodeTextView::keyPressEvent(QKeyEvent* event) {
    if (isExactCtrl(event, Qt::Key_S)) {
        if (onSave) onSave();
        event->accept();
        return;
    }
    if (isExactCtrl(event, Qt::Key_F)) {
        if (onFind) onFind();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CodeTextView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    ruler_->setGeometry(QRect(area.left(), area.top(), kGutterWidth, area.height()));
}

void CodeTextView::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    updateBand();
}

void CodeTextView::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    updateBand();
}

bool CodeTextView::showsCurrentLineBand() const {
    return highlightCurrentLine && !isReadOnly() && hasFocus() && !textCursor().hasSelection() &&
           document()->characterCount() > 1;
}

QTextBlock CodeTextView::caretLineBlock() const {
    const int length = document()->characterCount() - 1;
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
        line.cursor.clearSelection();
        band.push_back(line);
        for (QTextLayout* layout = block.layout(); layout && layout->lineCount() > 1;) {
            // One more selection per extra row of a wrapped line.
            for (int row = 1; row < layout->lineCount(); ++row) {
                QTextEdit::ExtraSelection more = line;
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
