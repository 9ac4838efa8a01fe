#pragma once
#include "VivirovVizivurad/Core/Motion/SpringEasing.h"

namespace vivirov {

// The shape and length of one animation: a spring, or an ease of a fixed
// number of seconds with the desktop's usual cubic curves, or a steady run.
struct MotionCurve {
    enum class Shape { spring, easeIn, easeOut, easeInOut, linear };

    Shape shape = Shape::spring;
    SpringEasing springModel{};
    double seconds = 0; // the ease's length; a spring runs until it settles

    static constexpr MotionCurve spring(SpringEasing model) { return {Shape::spring, model, 0}; }
    static constexpr MotionCurve easeIn(double seconds) { return {Shape::easeIn, {}, seconds}; }
    static constexpr MotionCurve easeOut(double seconds) { return {Shape::easeOut, {}, seconds}; }
    static constexpr MotionCurve easeInOut(double seconds) { return {Shape::easeInOut, {}, seconds}; }
    static constexpr MotionCurve linear(double seconds) { return {Shape::linear, {}, seconds}; }

    double durationSeconds() const;
    // Progress after `elapsed` seconds: 0 at the start, exactly 1 from the
    // end on (a spring may pass 1 on the way).
    double at(double elapsed) const;
    // For a loop that goes out and back (a breath): progress at `phase`, 0
    // to 1 of the loop, out along the curve in its first half and back in
    // its second.
    double outAndBack(double phase) const;
};

} // namespace vivirov
