/*
 * Paints the dot grid as the widget's background, re-rendering it into a cached image on every
 * paint. Mouse tracking feeds the pointer position, and leaving the widget clears it. `image_` and
 * `drawn_` persist across frames, so each frame only clears the boxes the previous frame touched.
 */
#include "VivirovVizivurad/CoWork/DotGridBackground.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>

#include "VivirovVizivurad/Appearance/AmbientRate.h"
#include "VivirovVizivurad/CoWork/DotGrid.h"

namespace vivirov {

DotGridBackground::DotGridBackground(QWidget* parent)
    : QWidget(parent), clock_([] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }) {
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    frames_.setLoopFrameMillis(AmbientRate::frameMillis(0));
    frames_.setLoop(1);
}

void DotGridBackground::setPointer(std::optional<QPointF> pointer) {
    // An unchanged pointer causes no repaint.
    if (pointer == pointer_) return;
    pointer_ = pointer;
    // Without the frame the dots still give way to the pointer.
    if (!frames_.isLooping()) update();
}

const QImage& DotGridBackground::renderFrame() {
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = size() * ratio;
    // The image is rebuilt whenever the pixel size or ratio changes. The old boxes describe the
    // old image, so they are dropped with it.
    if (image_.size() != pixels) {
        image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(ratio);
        image_.fill(Qt::transparent);
        drawn_.clear();
    }
    DotGrid::dots(dots_, width(), height(), DotGrid::sinceReference(clock_()), tps_, pointer_);
    // Dots are laid out in logical units and then scaled to device pixels. At ratio 2, a dot at
    // (30, 30) with radius 1 becomes (60, 60) with radius 2.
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
    // The image carries its device pixel ratio, so it is drawn at the widget's logical size.
    painter.drawImage(QPoint(0, 0), renderFrame());
}

void DotGridBackground::mouseMoveEvent(QMouseEvent* event) {
    setPointer(event->position());
    QWidget::mouseMoveEvent(event);
}

void DotGridBackground::leaveEvent(QEvent* event) {
    setPointer(std::nullopt);
    QWidget::leaveEvent(event);
}

} // namespace vivirov
