/*
 * Builds a grid of dots at fixed spacing whose opacity breathes over time and rises with `tps`.
 * When a pointer is given, nearby dots are pushed away from it and drawn larger and brighter.
 * `paint` draws the dots as antialiased white discs straight into a premultiplied 32-bit image.
 * When given a list of boxes, it clears only the boxes it drew last time and records the new ones,
 * so the caller must keep that list alongside the same image between frames.
 */
#include "VivirovVizivurad/CoWork/DotGrid.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vivirov::DotGrid {

double baseOpacity(double t, double tps) {
    // The sine term spans 0 to 0.02 and the rate term reaches its 0.05 cap at `tps` 40, so the
    // result lies between 0.03 and 0.10. Example: with the sine at 0 and `tps` 20, 0.01 + 0.03 +
    // 0.025 = 0.065.
    return (std::sin(0.6 * t) * 0.5 + 0.5) * 0.02 + 0.03 + std::min(tps / 40, 1.0) * 0.05;
}

std::vector<Dot> dots(double w, double h, double t, double tps, std::optional<QPointF> pointer) {
    const double a = baseOpacity(t, tps);
    std::vector<Dot> out;
    // Whole multiples, not a running sum, so the last column never drifts.
    for (int row = 1; row * step < h; ++row) {
        const double y = row * step;
        for (int column = 1; column * step < w; ++column) {
            const double x = column * step;
            if (!pointer) {
                out.push_back({QPointF(x, y), baseRadius, a});
                continue;
            }
            const double dx = x - pointer->x(), dy = y - pointer->y();
            const double d = std::sqrt(dx * dx + dy * dy);
            // The push shrinks with distance: 16 px at the pointer, 8 at d = 90, 4 at d = 270.
            // This makes `k` 1 at the pointer, so a dot there grows by 1.4 in radius and 0.22 in
            // opacity.
            const double push = 1440 / (d + 90);
            const double k = push * 0.0625;
            // At the pointer itself the direction is undefined, so that dot stays in place.
            const QPointF centre = d > 0.001 ? QPointF(x + dx / d * push, y + dy / d * push) : QPointF(x, y);
            out.push_back({centre, baseRadius + 1.4 * k, a + 0.22 * k});
        }
    }
    return out;
}

void paint(QImage& image, const std::vector<Dot>& dots, std::vector<QRect>* drawn) {
    const int w = image.width(), h = image.height();
    // `bytesPerLine` can exceed width × 4, so rows are addressed by this stride in 32-bit pixels,
    // not by the width.
    const qsizetype stride = image.bytesPerLine() / 4;
    auto* pixels = reinterpret_cast<uint32_t*>(image.bits());
    if (!drawn) {
        image.fill(Qt::transparent);
    } else {
        // Everything else is still clear from the frame before.
        for (const QRect& box : *drawn) {
            // Zeroing each old box restores it to transparent before any dot is blended again.
            for (int py = box.top(); py <= box.bottom(); ++py)
                std::memset(pixels + py * stride + box.left(), 0, size_t(box.width()) * 4);
        }
        drawn->clear();
    }
    for (const Dot& dot : dots) {
        const double r = dot.radius, cx = dot.centre.x(), cy = dot.centre.y();
        // The box reaches one pixel past the radius so the soft rim is covered, and it is clamped
        // to the image.
        const int x0 = std::max(0, int(std::floor(cx - r - 1))), x1 = std::min(w - 1, int(std::ceil(cx + r + 1)));
        const int y0 = std::max(0, int(std::floor(cy - r - 1))), y1 = std::min(h - 1, int(std::ceil(cy + r + 1)));
        // A dot lying wholly outside the image is skipped and not recorded in `drawn`.
        if (x0 > x1 || y0 > y1) continue;
        if (drawn) drawn->push_back(QRect(QPoint(x0, y0), QPoint(x1, y1)));
        const double opacity = std::clamp(dot.opacity, 0.0, 1.0);
        for (int py = y0; py <= y1; ++py) {
            uint32_t* line = pixels + py * stride;
            const double fy = py + 0.5 - cy;
            for (int px = x0; px <= x1; ++px) {
                const double fx = px + 0.5 - cx;
                // Coverage falls off over one pixel across the rim.
                const double coverage = std::clamp(r + 0.5 - std::sqrt(fx * fx + fy * fy), 0.0, 1.0);
                if (coverage <= 0) continue;
                // Example: half coverage at opacity 0.1 gives lround(12.75) = 13.
                const uint32_t alpha = uint32_t(std::lround(coverage * opacity * 255));
                if (alpha == 0) continue;
                // White over what is there, premultiplied: each channel gets alpha.
                const uint32_t old = line[px];
                const uint32_t keep = 255 - alpha;
                auto channel = [&](int shift) {
                    // Premultiplied white over the old pixel: each channel becomes `alpha` plus
                    // the old value scaled by (255 − `alpha`)/255. Over transparency, `alpha` 13
                    // sets all four channels to 13, and `min` caps any rounding overshoot at 255.
                    const uint32_t value = alpha + ((old >> shift) & 0xff) * keep / 255;
                    return std::min<uint32_t>(value, 255) << shift;
                };
                line[px] = channel(24) | channel(16) | channel(8) | channel(0);
            }
        }
    }
}

} // namespace vivirov::DotGrid
