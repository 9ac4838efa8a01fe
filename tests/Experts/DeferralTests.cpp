// Deferred expert jobs: every job of a submission runs once, on the engine's
// one pool (no threads of their own), and the wait returns only after the
// last one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/vm_cabi_v2/pool/det_pool.h"
#include "engine/vm_cabi_v2/experts/expert_deferral_engine.h"

using vm::apex::ExpertDeferralEngine;
using vm::apex::ExpertJob;

TEST(ExpertDeferralEngine, RunsEveryJobOnceAndWaitsForTheLast) {
    ExpertDeferralEngine engine;
    std::vector<int> ran(12, 0);
    std::mutex threads_lock;
    std::set<std::thread::id> threads;
    for (int round = 1; round <= 3; ++round) {
        std::vector<ExpertJob> jobs;
        for (int e = 0; e < 12; ++e)
            jobs.push_back({0, e, [&, e] {
                                if (e == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                ++ran[size_t(e)];
                                std::lock_guard lock(threads_lock);
                                threads.insert(std::this_thread::get_id());
                            }});
        engine.submit_experts(std::move(jobs));
        EXPECT_EQ(engine.pending(), 12);
        engine.wait();
        EXPECT_EQ(engine.pending(), 0);
        for (int n : ran) EXPECT_EQ(n, round);
    }
    EXPECT_EQ(engine.generation(), 3);
    EXPECT_EQ(engine.completed(), 36u);
    EXPECT_LE(threads.size(), size_t(vm::apex::det_pool_global()->participants()));
    engine.submit_experts({});
    engine.wait(); // nothing submitted: returns at once
}
