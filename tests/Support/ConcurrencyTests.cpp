/*
 * Tests the support primitives for time and threads: cancellableSleep, FakeClock sleeps with stop
 * tokens, SerialQueue ordering, delays, destruction and error logging, runTaskGroup's bounded
 * parallelism, and WorkerPool's submit and timed shutdown. FakeClock lets a test drive deadlines
 * with advance and see blocked threads through sleepers, so most timing checks need no real
 * waiting. A few short sleep_for calls only give another thread time to act. Several tests capture
 * stderr to check exact log lines.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/SerialQueue.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "tests/support/WaitUntil.h"

using namespace vivirov;
using namespace std::chrono_literals;

TEST(Cancellation, StopEndsSleepPromptly) {
    std::stop_source source;
    // completed starts true, so the test sees false only when the sleep itself reports the
    // cancellation.
    std::atomic<bool> finished{false}, completed{true};
    std::thread sleeper([&] {
        completed = cancellableSleep(std::chrono::hours(1), source.get_token());
        finished = true;
    });
    // The pause gives the thread time to begin its hour-long sleep, so the stop interrupts a sleep
    // already in progress.
    std::this_thread::sleep_for(20ms);
    source.request_stop();
    EXPECT_TRUE(test::waitUntil([&] { return finished.load(); }, 2s));
    sleeper.join();
    EXPECT_FALSE(completed);
}

TEST(Cancellation, FakeClockSleepWakesOnAdvanceOrStop) {
    FakeClock clock;
    std::atomic<int> result{-1};
    // Sleep lengths are in nanoseconds; sleepFor returns true when the full time passed and false
    // when it was stopped.
    std::thread sleeper([&] { result = clock.sleepFor(5'000'000'000ull) ? 1 : 0; });
    // sleepers counts the threads blocked in the clock; advancing before it reaches 1 could happen
    // before the sleep begins.
    ASSERT_TRUE(test::waitUntil([&] { return clock.sleepers() == 1; }));
    // 4 of the 5 seconds pass. The 10 ms pause gives the thread time to write result if it woke
    // too early.
    clock.advance(4'000'000'000ull);
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(result.load(), -1);
    // The last second reaches the deadline, so the sleep returns true.
    clock.advance(1'000'000'000ull);
    sleeper.join();
    EXPECT_EQ(result.load(), 1);

    std::stop_source source;
    std::thread cancelled([&] { result = clock.sleepFor(1'000'000'000ull, source.get_token()) ? 1 : 0; });
    ASSERT_TRUE(test::waitUntil([&] { return clock.sleepers() == 1; }));
    source.request_stop();
    cancelled.join();
    EXPECT_EQ(result.load(), 0);

    // A deadline read before an advance is not pushed back by it, on the
    // fake clock and through the system clock's relative sleep alike.
    const uint64_t deadline = clock.uptimeNanos() + 1'000'000'000ull;
    clock.advance(1'000'000'000ull);
    // After the advance, the deadline equals the clock's current time, so sleepUntil returns true
    // at once.
    EXPECT_TRUE(clock.sleepUntil(deadline));
    // A deadline already in the past also returns true straight away.
    EXPECT_TRUE(SystemClock::shared().sleepUntil(SystemClock::shared().uptimeNanos() - 1));
}

// Jobs run one at a time on the queue's thread. Immediate jobs run in submission order, and
// delayed jobs run by deadline, so the 30 ms job runs before the 60 ms one although it was queued
// later.
TEST(SerialQueue, RunsJobsInOrderAndDelayedJobsByDeadline) {
    std::vector<int> order;
    std::mutex mutex;
    auto record = [&](int v) { std::lock_guard l(mutex); order.push_back(v); };
    {
        SerialQueue queue("com.dudive.vivirov.test");
        queue.asyncAfter(60ms, [&] { record(4); });
        queue.asyncAfter(30ms, [&] { record(3); });
        queue.async([&] { record(1); });
        queue.async([&] { record(2); });
        ASSERT_TRUE(test::waitUntil([&] { std::lock_guard l(mutex); return order.size() == 4; }));
        // sync runs its job on the queue and hands the return value back to the caller.
        EXPECT_EQ(queue.sync([] { return 7; }), 7);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

// The queue is destroyed while its first job sleeps: both immediate jobs still run, and the
// hour-long delayed job is dropped unrun.
TEST(SerialQueue, DestructionDropsDelayedJobsButRunsQueuedOnes) {
    std::atomic<int> ran{0};
    {
        SerialQueue queue("q");
        queue.async([&] { std::this_thread::sleep_for(20ms); ++ran; });
        queue.async([&] { ++ran; });
        queue.asyncAfter(std::chrono::hours(1), [&] { ran += 100; });
    }
    EXPECT_EQ(ran.load(), 2);
}

// The queue's thread sleeps until the first delayed job's deadline; the
// destructor drops that job while it sleeps. Seen by AddressSanitizer when the
// wait held on to the dropped job's deadline.
TEST(SerialQueue, DestroyedWhileItsThreadWaitsOnADelayedJob) {
    // Fifty rounds give the race between the waiting thread and destruction many chances to
    // appear.
    for (int round = 0; round < 50; ++round) {
        bool ran = false;
        {
            SerialQueue queue("q");
            queue.asyncAfter(std::chrono::hours(1), [&] { ran = true; });
            queue.sync([] {}); // the thread goes back to waiting on the deadline
        }
        EXPECT_FALSE(ran);
    }
}

// token's deleter queues a job on this same queue. After token.reset, the only copy left is the
// one captured by the job [token]{}, so the deleter runs when the queue releases that finished
// job. The queue must still take and run the follow-up job queued from inside that release.
TEST(SerialQueue, AJobWhoseCapturesQueueWorkWhenReleasedDoesNotStallTheQueue) {
    SerialQueue queue("q");
    std::promise<void> followUp;
    // The last owner of `token` is the job: releasing it queues another job.
    auto token = std::shared_ptr<int>(new int(0), [&](int* p) {
        delete p;
        queue.async([&] { followUp.set_value(); });
    });
    std::promise<void> gate;
    // The gate keeps the queue busy until the token job is queued and the test's own reference is
    // gone.
    queue.async([held = gate.get_future().share()] { held.wait(); });
    queue.async([token] {});
    token.reset();
    gate.set_value();
    EXPECT_EQ(followUp.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(SerialQueue, AThrowingJobIsLoggedWithTheQueueNameAndTheQueueGoesOn) {
    std::atomic<int> ran{0};
    testing::internal::CaptureStderr();
    {
        SerialQueue queue("com.dudive.vivirov.writer");
        queue.async([] { throw std::runtime_error("disk full"); });
        queue.async([] { throw 42; });
        queue.async([&] { ++ran; });
        // An exception thrown in sync goes to the caller and is not logged. Exceptions from async
        // jobs are logged with the queue name, and the queue carries on.
        EXPECT_THROW(queue.sync([]() -> int { throw std::logic_error("for the caller"); }), std::logic_error);
        EXPECT_EQ(queue.sync([] { return 7; }), 7);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_NE(log.find("[com.dudive.vivirov.writer] job failed: disk full"), std::string::npos) << log;
    // A thrown value that is not a std::exception, such as 42, is logged as an unknown exception.
    EXPECT_NE(log.find("[com.dudive.vivirov.writer] job failed: unknown exception"), std::string::npos) << log;
    EXPECT_EQ(log.find("for the caller"), std::string::npos) << log;
}

// Later jobs sleep less, from 30 ms down to 5 ms, so they finish first; the result vector still
// follows the jobs' order.
TEST(TaskGroup, ResultsComeBackInCallOrderWhateverFinishesFirst) {
    std::vector<std::function<int()>> jobs;
    for (int i = 0; i < 6; ++i)
        jobs.push_back([i] {
            std::this_thread::sleep_for(std::chrono::milliseconds((6 - i) * 5));
            return i * 10;
        });
    EXPECT_EQ(runTaskGroup(jobs, 4), (std::vector<int>{0, 10, 20, 30, 40, 50}));
    // A bound of 1 runs the jobs one at a time and gives the same result.
    EXPECT_EQ(runTaskGroup(jobs, 1), (std::vector<int>{0, 10, 20, 30, 40, 50}));
}

TEST(TaskGroup, NeverRunsMoreThanTheBoundAndRethrowsAfterAllFinish) {
    std::atomic<int> running{0}, peak{0}, finished{0};
    std::vector<std::function<int()>> jobs;
    for (int i = 0; i < 10; ++i)
        jobs.push_back([&, i] {
            int now = ++running;
            int seen = peak.load();
            // Raises peak to the highest concurrency seen. compare_exchange_weak reloads seen when
            // it fails, so the loop stops once peak is at least now.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
            std::this_thread::sleep_for(5ms);
            --running;
            ++finished;
            // Job 3 throws after counting itself finished. runTaskGroup must wait for all ten jobs
            // before rethrowing, so finished reaches 10.
            if (i == 3) throw std::runtime_error("boom");
            return i;
        });
    EXPECT_THROW(runTaskGroup(jobs, 3), std::runtime_error);
    EXPECT_EQ(finished.load(), 10);
    EXPECT_LE(peak.load(), 3);
}

TEST(WorkerPool, RunsEverySubmittedJob) {
    std::atomic<int> count{0};
    {
        // Destroying the pool runs all 100 queued jobs before it returns.
        WorkerPool pool(3);
        for (int i = 0; i < 100; ++i) pool.submit([&] { ++count; });
    }
    EXPECT_EQ(count.load(), 100);
}

namespace {
// Counts the process's threads through the Linux /proc/self/task listing, which has one entry per
// thread.
size_t threadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}
} // namespace

TEST(WorkerPool, ShutdownRunsWhatIsQueuedJoinsEveryWorkerAndRefusesLaterJobs) {
    const size_t before = threadCount();
    FakeClock clock; // never advanced: idle workers end without the limit
    std::atomic<int> count{0};
    WorkerPool pool(3);
    for (int i = 0; i < 50; ++i) pool.submit([&] { ++count; });
    // shutdown takes a limit in nanoseconds and a clock, and returns how many jobs were still
    // running at the limit. Here that is 0, with all 50 jobs run.
    EXPECT_EQ(pool.shutdown(1'000'000'000ull, clock), 0u);
    EXPECT_EQ(count.load(), 50);
    EXPECT_LE(threadCount(), before); // the workers are joined, not left behind

    // A later job is dropped on the spot: nothing holds what it captured.
    auto held = std::make_shared<int>(0);
    auto reply = std::make_shared<std::promise<void>>();
    auto replied = reply->get_future();
    testing::internal::CaptureStderr();
    // A submit after shutdown returns false and destroys the job at once. held drops back to a
    // single owner, and the promise is broken.
    EXPECT_FALSE(pool.submit([held, reply = std::move(reply)] { reply->set_value(); }));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_THROW(replied.get(), std::future_error); // its waiter learns it will not run
    EXPECT_NE(log.find("[worker-pool] refused a job"), std::string::npos) << log;
    // A second shutdown finds nothing to do and also returns 0.
    EXPECT_EQ(pool.shutdown(1'000'000'000ull, clock), 0u);
}

// One worker blocks inside a job while a second job waits behind it. Shutdown waits up to 2
// seconds of fake time, then returns 1 for the job still running and drops the queued one.
TEST(WorkerPool, ShutdownLeavesAJobPastTheLimitRunningAndDropsTheQueueBehindIt) {
    FakeClock clock;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> started{false}, finished{false}, queuedRan{false};
    std::atomic<int> left{-1};
    {
        WorkerPool pool(1);
        pool.submit([&, released] {
            started = true;
            released.wait(); // a transfer that outlasts the quit
            finished = true;
        });
        ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));
        pool.submit([&] { queuedRan = true; });

        testing::internal::CaptureStderr();
        std::thread quitting([&] { left = int(pool.shutdown(2'000'000'000ull, clock)); });
        ASSERT_TRUE(test::waitUntil([&] { return clock.sleepers() == 1; }));
        // One nanosecond short of the 2-second limit, shutdown must still be waiting.
        clock.advance(1'999'999'999ull);
        EXPECT_EQ(left.load(), -1); // the limit has not passed
        clock.advance(1);
        quitting.join();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(left.load(), 1);
        EXPECT_NE(log.find("1 job(s) still running"), std::string::npos) << log;
        EXPECT_NE(log.find("1 queued job(s) dropped"), std::string::npos) << log;
    } // the pool goes while its job still runs
    // The job is released only after the pool is gone, which shows the running job outlived the
    // pool and the dropped job never ran.
    release.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return finished.load(); }));
    EXPECT_FALSE(queuedRan.load());
}
