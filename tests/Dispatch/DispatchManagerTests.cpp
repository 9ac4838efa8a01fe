/*
 * Tests DispatchManager's job queue with GatedRunner, a runner that blocks each job until the test
 * releases it or a stop is requested, then writes the outcome back on the manager's thread. The
 * fixture installs the runner and an engine-busy probe that counts calls. Its destructor releases
 * every job and waits for the worker to end, so no runner thread outlives the manager. The cases
 * cover trimming, oldest-first order, waiting on a busy engine, cancelling, and runners that are
 * missing or throw.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "VivirovVizivurad/Core/Dispatch/DispatchManager.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

using Status = Dispatch::Status;

// A runner the test ends: each job waits until the test releases it or its
// stop is requested, then writes its outcome on the GUI thread.
class GatedRunner {
public:
    // The returned callable captures this runner and the manager by reference, so both must
    // outlive the worker.
    DispatchManager::Runner bind(DispatchManager& manager) {
        return [this, &manager](const Dispatch& job, std::stop_token stop) {
            // The job the runner receives still reads queued and "Queued", even though the
            // manager's own entry already shows running and "Starting".
            EXPECT_EQ(job.status, Status::queued);
            EXPECT_EQ(job.activity, "Queued");
            std::unique_lock lock(mutex_);
            started_.push_back(job.objective);
            // The index is the 1-based start position. The job proceeds once released_ reaches it,
            // so release(n) also covers jobs not yet started.
            const size_t index = started_.size();
            // The stop_token overload returns either when the predicate holds or when a stop is
            // requested.
            ready_.wait(lock, stop, [&] { return released_ >= index; });
            lock.unlock();
            const bool cancelled = stop.stop_requested();
            // BlockingQueuedConnection makes the worker wait until the manager's thread applies
            // the update. The test thread must therefore keep processing events, as qtWaitUntil
            // does, or the worker stays blocked.
            QMetaObject::invokeMethod(
                &manager,
                [&manager, id = job.id, cancelled] {
                    manager.update(id, [cancelled](Dispatch& dispatch) {
                        dispatch.status = cancelled ? Status::cancelled : Status::completed;
                        dispatch.activity = cancelled ? "Cancelled" : "Completed";
                        // The response is set even for a cancelled job, which is why a cancelled
                        // job still has a result.
                        dispatch.fullResponse = "partial answer";
                        dispatch.finishedAt = 1;
                    });
                },
                Qt::BlockingQueuedConnection);
        };
    }
    void release(size_t count = 1) {
        std::lock_guard lock(mutex_);
        released_ += count;
        ready_.notify_all();
    }
    std::vector<std::string> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    std::mutex mutex_;
    // The _any variant is required for the wait overload that takes a stop_token.
    std::condition_variable_any ready_;
    std::vector<std::string> started_;
    size_t released_ = 0;
};

class DispatchQueue : public ::testing::Test {
protected:
    DispatchQueue() {
        qtApp();
        manager.setRunner(runner.bind(manager));
        manager.setEngineBusy([this] {
            ++busyAsked;
            return busy;
        });
    }
    // A release of 1000 unblocks every remaining job, so the worker can drain before the manager
    // is destroyed.
    ~DispatchQueue() override {
        runner.release(1000);
        EXPECT_TRUE(qtWaitUntil([&] { return !manager.workerRunning(); }));
    }

    // Throws when nothing matches, so a missing job fails the test instead of returning a bad
    // reference.
    const Dispatch& byObjective(const std::string& objective) {
        for (const auto& dispatch : manager.dispatches())
            if (dispatch.objective == objective) return dispatch;
        throw std::runtime_error("no dispatch " + objective);
    }
    bool startedAre(std::vector<std::string> expected) {
        return qtWaitUntil([&] { return runner.started() == expected; });
    }

    GatedRunner runner;
    DispatchManager manager;
    // Read by the engine-busy probe on each call; while it is true the worker keeps waiting and
    // jobs stay queued.
    bool busy = false;
    int busyAsked = 0;
};

TEST_F(DispatchQueue, EnqueueTrimsTheObjectiveAndIgnoresBlankOnes) {
    // Every objective here is empty after trimming, so none is added and no worker starts.
    for (const char* blank : {"", "   ", "\n\n", " \t\r\n "}) manager.enqueue(blank);
    EXPECT_TRUE(manager.dispatches().empty());
    EXPECT_FALSE(manager.workerRunning());

    busy = true; // keeps the job queued for the look below
    manager.enqueue("first");
    manager.enqueue("  \n build a chart \n ");
    // The list is newest first, so front is the trimmed "build a chart".
    const auto& front = manager.dispatches().front();
    EXPECT_EQ(front.objective, "build a chart");
    EXPECT_EQ(front.status, Status::queued);
    EXPECT_EQ(front.activity, "Queued");
    EXPECT_EQ(front.iterations, 0);
    EXPECT_EQ(front.toolCalls, 0);
    EXPECT_FALSE(front.finishedAt);
    // The worker runs even while it only waits for a busy engine.
    EXPECT_TRUE(manager.workerRunning());
    busy = false;
}

TEST_F(DispatchQueue, RunsOneJobAtATimeOldestFirst) {
    manager.enqueue("a");
    manager.enqueue("b");
    manager.enqueue("c");
    // The list is newest first while execution is oldest first: "c" is at the front, but "a"
    // starts.
    EXPECT_EQ(manager.dispatches().front().objective, "c");
    ASSERT_TRUE(startedAre({"a"}));
    EXPECT_EQ(byObjective("a").status, Status::running);
    EXPECT_EQ(byObjective("a").activity, "Starting");
    EXPECT_EQ(manager.runningID(), byObjective("a").id);

    // "d" arrives while "a" runs and is taken by the same worker rather than a new one.
    manager.enqueue("d"); // joins the running worker
    runner.release();
    ASSERT_TRUE(startedAre({"a", "b"}));
    EXPECT_EQ(byObjective("a").status, Status::completed);
    EXPECT_EQ(byObjective("c").status, Status::queued);
    // Three more releases let "b", "c" and "d" finish in order.
    runner.release(3);
    ASSERT_TRUE(startedAre({"a", "b", "c", "d"}));
    ASSERT_TRUE(qtWaitUntil([&] { return !manager.workerRunning(); }));
    EXPECT_TRUE(manager.active().empty());
    std::vector<std::string> history;
    for (const auto& dispatch : manager.history()) history.push_back(dispatch.objective);
    // History is newest first, the reverse of run order.
    EXPECT_EQ(history, (std::vector<std::string>{"d", "c", "b", "a"}));
}

TEST_F(DispatchQueue, WaitsForTheEngineAndDropsAJobCancelledMeanwhile) {
    busy = true;
    manager.enqueue("a");
    manager.enqueue("b");
    // Three or more probe calls show the engine is polled repeatedly while busy.
    ASSERT_TRUE(qtWaitUntil([&] { return busyAsked >= 3; })); // asked again and again
    EXPECT_TRUE(runner.started().empty());
    EXPECT_EQ(byObjective("a").activity, "Queued");

    // A queued job is cancelled at once, with finishedAt set, without ever reaching the runner.
    manager.cancel(byObjective("a").id);
    EXPECT_EQ(byObjective("a").status, Status::cancelled);
    EXPECT_EQ(byObjective("a").activity, "Cancelled");
    EXPECT_TRUE(byObjective("a").finishedAt);

    busy = false;
    // Once the engine is free, the worker skips the cancelled "a" and starts "b".
    ASSERT_TRUE(startedAre({"b"}));
    EXPECT_EQ(byObjective("a").status, Status::cancelled);
}

TEST_F(DispatchQueue, CancelAllEndsQueuedJobsAtOnceAndAsksTheRunningOneToStop) {
    manager.enqueue("a");
    manager.enqueue("b");
    manager.enqueue("c");
    ASSERT_TRUE(startedAre({"a"}));
    manager.cancelAll();
    EXPECT_EQ(byObjective("b").status, Status::cancelled);
    EXPECT_EQ(byObjective("c").status, Status::cancelled);
    // cancelAll only requests a stop for the running job. Its status changes when the runner wakes
    // on the stop and reports back.
    EXPECT_EQ(byObjective("a").status, Status::running); // until its runner returns

    ASSERT_TRUE(qtWaitUntil([&] { return !manager.workerRunning(); }));
    EXPECT_EQ(byObjective("a").status, Status::cancelled);
    EXPECT_TRUE(byObjective("a").hasResult()); // what the loop had produced stays
    // The queued jobs were cancelled before starting, so only "a" ever ran.
    EXPECT_EQ(runner.started(), (std::vector<std::string>{"a"}));
}

TEST_F(DispatchQueue, CancellingTheRunningJobOrAnUnknownOrFinishedOneTouchesNothingElse) {
    manager.enqueue("a");
    manager.enqueue("b");
    ASSERT_TRUE(startedAre({"a"}));
    const auto before = manager.dispatches();
    // An unknown id leaves the whole list unchanged.
    manager.cancel(UUID::random());
    EXPECT_EQ(manager.dispatches(), before);

    manager.cancel(byObjective("a").id);
    EXPECT_EQ(byObjective("a").status, Status::running);
    EXPECT_EQ(byObjective("b").status, Status::queued);
    // Stopping ends "a"'s wait without a release, so "b" starts even though released_ is still 0.
    ASSERT_TRUE(startedAre({"a", "b"}));
    EXPECT_EQ(byObjective("a").status, Status::cancelled);

    // A release of 2 reaches "b"'s index of 2, letting it complete.
    runner.release(2);
    ASSERT_TRUE(qtWaitUntil([&] { return !manager.workerRunning(); }));
    const auto finished = byObjective("b");
    manager.cancel(finished.id);
    // Cancelling a finished job changes nothing about it.
    EXPECT_EQ(byObjective("b"), finished);
}

TEST_F(DispatchQueue, AJobStartedWithoutARunnerFailsAndTheNextOneRuns) {
    // With no runner, a job fails with no result and the worker ends; the next job runs once a
    // runner is set again.
    manager.setRunner(nullptr);
    manager.enqueue("lost");
    ASSERT_TRUE(qtWaitUntil([&] { return !manager.workerRunning(); }));
    const auto& lost = byObjective("lost");
    EXPECT_EQ(lost.status, Status::failed);
    EXPECT_EQ(lost.activity, "Failed");
    EXPECT_TRUE(lost.finishedAt);
    EXPECT_FALSE(lost.hasResult());

    manager.setRunner(runner.bind(manager));
    manager.enqueue("next");
    ASSERT_TRUE(startedAre({"next"}));
}

TEST_F(DispatchQueue, AJobWhoseRunnerThrowsFailsWithTheReasonAndTheNextOneRuns) {
    manager.setRunner([](const Dispatch&, std::stop_token) { throw std::runtime_error("the model went away"); });
    manager.enqueue("thrown");
    ASSERT_TRUE(qtWaitUntil([&] { return !manager.workerRunning(); }));
    const auto& thrown = byObjective("thrown");
    EXPECT_EQ(thrown.status, Status::failed);
    EXPECT_EQ(thrown.activity, "Failed");
    // The exception's message becomes the summary, prefixed with "error: ".
    EXPECT_EQ(thrown.summary, "error: the model went away");
    EXPECT_TRUE(thrown.finishedAt);

    manager.setRunner(runner.bind(manager));
    manager.enqueue("next");
    ASSERT_TRUE(startedAre({"next"}));
}

TEST(Dispatch, OnlyAResponseOrAnArtifactCountsAsAResult) {
    Dispatch summaryOnly;
    // A summary alone does not count; only a response or an artifact does.
    summaryOnly.summary = "Local engine isn't ready";
    EXPECT_FALSE(summaryOnly.hasResult());
    Dispatch artifactOnly;
    artifactOnly.artifact = Artifact{};
    EXPECT_TRUE(artifactOnly.hasResult());
    Dispatch response;
    response.fullResponse = "done";
    EXPECT_TRUE(response.hasResult());
}

} // namespace
} // namespace vivirov::test
