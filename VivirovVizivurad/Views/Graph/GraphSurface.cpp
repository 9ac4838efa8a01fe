#include "VivirovVizivurad/Views/Graph/GraphSurface.h"

#include <QDateTime>
#include <QOpenGLContext>
#include <QTimer>

#include <string>

#include "VivirovKit/Support/Log.h"
#include "VivirovVizivurad/Core/Knowledge/GraphViewModel.h"

namespace vivirov {

GraphSurface::GraphSurface(GraphViewModel& model, QWidget* parent)
    : QOpenGLWidget(parent), model_(model), pickPoll_(new QTimer(this)), readbackPoll_(new QTimer(this)) {
    setFormat(GraphGLRenderer::format());
    model_.setPositionsOnGpu(true);
    // A pick's pixel is asked for, never waited on.
    pickPoll_->setInterval(4);
    connect(pickPoll_, &QTimer::timeout, this, &GraphSurface::pollPick);
    // So is a read-back: a frame that comes sooner collects it instead.
    readbackPoll_->setInterval(4);
    connect(readbackPoll_, &QTimer::timeout, this, &GraphSurface::pollReadback);
    setUpdateBehavior(QOpenGLWidget::NoPartialUpdate);
    // Input belongs to the hosting view.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

GraphSurface::~GraphSurface() { teardown(); }

void GraphSurface::teardown() {
    if (!context()) return;
    makeCurrent();
    renderer_.release();
    doneCurrent();
}

void GraphSurface::initializeGL() {
    // A surface moved to another window gets a new context: free what the old one held.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &GraphSurface::teardown, Qt::UniqueConnection);
    shown_.reset();
    if (!renderer_.buildPipelines()) {
        emit failed();
        return;
    }
    device_ = renderer_.deviceName();
}

void GraphSurface::attachIfReady() {
    const GraphHandle& graph = model_.graph();
    if (!model_.attached() || graph == shown_) return;
    if (!renderer_.attach(model_.tables())) return;
    shown_ = graph;
    frame_ = 0;
    logLine("[graph] attached: " + std::to_string(model_.nodes()) + " nodes, " + std::to_string(model_.edges()) +
            " edges, " + std::to_string(renderer_.copiedBytes()) + " B of node and edge tables copied into GPU buffers");
}

void GraphSurface::paintGL() {
    const float scale = float(devicePixelRatioF());
    const int width = std::max(int(this->width() * scale), 1), height = std::max(int(this->height() * scale), 1);
    if (!renderer_.hasPipelines()) return;
    attachIfReady();
    if (!renderer_.attached()) {
        // Nothing at all until a graph with nodes is there, not even the clear.
        return;
    }
    model_.beginFrame(QDateTime::currentMSecsSinceEpoch() / 1000.0);
    time_ += 1.0f / 60;
    // The highlight centres on, and the label follows, the positions on the
    // GPU: only those few are read, before this frame's step is queued.
    model_.applyPendingHighlight([this](const std::vector<uint32_t>& ids) { return renderer_.positionsOf(ids); });
    if (model_.takeHighlightsChanged()) renderer_.setHighlights(model_.highlights());
    // What an earlier frame asked of the GPU, if it is there by now.
    landReadback();
    if (model_.layoutAwake()) {
        GraphViewModel::PhysicsParams params;
        params.nodeCount = renderer_.nodeCount();
        params.frame = ++frame_;
        renderer_.step(params);
        if (frame_ % GraphViewModel::RestRule::checkEvery == 0) motionWanted_ = true;
        model_.noteStep(std::nullopt);
    }
    const GraphMat4 mvp = model_.currentMVP();
    renderer_.draw(mvp, time_, scale, width, height, model_.currentStrength(float(height), scale));
    // The labelled notes' positions and, when due, the motion for the rest
    // rule are copied behind a fence: this frame never waits for the GPU,
    // and a later frame (or the poll) takes them.
    if (renderer_.startReadback(model_.trackedIds(), motionWanted_)) motionWanted_ = false;
    if (renderer_.readbackInFlight()) readbackPoll_->start();
    emit drawn();
}

bool GraphSurface::requestPick(QPointF point, GraphViewModel::PickPurpose purpose) {
    if (!renderer_.attached() || renderer_.pickInFlight() || !context()) return false;
    makeCurrent();
    const double scale = devicePixelRatioF();
    const auto [px, py] = GraphViewModel::pickPixel(point, QSizeF(size()), scale);
    const bool started = renderer_.startPick(model_.shownMVP(), float(scale), std::max(int(width() * scale), 1),
                                             std::max(int(height() * scale), 1), px, py);
    doneCurrent();
    if (!started) return false;
    pickPurpose_ = purpose;
    pickPoll_->start();
    return true;
}

void GraphSurface::pollPick() {
    if (!context()) return pickPoll_->stop();
    makeCurrent();
    const auto answer = renderer_.pollPick();
    const bool waiting = renderer_.pickInFlight();
    doneCurrent();
    if (waiting) return;
    pickPoll_->stop();
    // No answer and nothing in flight: a new graph dropped the pick.
    model_.pickResolved(pickPurpose_, answer ? *answer : std::nullopt);
}

void GraphSurface::landReadback() {
    auto landed = renderer_.takeReadback();
    if (!landed) return;
    if (!landed->ids.empty()) model_.setTrackedPositions(landed->ids, landed->positions);
    if (landed->meanSpeed) model_.noteSpeed(*landed->meanSpeed);
    emit positionsLanded();
}

void GraphSurface::pollReadback() {
    if (!context()) return readbackPoll_->stop();
    makeCurrent();
    landReadback();
    const bool waiting = renderer_.readbackInFlight();
    doneCurrent();
    if (!waiting) readbackPoll_->stop();
}

std::vector<GraphVec4> GraphSurface::positions() {
    if (!renderer_.attached()) return {};
    makeCurrent();
    auto out = renderer_.positions();
    doneCurrent();
    return out;
}

} // namespace vivirov
