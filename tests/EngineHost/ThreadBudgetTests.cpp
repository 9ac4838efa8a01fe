#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "VivirovKit/Support/CoreAllowance.h"
#include "VivirovVizivurad/EngineHost/ThreadBudget.h"
#include "engine/vm_cabi_v2/pool/det_pool.h"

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

// What main sets up reaches the engine: with every core of the allowance
// taken, a pool the engine makes afterwards runs a held step's shares on its
// caller alone. (Taken with tryTake: charges from one thread nest and would
// hold a single core, leaving workers free to race the caller.)
TEST(ThreadBudget, TheEngineTakesFromTheAllowanceMainSets) {
    const ThreadBudget b = ThreadBudget::applyAtStartup();
    auto& cores = vivirov::CoreAllowance::process();
    EXPECT_EQ(cores.cores(), b.cores);
    for (unsigned i = 0; i < cores.cores(); ++i) ASSERT_TRUE(cores.tryTake());
    {
        vm::apex::DetPool pool(4);
        const auto caller = std::this_thread::get_id();
        vm::apex::DetPool::Hold hold(&pool);
        for (int j = 0; j < 100; ++j) {
            std::atomic<int> onCaller{0};
            pool.parallel([&](int, int) {
                if (std::this_thread::get_id() == caller) onCaller.fetch_add(1);
            });
            ASSERT_EQ(onCaller.load(), 4) << "job " << j;
        }
    }
    for (unsigned i = 0; i < cores.cores(); ++i) cores.give();
}
