#include "VivirovVizivurad/Views/Graph/GraphView.h"

#include <QDateTime>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "VivirovVizivurad/Core/Support/ShownName.h"
#include "VivirovVizivurad/Views/Appearance/AmbientRate.h"
#include "VivirovVizivurad/Views/Appearance/VisibilityGate.h"
#include "VivirovVizivurad/Views/Graph/GraphGLRenderer.h"
#include "VivirovVizivurad/Views/Graph/GraphSurface.h"

namespace vivirov {
namespace {
constexpr int kFrameMillis = 16;
constexpr double kSixtiethMillis = 1000.0 / 60;
} // namespace

GraphView::GraphView(GraphViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model), next_(new QTimer(this)) {
    setMinimumSize(320, 240);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (GraphGLRenderer::available()) {
        surface_ = new GraphSurface(model_, this);
        layout->addWidget(surface_);
        connect(surface_, &GraphSurface::drawn, this, &GraphView::drew);
        connect(surface_, &GraphSurface::positionsLanded, this, &GraphView::placeLabel);
        connect(surface_, &GraphSurface::failed, this, &GraphView::useCpu, Qt::QueuedConnection);
    }
    // The title of the note under the cursor (else the picked one), beside
    // it, in a size that reads on the dark canvas.
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("graph-node-label"));
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    label_->setStyleSheet(QStringLiteral("QLabel { color: #f4f7ff; background: rgba(10, 14, 28, 215);"
                                         " border: 1px solid rgba(140, 180, 255, 120); border-radius: 5px;"
                                         " padding: 3px 8px; font-size: 14px; }"));
    label_->hide();
    next_->setSingleShot(true);
    next_->setInterval(kFrameMillis);
    connect(next_, &QTimer::timeout, this, &GraphView::frame);
    // A finished CPU step is drawn at once; the paint schedules the next.
    connect(&model_, &GraphViewModel::frameReady, this, [this] { update(); });
    connect(&model_, &GraphViewModel::frameWanted, this, &GraphView::scheduleFrame);
    connect(&model_, &GraphViewModel::pickFinished, this, &GraphView::pickFinished);
    connect(&model_, &GraphViewModel::hoveredChanged, this, &GraphView::placeLabel);
    connect(&model_, &GraphViewModel::lastClickedChanged, this, &GraphView::placeLabel);
    gate_ = new VisibilityGate(this, [this](bool visible) {
        if (visible) frame();
        else next_->stop();
    });
}

bool GraphView::isRunningFrames() const {
    return next_->isActive() || model_.stepping() || (surface_ && surface_->readbackInFlight());
}

bool GraphView::pickInFlight() const { return surface_ ? surface_->pickInFlight() : model_.pickInFlight(); }

void GraphView::useCpu() {
    // The GPU route could not start: the CPU layout is the reference anyway.
    delete surface_;
    surface_ = nullptr;
    model_.setPositionsOnGpu(false);
    model_.wakeLayout(GraphViewModel::RestRule::maxSteps);
    update();
}

void GraphView::scheduleFrame() {
    if (!gate_ || !gate_->isVisible() || next_->isActive()) return;
    // Only the slow orbit moving: an ambient loop, at the ambient rate, with
    // the orbit's step scaled to keep its speed.
    const bool busy = model_.layoutAwake() || model_.cameraEasing() || model_.highlightPending();
    const int millis = busy ? kFrameMillis : AmbientRate::frameMillis(kFrameMillis);
    model_.setOrbitScale(float(millis / kSixtiethMillis));
    next_->start(millis);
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
    placeLabel();
    if (model_.needsFrames()) scheduleFrame();
}

void GraphView::placeLabel() {
    const auto node = model_.labelledNode();
    const auto at = model_.labelPoint(QSizeF(size()));
    const auto title = node ? GraphContext::nodeTitle(model_.graph(), *node) : std::nullopt;
    if (!at || !title || title->empty()) {
        label_->hide();
        return;
    }
    // Each change to the label repaints the canvas under it: a label that
    // stays as it is must cost a still graph no frame.
    const QString text = ShownName::of(*title);
    if (label_->text() != text) {
        label_->setText(text);
        label_->adjustSize();
    }
    // Up and to the right of the sprite, kept inside the view.
    const int x = std::clamp(int(at->x()) + 10, 0, std::max(0, width() - label_->width()));
    const int y = std::clamp(int(at->y()) - label_->height() - 8, 0, std::max(0, height() - label_->height()));
    if (label_->pos() != QPoint(x, y)) label_->move(x, y);
    if (!label_->isVisible()) {
        label_->show();
        label_->raise();
    }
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

void GraphView::requestPick(QPointF point, GraphViewModel::PickPurpose purpose) {
    inFlight_ = purpose;
    if (surface_) surface_->requestPick(point, purpose);
    else model_.requestPick(point, QSizeF(size()), devicePixelRatioF(), purpose);
}

void GraphView::pickFinished() {
    placeLabel();
    if (auto point = std::exchange(clickWaiting_, std::nullopt)) {
        requestPick(*point, GraphViewModel::PickPurpose::click);
        return;
    }
    // The cursor moved on while the last pick was resolved: label where it is now.
    if (auto point = std::exchange(hoverWaiting_, std::nullopt))
        requestPick(*point, GraphViewModel::PickPurpose::hover);
}

void GraphView::mousePressEvent(QMouseEvent* event) {
    lastDrag_ = event->position();
    if (event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ShiftModifier)) {
        // A second click while the first is being resolved is dropped.
        if (!pickInFlight()) requestPick(event->position(), GraphViewModel::PickPurpose::click);
        else if (inFlight_ == GraphViewModel::PickPurpose::hover) clickWaiting_ = event->position();
    }
    scheduleFrame();
}

void GraphView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF delta = event->position() - lastDrag_;
    lastDrag_ = event->position();
    const Qt::MouseButtons buttons = event->buttons();
    const bool orbit = (buttons & (Qt::RightButton | Qt::MiddleButton)) ||
                       ((buttons & Qt::LeftButton) && (event->modifiers() & Qt::ShiftModifier));
    if (orbit) {
        model_.drag(float(delta.x()), float(delta.y()));
        return;
    }
    if (buttons & Qt::LeftButton) {
        model_.pan(float(delta.x()), float(delta.y()), float(height()));
        return;
    }
    if (buttons != Qt::NoButton || !model_.attached()) return;
    if (pickInFlight()) hoverWaiting_ = event->position();
    else requestPick(event->position(), GraphViewModel::PickPurpose::hover);
}

void GraphView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hoverWaiting_.reset();
    model_.setHovered(std::nullopt);
}

void GraphView::wheelEvent(QWheelEvent* event) {
    model_.scrollAt(float(event->angleDelta().y()) / 120.0f, event->position(), QSizeF(size()));
    event->accept();
}

} // namespace vivirov
