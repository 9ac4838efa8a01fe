/*
 * Sizes a plain-text field to its wrapped content: shownLines sums the heights of the first
 * laid-out lines up to maxLines, sizeHint adds the margins, and fitHeight fixes the height to that
 * hint after every text change and every resize, since a new width changes the wrapping. Past five
 * lines the height stops growing and the vertical scroll bar takes over.
 */
#include "VivirovVizivurad/Views/ChatColumn/ComposerTextEdit.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QTextBlock>

#include <algorithm>
#include <cmath>

namespace vivirov {

ComposerTextEdit::ComposerTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setPlaceholderText(QStringLiteral("Ask Vivirov\u2026"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    document()->setDocumentMargin(2);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::textChanged, this, &ComposerTextEdit::fitHeight);
    fitHeight();
}

ComposerTextEdit::Shown ComposerTextEdit::shownLines() const {
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    Shown shown;
    for (QTextBlock block = document()->begin(); block.isValid() && shown.lines < maxLines; block = block.next()) {
        layout->blockBoundingRect(block); // lays the block out at the field's width
        const QTextLayout* text = block.layout();
        for (int i = 0; i < text->lineCount() && shown.lines < maxLines; ++i, ++shown.lines)
            shown.height += text->lineAt(i).height();
    }
    // When no line was laid out, the field falls back to one line of the default font's height so
    // it never collapses.
    if (shown.lines == 0) shown = {1, QFontMetricsF(document()->defaultFont()).height()};
    return shown;
}

int ComposerTextEdit::visibleLines() const { return shownLines().lines; }

QSize ComposerTextEdit::sizeHint() const {
    // The field scrolls once its lines and the document's margins above and
    // below them no longer fit with a pixel to spare: give it exactly that.
    const int margins = int(std::ceil(2 * document()->documentMargin())) + 1 + contentsMargins().top() +
                        contentsMargins().bottom();
    return {200, int(std::ceil(shownLines().height)) + margins};
}

void ComposerTextEdit::fitHeight() {
    // The fixed height with the Fixed vertical policy makes the parent layout follow the hint;
    // updateGeometry tells that layout to ask again.
    setFixedHeight(sizeHint().height());
    updateGeometry();
}

void ComposerTextEdit::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

void ComposerTextEdit::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Return or keypad Enter without Shift is consumed as a submit, even with Ctrl or Alt held;
    // with Shift it falls through to the base class, which breaks the line.
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        emit submitted();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

} // namespace vivirov
