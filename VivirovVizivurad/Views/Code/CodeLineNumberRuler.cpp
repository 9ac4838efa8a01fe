/*
 * Paints line numbers in a gutter beside a CodeTextView and keeps a cache of the offsets where
 * lines begin. The view supplies the geometry, the first visible block, line numbers and whether a
 * block continues the previous line. The ruler numbers only blocks that begin a line, so a line
 * split over several blocks gets one number. follow keeps the gutter in step with the editor's
 * scrolling and repaints, and invalidateLineStarts marks the cache stale so that lineStarts
 * rebuilds it on its next call.
 */
#include "VivirovVizivurad/Views/Code/CodeLineNumberRuler.h"

#include <QPainter>
#include <QPaintEvent>
#include <QTextBlock>

#include <algorithm>

#include "VivirovVizivurad/Core/Code/CodeEditorPalette.h"
#include "VivirovVizivurad/Views/Code/CodeTextView.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"

#include <algorithm>
#include <cmath>

namespace vivirov {

namespace {
// The pixel size is 9.5 times the theme scale, rounded and at least 1: at scale 2 that is 19.
QFont labelFont(bool current) {
    QFont font = CodeEditorPalette::font(CodeFontRole::base);
    font.setPixelSize(std::max(1, int(std::lround(9.5 * ThemeSnapshot::scale)))); // as the code's own font
    font.setWeight(current ? QFont::DemiBold : QFont::Normal);
    return font;
}
} // namespace

CodeLineNumberRuler::CodeLineNumberRuler(CodeTextView* view) : QWidget(view), view_(view) {
    setObjectName(QStringLiteral("codeLineNumberRuler"));
}

QSize CodeLineNumberRuler::sizeHint() const { return {view_->gutterWidth(), 0}; }

// The wider of the two weights is taken, so the gutter fits a label even when it turns bold as the
// caret reaches its line.
int CodeLineNumberRuler::labelWidth(const QString& label) {
    return std::max(QFontMetrics(labelFont(false)).horizontalAdvance(label),
                    QFontMetrics(labelFont(true)).horizontalAdvance(label));
}

const std::vector<int>& CodeLineNumberRuler::lineStarts() {
    if (!stale_) return lineStarts_;
    lineStarts_ = {0};
    const QTextDocument* doc = view_->document();
    // characterCount includes one final paragraph separator, so length is the text's own length.
    // For "a\n", characterCount is 3, length is 2, and the empty block at 2 gets no start.
    const int length = doc->characterCount() - 1;
    for (QTextBlock block = doc->firstBlock().next(); block.isValid(); block = block.next())
        if (block.position() < length && !view_->continuesLine(block)) lineStarts_.push_back(block.position());
    stale_ = false;
    return lineStarts_;
}

void CodeLineNumberRuler::follow(const QRect& rect, int dy) {
    // A nonzero dy shifts the already painted pixels with the editor. Otherwise only the strip the
    // editor updated is repainted.
    if (dy) scroll(0, dy);
    else update(0, rect.y(), width(), rect.height());
}

void CodeLineNumberRuler::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The gutter's tint darkens the editor's own background beside it, not
    // the window behind the editor, so its labels read as the text does.
    painter.fillRect(event->rect(), view_->palette().color(QPalette::Base));
    painter.fillRect(event->rect(), CodeEditorPalette::gutterBackground());
    painted_.clear();
    const QTextDocument* doc = view_->document();
    const int length = doc->characterCount() - 1;
    if (length <= 0) return; // an empty text shows no number
    // With a selection, no line is emphasised. Only a plain caret marks its line as current.
    const QTextBlock caretBlock = view_->textCursor().hasSelection() ? QTextBlock() : view_->caretLineBlock();
    const QFontMetrics regular(labelFont(false)), emphasised(labelFont(true));
    // Drawing goes 20 pixels past the dirty rect's bottom, so a line whose top lies just below it
    // is still labelled.
    const int limit = event->rect().bottom() + 20;
    const QPointF offset = view_->contentOffsetForRuler();
    QTextBlock block = view_->firstVisibleBlockForRuler();
    // The count starts one below the first block's number because the loop increments before
    // labelling. If the first block continues a line, the loop skips it, and the next
    // line-starting block gets that number plus one.
    int line = block.isValid() ? view_->lineNumber(block) - (view_->continuesLine(block) ? 0 : 1) : 0;
    for (; block.isValid() && block.position() < length; block = block.next()) {
        // A long line cut into pieces gets one label, on its first piece.
        if (view_->continuesLine(block)) continue;
        ++line;
        const QRectF box = view_->blockBoundingGeometryForRuler(block).translated(offset);
        // Hidden blocks were already counted above, so the numbers after them still match the
        // document's lines.
        if (!block.isVisible()) continue;
        if (box.top() > limit) break;
        const bool current = caretBlock.isValid() && block == caretBlock;
        const QString label = QString::number(line);
        const QFontMetrics& metrics = current ? emphasised : regular;
        painter.setFont(labelFont(current));
        painter.setPen(current ? CodeEditorPalette::gutterCurrentText() : CodeEditorPalette::gutterText());
        // Labels are right-aligned, ending 6 pixels before the gutter's edge, so numbers of
        // different widths share one right edge.
        const int x = view_->gutterWidth() - metrics.horizontalAdvance(label) - 6;
        painter.drawText(QPointF(x, box.top() + 1 + metrics.ascent()), label);
        painted_.push_back(label);
    }
}

} // namespace vivirov
