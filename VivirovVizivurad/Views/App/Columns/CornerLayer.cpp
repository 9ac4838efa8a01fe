/*
 * Keeps one widget pinned to a corner of a full-size layer. place recomputes the widget's
 * rectangle from the layer size, the inset and the lift whenever any of these or the content's
 * size changes. It then masks the layer to that rectangle.
 */
#include "VivirovVizivurad/Views/App/Columns/CornerLayer.h"

#include <QEvent>

namespace vivirov {

CornerLayer::CornerLayer(QWidget* content, Corner corner, QPoint inset, QWidget* parent)
    : QWidget(parent), content_(content), corner_(corner), inset_(inset) {
    content_->setParent(this);
    place();
}

void CornerLayer::place() {
    // Never smaller than the content's minimum size.
    const QSize size = content_->sizeHint().expandedTo(content_->minimumSize());
    const int x = width() - inset_.x() - size.width();
    const int away = inset_.y() + lift_;
    const int y = corner_ == Corner::topRight ? away : height() - away - size.height();
    content_->setGeometry(x, y, size.width(), size.height());
    // Masking to the content lets pointer events everywhere else reach the widgets below.
    setMask(QRegion(content_->geometry()));
}

void CornerLayer::setLift(int lift) {
    if (lift == lift_) return;
    lift_ = lift;
    place();
}

bool CornerLayer::event(QEvent* event) {
    // A child's updateGeometry posts LayoutRequest to its parent, so changes to the content's size
    // reposition it.
    if (event->type() == QEvent::LayoutRequest) place();
    return QWidget::event(event);
}

void CornerLayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

} // namespace vivirov
