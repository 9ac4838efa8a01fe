#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/CoreAllowance.h"
#include "VivirovVizivurad/Core/EngineHost/ThreadBudget.h"
#include "engine/vm_cabi_v2/pool/det_pool.h"
#include "tests/support/WaitUntil.h"

using vivirov::ThreadBudget;

// The pool and the engine share an allowance of every CPU; the engine's own
// pool leaves one to the GUI thread.
TEST(ThreadBudget, TheEngineLeavesOneCPUToTheGuiThread) {
    struct Case {
        unsigned cpus, pool, engine;
    };
    const Case cases[] = {{0, 1, 1}, {1, 1, 1}, {2, 2, 1}, {8, 8, 7}};
    for (const auto& c : cases) {
        ThreadBudget b = ThreadBudget::forCPUs(c.cpus);
        EXPECT_EQ(b.cores, c.pool) << c.cpus;
        EXPECT_EQ(b.workerPool, c.pool) << c.cpus;
        EXPECT_EQ(b.engine, c.engine) << c.cpus;
    }
    EXPECT_GE(ThreadBudget::availableCPUs(), 1u);
}

// What main sets up reaches the engine: with every core of the allowance but
// one taken, the caller of a held step takes the last, and a pool the engine
// makes afterwards runs the step's shares on its caller alone.
TEST(ThreadBudget, TheEngineTakesFromTheAllowanceMainSets) {
    const ThreadBudget b = ThreadBudget::applyAtStartup();
    auto& cores = vivirov::CoreAllowance::process();
    EXPECT_EQ(cores.cores(), b.cores);
    for (unsigned i = 1; i < cores.cores(); ++i) ASSERT_TRUE(cores.tryTake());
    {
        vm::apex::DetPool pool(4);
        const auto caller = std::this_thread::get_id();
        vm::apex::DetPool::Hold hold(&pool);
        EXPECT_EQ(cores.inUse(), cores.cores());
        for (int j = 0; j < 100; ++j) {
            std::atomic<int> onCaller{0};
            pool.parallel([&](int, int) {
                if (std::this_thread::get_id() == caller) onCaller.fetch_add(1);
            });
            ASSERT_EQ(onCaller.load(), 4) << "job " << j;
        }
    }
    for (unsigned i = 1; i < cores.cores(); ++i) cores.give();
    EXPECT_EQ(cores.inUse(), 0u);
}

// A pass's caller waits for a core when jobs hold them all, and holds nothing
// of the pool meanwhile: a job that holds a core drives a pass of its own
// while the caller waits, and the caller runs once that job gives its core.
TEST(ThreadBudget, AnEngineCallerWaitsForACoreWithoutHoldingThePool) {
    vivirov::FakeClock clock; // frozen: the grace never runs out
    vivirov::CoreAllowance cores(1, &clock);
    ThreadBudget::shareWithEngine(cores);
    auto pool = std::make_unique<vm::apex::DetPool>(2);
    ThreadBudget::shareWithEngine(vivirov::CoreAllowance::process());

    std::promise<void> jobMayEnd;
    std::atomic<bool> jobHolds{false}, jobPassRan{false}, callerRan{false};
    std::thread job([&] { // a pool job: it holds the only core, then drives a pass
        cores.take();
        jobHolds = true;
        EXPECT_TRUE(vivirov::test::waitUntil([&] { return cores.waiting() == 1; })) << "the caller never queued for a core";
        pool->parallel([&](int, int) { jobPassRan = true; });
        jobMayEnd.get_future().wait();
        cores.give();
    });
    ASSERT_TRUE(vivirov::test::waitUntil([&] { return jobHolds.load(); }));
    std::thread caller([&] { pool->parallel([&](int, int) { callerRan = true; }); });
    const bool jobPassed = vivirov::test::waitUntil([&] { return jobPassRan.load(); });
    EXPECT_TRUE(jobPassed);
    EXPECT_FALSE(callerRan.load());
    EXPECT_EQ(cores.waiting(), 1u);
    if (!jobPassed) clock.advance(vivirov::CoreAllowance::kGraceNanos); // never hang the suite
    jobMayEnd.set_value();
    job.join();
    caller.join();
    EXPECT_TRUE(callerRan.load());
    pool.reset();
    EXPECT_EQ(cores.inUse(), 0u);
}
