/*
 * Every 16 ms a timer advances the model with the current time in seconds and schedules a repaint.
 * paintEvent hands the model to the renderer only once the model is attached. A resize passes the
 * new aspect to the model. Clicks are passed to the model with the widget size and device pixel
 * ratio; drags and the wheel are passed as deltas.
 */
#include "VivirovVizivurad/Graph/GraphView.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include "VivirovVizivurad/Graph/GraphViewModel.h"

namespace vivirov {

GraphView::GraphView(GraphViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model), frames_(new QTimer(this)) {
    setMinimumSize(320, 240);
    setFocusPolicy(Qt::ClickFocus);
    frames_->setInterval(16);
    connect(frames_, &QTimer::timeout, this, [this] {
        model_.tick(QDateTime::currentMSecsSinceEpoch() / 1000.0);
        update();
    });
    frames_->start();
}

void GraphView::paintEvent(QPaintEvent*) {
    if (!model_.attached()) return;
    QPainter painter(this);
    renderer_.paint(painter, model_, QSizeF(size()), devicePixelRatioF());
}

void GraphView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    model_.setAspect(float(width()), float(height()));
}

void GraphView::mousePressEvent(QMouseEvent* event) {
    lastDrag_ = event->position();
    model_.clickAt(event->position(), QSizeF(size()), devicePixelRatioF());
}

void GraphView::mouseMoveEvent(QMouseEvent* event) {
    // Only left-button drags orbit. The delta is measured from the last press or move, so each
    // event sends only its own step.
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPointF delta = event->position() - lastDrag_;
    lastDrag_ = event->position();
    model_.drag(float(delta.x()), float(delta.y()));
}

void GraphView::wheelEvent(QWheelEvent* event) {
    // One wheel notch is 120 units, so a notch scrolls by 1.0 and a finer device's half-notch by
    // 0.5.
    model_.scroll(float(event->angleDelta().y()) / 120.0f);
    event->accept();
}

} // namespace vivirov
