#include "VivirovVizivurad/Views/CoWork/DotGrid.h"

#include <QImage>

#include <algorithm>
#include <cmath>

namespace vivirov::DotGrid {

double baseOpacity(double t, double tps) {
    return (std::sin(0.6 * t) * 0.5 + 0.5) * 0.02 + 0.03 + std::min(tps / 40, 1.0) * 0.05;
}

std::vector<Dot> dots(double w, double h, double t, double tps, std::optional<QPointF> pointer) {
    std::vector<Dot> out;
    dots(out, w, h, t, tps, pointer);
    return out;
}

void dots(std::vector<Dot>& out, double w, double h, double t, double tps, std::optional<QPointF> pointer) {
    const double a = baseOpacity(t, tps);
    out.clear();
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
            const double push = 1440 / (d + 90);
            const double k = push * 0.0625;
            const QPointF centre = d > 0.001 ? QPointF(x + dx / d * push, y + dy / d * push) : QPointF(x, y);
            out.push_back({centre, baseRadius + 1.4 * k, a + 0.22 * k});
        }
    }
}

namespace {

// A pixel is covered by the share of its width that lies inside the disc,
// measured from its centre: all of it within r - 0.5, none beyond r + 0.5.
double coverage(double dx, double dy, double radius) {
    return std::clamp(radius + 0.5 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
}

// Without SSE4.1 std::floor is a library call; this is one per dot.
inline int floorToInt(double v) {
    const int i = int(v);
    return i - (v < double(i));
}

// Every pixel is white at some alpha here, so a premultiplied pixel holds
// the same value in all four channels: blend one, copy it to four.
inline void blendWhite(uint32_t& pixel, uint32_t alpha) {
    const uint32_t under = pixel & 0xff;
    const uint32_t value = under ? std::min<uint32_t>(255, alpha + (under * (255 - alpha) + 127) / 255) : alpha;
    pixel = value * 0x01010101u;
}

// Coverage of the common dots, worked out once: radius in sixteenths from 1
// to 2.5 points, centre in quarters of a pixel, on an 8 × 8 patch whose
// corner lies 4 pixels up and left of the centre's pixel.
struct Sprite {
    uint16_t cover[8][8]; // 0 to 256, so an alpha is one multiply and a shift
    int x0, x1, y0, y1; // the patch's covered part
};
constexpr double spriteMinRadius = 1.0, spriteMaxRadius = 2.5;
constexpr int radiusSteps = 16, offsetSteps = 4;
constexpr int radiusCount = int((spriteMaxRadius - spriteMinRadius) * radiusSteps) + 1;

const Sprite& sprite(int radiusIndex, int sx, int sy) {
    static const std::vector<Sprite> table = [] {
        std::vector<Sprite> made(size_t(radiusCount * offsetSteps * offsetSteps));
        for (int r = 0; r < radiusCount; ++r)
            for (int ox = 0; ox < offsetSteps; ++ox)
                for (int oy = 0; oy < offsetSteps; ++oy) {
                    Sprite& s = made[size_t((r * offsetSteps + ox) * offsetSteps + oy)];
                    const double radius = spriteMinRadius + double(r) / radiusSteps;
                    s.x0 = s.y0 = 8;
                    s.x1 = s.y1 = -1;
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x) {
                            const double c = coverage(x - 3.5 - double(ox) / offsetSteps,
                                                      y - 3.5 - double(oy) / offsetSteps, radius);
                            s.cover[y][x] = uint16_t(std::lround(c * 256));
                            if (s.cover[y][x] == 0) continue;
                            s.x0 = std::min(s.x0, x), s.x1 = std::max(s.x1, x);
                            s.y0 = std::min(s.y0, y), s.y1 = std::max(s.y1, y);
                        }
                }
        return made;
    }();
    return table[size_t((radiusIndex * offsetSteps + sx) * offsetSteps + sy)];
}

} // namespace

void paint(QImage& image, const std::vector<Dot>& dots, std::vector<QRect>* drawn) {
    const int w = image.width(), h = image.height();
    const qsizetype stride = image.bytesPerLine() / 4;
    auto* pixels = reinterpret_cast<uint32_t*>(image.bits());
    if (!drawn) {
        image.fill(Qt::transparent);
    } else {
        // Everything else is still clear from the frame before.
        // A few pixels a row: plain stores beat a call per row.
        for (const QRect& box : *drawn) {
            for (int py = box.top(); py <= box.bottom(); ++py) {
                uint32_t* row = pixels + py * stride;
                for (int px = box.left(); px <= box.right(); ++px) row[px] = 0;
            }
        }
        drawn->clear();
    }
    for (const Dot& dot : dots) {
        const double cx = dot.centre.x(), cy = dot.centre.y();
        const uint32_t opacity = uint32_t(std::clamp(dot.opacity, 0.0, 1.0) * 255 + 0.5);
        if (dot.radius >= spriteMinRadius && dot.radius <= spriteMaxRadius) {
            // The nearest quarter pixel; a centre that rounds up moves to the next pixel.
            const int qx = floorToInt(cx * offsetSteps + 0.5), qy = floorToInt(cy * offsetSteps + 0.5);
            const int ix = qx >> 2, iy = qy >> 2; // offsetSteps is 4: an arithmetic shift floors
            const int sx = qx & 3, sy = qy & 3;
            const int ri = int((dot.radius - spriteMinRadius) * radiusSteps + 0.5);
            const Sprite& s = sprite(ri, sx, sy);
            const int left = ix - 4, top = iy - 4;
            const int x0 = std::max(s.x0, -left), x1 = std::min(s.x1, w - 1 - left);
            const int y0 = std::max(s.y0, -top), y1 = std::min(s.y1, h - 1 - top);
            if (x0 > x1 || y0 > y1) continue;
            if (drawn) drawn->push_back(QRect(QPoint(left + x0, top + y0), QPoint(left + x1, top + y1)));
            // Stored, not blended: the pixels under a patch are clear, since
            // no two dots come near each other (the push shrinks a 26-point
            // spacing by at most a sixth) and all else was cleared above.
            for (int y = y0; y <= y1; ++y) {
                uint32_t* line = pixels + (top + y) * stride + left;
                for (int x = x0; x <= x1; ++x) line[x] = ((s.cover[y][x] * opacity + 128) >> 8) * 0x01010101u;
            }
            continue;
        }
        // Larger dots (a high-density screen doubles them) are worked out here.
        const double outer = dot.radius + 0.5;
        const int x0 = std::max(0, int(std::floor(cx - outer))), x1 = std::min(w - 1, int(std::ceil(cx + outer)) - 1);
        const int y0 = std::max(0, int(std::floor(cy - outer))), y1 = std::min(h - 1, int(std::ceil(cy + outer)) - 1);
        if (x0 > x1 || y0 > y1) continue;
        if (drawn) drawn->push_back(QRect(QPoint(x0, y0), QPoint(x1, y1)));
        for (int py = y0; py <= y1; ++py) {
            uint32_t* line = pixels + py * stride;
            for (int px = x0; px <= x1; ++px) {
                const uint32_t alpha = uint32_t(coverage(px + 0.5 - cx, py + 0.5 - cy, dot.radius) * opacity + 0.5);
                if (alpha) blendWhite(line[px], alpha);
            }
        }
    }
}

} // namespace vivirov::DotGrid
