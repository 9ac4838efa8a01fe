#include "VivirovVizivurad/Views/Graph/GraphSurface.h"

#include <QDateTime>
#include <QOpenGLContext>

#include <string>

#include "VivirovKit/Support/Log.h"
#include "VivirovVizivurad/Core/Knowledge/GraphViewModel.h"
#include "tkg.h"

namespace vivirov {

GraphSurface::GraphSurface(GraphViewModel& model, QWidget* parent) : QOpenGLWidget(parent), model_(model) {
    setFormat(GraphGLRenderer::format());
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
            " edges, zero-copy " + std::to_string(tkg_map_size(graph.get())) + " B map");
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
    if (model_.layoutAwake()) {
        GraphViewModel::PhysicsParams params;
        params.nodeCount = renderer_.nodeCount();
        params.frame = ++frame_;
        renderer_.step(params);
        std::optional<float> speed;
        if (frame_ % GraphViewModel::RestRule::checkEvery == 0) speed = renderer_.meanSpeed();
        model_.noteStep(speed);
    }
    model_.applyPendingHighlight([this] { return renderer_.positions(); });
    if (model_.takeHighlightsChanged()) renderer_.setHighlights(model_.highlights());
    renderer_.draw(model_.currentMVP(), time_, scale, width, height);
    emit drawn();
}

std::optional<uint32_t> GraphSurface::pick(QPointF point) {
    if (!renderer_.attached()) return std::nullopt;
    makeCurrent();
    const double scale = devicePixelRatioF();
    const auto [px, py] = GraphViewModel::pickPixel(point, QSizeF(size()), scale);
    auto hit = renderer_.pick(model_.currentMVP(), float(scale), std::max(int(width() * scale), 1),
                              std::max(int(height() * scale), 1), px, py);
    doneCurrent();
    return hit;
}

std::vector<GraphVec4> GraphSurface::positions() {
    if (!renderer_.attached()) return {};
    makeCurrent();
    auto out = renderer_.positions();
    doneCurrent();
    return out;
}

} // namespace vivirov
