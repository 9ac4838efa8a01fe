/*
 * Drives 200 jobs from eight producer threads into one AgentScheduler with twelve slots over a
 * streaming FakeEngine, then checks each job's tokens and how many times it ended. Each producer
 * enqueues 24 jobs whose token and done callbacks write into that job's Record, and sends its last
 * job through the blocking runAgent, storing the returned tokens itself. After the producers join,
 * the test waits for the scheduler's completed count to reach 200, then checks each job's result
 * and that the lanes, queues and failure count are back at rest.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "VivirovKit/Scheduler/AgentScheduler.h"
#include "VivirovKit/Support/Clock.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/WaitUntil.h"

using namespace vivirov;
using Lane = AgentScheduler::Lane;

namespace {

// Per-job expectations and results: prompt is fixed before any thread starts, tokens is filled by
// callbacks under mutex, and done counts end calls so that a second end would show up as 2.
struct Record {
    std::vector<uint32_t> prompt;
    std::mutex mutex;
    std::vector<uint32_t> tokens;
    std::atomic<int> done{0};
};

} // namespace

// Many producers, a streaming engine on its own thread and placements on the
// shared worker pool: every job gets exactly its own tokens, in order, and
// ends once, while user jobs preempt background ones along the way.
TEST(SchedulerStress, TwoHundredJobsFromEightThreadsEachGetTheirOwnTokensInOrder) {
    constexpr int threads = 8, perThread = 25, slots = 12;
    std::vector<std::unique_ptr<Record>> records;
    for (int i = 0; i < threads * perThread; ++i) {
        auto record = std::make_unique<Record>();
        // Prompts are 4 to 16 tokens long (4 + i % 13) and each token packs the job index above
        // its position, so no two jobs share a token; job 14 gets five tokens, 3584 to 3588.
        for (int k = 0; k < 4 + i % 13; ++k) record->prompt.push_back(uint32_t(i) << 8 | uint32_t(k));
        records.push_back(std::move(record));
    }
    auto engine = std::make_shared<test::FakeEngine>(/*streaming=*/true);
    AgentScheduler scheduler(slots, engine);

    std::vector<std::vector<uint32_t>> returned(threads);
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t) {
        producers.emplace_back([&, t] {
            // Seeded with the thread index, so the deadlines and runAgent arguments repeat from
            // run to run.
            std::mt19937 random(t);
            for (int j = 0; j < perThread; ++j) {
                const int index = t * perThread + j;
                Record& record = *records[index];
                if (j == perThread - 1) {
                    // The last job of each producer goes through runAgent,
                    // which blocks until the job ends.
                    returned[t] = scheduler.runAgent(record.prompt, t % 2 ? Lane::user : Lane::background,
                                                     1'000'000 + random() % 1'000'000);
                    // Written under the record's lock, like the callbacks' tokens, because the
                    // final check reads them under the same lock.
                    std::lock_guard lock(record.mutex);
                    record.tokens = returned[t];
                    record.done = 1;
                    continue;
                }
                AgentScheduler::AgentJob job;
                job.agentID = scheduler.mintAgentID();
                job.role = AgentScheduler::allRoles[index % 6];
                job.prompt = record.prompt;
                // Every third job by index goes in the user lane, so user jobs are mixed among
                // background ones.
                job.lane = index % 3 == 0 ? Lane::user : Lane::background;
                // Deadlines fall within 10 ms (10,000,000 ns) of now.
                job.deadline = Clock::current().uptimeNanos() + random() % 10'000'000;
                job.onToken = [&record](uint32_t token) {
                    std::lock_guard lock(record.mutex);
                    record.tokens.push_back(token);
                };
                // Incremented rather than set, so a job that ends twice fails the done == 1 check
                // below.
                job.onDone = [&record] { ++record.done; };
                scheduler.enqueue(std::move(job));
                if (j % 4 == 0) scheduler.yieldIfExhausted();
            }
        });
    }
    for (auto& producer : producers) producer.join();

    const auto total = int64_t(records.size());
    // completedTotal also counts the eight runAgent jobs, so it reaches 200 only when every job
    // has ended; 60 seconds bounds a hang.
    ASSERT_TRUE(test::waitUntil([&] { return scheduler.completedTotal() == total; }, std::chrono::seconds(60)))
        << "completed " << scheduler.completedTotal() << " of " << total;
    for (size_t i = 0; i < records.size(); ++i) {
        Record& record = *records[i];
        std::lock_guard lock(record.mutex);
        EXPECT_EQ(record.done.load(), 1) << "job " << i;
        // The streaming fake engine must hand back each prompt as its tokens, so equality shows
        // every token reached its own job, in order.
        EXPECT_EQ(record.tokens, record.prompt) << "job " << i;
    }
    // The engine's peak of concurrently running jobs must not exceed the scheduler's slot count.
    EXPECT_LE(engine->maxRunning(), slots);
    EXPECT_EQ(scheduler.freeLaneCount(), slots);
    EXPECT_EQ(scheduler.pendingCount(), 0);
    EXPECT_EQ(scheduler.pausedCount(), 0);
    EXPECT_EQ(scheduler.failedTotal(), 0);
    engine->drain();
}
