// The process's allowance of cores: pool jobs wait for a core before they
// start, give it back while they block in one of the kit's waits, and a job
// held back past the grace starts anyway. The grace runs on a fake clock that
// only these tests move, so no test waits on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "VivirovKit/Providers/HTTPSession.h"
#include "VivirovKit/Support/Cancellation.h"
#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/CoreAllowance.h"
#include "VivirovKit/Support/ProcessRunner.h"
#include "VivirovKit/Support/SerialQueue.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/WaitUntil.h"

using namespace vivirov;

namespace {

// Counts the jobs inside a stretch of work and the most at once.
struct Busy {
    std::atomic<int> now{0}, most{0};
    void enter() {
        const int n = now.fetch_add(1) + 1;
        int seen = most.load();
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
    }
    void leave() { now.fetch_sub(1); }
};

} // namespace

TEST(CoreAllowance, TryTakeChargeAndGiveKeepTheCount) {
    CoreAllowance cores(1);
    EXPECT_TRUE(cores.tryTake());
    EXPECT_FALSE(cores.tryTake());
    EXPECT_FALSE(cores.wanted());
    cores.charge(); // a take past the grace goes over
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

// Six jobs that hold their core until the test lets each go (as a job that
// computes would): never more than two run at once, and the others start as
// cores come free, in turn.
TEST(CoreAllowance, APoolKeepsNoMoreJobsBusyThanThereAreCores) {
    FakeClock clock; // never moved: the grace never runs out
    CoreAllowance cores(2, &clock);
    Busy busy;
    std::mutex mutex;
    std::condition_variable cv;
    int permits = 0, done = 0;
    {
        WorkerPool pool(6, &cores);
        for (int i = 0; i < 6; ++i)
            pool.submit([&] {
                busy.enter();
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return permits > 0; }); // not one of the kit's waits: the core stays taken
                --permits;
                busy.leave();
                ++done;
            });
        for (int finished = 0; finished < 6; ++finished) {
            const int running = std::min(2, 6 - finished);
            // A job leaves its busy stretch before its worker gives the core
            // back: the count is waited for, and a core kept would time out.
            ASSERT_TRUE(test::waitUntil([&] {
                return busy.now.load() == running && cores.waiting() == unsigned(6 - finished - running) &&
                       cores.inUse() == unsigned(running);
            })) << finished << " with " << cores.inUse() << " cores in use";
            EXPECT_EQ(cores.wanted(), finished < 4); // somebody waits: the engine's workers give way
            if (running == 2) EXPECT_FALSE(cores.tryTake());
            {
                std::lock_guard lock(mutex);
                ++permits;
            }
            cv.notify_all();
            ASSERT_TRUE(test::waitUntil([&] {
                std::lock_guard lock(mutex);
                return done == finished + 1;
            }));
        }
    }
    EXPECT_EQ(busy.most.load(), 2);
    EXPECT_EQ(cores.inUse(), 0u);
    EXPECT_FALSE(cores.wanted());
}

// With one core, a job that waits for another job of its own pool inside a
// Blocked scope lets that job run: no deadlock and no grace needed.
TEST(CoreAllowance, AJobWaitingOnAnotherJobLendsItItsCore) {
    FakeClock clock;
    CoreAllowance cores(1, &clock);
    std::promise<int> outer;
    {
        WorkerPool pool(2, &cores);
        pool.submit([&] {
            auto inner = std::make_shared<std::promise<int>>();
            auto result = inner->get_future();
            pool.submit([inner] { inner->set_value(7); });
            int value;
            {
                CoreAllowance::Blocked blocked;
                value = result.get();
            }
            outer.set_value(value + cores.inUse());
        });
        auto got = outer.get_future();
        ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(got.get(), 8); // and the waiting job has its core back
    }
    EXPECT_EQ(cores.inUse(), 0u);
}

// Each of the kit's waits gives its thread's core back while it blocks: with
// one core, another job runs to its end meanwhile, and the blocked job then
// finishes on a core of its own.
TEST(CoreAllowance, TheKitsWaitsFreeTheirCoreForAnotherJob) {
    struct WrappedWait {
        std::string name;
        std::function<void()> wait;    // blocks until release
        std::function<void()> release;
    };
    FakeClock sleepClock;
    SerialQueue queue("test.allowance");
    std::promise<void> queueGate;
    std::shared_future<void> queueOpen = queueGate.get_future().share();
    std::stop_source childStop, transferStop;
    test::HttpTestServer server;
    server.enqueue(test::ScriptedResponse::neverAnswer());
    HTTPSession session;
    const std::vector<WrappedWait> waits = {
        {"serial queue sync", [&] { queue.sync([&] { queueOpen.wait(); }); }, [&] { queueGate.set_value(); }},
        {"clock sleep", [&] { sleepClock.sleepFor(1'000'000'000); }, [&] { sleepClock.advance(1'000'000'000); }},
        {"child process",
         [&] {
             ProcessRequest child;
             child.program = "/bin/sh";
             child.arguments = {"-c", "exec sleep 600"};
             child.stopToken = childStop.get_token();
             ProcessRunner::run(child);
         },
         [&] { childStop.request_stop(); }},
        {"http transfer",
         [&] {
             HTTPRequest request;
             request.url = server.baseURL() + "/slow";
             try {
                 session.perform(request, transferStop.get_token(), nullptr, nullptr);
             } catch (const CancellationError&) {
             }
         },
         [&] { transferStop.request_stop(); }},
    };
    for (const auto& w : waits) {
        FakeClock clock;
        CoreAllowance cores(1, &clock);
        std::atomic<bool> blockedDone{false}, otherDone{false};
        {
            WorkerPool pool(2, &cores);
            pool.submit([&] {
                w.wait();
                blockedDone = true;
            });
            // The waiting job gave its core back (it took one to start).
            ASSERT_TRUE(test::waitUntil([&] { return cores.inUse() == 0 && !blockedDone; })) << w.name;
            pool.submit([&] { otherDone = true; });
            ASSERT_TRUE(test::waitUntil([&] { return otherDone.load(); })) << w.name;
            EXPECT_FALSE(blockedDone.load()) << w.name;
            w.release();
            ASSERT_TRUE(test::waitUntil([&] { return blockedDone.load(); })) << w.name;
        }
        EXPECT_EQ(cores.inUse(), 0u) << w.name;
    }
}

// The valve: when the one core is held by a job blocked in a wait nobody
// wrapped, the next job starts once it has waited out the grace, over the
// count, and not before.
TEST(CoreAllowance, AJobHeldBackPastTheGraceStartsAnyway) {
    FakeClock clock;
    CoreAllowance cores(1, &clock);
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<bool> holderIn{false}, laterRan{false};
    {
        WorkerPool pool(2, &cores);
        pool.submit([&] {
            holderIn = true;
            open.wait();
        });
        ASSERT_TRUE(test::waitUntil([&] { return holderIn.load(); }));
        pool.submit([&] { laterRan = true; });
        ASSERT_TRUE(test::waitUntil([&] { return cores.waiting() == 1 && clock.sleepers() == 1; }));
        EXPECT_TRUE(cores.wanted());
        clock.advance(CoreAllowance::kGraceNanos - 1);
        EXPECT_FALSE(laterRan.load());
        EXPECT_EQ(cores.waiting(), 1u);
        clock.advance(1);
        ASSERT_TRUE(test::waitUntil([&] { return laterRan.load(); }));
        EXPECT_EQ(cores.waiting(), 0u);
        gate.set_value();
    }
    EXPECT_EQ(cores.inUse(), 0u);
    EXPECT_FALSE(cores.wanted());
}

TEST(CoreAllowance, APoolJobThatDrivesAnEnginePassIsOneBusyThread) {
    CoreAllowance cores(2), other(1);
    std::atomic<unsigned> whileDriving{0}, whileHeld{0}, whileBlocked{0}, afterBlocked{0}, afterPass{0},
        otherWhileCharged{0};
    {
        WorkerPool pool(1, &cores);
        pool.submit([&] {
            cores.take(); // the engine charges the thread that drives its pass
            whileDriving = cores.inUse();
            cores.charge(); // a held decode step around it
            whileHeld = cores.inUse();
            {
                CoreAllowance::Blocked blocked; // one core back, however deeply held
                whileBlocked = cores.inUse();
            }
            afterBlocked = cores.inUse();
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
    EXPECT_EQ(whileBlocked.load(), 0u);
    EXPECT_EQ(afterBlocked.load(), 1u);
    EXPECT_EQ(afterPass.load(), 1u); // still the job's own take
    EXPECT_EQ(otherWhileCharged.load(), 1u);
    EXPECT_EQ(cores.inUse(), 0u);
    EXPECT_EQ(other.inUse(), 0u);
}
