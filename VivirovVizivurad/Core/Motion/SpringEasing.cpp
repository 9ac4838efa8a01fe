/*
 * Evaluates the closed-form step response of a damped spring. value gives the position at a time,
 * settleSeconds the time at which the envelope falls to a thousandth, and progress maps 0..1 of
 * that span onto a position.
 */
#include "VivirovVizivurad/Core/Motion/SpringEasing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vivirov {

double SpringEasing::value(double seconds) const {
    // response is floored at a millisecond so omega stays finite. For example, the default 0.42 s
    // gives omega ≈ 14.96 rad/s.
    const double omega = 2.0 * std::numbers::pi / std::max(response, 1e-3);
    const double zeta = std::max(dampingFraction, 0.0);
    const double decay = std::exp(-zeta * omega * seconds);
    if (zeta < 1.0) {
        const double damped = omega * std::sqrt(1.0 - zeta * zeta);
        return 1.0 - decay * (std::cos(damped * seconds) + zeta * omega / damped * std::sin(damped * seconds));
    }
    // Critically (or over-) damped: no oscillation.
    return 1.0 - decay * (1.0 + omega * seconds);
}

double SpringEasing::settleSeconds() const {
    const double omega = 2.0 * std::numbers::pi / std::max(response, 1e-3);
    const double zeta = std::clamp(dampingFraction, 0.05, 1.0);
    // ln 1000 ≈ 6.91, so the defaults give 6.91 / (0.86 × 14.96) ≈ 0.54 s. The floor of 0.05 keeps
    // an undamped spring from lasting forever.
    return std::log(1000.0) / (zeta * omega);
}

double SpringEasing::progress(double t) const {
    if (t >= 1.0) return 1.0;
    if (t <= 0.0) return 0.0;
    return value(t * settleSeconds());
}

} // namespace vivirov
