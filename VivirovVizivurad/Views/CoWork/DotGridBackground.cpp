/*
 * Draws the dot-grid backdrop. A MotionDriver ticks at a cadence AmbientRate derives from 100 ms.
 * Each tick compares the current eight-bit opacity level with the one last painted and asks for a
 * repaint only when they differ. renderFrame() computes the dots in points, scales them to device
 * pixels, and paints them into a kept image, clearing only the previous frame's boxes.
 */
#include "VivirovVizivurad/Views/CoWork/DotGridBackground.h"

#include <QDateTime>
#include <algorithm>
#include <QMouseEvent>
#include <QPainter>

#include "VivirovVizivurad/Views/Appearance/AmbientRate.h"
#include "VivirovVizivurad/Views/CoWork/DotGrid.h"

namespace vivirov {
namespace {
constexpr int levelCheckMillis = 100;
} // namespace

DotGridBackground::DotGridBackground(QWidget* parent)
    : QWidget(parent), clock_([] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }) {
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    // The breathing moves a step about once a second: looking ten times a
    // second is plenty.
    frames_.setLoopFrameMillis(AmbientRate::frameMillis(levelCheckMillis));
    frames_.setRepaintsView(false);
    connect(&frames_, &MotionDriver::advanced, this, [this] {
        // For example, an opacity of 0.05 gives level 13 (0.05 × 255 + 0.5, truncated). Ticks
        // cause no repaint until the level moves.
        if (level() != paintedLevel_) update();
    });
    frames_.setLoop(1);
}

int DotGridBackground::level() const {
    const double opacity = DotGrid::baseOpacity(DotGrid::sinceReference(clock_()), tps_);
    return int(std::clamp(opacity, 0.0, 1.0) * 255 + 0.5);
}

void DotGridBackground::setPointer(std::optional<QPointF> pointer) {
    if (pointer == pointer_) return;
    pointer_ = pointer;
    update();
}

const QImage& DotGridBackground::renderFrame() {
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = size() * ratio;
    // A new size or ratio gets a fresh transparent image. drawn_ is emptied because its boxes
    // belong to the old buffer.
    if (image_.size() != pixels) {
        image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(ratio);
        image_.fill(Qt::transparent);
        drawn_.clear();
    }
    paintedLevel_ = level();
    ++framesDrawn_;
    DotGrid::dots(dots_, width(), height(), DotGrid::sinceReference(clock_()), tps_, pointer_);
    // Dots are computed in points but painted in device pixels, so both centre and radius are
    // scaled.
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

void DotGridBackground::mouseMoveEvent(QMouseEvent* event) {
    setPointer(event->position());
    QWidget::mouseMoveEvent(event);
}

void DotGridBackground::leaveEvent(QEvent* event) {
    setPointer(std::nullopt);
    QWidget::leaveEvent(event);
}

} // namespace vivirov
