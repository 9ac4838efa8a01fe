/*
 * Paints a changed file's stage mark into a box, either directly with a painter or into a pixmap
 * at a given device pixel ratio for use in labels.
 */
#include "VivirovVizivurad/Views/Code/GitStageDot.h"

#include <QPainter>
#include <QPainterPath>

namespace vivirov::GitStageDot {

void paint(QPainter& painter, const QRectF& box, const QColor& colour, GitStage stage) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The ring is inset by half its 1.5-pixel pen, so the stroke stays inside the box.
    const QRectF ring = box.adjusted(0.75, 0.75, -0.75, -0.75);
    switch (stage) {
    case GitStage::staged:
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(box);
        break;
    case GitStage::both: {
        QPainterPath half;
        half.moveTo(box.center());
        // An arc from 90° sweeping 180° fills the left half. The case then falls through to draw
        // the same ring as the unstaged mark around it.
        half.arcTo(box, 90, 180);
        half.closeSubpath();
        painter.fillPath(half, colour);
        [[fallthrough]];
    }
    case GitStage::unstaged:
    case GitStage::untracked:
        painter.setPen(QPen(colour, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(ring);
        break;
    }
    painter.restore();
}

QPixmap pixmap(const QColor& colour, GitStage stage, int size, qreal devicePixelRatio) {
    // The pixmap is backed at size × ratio pixels but painted in logical units. For example, an
    // 8-pixel dot at ratio 2 is a 16-pixel image shown 8 pixels wide.
    QPixmap image(QSize(size, size) * devicePixelRatio);
    image.setDevicePixelRatio(devicePixelRatio);
    // Filled with transparent, since a new pixmap's contents are undefined.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, QRectF(0, 0, size, size), colour, stage);
    return image;
}

} // namespace vivirov::GitStageDot
