#include "VivirovVizivurad/Core/Motion/MotionCurve.h"

#include <algorithm>
#include <cmath>

namespace vivirov {
namespace {

// y of the cubic Bézier from (0,0) to (1,1) with control points (x1,y1),
// (x2,y2), at the x given: x(s) is solved by bisection, which always
// converges since x grows with s for these control points.
double bezier(double x1, double y1, double x2, double y2, double x) {
    auto coordinate = [](double p1, double p2, double s) {
        const double r = 1 - s;
        return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
    };
    double low = 0, high = 1, s = x;
    for (int i = 0; i < 40; ++i) {
        s = (low + high) / 2;
        (coordinate(x1, x2, s) < x ? low : high) = s;
    }
    return coordinate(y1, y2, s);
}

} // namespace

double MotionCurve::durationSeconds() const {
    return shape == Shape::spring ? springModel.settleSeconds() : std::max(seconds, 0.0);
}

double MotionCurve::at(double elapsed) const {
    const double length = durationSeconds();
    if (elapsed <= 0) return 0;
    if (elapsed >= length) return 1;
    const double x = elapsed / length;
    switch (shape) {
    case Shape::spring: return springModel.value(elapsed);
    case Shape::easeIn: return bezier(0.42, 0, 1, 1, x);
    case Shape::easeOut: return bezier(0, 0, 0.58, 1, x);
    case Shape::easeInOut: return bezier(0.42, 0, 0.58, 1, x);
    case Shape::linear: return x;
    }
    return 1;
}

double MotionCurve::outAndBack(double phase) const {
    const double leg = phase < 0.5 ? 2 * phase : 2 * (1 - phase);
    return at(std::clamp(leg, 0.0, 1.0) * durationSeconds());
}

} // namespace vivirov
