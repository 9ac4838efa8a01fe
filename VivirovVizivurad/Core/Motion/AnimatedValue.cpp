/*
 * Computes the shown value as from_ plus the curve's progress times the distance to to_, with
 * elapsed time measured from start_. retarget restarts the motion from the value shown at that
 * moment, and land stops all motion at once.
 */
#include "VivirovVizivurad/Core/Motion/AnimatedValue.h"

namespace vivirov {

double AnimatedValue::at(uint64_t nanos) const {
    if (from_ == to_) return to_;
    // A clock reading at or before start_ counts as zero elapsed, which keeps the unsigned
    // subtraction from wrapping.
    const double elapsed = nanos > start_ ? double(nanos - start_) / 1e9 : 0.0;
    return from_ + (to_ - from_) * curve_.at(elapsed);
}

bool AnimatedValue::isMoving(uint64_t nanos) const {
    return from_ != to_ && nanos < start_ + uint64_t(curve_.durationSeconds() * 1e9);
}

void AnimatedValue::retarget(double target, const MotionCurve& curve, uint64_t nanos) {
    from_ = at(nanos);
    to_ = target;
    curve_ = curve;
    start_ = nanos;
}

void AnimatedValue::land(double value) { from_ = to_ = value; }

} // namespace vivirov
