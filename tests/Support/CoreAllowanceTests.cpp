// The process's allowance of cores: a worker pool's jobs are charged without
// waiting, and while they hold the cores nobody who only tries gets one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "VivirovKit/Support/CoreAllowance.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "tests/support/WaitUntil.h"

using namespace vivirov;

TEST(CoreAllowance, TryTakeChargeAndGiveKeepTheCount) {
    CoreAllowance cores(1);
    EXPECT_TRUE(cores.tryTake());
    EXPECT_FALSE(cores.tryTake());
    EXPECT_FALSE(cores.wanted());
    cores.charge(); // a pass that must run goes over
    EXPECT_EQ(cores.inUse(), 2u);
    EXPECT_TRUE(cores.wanted()); // spinning holders should give theirs back
    cores.give();
    EXPECT_FALSE(cores.wanted());
    EXPECT_FALSE(cores.tryTake());
    cores.give();
    cores.give(); // one too many is not a credit
    EXPECT_EQ(cores.inUse(), 0u);
    EXPECT_EQ(CoreAllowance(0).cores(), 1u);
}

TEST(CoreAllowance, PoolJobsNeverWaitAndLeaveNothingToThoseWhoOnlyTry) {
    CoreAllowance cores(2);
    cores.charge(); // the engine's caller is busy with a pass
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<int> running{0}, done{0};
    {
        WorkerPool pool(4, &cores);
        for (int i = 0; i < 3; ++i)
            pool.submit([&] {
                running.fetch_add(1);
                open.wait();
                running.fetch_sub(1);
                done.fetch_add(1);
            });
        // Every job runs, blocked or not: none waits for a core.
        ASSERT_TRUE(test::waitUntil([&] { return running.load() == 3; }));
        EXPECT_EQ(cores.inUse(), 4u);
        EXPECT_TRUE(cores.wanted()); // an engine worker spinning on a core gives it back
        EXPECT_FALSE(cores.tryTake());
        gate.set_value();
    }
    EXPECT_EQ(done.load(), 3);
    EXPECT_EQ(cores.inUse(), 1u);
    EXPECT_FALSE(cores.wanted());
    EXPECT_TRUE(cores.tryTake());
}

TEST(CoreAllowance, APoolJobThatDrivesAnEnginePassIsOneBusyThread) {
    CoreAllowance cores(2), other(1);
    std::atomic<unsigned> whileDriving{0}, whileHeld{0}, afterPass{0}, otherWhileCharged{0};
    {
        WorkerPool pool(1, &cores);
        pool.submit([&] {
            cores.charge(); // the engine charges the thread that drives its pass
            whileDriving = cores.inUse();
            cores.charge(); // a held decode step around it
            whileHeld = cores.inUse();
            cores.give();
            cores.give();
            afterPass = cores.inUse();
            other.charge(); // another allowance counts this thread on its own
            otherWhileCharged = other.inUse();
            other.give();
        });
    }
    EXPECT_EQ(whileDriving.load(), 1u);
    EXPECT_EQ(whileHeld.load(), 1u);
    EXPECT_EQ(afterPass.load(), 1u); // still the job's own charge
    EXPECT_EQ(otherWhileCharged.load(), 1u);
    EXPECT_EQ(cores.inUse(), 0u);
    EXPECT_EQ(other.inUse(), 0u);
}
