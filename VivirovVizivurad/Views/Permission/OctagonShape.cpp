/*
 * Places eight points on a circle of radius half the rectangle's smaller side, starting at -22.5°
 * and stepping 45°, so neighbouring points form flat top, bottom and side edges. `path` closes
 * them into a fillable outline.
 */
#include "VivirovVizivurad/Views/Permission/OctagonShape.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vivirov {

QPolygonF OctagonShape::vertices(const QRectF& rect) {
    const QPointF c = rect.center();
    // A 40 × 30 rectangle gives r = 15, so the octagon fits the height and is centred across the
    // width.
    const double r = std::min(rect.width(), rect.height()) / 2;
    QPolygonF corners;
    for (int i = 0; i < 8; ++i) {
        const double a = (-22.5 + 45.0 * i) * std::numbers::pi / 180.0;
        corners << QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    }
    return corners;
}

QPainterPath OctagonShape::path(const QRectF& rect) {
    QPainterPath path;
    path.addPolygon(vertices(rect));
    path.closeSubpath();
    return path;
}

} // namespace vivirov
