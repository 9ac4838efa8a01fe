/*
 * Checks FrameGovernor's per-frame mutation budget. Nine changes are admitted in a frame and the
 * next is deferred. The breath-pause call both reports the pause and starts a fresh frame, with
 * the budget restored and the deferred count cleared.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "VivirovVizivurad/Core/Motion/FrameGovernor.h"

namespace vivirov::test {
namespace {

TEST(FrameGovernor, NineChangesAFrameThenDeferred) {
    FrameGovernor governor;
    EXPECT_EQ(governor.breathPauseMicroseconds(), 0) << "no requests: no pause";
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(governor.canMutate()) << i;
    // The tenth request, made through admitUIUpdate, finds the budget spent and becomes the
    // frame's single deferral.
    EXPECT_FALSE(governor.admitUIUpdate());
    EXPECT_EQ(governor.remaining(), 0);
    EXPECT_EQ(governor.deferredThisFrame(), 1);

    // A frame that deferred a request yields a 1500 µs pause. The same call resets remaining to 9
    // and deferrals to 0, so the next call, with nothing deferred, returns 0.
    EXPECT_EQ(governor.breathPauseMicroseconds(), 1500);
    EXPECT_EQ(governor.remaining(), 9);
    EXPECT_EQ(governor.deferredThisFrame(), 0);
    EXPECT_EQ(governor.breathPauseMicroseconds(), 0);
}

// Requests from several threads within one frame: exactly nine are
// admitted and every other one is counted as deferred.
TEST(FrameGovernor, ConcurrentRequestsNeverExceedTheBudget) {
    FrameGovernor governor;
    std::atomic<int> admitted{0};
    std::vector<std::thread> views;
    for (int t = 0; t < 4; ++t)
        views.emplace_back([&] {
            // Four threads make 5000 requests each, 20000 in all. The bool result adds as 0 or 1,
            // so admitted counts only successes, and the other 20000 − 9 = 19991 must be deferred.
            for (int i = 0; i < 5000; ++i) admitted += governor.canMutate();
        });
    for (auto& v : views) v.join();
    EXPECT_EQ(admitted.load(), 9);
    EXPECT_EQ(governor.deferredThisFrame(), 4 * 5000 - 9);
}

} // namespace
} // namespace vivirov::test
