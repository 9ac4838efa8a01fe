/*
 * Follows one press through moves to its release. Moves that stay within the threshold of the
 * press point do nothing. After that, live follows the pointer, and release adds it to committed.
 */
#include "VivirovVizivurad/Views/App/Layout/DragOffset.h"

#include <cmath>

namespace vivirov {

void DragOffset::press(QPointF at) {
    origin_ = at;
    pressed_ = true;
    dragging_ = false;
}

bool DragOffset::move(QPointF to) {
    if (!pressed_) return false;
    const QPointF translation = to - origin_;
    // Example: a press at (0,0) and a move to (3,4) is 5 away, under 6, so nothing changes. Once
    // dragging, the threshold no longer applies.
    if (!dragging_ && std::hypot(translation.x(), translation.y()) < threshold) return false;
    dragging_ = true;
    live_ = translation;
    return true;
}

bool DragOffset::release(QPointF at) {
    // The release point counts as a last move, so a release 6 or more away is a drag even with no
    // move before it.
    const bool wasDrag = move(at) || dragging_;
    if (wasDrag) {
        committed_ += live_;
        live_ = {};
    }
    pressed_ = dragging_ = false;
    return wasDrag;
}

void DragOffset::reset() {
    committed_ = live_ = {};
    pressed_ = dragging_ = false;
}

} // namespace vivirov
