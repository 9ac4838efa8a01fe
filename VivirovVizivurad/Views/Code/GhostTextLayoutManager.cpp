/*
 * Draws a plain-text document itself and then paints a faint completion suffix on top at one
 * character position. draw finds the run of blocks meeting the clip and passes their character
 * span to drawGlyphs. drawGlyphs paints those blocks and hands the same span to drawGhost.
 * drawGhost reads the public ghostSuffix, ghostRange and ghostColor at paint time, so a change to
 * them shows on the next repaint.
 */
#include "VivirovVizivurad/Views/Code/GhostTextLayoutManager.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <limits>

namespace vivirov {

GhostTextLayoutManager::GhostTextLayoutManager(QTextDocument* document)
    : QPlainTextDocumentLayout(document), ghostColor(QGuiApplication::palette().color(QPalette::PlaceholderText)) {}

void GhostTextLayoutManager::draw(QPainter* painter, const PaintContext& context) {
    // The plain layout leaves drawing to its view; this one draws itself.
    const QTextDocument* doc = document();
    QPointF origin(0, doc->documentMargin());
    int from = -1, to = 0;
    QPointF firstOrigin = origin;
    for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next()) {
        const qreal height = blockBoundingRect(block).height();
        // The width is effectively unbounded, so only a block's vertical extent decides whether it
        // meets the clip.
        const QRectF area(origin, QSizeF(std::numeric_limits<qreal>::max() / 2, height));
        // A null clip draws every block. Drawn blocks are contiguous, so the first miss after a
        // hit ends the scan. For example, with a margin of 4, 20-pixel blocks and a clip over y
        // 30–50, only the blocks at y 24–44 and 44–64 are drawn.
        if (context.clip.isNull() || context.clip.intersects(area)) {
            if (from < 0) {
                from = block.position();
                firstOrigin = origin;
            }
            // to is one past the block's last position, because the block's length counts its
            // separator.
            to = block.position() + block.length();
        } else if (from >= 0) {
            break;
        }
        origin.ry() += height;
    }
    if (from >= 0) drawGlyphs(painter, from, to, firstOrigin, context.palette);
}

void GhostTextLayoutManager::drawGlyphs(QPainter* painter, int from, int to, const QPointF& origin,
                                        const QPalette& palette) {
    QPointF at = origin;
    painter->save();
    painter->setPen(palette.color(QPalette::Text));
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
        const qreal height = blockBoundingRect(block).height(); // lays the block out when needed
        block.layout()->draw(painter, at);
        at.ry() += height;
    }
    painter->restore();
    // The ghost is drawn after the restore, on top of the text, starting from the painter state
    // this method received.
    drawGhost(painter, from, to, origin);
}

void GhostTextLayoutManager::drawGhost(QPainter* painter, int from, int to, const QPointF& origin) const {
    const QTextDocument* doc = document();
    if (ghostSuffix.isEmpty() || !doc) return;
    // characterCount includes the document's closing separator, hence the minus one, floored at 0
    // for safety.
    const int textLength = std::max(0, doc->characterCount() - 1);
    const int position = std::clamp(ghostRange.location, 0, textLength);
    // The suffix is drawn only by a repaint whose blocks include its position.
    if (position < from || position >= to) return;

    // The top of the position's block, counted from the first block drawn.
    QTextBlock block = doc->findBlock(from);
    qreal top = origin.y();
    while (block.isValid() && !block.contains(position)) {
        top += blockBoundingRect(block).height();
        block = block.next();
    }
    if (!block.isValid() || !block.layout()) return;
    const int inBlock = position - block.position();
    const QTextLine line = block.layout()->lineForTextPosition(inBlock);
    // An invalid line, as for a block with no laid-out lines, skips the suffix.
    if (!line.isValid()) return;
    // cursorToX is relative to the block's layout, so the layout's own x offset is added.
    const qreal caret = line.cursorToX(inBlock) + block.layout()->position().x();

    // The character's own look where the position holds one, in the ghost's colour.
    QFont font = doc->defaultFont();
    // At the end of the text there is no character to take a format from, so the default font
    // stays.
    if (position < textLength) {
        QTextCursor cursor(const_cast<QTextDocument*>(doc));
        // A cursor reports the format of the character before it, so position + 1 yields the
        // character at position.
        cursor.setPosition(position + 1);
        font = cursor.charFormat().font().resolve(font);
    }
    // As wide as the line's room after the caret: the suffix never runs
    // past the text's right edge.
    const qreal right = block.layout()->position().x() + line.x() + line.width();
    // The box starts one pixel right of the caret. For example, a caret at 120 on a line ending at
    // 400 leaves a 279-pixel-wide box.
    const QRectF box(origin.x() + caret + 1, top + line.y(), right - caret - 1, line.height());
    if (box.width() <= 0) return;
    painter->save();
    painter->setFont(font);
    painter->setPen(ghostColor);
    const QString shown = QFontMetricsF(font).elidedText(ghostSuffix, Qt::ElideRight, box.width());
    painter->drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
    painter->restore();
}

} // namespace vivirov
