/*
 * Tests the agent scheduler against a fake engine and a manual executor, so every engine report
 * and every posted scheduler pass happens only when a test drains or runs it. SchedulerTest builds
 * the scheduler in make with a fake clock, a post hook that queues work on the executor, and a
 * yield counter. add enqueues a job whose callbacks write into a shared Ledger. settle alternates
 * draining engine reports and running posted passes until no pass is left. The cases cover slot
 * placement, user-lane deadline order, background first-in-first-out order, preemption and resume,
 * refused submits and resumes, snapshots, and destruction with jobs still queued or parked.
 */
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "VivirovKit/Scheduler/AgentScheduler.h"
#include "VivirovKit/Support/Clock.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/WaitUntil.h"

using namespace vivirov;
using vivirov::test::FakeEngine;
using vivirov::test::ManualExecutor;
using Lane = AgentScheduler::Lane;
using AgentRole = AgentScheduler::AgentRole;
using AgentJob = AgentScheduler::AgentJob;
using JobSummary = AgentScheduler::SchedulerSnapshot::JobSummary;

namespace {

// What the jobs' own callbacks saw, per agent id. Shared with the callbacks
// so that late engine reports never touch a finished test.
struct Ledger {
    // Guards both maps; the job callbacks and doneCount all take it, and runAgent tests deliver
    // reports while another thread waits.
    std::mutex mutex;
    // Counts onDone calls per agent, so tests can check that a job ends exactly once.
    std::map<uint32_t, int> done;
    std::map<uint32_t, std::vector<uint32_t>> tokens;

    int doneCount(uint32_t id) {
        std::lock_guard lock(mutex);
        // Checks with count first, so a missing id yields 0 without inserting an entry.
        return done.count(id) ? done[id] : 0;
    }
};

class SchedulerTest : public ::testing::Test {
protected:
    // Starts at 1'000; tests advance it to produce known latencies and read it back for snapshot
    // times.
    FakeClock clock{1'000};
    // Holds every pass the scheduler posts; nothing posted runs until runAll, which lets tests
    // inspect state between an engine report and the pass it triggers.
    ManualExecutor executor;
    int yields = 0;
    std::shared_ptr<Ledger> ledger = std::make_shared<Ledger>();
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::unique_ptr<AgentScheduler> scheduler;

    void make(int64_t slots, bool withEngine = true) {
        AgentScheduler::Context context;
        context.clock = &clock;
        // Captures this, so the executor must outlive the scheduler; it is declared before
        // scheduler and TearDown resets the scheduler first.
        context.post = [this](std::function<void()> job) { executor.post(std::move(job)); };
        context.yield = [this] { ++yields; };
        // With withEngine false the scheduler gets nullptr and only queues jobs until setEngine is
        // called.
        scheduler = std::make_unique<AgentScheduler>(slots, withEngine ? engine : nullptr, context);
    }

    uint32_t add(Lane lane, uint64_t deadline = 0, AgentRole role = AgentRole::coordinator) {
        AgentJob job;
        job.agentID = scheduler->mintAgentID();
        job.role = role;
        // The prompt is the agent's own id, so each job carries distinct input.
        job.prompt = {job.agentID};
        job.deadline = deadline;
        job.lane = lane;
        auto id = job.agentID;
        auto ledger = this->ledger;
        job.onToken = [ledger, id](uint32_t token) {
            std::lock_guard lock(ledger->mutex);
            ledger->tokens[id].push_back(token);
        };
        job.onDone = [ledger, id] {
            std::lock_guard lock(ledger->mutex);
            ++ledger->done[id];
        };
        // enqueue can start the job at once when a slot is free, so engine->started() may change
        // during this call.
        scheduler->enqueue(std::move(job));
        return id;
    }

    // Delivers what the engine queued and runs the placements it caused.
    void settle() {
        // Loops because a pass run by the executor can submit or resume agents whose reports the
        // engine then queues, which in turn post more passes; it stops when runAll ran nothing.
        do {
            engine->drain();
        } while (executor.runAll() > 0);
    }

    std::vector<AgentScheduler::ActiveAgent> active() { return scheduler->activeAgents(); }

    // Settles first so outstanding reports reach the scheduler before it is destroyed; the final
    // drain delivers reports still queued in the engine, which land in the Ledger the callbacks
    // keep alive.
    void TearDown() override {
        if (scheduler) settle();
        scheduler.reset();
        engine->drain();
    }
};

} // namespace

// Pins the role order in allRoles and each role's raw name, prompt and symbol, and checks that raw
// names parse back; parsing is exact, so a capitalised name or an empty string gives nullopt.
TEST(AgentSchedulerVocabulary, RolesAndStatesKeepTheirTexts) {
    struct Row {
        AgentRole role;
        const char* raw;
        const char* prompt;
        const char* symbol;
    };
    const Row rows[] = {
        {AgentRole::coordinator, "coordinator",
         "You are the Coordinator. Decompose the task and delegate to specialist agents.", "brain.head.profile"},
        {AgentRole::coder, "coder", "You are the Coder. Write clean, correct, tested code. Explain trade-offs.",
         "chevron.left.forwardslash.chevron.right"},
        {AgentRole::reviewer, "reviewer", "You are the Reviewer. Audit the work for bugs, security, and correctness.",
         "checkmark.shield"},
        {AgentRole::researcher, "researcher", "You are the Researcher. Gather facts, cite sources, flag uncertainty.",
         "magnifyingglass"},
        {AgentRole::planner, "planner", "You are the Planner. Break work into ordered, verifiable steps.",
         "list.bullet.rectangle"},
        {AgentRole::tester, "tester", "You are the Tester. Write adversarial tests proving the work holds.",
         "wrench.and.screwdriver"},
    };
    ASSERT_EQ(AgentScheduler::allRoles.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].raw);
        EXPECT_EQ(AgentScheduler::allRoles[i], rows[i].role);
        EXPECT_STREQ(rawValue(rows[i].role), rows[i].raw);
        EXPECT_STREQ(systemPrompt(rows[i].role), rows[i].prompt);
        EXPECT_STREQ(symbol(rows[i].role), rows[i].symbol);
        EXPECT_EQ(agentRoleFromRaw(rows[i].raw), rows[i].role);
    }
    EXPECT_EQ(agentRoleFromRaw("Coder"), std::nullopt);
    EXPECT_EQ(agentRoleFromRaw(""), std::nullopt);

    // Each job state must survive a rawValue then jobStateFromRaw round trip, while the bare word
    // "queued" is not a state name.
    for (auto state : {JobSummary::State::running, JobSummary::State::queuedUser, JobSummary::State::queuedBackground,
                       JobSummary::State::paused})
        EXPECT_EQ(jobStateFromRaw(rawValue(state)), state);
    EXPECT_STREQ(rawValue(JobSummary::State::queuedBackground), "queuedBackground");
    EXPECT_EQ(jobStateFromRaw("queued"), std::nullopt);
}

// Checks the fake engine itself: a job submitted with only token and done callbacks that is then
// preempted ends through its done callback, once, after drain.
TEST(EngineDispatching, SubmitWithoutPreemptReportsAPreemptionAsCompletion) {
    FakeEngine engine;
    std::atomic<int> done{0};
    ASSERT_TRUE(engine.submit(7, {1}, [](uint32_t) {}, [&] { ++done; }));
    engine.preempt(7);
    engine.drain();
    EXPECT_EQ(done.load(), 1);
}

TEST_F(SchedulerTest, MintsIdsFromOne) {
    make(1);
    EXPECT_EQ(scheduler->mintAgentID(), 1u);
    EXPECT_EQ(scheduler->mintAgentID(), 2u);
}

// With two free slots both jobs start inside enqueue in arrival order, so no pause is needed.
TEST_F(SchedulerTest, UserJobWithAFreeSlotStartsInEnqueueWithoutAPause) {
    make(2);
    auto background = add(Lane::background);
    auto user = add(Lane::user, 50);
    EXPECT_EQ(engine->started(), (std::vector<uint32_t>{background, user}));
    EXPECT_TRUE(engine->paused().empty());
    EXPECT_EQ(scheduler->freeLaneCount(), 0);
}

// A user job never pauses another user job; with both slots held by user jobs the third waits in
// the queue.
TEST_F(SchedulerTest, UserJobFindingOnlyUserJobsWaitsWithoutAPause) {
    make(2);
    add(Lane::user, 10);
    add(Lane::user, 20);
    add(Lane::user, 30);
    EXPECT_EQ(engine->started().size(), 2u);
    EXPECT_TRUE(engine->paused().empty());
    EXPECT_EQ(scheduler->pendingCount(), 1);
}

TEST_F(SchedulerTest, AFreedSlotResumesAParkedAgentBeforeTheWaitingUserJob) {
    make(8);
    std::vector<uint32_t> ids;
    for (int slot = 0; slot < 8; ++slot) ids.push_back(add(slot == 3 || slot == 7 ? Lane::background : Lane::user, 100));
    const uint32_t b3 = ids[3];

    auto waiting = add(Lane::user, 50);
    EXPECT_EQ(engine->paused(), (std::vector<uint32_t>{b3})) << "only the first background slot is asked";
    EXPECT_EQ(scheduler->pendingCount(), 1);

    // The engine's preempt report parks b3 and frees its slot; the resume pass is only posted, so
    // the parked and preempt counts can be read before it runs.
    engine->preempt(b3);
    engine->drain();
    EXPECT_EQ(scheduler->pausedCount(), 1);
    EXPECT_EQ(scheduler->preemptCount(), 1);
    // Advancing 5'000 ns between the park and the pass that resumes it makes the recorded preempt
    // latency exactly 5'000.
    clock.advance(5'000);
    executor.runAll();
    EXPECT_EQ(engine->resumed(), (std::vector<uint32_t>{b3})) << "the parked agent takes the freed slot at once";
    EXPECT_EQ(active()[3], (AgentScheduler::ActiveAgent{b3, AgentRole::coordinator, Lane::background}));
    EXPECT_EQ(scheduler->resumeCount(), 1);
    EXPECT_EQ(scheduler->preemptLatencyNanos(), (std::vector<uint64_t>{5'000}));
    EXPECT_EQ(scheduler->pausedCount(), 0);
    EXPECT_EQ(scheduler->pendingCount(), 1) << "the user job waits for a completion";

    // Only a completion frees a slot for the waiting user job; settle runs the pass that starts
    // it.
    engine->finish(ids[0]);
    settle();
    EXPECT_EQ(engine->started().back(), waiting);
    EXPECT_EQ(active()[0].agentID, waiting);
}

// Checks that finishing a resumed agent frees the slot it was resumed into, leaving b running and
// one slot open for a new job.
TEST_F(SchedulerTest, ResumedAgentEndsInTheSlotItRunsInNotTheOneItLeft) {
    make(2);
    auto a = add(Lane::background);
    auto b = add(Lane::background);
    engine->preempt(b); // parked first, so resumed first, into slot 0
    engine->preempt(a);
    settle();
    ASSERT_EQ(engine->resumed(), (std::vector<uint32_t>{b, a}));
    ASSERT_EQ(active()[1].agentID, a);

    engine->finish(a);
    settle();
    EXPECT_EQ(active(), (std::vector<AgentScheduler::ActiveAgent>{{b, AgentRole::coordinator, Lane::background}}));
    EXPECT_EQ(scheduler->freeLaneCount(), 1);

    auto next = add(Lane::background);
    EXPECT_EQ(engine->started().back(), next) << "the slot freed by the resumed agent is usable again";
    EXPECT_EQ(ledger->doneCount(a), 1);
    EXPECT_EQ(scheduler->completedTotal(), 1);
}

// With one slot, queued user jobs start by deadline ahead of the earlier background job: arrivals
// 30, 10, 20 start as 10, 20, 30, and the background job comes last.
TEST_F(SchedulerTest, UserJobsStartByDeadlineBeforeEarlierBackgroundJobs) {
    make(1);
    auto running = add(Lane::user, 1);
    auto background = add(Lane::background);
    auto d30 = add(Lane::user, 30);
    auto d10 = add(Lane::user, 10);
    auto d20 = add(Lane::user, 20);
    // Each finish followed by settle frees the single slot and places exactly one next job.
    for (auto id : {running, d10, d20, d30}) {
        engine->finish(id);
        settle();
    }
    EXPECT_EQ(engine->started(), (std::vector<uint32_t>{running, d10, d20, d30, background}));
}

// Zero slots keep both jobs queued, so the preview shows queue order: equal deadlines keep arrival
// order.
TEST_F(SchedulerTest, HeapKeepsAnEarlierArrivalAheadOfAnEqualDeadline) {
    make(0);
    auto first = add(Lane::user, 5);
    auto second = add(Lane::user, 5);
    auto snap = scheduler->snapshot();
    ASSERT_EQ(snap.queuedJobsPreview.size(), 2u);
    EXPECT_EQ(snap.queuedJobsPreview[0].id, first);
    EXPECT_EQ(snap.queuedJobsPreview[1].id, second);
}

// Passes 2000 background jobs through one slot; at i == 700 the engine refuses one submit, and the
// check on started() proves the refused job still starts in its place.
TEST_F(SchedulerTest, BackgroundLaneStaysFirstInFirstOutOverThousandsOfJobs) {
    make(1);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 2000; ++i) ids.push_back(add(Lane::background));
    // Stops before the last id, which is started but never finished; TearDown settles with it
    // still running.
    for (size_t i = 0; i + 1 < ids.size(); ++i) {
        if (i == 700) engine->refuseSubmits(1); // the refused job keeps its place
        engine->finish(ids[i]);
        settle();
        if (i == 700) {
            EXPECT_EQ(engine->calls().back().accepted, false);
            // No completion follows a refusal, so tick is what makes the scheduler retry the
            // refused job here.
            scheduler->tick();
        }
    }
    EXPECT_EQ(engine->started(), ids);
}

// Runs both lanes in one test, building a new engine and scheduler each round and calling TearDown
// by hand so the first round settles before the second.
TEST_F(SchedulerTest, RefusedSubmitPutsTheJobBackFirstInItsLane) {
    for (Lane lane : {Lane::background, Lane::user}) {
        SCOPED_TRACE(lane == Lane::user ? "user" : "background");
        // A fresh engine keeps started() free of the first round's ids; make then hands it to a
        // new scheduler.
        engine = std::make_shared<FakeEngine>();
        make(1);
        engine->refuseSubmits(1);
        auto refused = add(lane, 10);
        EXPECT_TRUE(engine->started().empty());
        EXPECT_EQ(scheduler->freeLaneCount(), 1);
        auto later = add(lane, 10); // its enqueue retries the refused job first
        EXPECT_EQ(engine->started(), (std::vector<uint32_t>{refused}));
        engine->finish(refused);
        settle();
        EXPECT_EQ(engine->started(), (std::vector<uint32_t>{refused, later}));
        TearDown();
    }
}

// A refused resume ends the parked job through onDone once and counts it as failed instead of
// leaving it parked; a later finish report from the engine does not end it a second time.
TEST_F(SchedulerTest, RefusedResumeEndsTheJobOnceAndFreesTheSlot) {
    make(1);
    auto parked = add(Lane::background);
    auto queued = add(Lane::background);
    auto user = add(Lane::user, 10);
    // The refusal is armed before the preempt, so the resume attempted during settle is the one
    // refused.
    engine->refuseResumes(1);
    engine->preempt(parked);
    settle();

    EXPECT_EQ(ledger->doneCount(parked), 1) << "its submitter must not wait forever";
    EXPECT_EQ(scheduler->failedTotal(), 1);
    EXPECT_EQ(scheduler->pausedCount(), 0);
    EXPECT_EQ(engine->started().back(), user) << "the slot stays free for queued work";

    engine->finish(parked); // an engine that ends the agent after all
    settle();
    EXPECT_EQ(ledger->doneCount(parked), 1);
    EXPECT_EQ(active(), (std::vector<AgentScheduler::ActiveAgent>{{user, AgentRole::coordinator, Lane::user}}));
    engine->finish(user);
    settle();
    EXPECT_EQ(engine->started().back(), queued);

    // Clears only the preempt, resume and latency statistics; the completed and failed totals are
    // kept.
    scheduler->resetMultiplexingStats();
    EXPECT_EQ(scheduler->preemptCount(), 0);
    EXPECT_EQ(scheduler->resumeCount(), 0);
    EXPECT_TRUE(scheduler->preemptLatencyNanos().empty());
    EXPECT_EQ(scheduler->completedTotal(), 1);
    EXPECT_EQ(scheduler->failedTotal(), 1);
}

// One more background agent than maxPaused, all preempted: the reports that fit are parked, and
// the one past the limit leaves its agent in its slot.
TEST_F(SchedulerTest, PreemptionPastTheParkingLimitKeepsTheSlotAndGoesOnInPlace) {
    const int64_t slots = AgentScheduler::maxPaused + 1;
    make(slots);
    std::vector<uint32_t> background;
    for (int64_t i = 0; i < slots; ++i) background.push_back(add(Lane::background));
    for (auto id : background) engine->preempt(id);
    engine->drain();

    const uint32_t last = background.back();
    EXPECT_EQ(scheduler->pausedCount(), AgentScheduler::maxPaused);
    EXPECT_EQ(scheduler->preemptCount(), AgentScheduler::maxPaused) << "the ignored report is not counted";
    EXPECT_EQ(scheduler->freeLaneCount(), AgentScheduler::maxPaused) << "the last agent keeps its slot";
    // The pass resumes every parked agent and tells the agent that was never parked to go on in
    // place; that resume is not counted, so resumeCount equals maxPaused.
    executor.runAll();
    EXPECT_EQ(scheduler->pausedCount(), 0);
    EXPECT_EQ(scheduler->resumeCount(), AgentScheduler::maxPaused);
    EXPECT_EQ(engine->resumed().back(), last) << "asked to go on where it is";
    EXPECT_EQ(scheduler->activeAgents().back().agentID, last);

    // The agent kept in place ends normally: onDone runs once and no failure is counted.
    engine->finish(last);
    settle();
    EXPECT_EQ(ledger->doneCount(last), 1);
    EXPECT_EQ(scheduler->freeLaneCount(), 1);
    EXPECT_EQ(scheduler->failedTotal(), 0);
}

TEST_F(SchedulerTest, RunAgentCollectsTokensFromBeforeAndAfterAPreemption) {
    make(1);
    // runAgent blocks until the agent ends, so it runs on another thread while this thread drives
    // the engine; waitUntil polls until it has been submitted.
    auto result = std::async(std::launch::async, [&] { return scheduler->runAgent({9, 9}, Lane::background, 0); });
    ASSERT_TRUE(test::waitUntil([&] { return engine->started().size() == 1; }));
    auto agent = engine->started()[0];
    engine->sendTokens(agent, {1, 2});
    // Enqueueing a user job while the only slot holds a background agent asks the engine to pause
    // that agent; the parked agent then gets the slot back ahead of the user job.
    add(Lane::user, 10);
    engine->preempt(agent);
    settle();
    ASSERT_EQ(engine->resumed(), (std::vector<uint32_t>{agent}));
    engine->sendTokens(agent, {3});
    engine->finish(agent);
    // Tokens sent before the pause and after the resume come back as one vector in order.
    EXPECT_EQ(result.get(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(SchedulerTest, RunAgentDeadlineWrapsAroundTheClock) {
    make(1);
    add(Lane::user, 0); // keeps the only slot busy
    // add stores the deadline as given, so urgent's deadline is 2'000 with the clock at 1'000.
    auto urgent = add(Lane::user, clock.uptimeNanos() + 1'000);
    auto wrapped = std::async(std::launch::async, [&] {
        return scheduler->runAgent({1}, Lane::user, std::numeric_limits<uint64_t>::max() - 5);
    });
    // Waits until both runAgent's job and urgent are queued behind the running job.
    ASSERT_TRUE(test::waitUntil([&] { return scheduler->pendingCount() == 2; }));
    auto preview = scheduler->snapshot().queuedJobsPreview;
    EXPECT_NE(preview[0].id, urgent) << "a wrapped deadline is a small one";
    // runAgent's deadline is added to the clock with unsigned wraparound: 1'000 + (2^64 − 6) wraps
    // to 994, which sorts ahead of urgent's 2'000.
    EXPECT_EQ(preview[0].deadlineNanos, clock.uptimeNanos() - 6);

    scheduler.reset(); // ends the queued job, so runAgent returns
    EXPECT_TRUE(wrapped.get().empty());
}

// Zero slots keep every job queued; the preview lists user jobs by deadline and stops at 64, so
// 110 − 64 = 46 rows are reported as truncated.
TEST_F(SchedulerTest, SnapshotPreviewsAtMost64QueuedRows) {
    make(0);
    for (int i = 0; i < 100; ++i) add(Lane::user, 1'000 + i);
    for (int i = 0; i < 10; ++i) add(Lane::background);
    EXPECT_TRUE(engine->calls().empty()) << "a scheduler without slots starts nothing";

    auto snap = scheduler->snapshot();
    EXPECT_EQ(snap.queuedJobsPreview.size(), 64u);
    for (const auto& row : snap.queuedJobsPreview) {
        EXPECT_EQ(row.state, JobSummary::State::queuedUser);
        EXPECT_EQ(row.laneIndex, std::nullopt);
    }
    EXPECT_EQ(snap.queuedJobsPreview[0].deadlineNanos, 1'000u);
    EXPECT_EQ(snap.queuedPreviewTruncated, 46);
    EXPECT_EQ(snap.queuedUserCount, 100);
    EXPECT_EQ(snap.queuedBackgroundCount, 10);
    EXPECT_EQ(snap.laneCount, 0);
    EXPECT_EQ(snap.currentQuantumMicros, 500u);
    EXPECT_EQ(snap.takenAtNanos, clock.uptimeNanos());
}

TEST_F(SchedulerTest, SnapshotShowsRunningSlotsAndTheBackgroundQueue) {
    make(2);
    // t1 is read before the first add, so coder's startedAtNanos equals t1 and tester's is t1 + 10
    // after the advance.
    const uint64_t t1 = clock.uptimeNanos();
    auto coder = add(Lane::user, 77, AgentRole::coder);
    clock.advance(10);
    auto tester = add(Lane::background, 88, AgentRole::tester);
    auto queued = add(Lane::background, 99, AgentRole::planner);

    auto snap = scheduler->snapshot();
    ASSERT_EQ(snap.runningJobs.size(), 2u);
    const auto& r0 = snap.runningJobs[0];
    const auto& r1 = snap.runningJobs[1];
    // The running user row reports deadline 0 although coder was enqueued with 77, while the
    // queued row below keeps its 99.
    EXPECT_EQ(std::tuple(r0.id, r0.role, r0.lane, r0.state, r0.laneIndex, r0.deadlineNanos, r0.startedAtNanos),
              std::tuple(coder, AgentRole::coder, Lane::user, JobSummary::State::running, std::optional<int64_t>(0),
                         uint64_t(0), t1));
    EXPECT_EQ(std::tuple(r1.id, r1.role, r1.lane, r1.laneIndex, r1.startedAtNanos),
              std::tuple(tester, AgentRole::tester, Lane::background, std::optional<int64_t>(1), t1 + 10));
    ASSERT_EQ(snap.queuedJobsPreview.size(), 1u);
    const auto& q = snap.queuedJobsPreview[0];
    EXPECT_EQ(std::tuple(q.id, q.role, q.lane, q.state, q.deadlineNanos),
              std::tuple(queued, AgentRole::planner, Lane::background, JobSummary::State::queuedBackground,
                         uint64_t(99)));
    EXPECT_EQ(snap.runningCount, 2);
    EXPECT_EQ(snap.queuedPreviewTruncated, 0);
}

// Without an engine jobs stay queued, so a yield happens only once a job is waiting.
TEST_F(SchedulerTest, YieldsOnlyWhileJobsWait) {
    make(1, /*withEngine=*/false);
    scheduler->yieldIfExhausted();
    EXPECT_EQ(yields, 0);
    add(Lane::background);
    scheduler->yieldIfExhausted();
    EXPECT_EQ(yields, 1);
}

// setEngine places work that was already queued at once: the user job b starts before the earlier
// background job a.
TEST_F(SchedulerTest, JobsQueuedBeforeTheEngineStartWhenItArrives) {
    make(2, /*withEngine=*/false);
    auto a = add(Lane::background);
    auto b = add(Lane::user, 5);
    EXPECT_TRUE(engine->calls().empty());
    scheduler->setEngine(engine);
    EXPECT_EQ(engine->started(), (std::vector<uint32_t>{b, a}));
}

// onDone runs inside the engine's completion report; the job enqueued there must be placed by a
// posted pass, not submitted on that call stack.
TEST_F(SchedulerTest, WorkQueuedFromACompletionIsPlacedOffTheEngineThread) {
    make(2);
    AgentJob first;
    first.agentID = 1;
    first.lane = Lane::background;
    first.onDone = [this] {
        EXPECT_EQ(scheduler->freeLaneCount(), 1) << "the finishing job's slot is released after its onDone";
        AgentJob next;
        next.agentID = 3;
        next.lane = Lane::background;
        scheduler->enqueue(std::move(next));
    };
    scheduler->enqueue(std::move(first));
    engine->finish(1);
    engine->drain();
    EXPECT_EQ(engine->started(), (std::vector<uint32_t>{1})) << "not submitted from the engine's callback";
    executor.runAll();
    EXPECT_EQ(engine->started(), (std::vector<uint32_t>{1, 3}));
}

// The user job enqueued from onDone needs a pause; it is deferred to a posted pass and aimed at
// the other background agent, not at the one finishing.
TEST_F(SchedulerTest, UserJobQueuedFromACompletionPausesAnAgentThatIsNotFinishing) {
    make(2);
    AgentJob finishing;
    finishing.agentID = 100;
    finishing.lane = Lane::background;
    finishing.onDone = [this] {
        AgentJob user;
        user.agentID = 101;
        user.lane = Lane::user;
        scheduler->enqueue(std::move(user));
    };
    scheduler->enqueue(std::move(finishing));
    const uint32_t other = add(Lane::background);
    engine->finish(100);
    engine->drain();
    EXPECT_TRUE(engine->paused().empty()) << "the engine is not asked from inside its own callback";
    executor.runAll();
    EXPECT_EQ(engine->paused(), (std::vector<uint32_t>{other}));
    EXPECT_EQ(engine->started().back(), 101u);
}

// Destroying the scheduler runs onDone for queued and parked jobs; a running job keeps waiting for
// the engine, whose later finish report still ends it once.
TEST_F(SchedulerTest, DestructionEndsQueuedAndParkedJobsAndLateReportsStillEndTheirJob) {
    make(2);
    auto user = add(Lane::user, 10);
    auto parked = add(Lane::background);
    auto queued = add(Lane::background);
    engine->preempt(parked);
    engine->drain(); // parked; the pass that would resume it has not run
    ASSERT_EQ(scheduler->pausedCount(), 1);

    scheduler.reset();
    EXPECT_EQ(ledger->doneCount(parked), 1);
    EXPECT_EQ(ledger->doneCount(queued), 1);
    EXPECT_EQ(ledger->doneCount(user), 0);
    // This report arrives after the scheduler is gone and still reaches the user job's onDone
    // exactly once.
    engine->finish(user);
    engine->drain();
    EXPECT_EQ(ledger->doneCount(user), 1);
}
