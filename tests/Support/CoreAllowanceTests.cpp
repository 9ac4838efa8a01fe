// The process's allowance of cores: a worker pool given one runs no more jobs
// at once than the cores other threads leave it, and a waiting job is served
// before anyone who only tries.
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

TEST(CoreAllowance, PoolJobsRunOnlyOnTheCoresOthersLeave) {
    CoreAllowance cores(2);
    cores.charge(); // the engine's caller is busy with a pass
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<int> running{0}, peak{0}, done{0};
    {
        WorkerPool pool(4, &cores);
        for (int i = 0; i < 3; ++i)
            pool.submit([&] {
                const int now = running.fetch_add(1) + 1;
                int seen = peak.load();
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                open.wait();
                running.fetch_sub(1);
                done.fetch_add(1);
            });
        ASSERT_TRUE(test::waitUntil([&] { return running.load() == 1 && cores.waiting() == 2; }));
        EXPECT_EQ(cores.inUse(), 2u);
        // An engine worker that only tries gets nothing while a job waits.
        EXPECT_TRUE(cores.wanted());
        EXPECT_FALSE(cores.tryTake());

        cores.give(); // the pass ends
        ASSERT_TRUE(test::waitUntil([&] { return running.load() == 2 && cores.waiting() == 1; }));
        EXPECT_EQ(cores.inUse(), 2u);
        gate.set_value();
    }
    EXPECT_EQ(done.load(), 3);
    EXPECT_EQ(peak.load(), 2);
    EXPECT_EQ(cores.inUse(), 0u);
}
