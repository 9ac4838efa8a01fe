#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace vivirov {

// Where a popover opens beside the control that opened it: centred under
// it, above it when the available area has no room below, and moved
// sideways and clamped so that it lies inside that area.
struct PopoverPlacement {
    static QPoint topLeft(const QRect& anchor, QSize popover, const QRect& available, int gap);
    // The same for a shown control: the area is its window, as far as the
    // window lies on the screen.
    static QPoint beside(const QWidget* anchor, QSize popover, int gap);
};

} // namespace vivirov
