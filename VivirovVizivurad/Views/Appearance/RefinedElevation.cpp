#include "VivirovVizivurad/Views/Appearance/RefinedElevation.h"

#include <QPainterPath>

#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {

QColor RefinedElevation::outlineColor(const QColor& primary) const {
    if (ring) return *ring;
    QColor color = primary;
    color.setAlphaF(0.09f);
    return color;
}

QColor RefinedElevation::fillColor(const QPalette& palette) {
    // Without a compositor's blur a translucent fill shows the text behind it
    // sharp; the material's tint, opaque, is what a blur would leave readable.
    return ViewPaint::withAlpha(ViewPaint::regularMaterial(palette), 1.0);
}

void RefinedElevation::paint(QPainter& painter, const QRectF& rect, const QPalette& palette) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Shadow: black at 10 %, 2 down, spread by a few faint layers in place of a blur of 6.
    for (int i = 3; i >= 1; --i) {
        QPainterPath shadow;
        shadow.addRoundedRect(rect.adjusted(-i, -i + 2, i, i + 2), corner + i, corner + i);
        painter.fillPath(shadow, QColor(0, 0, 0, int(255 * 0.1 / 3)));
    }
    QPainterPath card;
    card.addRoundedRect(rect, corner, corner);
    painter.fillPath(card, fillColor(palette));
    QPen pen(outlineColor(palette.color(QPalette::WindowText)), ringWidth);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.drawPath(card);
    painter.restore();
}

} // namespace vivirov
