#pragma once
#include <QPointF>
#include <QRect>

#include <optional>
#include <vector>

class QImage;

namespace vivirov {

// The co-work backdrop's dots as plain numbers: a 26-point grid that breathes
// with time, brightens with the token rate and gives way to the pointer.
namespace DotGrid {

constexpr double step = 26;
constexpr double baseRadius = 1.1;
// Seconds between the Unix epoch and the first instant of 2001 (UTC), the
// clock the breathing is phased to.
constexpr double referenceEpoch = 978307200;

struct Dot {
    QPointF centre;
    double radius = baseRadius;
    double opacity = 0;
};

// The common opacity of every dot at time `t` (seconds since 2001) and rate `tps`.
double baseOpacity(double t, double tps);
// Every dot of a w × h view, rows outside and columns inside.
std::vector<Dot> dots(double w, double h, double t, double tps, std::optional<QPointF> pointer);
// The same into `out`, whose storage is kept from frame to frame.
void dots(std::vector<Dot>& out, double w, double h, double t, double tps, std::optional<QPointF> pointer);
// Seconds since 2001 for a Unix time in seconds.
inline double sinceReference(double unixSeconds) { return unixSeconds - referenceEpoch; }

// Clears `image` (ARGB32 premultiplied) and fills each dot in white at its
// opacity, antialiased by the share of each pixel the disc covers. Given the
// pixel boxes the last frame drew (`drawn`), only those are cleared; they are
// then replaced by this frame's.
void paint(QImage& image, const std::vector<Dot>& dots, std::vector<QRect>* drawn = nullptr);

} // namespace DotGrid
} // namespace vivirov
