#pragma once
#include <QPointF>
#include <QWidget>

#include <optional>

#include "VivirovVizivurad/Core/Knowledge/GraphViewModel.h"
#include "VivirovVizivurad/Views/Graph/GraphRenderer.h"

class QLabel;
class QTimer;

namespace vivirov {

class GraphSurface;
class VisibilityGate;

// The graph's drawing surface. Where OpenGL 4.3 is there the layout and the
// drawing run on the GPU (GraphSurface); elsewhere the model's CPU layout
// steps off the GUI thread and QPainter draws it. Either way frames run only
// while something moves (the layout before it rests, the camera easing or
// orbiting, a highlight) and the view can be seen; a still graph costs nothing.
// A left drag pans, a right or middle drag (or a left drag with Shift)
// orbits, the wheel zooms toward the cursor, none of them moves a note; a
// click picks the note under the cursor, and the note under the cursor
// (else the picked one) is labelled with its title.
class GraphView : public QWidget {
    Q_OBJECT
public:
    explicit GraphView(GraphViewModel& model, QWidget* parent = nullptr);

    bool usesGpu() const { return surface_ != nullptr; }
    GraphSurface* surface() const { return surface_; }
    // Frames drawn so far, and whether another one is due.
    int framesDrawn() const { return framesDrawn_; }
    bool isRunningFrames() const;
    // The title label of the hovered or picked note.
    QLabel* nodeLabel() const { return label_; }
    bool pickInFlight() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void frame();
    void drew();
    void scheduleFrame();
    void useCpu();
    void requestPick(QPointF point, GraphViewModel::PickPurpose purpose);
    void pickFinished();
    void placeLabel();

    GraphViewModel& model_;
    GraphRenderer renderer_;
    GraphSurface* surface_ = nullptr;
    QLabel* label_;
    QTimer* next_;
    VisibilityGate* gate_;
    QPointF lastDrag_;
    // What came while a pick was in flight: a click waits for a hover's
    // pick to end (a click during a click's is dropped); only the latest
    // hover is kept.
    std::optional<QPointF> clickWaiting_, hoverWaiting_;
    GraphViewModel::PickPurpose inFlight_ = GraphViewModel::PickPurpose::click;
    int framesDrawn_ = 0;
};

} // namespace vivirov
