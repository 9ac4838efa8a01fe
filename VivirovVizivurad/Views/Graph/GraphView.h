#pragma once
#include <QPointF>
#include <QWidget>

#include "VivirovVizivurad/Views/Graph/GraphRenderer.h"

class QTimer;

namespace vivirov {

class GraphSurface;
class GraphViewModel;
class VisibilityGate;

// The graph's drawing surface. Where OpenGL 4.3 is there the layout and the
// drawing run on the GPU (GraphSurface); elsewhere the model's CPU layout
// steps off the GUI thread and QPainter draws it. Either way frames run only
// while something moves (the layout before it rests, the camera easing, a
// highlight) and the view can be seen; a still graph costs nothing.
// Dragging orbits, the wheel zooms, a click picks the node under the cursor.
class GraphView : public QWidget {
    Q_OBJECT
public:
    explicit GraphView(GraphViewModel& model, QWidget* parent = nullptr);

    bool usesGpu() const { return surface_ != nullptr; }
    GraphSurface* surface() const { return surface_; }
    // Frames drawn so far, and whether another one is due.
    int framesDrawn() const { return framesDrawn_; }
    bool isRunningFrames() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void frame();
    void drew();
    void scheduleFrame();
    void useCpu();

    GraphViewModel& model_;
    GraphRenderer renderer_;
    GraphSurface* surface_ = nullptr;
    QTimer* next_;
    VisibilityGate* gate_;
    QPointF lastDrag_;
    int framesDrawn_ = 0;
};

} // namespace vivirov
