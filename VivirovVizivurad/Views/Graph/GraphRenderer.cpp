/*
 * Draws one frame of a graph layout on the CPU. paint projects every node of the model's latest
 * frame to pixels and clears a premultiplied layer. It adds the edges chosen by the stride onto
 * that layer with addLine's saturating per-channel sum, then adds one cached glow sprite per
 * visible node through QPainter's Plus composition. Last, it draws the layer onto the caller's
 * painter at the device scale. layer_ is reused and is reallocated only when the pixel size
 * changes; sprites_ holds sprites keyed by colour, highlight, size and quantized glow.
 */
#include "VivirovVizivurad/Views/Graph/GraphRenderer.h"

#include <QPainter>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "VivirovVizivurad/Core/Knowledge/GraphViewModel.h"

namespace vivirov {
// Every type past 3 shares the last colour, which is why sprite clamps its key to 4.
QColor GraphRenderer::typeColor(uint32_t nodeType) {
    switch (nodeType) {
    case 0: return QColor::fromRgbF(0.30f, 0.80f, 1.00f);
    case 1: return QColor::fromRgbF(1.00f, 0.74f, 0.26f);
    case 2: return QColor::fromRgbF(0.42f, 0.95f, 0.55f);
    case 3: return QColor::fromRgbF(0.72f, 0.52f, 1.00f);
    default: return QColor::fromRgbF(1.00f, 0.45f, 0.70f);
    }
}

QColor GraphRenderer::edgeColor(bool highlighted, float alpha) {
    return highlighted ? QColor::fromRgbF(0.60f, 0.95f, 1.0f, std::min(alpha + 0.35f, 1.0f))
                       : QColor::fromRgbF(0.45f, 0.65f, 0.90f, alpha);
}

const QImage& GraphRenderer::sprite(uint32_t nodeType, bool highlighted, int size, float glowBase) {
    const uint32_t colourKey = std::min<uint32_t>(nodeType, 4);
    // Glows a zoom goes through differ by less than a step of colour.
    const int glowStep = int(std::lround(glowBase * 256));
    auto key = std::make_tuple(colourKey, highlighted, size, glowStep);
    auto found = sprites_.find(key);
    if (found != sprites_.end()) return found->second;
    // Emptying the whole cache at 4096 entries bounds memory; later lookups rebuild what they
    // need.
    if (sprites_.size() >= 4096) sprites_.clear();
    const float h = highlighted ? 1.0f : 0.0f;
    const QColor base = typeColor(colourKey);
    // The glow is rebuilt from the quantized step, so every request sharing a key gets the same
    // image.
    const float glow = glowStep / 256.0f + h * 0.9f;
    // A highlight moves each channel 60% toward white before the glow scales it: red 0.30 becomes
    // 0.30 + 0.70 × 0.6 = 0.72.
    const float rgb[3] = {float(base.redF() + (1 - base.redF()) * h * 0.6f) * glow,
                          float(base.greenF() + (1 - base.greenF()) * h * 0.6f) * glow,
                          float(base.blueF() + (1 - base.blueF()) * h * 0.6f) * glow};
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size; ++x) {
            // u and v run from -0.5 to 0.5 about the centre, so r is 0 at the centre and 1 at the
            // inscribed circle's edge.
            const float u = (x + 0.5f) / size - 0.5f, v = (y + 0.5f) / size - 0.5f;
            const float r = 2 * std::sqrt(u * u + v * v);
            if (r > 1) {
                line[x] = 0;
                continue;
            }
            // Blending adds colour × alpha: store it premultiplied.
            const float alpha = std::exp(-3 * r * r);
            // Clamping to alpha keeps each premultiplied channel no greater than alpha, even when
            // the glow pushes c past 1.
            auto channel = [&](float c) { return int(std::lround(std::clamp(c * alpha, 0.0f, alpha) * 255)); };
            line[x] = qRgba(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]), int(std::lround(alpha * 255)));
        }
    }
    return sprites_.emplace(key, std::move(image)).first->second;
}

void GraphRenderer::addLine(QImage& image, QPointF a, QPointF b, QRgb colour) {
    // right and bottom are the last pixel indices; an empty image makes them negative and draws
    // nothing.
    const double right = image.width() - 1, bottom = image.height() - 1;
    if (right < 0 || bottom < 0) return;
    // Clip to the image (Liang-Barsky) so far-off ends cost nothing.
    double t0 = 0, t1 = 1;
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    // p holds the direction against the left, right, top and bottom edges, and q holds the
    // distance from a to each edge. A zero p with negative q means the line is parallel to that
    // edge and outside it.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x(), right - a.x(), a.y(), bottom - a.y()};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
        if (t0 > t1) return;
    }
    const double x0 = a.x() + t0 * dx, y0 = a.y() + t0 * dy;
    const double x1 = a.x() + t1 * dx, y1 = a.y() + t1 * dy;
    // One step per pixel along the longer axis, with both ends drawn: (0,0) to (3.2,1) gives 4
    // steps of (0.8, 0.25) and 5 pixels.
    const int steps = std::max(1, int(std::ceil(std::max(std::abs(x1 - x0), std::abs(y1 - y0)))));
    const double sx = (x1 - x0) / steps, sy = (y1 - y0) / steps;
    const qsizetype stride = image.bytesPerLine() / 4;
    auto* bits = reinterpret_cast<QRgb*>(image.bits());
    // Fixed point (16.16) steps: the clipped ends lie inside the image.
    int64_t fx = std::llround(x0 * 65536.0) + 32768, fy = std::llround(y0 * 65536.0) + 32768;
    const int64_t stepX = std::llround(sx * 65536.0), stepY = std::llround(sy * 65536.0);
#ifdef __SSE2__
    const __m128i add = _mm_cvtsi32_si128(int(colour));
#endif
    for (int i = 0; i <= steps; ++i, fx += stepX, fy += stepY) {
        // The clamp absorbs rounding that could land one pixel past the edge.
        const int x = std::clamp(int(fx >> 16), 0, int(right)), y = std::clamp(int(fy >> 16), 0, int(bottom));
        QRgb& px = bits[y * stride + x];
#ifdef __SSE2__
        // This adds all four bytes at once with unsigned saturation, the same result as the
        // per-channel branch below.
        px = QRgb(_mm_cvtsi128_si32(_mm_adds_epu8(_mm_cvtsi32_si128(int(px)), add)));
#else
        px = qRgba(std::min(255, qRed(px) + qRed(colour)), std::min(255, qGreen(px) + qGreen(colour)),
                   std::min(255, qBlue(px) + qBlue(colour)), std::min(255, qAlpha(px) + qAlpha(colour)));
#endif
    }
}

void GraphRenderer::paint(QPainter& painter, GraphViewModel& model, QSizeF viewSize, double scale) {
    auto frame = model.frame();
    if (!frame) return;
    const GraphTables& tables = model.tables();
    const std::vector<float>& highlights = model.highlights();
    const GraphMat4 mvp = model.currentMVP();
    // At least one pixel, so an empty view still gets a valid layer.
    const int width = std::max(int(viewSize.width() * scale), 1), height = std::max(int(viewSize.height() * scale), 1);
    if (layer_.size() != QSize(width, height)) layer_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    layer_.fill(kClear);

    const uint32_t n = tables.nodeCount;
    std::vector<std::optional<QPointF>> at(n);
    std::vector<float> depth(n, 0.0f);
    const GraphViewModel::DrawStrength strength = model.currentStrength(float(height), float(scale));
    for (uint32_t i = 0; i < n; ++i) {
        at[i] = GraphViewModel::project(mvp, (*frame)[i], float(width), float(height));
        if (at[i]) depth[i] = GraphViewModel::depthOf(mvp, (*frame)[i]);
    }

    // Edges first, added onto the clear colour, each as faded as its ends on average.
    const uint32_t stride = std::max(strength.edgeStride, 1u);
    for (uint32_t e = 0; e < tables.edgeCount; e += stride) {
        uint32_t a = tables.edgeSource(e), b = tables.edgeTarget(e);
        if (a >= n) a = 0; // a damaged end is drawn at node 0
        if (b >= n) b = 0;
        if (!at[a] || !at[b]) continue;
        const bool highlighted = std::max(highlights[a], highlights[b]) > 0;
        // Example: edgeAlpha 0.4 with fog factors 1 and 0.5 at the ends gives alpha 0.3.
        const float alpha = strength.edgeAlpha *
                            (GraphViewModel::fogFactor(depth[a], strength.edgeFog) +
                             GraphViewModel::fogFactor(depth[b], strength.edgeFog)) / 2;
        addLine(layer_, *at[a], *at[b], qPremultiply(edgeColor(highlighted, alpha).rgba()));
    }

    // Then the nodes, each sprite added onto what is below.
    QPainter layer(&layer_);
    layer.setCompositionMode(QPainter::CompositionMode_Plus);
    for (uint32_t i = 0; i < n; ++i) {
        if (!at[i]) continue;
        const bool highlighted = highlights[i] > 0;
        const int size = int(std::lround(GraphViewModel::pointSize(tables.degree(i), highlighted ? 1 : 0, float(scale))));
        // Flooring the top-left corner keeps each sprite on whole pixels, centred on its node.
        layer.drawImage(QPointF(std::floor(at[i]->x() - size / 2.0), std::floor(at[i]->y() - size / 2.0)),
                        sprite(tables.nodeType(i), highlighted, size,
                               strength.glow * GraphViewModel::fogFactor(depth[i], strength.glowFog)));
    }
    // The layer's painter must end before layer_ is itself drawn.
    layer.end();
    // The ratio makes the painter place the device-pixel layer over viewSize points; resetting it
    // keeps layer_ in plain pixels for the next frame.
    layer_.setDevicePixelRatio(scale);
    painter.drawImage(QPointF(0, 0), layer_);
    layer_.setDevicePixelRatio(1);
}

} // namespace vivirov
