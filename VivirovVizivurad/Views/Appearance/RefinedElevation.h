#pragma once
#include <QColor>
#include <QPainter>
#include <QPalette>
#include <QRectF>
#include <optional>

namespace vivirov {

// The raised card look: the regular material in a rounded rectangle, a thin
// outline and a soft shadow below. Paint it behind the card's content; its
// colours come from the palette of the widget it sits in, so a card is light
// in a light window and dark in a dark one.
struct RefinedElevation {
    double corner = 16;
    std::optional<QColor> ring;  // none: the primary colour at 9 % opacity
    double ringWidth = 0.5;

    QColor outlineColor(const QColor& primary) const;
    // The card's fill over `palette`: opaque, so what lies behind the card
    // (a transcript under the permission card) never shows through its text.
    static QColor fillColor(const QPalette& palette);
    void paint(QPainter& painter, const QRectF& rect, const QPalette& palette) const;
};

} // namespace vivirov
