/*
 * Chooses a popover's top-left corner. topLeft centres it under the anchor, flips it above when
 * there is no room below, and clamps it into the available area. beside gives topLeft the anchor's
 * global rectangle and the part of its window that lies on the screen.
 */
#include "VivirovVizivurad/Views/App/Layout/PopoverPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace vivirov {

QPoint PopoverPlacement::topLeft(const QRect& anchor, QSize popover, const QRect& available, int gap) {
    // An anchor whose bottom is 69, with a gap of 4, puts the popover's top at 74; a 100 px
    // popover then needs the area to reach y 173.
    int y = anchor.bottom() + 1 + gap;
    const bool roomBelow = y + popover.height() <= available.bottom() + 1;
    const int above = anchor.top() - gap - popover.height();
    // With room on neither side the popover takes the side with more of it.
    if (!roomBelow && (above >= available.top() || anchor.top() - available.top() > available.bottom() - anchor.bottom()))
        y = above;
    const int x = anchor.center().x() - popover.width() / 2;
    // When the popover is larger than the area the range is inverted, and the popover is pinned to
    // the area's left or top edge.
    auto clamp = [](int value, int low, int high) { return high < low ? low : std::clamp(value, low, high); };
    return {clamp(x, available.left(), available.right() + 1 - popover.width()),
            clamp(y, available.top(), available.bottom() + 1 - popover.height())};
}

QPoint PopoverPlacement::beside(const QWidget* anchor, QSize popover, int gap) {
    const QRect global(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    const QWidget* window = anchor->window();
    const QRect inside(window->mapToGlobal(QPoint(0, 0)), window->size());
    // A window lying wholly off screen leaves an empty intersection, so the screen's whole
    // available area is used instead.
    const QRect shared = inside & screen->availableGeometry();
    return topLeft(global, popover, shared.isEmpty() ? screen->availableGeometry() : shared, gap);
}

} // namespace vivirov
