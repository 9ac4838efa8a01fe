/*
 * Keeps a list of bottom controls and filters events on each control's widget chain up to the
 * pane. Any geometry or visibility change emits changed, after which listeners ask heightWithin
 * how much room a corner column needs.
 */
#include "VivirovVizivurad/Views/App/Columns/CornerClearance.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace vivirov {

CornerClearance::CornerClearance(QWidget* pane) : QObject(pane), pane_(pane) {}

void CornerClearance::watch(const QList<QWidget*>& floor) {
    // Detaches from the previous set first, so old widgets stop triggering changed.
    for (const QPointer<QWidget>& w : followed_)
        if (w) w->removeEventFilter(this);
    floor_.clear();
    followed_.clear();
    for (QWidget* w : floor) {
        if (!w) continue;
        floor_.append(w);
        // A control moves on the pane also when one of its ancestors does.
        for (QWidget* link = w; link && link != pane_; link = link->parentWidget())
            if (!followed_.contains(link)) {
                link->installEventFilter(this);
                followed_.append(link);
            }
    }
    emit changed();
}

int CornerClearance::heightWithin(int left, int right) const {
    int top = pane_->height();
    for (const QPointer<QWidget>& w : floor_) {
        // Skips controls that were deleted (their QPointer is null), hidden or sized zero.
        if (!w || !w->isVisible() || w->width() <= 0 || w->height() <= 0) continue;
        const QRect box(w->mapTo(pane_, QPoint(0, 0)), w->size());
        if (box.right() < left || box.left() > right) continue;
        top = std::min(top, box.top());
    }
    // The highest top wins. A pane 600 high with a control at 540 gives 60, and with no control
    // there the starting value gives 0.
    return std::max(0, pane_->height() - top);
}

bool CornerClearance::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        emit changed();
        break;
    default:
        break;
    }
    // Events are only observed here, never consumed.
    return QObject::eventFilter(watched, event);
}

} // namespace vivirov
