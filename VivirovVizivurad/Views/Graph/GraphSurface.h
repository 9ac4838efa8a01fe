#pragma once
#include <QOpenGLWidget>

class QTimer;

#include <optional>

#include "VivirovVizivurad/Core/Knowledge/GraphContext.h"
#include "VivirovVizivurad/Core/Knowledge/GraphViewModel.h"
#include "VivirovVizivurad/Views/Graph/GraphGLRenderer.h"

namespace vivirov {

// The GPU route of the graph view: an OpenGL 4.3 surface whose frames step
// the layout on the GPU (while the model's rest rule lets it) and draw it.
// It draws only when asked (update()); the hosting view decides when.
class GraphSurface : public QOpenGLWidget {
    Q_OBJECT
public:
    GraphSurface(GraphViewModel& model, QWidget* parent);
    ~GraphSurface() override;

    // Starts a pick at a view point (points, top-left origin) on the
    // picture on screen; its answer reaches the model's pickResolved() once
    // the GPU has it, and the GUI thread never waits for it. False (nothing
    // started) before the graph is on the GPU or while a pick is in flight.
    bool requestPick(QPointF point, GraphViewModel::PickPurpose purpose);
    bool pickInFlight() const { return renderer_.pickInFlight(); }
    // A frame's read-back not yet landed; landing may move the label.
    bool readbackInFlight() const { return renderer_.readbackInFlight(); }
    // The current layout, read back (tests and the highlight use it).
    std::vector<GraphVec4> positions();
    bool hasPipelines() const { return renderer_.hasPipelines(); }
    bool attached() const { return renderer_.attached(); }
    // GL_RENDERER of the surface's context, once it exists.
    const QString& deviceName() const { return device_; }

signals:
    // After each frame drawn.
    void drawn();
    // A read-back of the labelled notes' positions landed (after its frame).
    void positionsLanded();
    // The pipelines could not be built: the view goes the CPU route.
    void failed();

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void attachIfReady();
    void teardown();
    void pollPick();
    // Takes a finished read-back, if any, into the model (context current).
    void landReadback();
    void pollReadback();

    GraphViewModel& model_;
    GraphGLRenderer renderer_;
    GraphHandle shown_; // the graph on the GPU
    QString device_;
    uint32_t frame_ = 0;
    float time_ = 0;
    QTimer* pickPoll_;
    QTimer* readbackPoll_;
    bool motionWanted_ = false; // the rest rule's check is due
    GraphViewModel::PickPurpose pickPurpose_ = GraphViewModel::PickPurpose::click;
};

} // namespace vivirov
