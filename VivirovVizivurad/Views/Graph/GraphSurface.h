#pragma once
#include <QOpenGLWidget>

#include <optional>

#include "VivirovVizivurad/Core/Knowledge/GraphContext.h"
#include "VivirovVizivurad/Views/Graph/GraphGLRenderer.h"

namespace vivirov {

class GraphViewModel;

// The GPU route of the graph view: an OpenGL 4.3 surface whose frames step
// the layout on the GPU (while the model's rest rule lets it) and draw it.
// It draws only when asked (update()); the hosting view decides when.
class GraphSurface : public QOpenGLWidget {
    Q_OBJECT
public:
    GraphSurface(GraphViewModel& model, QWidget* parent);
    ~GraphSurface() override;

    // The node under a view point (points, top-left origin); none on the
    // background or before the graph is on the GPU.
    std::optional<uint32_t> pick(QPointF point);
    // The current layout, read back (tests and the highlight use it).
    std::vector<GraphVec4> positions();
    bool hasPipelines() const { return renderer_.hasPipelines(); }
    bool attached() const { return renderer_.attached(); }
    // GL_RENDERER of the surface's context, once it exists.
    const QString& deviceName() const { return device_; }

signals:
    // After each frame drawn.
    void drawn();
    // The pipelines could not be built: the view goes the CPU route.
    void failed();

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void attachIfReady();
    void teardown();

    GraphViewModel& model_;
    GraphGLRenderer renderer_;
    GraphHandle shown_; // the graph on the GPU
    QString device_;
    uint32_t frame_ = 0;
    float time_ = 0;
};

} // namespace vivirov
