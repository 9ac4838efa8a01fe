#pragma once
#include <QRect>

class QWidget;

namespace vivirov {

// Room at the end of the scrolled views that reach under the buttons
// floating in a pane's corner, so a reader can scroll their last line clear
// of the buttons instead of reading it under them. A view that scrolls
// inside another one's content takes no room of its own: the outer one
// scrolls it clear.
class FloatingEndRoom {
public:
    static constexpr int gap = 8;

    // Gives each scrolled view of `screen` the room its end needs below
    // `floaters` (in `screen`'s coordinates), and none to the others.
    static void give(QWidget* screen, const QRect& floaters);
    // The room a view whose visible area is `viewport` needs below
    // `floaters`: from just above their top to the view's bottom edge, or 0
    // where they do not lie over it.
    static int roomFor(const QRect& viewport, const QRect& floaters);
};

} // namespace vivirov
