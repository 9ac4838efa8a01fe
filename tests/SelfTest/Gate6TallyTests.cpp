/*
 * Tests gate6's Tally and writerLoop, which move finished message rows into a DatabaseManager.
 * recordDone queues a row and counts it, counting a preemption when asked; drain hands out queued
 * rows oldest first in batches; writerLoop keeps draining and appending, adding to the rows and
 * batches counters or recording an error, and returns once the Flag is set and nothing is pending.
 * TallyWriters gives each test a temporary store and the shared state that one WriterContext
 * bundles.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/SelfTest/Gate6Tally.h"
#include "VivirovVizivurad/Core/Store/DatabaseManager.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace vivirov {
namespace {

using namespace gate6;

class TallyWriters : public ::testing::Test {
protected:
    // Each row gets a fresh ID and text naming i, so rows stay distinct; the conversation passed
    // in decides whether the insert can succeed.
    Message row(int i, const UUID& conversation) const {
        return Message(UUID::random(), conversation, "assistant", "gate6 agent " + std::to_string(i) + " gen=3", 3,
                       std::nullopt, 1.7e9 + i);
    }
    // The last value, 256, matches the batch size the drain test expects.
    WriterContext context() { return {tally, flag, store, rows, batches, errors, Clock::current(), 256}; }

    test::TempDir dir;
    DatabaseManager store{dir.file("gate.sqlite")};
    UUID conversation = UUID::random();
    Tally tally;
    Flag flag;
    Counter rows, batches;
    ErrList errors;
};

TEST_F(TallyWriters, DrainsInFinishingOrderInBatchesOfAtMost256) {
    EXPECT_TRUE(tally.drain(256).empty());
    std::vector<std::string> ids;
    for (int i = 0; i < 600; ++i) {
        Message m = row(i, conversation);
        ids.push_back(m.id);
        // Every hundredth row (0, 100, …, 500) is marked preempted, giving 6.
        tally.recordDone(std::move(m), i % 100 == 0);
    }
    EXPECT_EQ(tally.done(), 600);
    EXPECT_EQ(tally.preempt(), 6);
    size_t next = 0;
    // 600 rows drain as 256 + 256 + 88, with IDs in the order recorded.
    for (size_t expected : {256u, 256u, 88u}) {
        const auto batch = tally.drain(256);
        ASSERT_EQ(batch.size(), expected);
        for (const auto& m : batch) EXPECT_EQ(m.id, ids[next++]);
    }
    EXPECT_TRUE(tally.pendingEmpty());
}

TEST_F(TallyWriters, AFailedBatchIsRecordedAndCountsNothing) {
    store.ensureConversation(conversation, ConversationKind::chat, "gate6-0");
    // The row names a conversation that was never created, so its append fails.
    tally.recordDone(row(1, UUID::random()), false); // no such conversation
    // Set before the loop starts, so writerLoop handles what is pending and returns.
    flag.set();
    writerLoop(context());
    ASSERT_EQ(errors.items().size(), 1u);
    EXPECT_EQ(errors.items()[0].rfind("appendMessageBatch: ", 0), 0u) << errors.items()[0];
    EXPECT_EQ(rows.value(), 0);
    EXPECT_EQ(batches.value(), 0);
    EXPECT_EQ(store.messageCount(), 0);
}

TEST_F(TallyWriters, WritersEndOnlyOnceTheFlagIsSetAndNothingIsPending) {
    store.ensureConversation(conversation, ConversationKind::chat, "gate6-0");
    std::atomic<int> ended{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) writers.emplace_back([&] {
        writerLoop(context());
        ++ended;
    });
    tally.recordDone(row(0, conversation), false);
    ASSERT_TRUE(test::waitUntil([&] { return rows.value() == 1; }));
    // Having found nothing more to write, the writers still wait for the flag.
    ASSERT_TRUE(test::waitUntil([&] { return tally.pendingEmpty(); }));
    // Neither writer has returned though nothing is pending, because the flag is still unset.
    EXPECT_EQ(ended.load(), 0);
    for (int i = 1; i < 300; ++i) tally.recordDone(row(i, conversation), false);
    // The flag is set after the last rows are recorded; the joins show the writers stored all 300
    // before returning.
    flag.set();
    for (auto& t : writers) t.join();
    EXPECT_EQ(rows.value(), 300);
    EXPECT_EQ(store.messageCount(), 300);
    EXPECT_TRUE(errors.items().empty());
}

TEST_F(TallyWriters, EightWritersBesideFourRecordersStoreEveryRow) {
    store.ensureConversation(conversation, ConversationKind::chat, "gate6-0");
    std::vector<std::thread> writers, recorders;
    for (int w = 0; w < 8; ++w) writers.emplace_back([&] { writerLoop(context()); });
    for (int r = 0; r < 4; ++r)
        recorders.emplace_back([&, r] {
            for (int i = 0; i < 12'500; ++i) tally.recordDone(row(r * 12'500 + i, conversation), false);
        });
    for (auto& t : recorders) t.join();
    flag.set();
    for (auto& t : writers) t.join();
    EXPECT_EQ(tally.done(), 50'000);
    EXPECT_EQ(rows.value(), 50'000);
    EXPECT_EQ(store.messageCount(), 50'000);
    // At least ceil(50,000 / 256) = 196 batches, since no batch holds more than 256 rows.
    EXPECT_GE(batches.value(), 50'000 / 256 + 1);
    EXPECT_EQ(store.integrityCheck(), "ok");
    EXPECT_TRUE(errors.items().empty());
}

} // namespace
} // namespace vivirov
