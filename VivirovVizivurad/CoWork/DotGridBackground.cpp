#include "VivirovVizivurad/CoWork/DotGridBackground.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>

#include "VivirovVizivurad/CoWork/DotGrid.h"

namespace vivirov {

DotGridBackground::DotGridBackground(QWidget* parent)
    : QWidget(parent), clock_([] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }) {
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    timer_.setInterval(frameMillis);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

const QImage& DotGridBackground::renderFrame() {
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = size() * ratio;
    if (image_.size() != pixels) {
        image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(ratio);
        image_.fill(Qt::transparent);
        drawn_.clear();
    }
    DotGrid::dots(dots_, width(), height(), DotGrid::sinceReference(clock_()), tps_, pointer_);
    if (ratio != 1.0) {
        for (auto& dot : dots_) {
            dot.centre *= ratio;
            dot.radius *= ratio;
        }
    }
    DotGrid::paint(image_, dots_, &drawn_);
    return image_;
}

void DotGridBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), renderFrame());
}

void DotGridBackground::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start();
}

void DotGridBackground::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void DotGridBackground::mouseMoveEvent(QMouseEvent* event) {
    pointer_ = event->position();
    QWidget::mouseMoveEvent(event);
}

void DotGridBackground::leaveEvent(QEvent* event) {
    pointer_.reset();
    QWidget::leaveEvent(event);
}

} // namespace vivirov
