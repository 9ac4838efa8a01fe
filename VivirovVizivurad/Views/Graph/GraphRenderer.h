#pragma once
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <map>
#include <tuple>

#include "VivirovVizivurad/Core/Knowledge/GraphViewModel.h"

class QPainter;

namespace vivirov {


// The CPU route's drawing, where no OpenGL 4.3 context can be had: the
// latest layout of a GraphViewModel drawn with QPainter: the clear
// colour, then the edges as lines, then every node as a glowing round
// sprite, all added onto what is below (additive blending). Nodes and edges
// are read from the graph file's tables in place.
class GraphRenderer {
public:
    static inline const QColor kClear = QColor::fromRgbF(0.02f, 0.03f, 0.06f, 1.0f);

    // One frame of `model` into a view of `viewSize` points at `scale`
    // pixels per point; draws nothing at all while no graph is attached.
    // Advances the camera once.
    void paint(QPainter& painter, GraphViewModel& model, QSizeF viewSize, double scale);

    // A node sprite: `size` pixels across, the type's colour mixed toward
    // white by the highlight, times `glow` (the highlight adds 0.9), fading
    // as e^(-3 r²) and cut at r = 1.
    const QImage& sprite(uint32_t nodeType, bool highlighted, int size, float glow = GraphViewModel::kGlow);
    static QColor typeColor(uint32_t nodeType);
    // Adds `colour` (premultiplied) onto every pixel of the line a–b inside
    // `image` (premultiplied ARGB), each channel saturating at 255. QPainter's
    // translucent lines cost tens of microseconds each; a graph has thousands.
    static void addLine(QImage& image, QPointF a, QPointF b, QRgb colour);
    static QColor edgeColor(bool highlighted, float alpha = GraphViewModel::kEdgeAlpha);

private:
    std::map<std::tuple<uint32_t, bool, int, int>, QImage> sprites_;
    QImage layer_; // the frame, in device pixels
};

} // namespace vivirov
