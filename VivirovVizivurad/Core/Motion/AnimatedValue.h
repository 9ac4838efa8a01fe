#pragma once
#include <cstdint>

#include "VivirovVizivurad/Core/Motion/MotionCurve.h"

namespace vivirov {

// One animated figure read against a clock's uptime: it moves from where it
// stood when last retargeted towards its target along a curve. Retargeting
// mid-way starts from the value shown at that moment, so nothing jumps.
class AnimatedValue {
public:
    explicit AnimatedValue(double value = 0) : from_(value), to_(value) {}

    double at(uint64_t nanos) const;
    double target() const { return to_; }
    bool isMoving(uint64_t nanos) const;

    void retarget(double target, const MotionCurve& curve, uint64_t nanos);
    // Jumps to `value` with no motion.
    void land(double value);

private:
    double from_;
    double to_;
    MotionCurve curve_ = MotionCurve::easeOut(0);
    uint64_t start_ = 0;
};

} // namespace vivirov
