/*
 * These tests cover VizivuradMultiplexingGate in three ways. Its checks and report lines are
 * tested on fixed readings. Its run is tested over a real AgentScheduler backed by HoldingEngine.
 * And a SteppingClock makes the gate's five-second user budget pass in no real time. HoldingEngine
 * keeps background agents running until the scheduler pauses or resumes them, and it answers
 * through the worker pool. The Setup callbacks for bootstrap, user submission, interrupt, stats
 * and optimizing state are the gate's only view of the engine, so each test decides through them
 * what the gate sees.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <utility>
#include <mutex>

#include "VivirovKit/Scheduler/AgentScheduler.h"
#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Core/SelfTest/VizivuradMultiplexingGate.h"
#include "tests/support/WaitUntil.h"

namespace vivirov {
namespace {

using Stats = VizivuradEngine::MultiplexingStats;

TEST(MultiplexingChecks, EachReadingThatFailsAddsItsTextInOrder) {
    // Empty readings pass, and three preemptions with nothing paused also pass. Two paused agents
    // with no resume fail once. The last case trips all four checks, and its list fixes their
    // order: counter, resume, user budget, optimizing.
    const struct {
        Stats stats;
        bool userDone;
        bool optimizing;
        std::vector<std::string> failures;
    } cases[] = {
        {{}, true, false, {}},
        {{.preemptCount = 3, .resumeCount = 0, .pausedNow = 0}, true, false, {}},
        {{.preemptCount = 2, .resumeCount = 0, .pausedNow = 2},
         true,
         false,
         {"pausedNow=2 but resumeCount=0 (resume path not exercised)"}},
        {{.preemptCount = -1, .resumeCount = 0, .pausedNow = 1},
         false,
         true,
         {"preemptCount=-1 < 0 (impossible \xE2\x80\x94 counter corrupted)",
          "pausedNow=1 but resumeCount=0 (resume path not exercised)", "user job did not complete within 5s budget",
          "CognitiveYieldController.isBackgroundOptimizing not false after interrupt"}},
    };
    // checks() returns its failure texts in order, so an exact vector comparison checks both the
    // texts and their order.
    for (const auto& c : cases)
        EXPECT_EQ(VizivuradMultiplexingGate::checks(c.stats, c.userDone, c.optimizing), c.failures);
}

TEST(MultiplexingChecks, VerdictLineFormatsLatenciesAndAFailedBoot) {
    VizivuradMultiplexingGate::Result r;
    r.backgroundSpawned = 10;
    r.preemptCount = 1;
    r.resumeCount = 1;
    r.userJobCompleted = true;
    r.meanPreemptLatencyMs = 0.25;
    // 1 234 567 ns divided by 1e6 is 1.234567 ms, which the line prints with three decimals as
    // 1.235. The 0.25 mean prints as 0.250.
    r.interruptLatencyMs = double(1'234'567) / 1e6;
    r.backgroundOptimizationHalted = true;
    EXPECT_EQ(VizivuradMultiplexingGate::reportLines(r),
              std::vector<std::string>{"[multiplexing-gate] PASS bgSpawned=10 preempt=1 resume=1 userDone=YES "
                                       "meanPreemptLatencyMs=0.250 interruptLatencyMs=1.235 bgHalted=YES"});

    VizivuradMultiplexingGate::Setup failed;
    // When bootstrap fails, the run spawns nothing and measures nothing, so every count is zero,
    // the mean latency prints as n/a, and the bootstrap failure gets its own second line.
    failed.bootstrap = [] { return false; };
    EXPECT_EQ(VizivuradMultiplexingGate::reportLines(VizivuradMultiplexingGate::run(failed)),
              (std::vector<std::string>{"[multiplexing-gate] FAIL bgSpawned=0 preempt=0 resume=0 userDone=NO "
                                        "meanPreemptLatencyMs=n/a interruptLatencyMs=0.000 bgHalted=NO",
                                        "[multiplexing-gate]   FAIL: VizivuradEngine.bootstrap failed "
                                        "(scaffold gateway not ready)"}));
}

// Background agents run until paused and end once resumed; a user agent
// ends at once. Reports come from the worker pool, as an engine's come from
// its own threads.
class HoldingEngine : public EngineDispatching {
public:
    using EngineDispatching::submit;
    bool submit(uint32_t agentID, const std::vector<uint32_t>& prompt, OnToken onToken, Callback onPreempt,
                Callback onDone) override {
        // Any other prompt, an empty one included, is held as a background agent. The user agent
        // sends one token and ends on a pool thread.
        if (!prompt.empty() && prompt.back() == uint32_t('r')) { // "...-user"
            WorkerPool::shared().submit([onToken, onDone] {
                onToken(1);
                onDone();
            });
            return true;
        }
        std::lock_guard lock(mutex_);
        // Callbacks are stored per agent id. A second submit with the same id replaces the first
        // one's callbacks.
        preempt_[agentID] = std::move(onPreempt);
        done_[agentID] = std::move(onDone);
        return true;
    }
    bool pause(uint32_t agentID) override {
        std::lock_guard lock(mutex_);
        auto it = preempt_.find(agentID);
        if (it == preempt_.end()) return false;
        // The stored entry stays in the map after pausing, so a later resume still finds the
        // agent. An unknown id, such as a user agent's, returns false.
        WorkerPool::shared().submit(it->second);
        return true;
    }
    bool resume(uint32_t agentID) override {
        std::lock_guard lock(mutex_);
        auto it = done_.find(agentID);
        if (it == done_.end()) return false;
        // Resuming runs the agent's onDone on the pool, which is what ends a background agent.
        WorkerPool::shared().submit(it->second);
        return true;
    }

private:
    std::mutex mutex_;
    // Every access to these maps holds mutex_.
    std::map<uint32_t, Callback> preempt_, done_;
};

TEST(MultiplexingGate, OverFewerSlotsThanJobsTheUserJobPreemptsAndTheParkedAgentResumes) {
    auto engine = std::make_shared<HoldingEngine>();
    // Four slots against the ten background agents the gate spawns leave no free slot when the
    // user job arrives, so exactly one agent has to be preempted.
    AgentScheduler scheduler(4, engine);
    VizivuradMultiplexingGate::Setup setup;
    setup.bootstrap = [] { return true; };
    setup.scheduler = &scheduler;
    setup.signalInterrupt = [&] {
        // The user job must find every slot taken for a preemption to follow.
        EXPECT_TRUE(test::waitUntil([&] { return scheduler.freeLaneCount() == 0; }));
        // The value returned here becomes the reported interrupt latency: 2 000 000 ns is the 2.0
        // ms checked below.
        return uint64_t(2'000'000);
    };
    setup.submitUser = [&](std::vector<uint32_t> prompt, auto onToken, auto onDone) {
        AgentScheduler::AgentJob job;
        job.agentID = scheduler.mintAgentID();
        job.prompt = std::move(prompt);
        job.lane = AgentScheduler::Lane::user;
        job.onToken = std::move(onToken);
        job.onDone = std::move(onDone);
        scheduler.enqueue(std::move(job));
    };
    setup.stats = [&] {
        // The parked agent goes back on the slot it left at once; the user
        // job runs once it has ended there.
        EXPECT_TRUE(test::waitUntil([&] { return scheduler.pausedCount() == 0; }));
        Stats s;
        s.preemptCount = scheduler.preemptCount();
        s.resumeCount = scheduler.resumeCount();
        s.pausedNow = scheduler.pausedCount();
        s.preemptLatencyNanos = scheduler.preemptLatencyNanos();
        return s;
    };
    setup.isBackgroundOptimizing = [] { return false; };

    const auto r = VizivuradMultiplexingGate::run(setup);
    EXPECT_TRUE(r.passed()) << ::testing::PrintToString(r.failures);
    EXPECT_EQ(r.backgroundSpawned, 10);
    EXPECT_EQ(r.preemptCount, 1);
    EXPECT_EQ(r.resumeCount, 1);
    EXPECT_TRUE(r.userJobCompleted);
    EXPECT_TRUE(r.meanPreemptLatencyMs.has_value());
    EXPECT_DOUBLE_EQ(r.interruptLatencyMs, 2.0);
    // Every background spawn has reached the scheduler before it goes away.
    EXPECT_TRUE(test::waitUntil([&] {
        const auto snap = scheduler.snapshot();
        // All ten background agents must be accounted for as running, queued or paused before the
        // scheduler is destroyed at the end of the test.
        return snap.runningCount + snap.queuedBackgroundCount + snap.pausedCount == 10;
    }));
}

// A clock whose time moves only when its one sleeper sleeps, so the gate's
// waits run in no real time and in a fixed order.
class SteppingClock : public Clock {
public:
    std::function<void(uint64_t now)> beforeSleep;
    // Time starts at 1 s and moves only inside sleepFor. wallSeconds is derived from the same
    // counter.
    uint64_t uptimeNanos() const override { return now_; }
    double wallSeconds() const override { return 1.7e9 + double(now_) / 1e9; }
    bool sleepFor(uint64_t nanos, const std::stop_token& = {}) override {
        // The hook sees the time before it advances, so an action it takes happens at the moment
        // the sleeper began waiting.
        if (beforeSleep) beforeSleep(now_);
        now_ += nanos;
        return true;
    }

private:
    std::atomic<uint64_t> now_{1'000'000'000};
};

// The user budget: a user job that ends 4.99 s after it was submitted is in
// time; one still running at 5 s is not.
TEST(MultiplexingGate, TheUserBudgetEndsTheWaitAtFiveSeconds) {
    // 4.99 s lies inside the budget; exactly 5.0 s does not.
    for (const uint64_t doneAfter : {4'990'000'000ull, 5'000'000'000ull}) {
        SteppingClock clock;
        auto engine = std::make_shared<HoldingEngine>();
        // Twelve slots are more than the ten background agents, so nothing is preempted and all
        // ten end up running.
        AgentScheduler scheduler(12, engine);
        std::function<void()> userDone;
        uint64_t submittedAt = 0;
        VizivuradMultiplexingGate::Setup setup;
        setup.bootstrap = [] { return true; };
        setup.scheduler = &scheduler;
        setup.clock = &clock;
        setup.signalInterrupt = [] { return uint64_t(0); };
        // Nothing is enqueued here. The test keeps onDone and the submit time, so that the clock's
        // sleep hook can end the user job at the chosen moment.
        setup.submitUser = [&](std::vector<uint32_t>, auto, auto onDone) {
            userDone = std::move(onDone);
            submittedAt = clock.uptimeNanos();
        };
        clock.beforeSleep = [&](uint64_t now) {
            // onDone fires on the first sleep that begins at least doneAfter after the submit.
            // std::exchange clears it first, so it fires only once. The 5 s case passes only if
            // the gate stops waiting at 5 s before such a sleep can fire it.
            if (userDone && now - submittedAt >= doneAfter) std::exchange(userDone, nullptr)();
        };
        // Empty stats and no optimizing leave the user budget as the only check that can fail.
        setup.stats = [] { return Stats{}; };
        setup.isBackgroundOptimizing = [] { return false; };

        const auto r = VizivuradMultiplexingGate::run(setup);
        const bool inTime = doneAfter < 5'000'000'000ull;
        EXPECT_EQ(r.userJobCompleted, inTime) << doneAfter;
        EXPECT_EQ(r.failures, inTime ? std::vector<std::string>{}
                                     : std::vector<std::string>{"user job did not complete within 5s budget"});
        // The ten background agents keep their slots, and the scheduler must show all ten running
        // before the engine and scheduler go away.
        EXPECT_TRUE(test::waitUntil([&] { return scheduler.snapshot().runningCount == 10; }));
    }
}

} // namespace
} // namespace vivirov
