#pragma once
#include <QRect>

class QWidget;

namespace vivirov {

// Room at the end and at the side of the scrolled views that reach under
// the buttons floating in a pane's corner: the text keeps clear of the
// buttons' column, and a reader can scroll the last line above them. A view
// that scrolls inside another one's content takes no room of its own: the
// outer one scrolls it clear.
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
    // The room a view whose visible area is `viewport` keeps free at its
    // right so that no line runs under `floaters`: from just left of them to
    // the view's right edge, or 0 where they do not lie over it. Never more
    // than half the view.
    static int roomBeside(const QRect& viewport, const QRect& floaters);
};

} // namespace vivirov
