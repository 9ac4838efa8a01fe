#pragma once
// Animations on a fake clock of their own: the test moves their time and
// runs the shared animation frame by hand, with Reduce Motion off unless a
// test turns it on. Other work keeps the process clock.
#include <cstdint>
#include <optional>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"

namespace vivirov::test {

class MotionClock {
public:
    explicit MotionClock(bool reduceMotion = false) {
        MotionDriver::setClock(&clock_);
        ReduceMotion::force(reduceMotion);
    }
    ~MotionClock() {
        MotionDriver::setClock(nullptr);
        ReduceMotion::force(std::nullopt);
    }
    MotionClock(const MotionClock&) = delete;
    MotionClock& operator=(const MotionClock&) = delete;

    // Moves time on by `ms` and runs one animation frame there.
    void advanceMs(double ms) {
        clock_.advance(uint64_t(ms * 1e6));
        MotionDriver::frameAll();
    }
    // Runs frames of 16 ms until `seconds` have passed.
    void runFor(double seconds) {
        for (double t = 0; t < seconds; t += 0.016) advanceMs(16);
    }

private:
    FakeClock clock_;
};

} // namespace vivirov::test
