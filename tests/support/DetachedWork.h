#pragma once
// Lets the work a test's controller left on the shared worker pool finish
// before the test takes the controller's services away: detached jobs hold
// plain pointers into them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "VivirovKit/Support/WorkerPool.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {

// Each round turns the GUI loop, then occupies every pool thread at once;
// once all are held, every job queued before has run. Several rounds follow
// chains of jobs that hop between the pool and the GUI thread. A pool job
// that never ends fails the test instead of holding it: the wait is bounded,
// and the holding jobs own what they share with it.
inline void settleDetachedWork(int rounds = 6) {
    WorkerPool& pool = WorkerPool::shared();
    struct Round {
        std::mutex mutex;
        std::condition_variable cv;
        unsigned arrived = 0, left = 0;
        bool release = false;
    };
    for (int round = 0; round < rounds; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        auto state = std::make_shared<Round>();
        state->left = pool.size();
        for (unsigned i = 0; i < pool.size(); ++i)
            pool.submit([state] {
                std::unique_lock lock(state->mutex);
                ++state->arrived;
                state->cv.notify_all();
                state->cv.wait(lock, [&] { return state->release; });
                --state->left;
                state->cv.notify_all();
            });
        const bool held = qtWaitUntil([&] {
            std::lock_guard lock(state->mutex);
            return state->arrived == pool.size();
        });
        std::unique_lock lock(state->mutex);
        state->release = true;
        state->cv.notify_all();
        if (!held) {
            ADD_FAILURE() << "detached work still holds the pool: only " << state->arrived << " of " << pool.size()
                          << " threads came free within 60 s";
            return;
        }
        state->cv.wait(lock, [&] { return state->left == 0; });
    }
}

} // namespace vivirov::test
