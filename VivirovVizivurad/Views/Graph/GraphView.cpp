#include "VivirovVizivurad/Views/Graph/GraphView.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "VivirovVizivurad/Views/Appearance/VisibilityGate.h"
#include "VivirovVizivurad/Views/Graph/GraphGLRenderer.h"
#include "VivirovVizivurad/Views/Graph/GraphSurface.h"
#include "VivirovVizivurad/Core/Knowledge/GraphViewModel.h"

namespace vivirov {
namespace {
constexpr int kFrameMillis = 16;
} // namespace

GraphView::GraphView(GraphViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model), next_(new QTimer(this)) {
    setMinimumSize(320, 240);
    setFocusPolicy(Qt::ClickFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (GraphGLRenderer::available()) {
        surface_ = new GraphSurface(model_, this);
        layout->addWidget(surface_);
        connect(surface_, &GraphSurface::drawn, this, &GraphView::drew);
        connect(surface_, &GraphSurface::failed, this, &GraphView::useCpu, Qt::QueuedConnection);
    }
    next_->setSingleShot(true);
    next_->setInterval(kFrameMillis);
    connect(next_, &QTimer::timeout, this, &GraphView::frame);
    // A finished CPU step is drawn at once; the paint schedules the next.
    connect(&model_, &GraphViewModel::frameReady, this, [this] { update(); });
    connect(&model_, &GraphViewModel::frameWanted, this, &GraphView::scheduleFrame);
    gate_ = new VisibilityGate(this, [this](bool visible) {
        if (visible) frame();
        else next_->stop();
    });
}

bool GraphView::isRunningFrames() const { return next_->isActive() || model_.stepping(); }

void GraphView::useCpu() {
    // The GPU route could not start: the CPU layout is the reference anyway.
    delete surface_;
    surface_ = nullptr;
    model_.wakeLayout(GraphViewModel::RestRule::maxSteps);
    update();
}

void GraphView::scheduleFrame() {
    if (gate_ && gate_->isVisible() && !next_->isActive()) next_->start();
}

void GraphView::frame() {
    if (!gate_->isVisible()) return;
    if (surface_) {
        surface_->update();
        return;
    }
    model_.tick(QDateTime::currentMSecsSinceEpoch() / 1000.0);
    update();
}

void GraphView::drew() {
    ++framesDrawn_;
    if (model_.needsFrames()) scheduleFrame();
}

void GraphView::paintEvent(QPaintEvent*) {
    if (surface_ || !model_.attached()) return;
    QPainter painter(this);
    renderer_.paint(painter, model_, QSizeF(size()), devicePixelRatioF());
    painter.end();
    // A step still running draws again when it lands.
    if (!model_.stepping()) drew();
}

void GraphView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    model_.setAspect(float(width()), float(height()));
}

void GraphView::mousePressEvent(QMouseEvent* event) {
    lastDrag_ = event->position();
    if (surface_) {
        if (auto index = surface_->pick(event->position())) model_.showPicked(*index);
    } else {
        model_.clickAt(event->position(), QSizeF(size()), devicePixelRatioF());
    }
    scheduleFrame();
}

void GraphView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPointF delta = event->position() - lastDrag_;
    lastDrag_ = event->position();
    model_.drag(float(delta.x()), float(delta.y()));
}

void GraphView::wheelEvent(QWheelEvent* event) {
    model_.scroll(float(event->angleDelta().y()) / 120.0f);
    event->accept();
}

} // namespace vivirov
