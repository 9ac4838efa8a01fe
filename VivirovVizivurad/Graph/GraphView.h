#pragma once
#include <QPointF>
#include <QWidget>

#include "VivirovVizivurad/Graph/GraphRenderer.h"

class QTimer;

namespace vivirov {

class GraphViewModel;

// The graph's drawing surface: about 60 frames a second it asks the model
// for the next layout step and paints the latest finished one. Dragging
// orbits, the wheel zooms, a click picks the node under the cursor.
class GraphView : public QWidget {
    Q_OBJECT
public:
    explicit GraphView(GraphViewModel& model, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    GraphViewModel& model_;
    GraphRenderer renderer_;
    QTimer* frames_;
    QPointF lastDrag_;
};

} // namespace vivirov
