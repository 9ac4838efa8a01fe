// The command ring under many producers and a consumer that drains while
// they write: every accepted command arrives once, in each producer's order,
// with its ids whole, and a refused one is never delivered.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/vm_v2/vm_engine_v2_core.h"

namespace {

constexpr uint32_t kProducers = 8;
constexpr uint32_t kPerProducer = 6000; // several laps of the ring each

// A command's ids say who sent it and its number; its length varies so that
// a slot's next command is often shorter than its last.
uint32_t idsFor(uint32_t producer, uint32_t n, uint32_t* ids) {
    const uint32_t count = 1 + (n * 7 + producer) % vivirov::kMaxPromptIds;
    for (uint32_t i = 0; i < count; ++i) ids[i] = producer * 1'000'000 + n * 64 + i;
    return count;
}

TEST(CommandRing, ConcurrentProducersDeliverEveryCommandOnceAndWhole) {
    auto engine = std::make_unique<vivirov::VMEngineV2>("scaffold://no-model"); // no pump
    std::atomic<uint32_t> finished{0};
    std::vector<std::thread> producers;
    std::vector<uint32_t> refusals(kProducers, 0);
    for (uint32_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            uint32_t ids[vivirov::kMaxPromptIds];
            for (uint32_t n = 0; n < kPerProducer; ++n) {
                const uint32_t count = idsFor(p, n, ids);
                // A refusal means the ring was full: try the same command again.
                void* number = reinterpret_cast<void*>(uintptr_t(n));
                while (!engine->enqueue(vivirov::kOpInfer, p, ids, count, nullptr, number)) ++refusals[p];
            }
            finished.fetch_add(1);
        });
    }

    // Start draining only once the ring is full, so producers meet refusals.
    while (engine->cmd_head_.value.load() - engine->cmd_tail_.value.load() < vivirov::kRingSlots)
        std::this_thread::yield();

    std::vector<uint32_t> next(kProducers, 0);
    uint32_t received = 0;
    uint32_t faults = 0;
    vivirov::EngineCommand cmd;
    while (received < kProducers * kPerProducer) {
        if (!engine->dequeue(cmd)) {
            std::this_thread::yield();
            continue;
        }
        ++received;
        const uint32_t p = cmd.agent_id;
        const uint32_t n = uint32_t(reinterpret_cast<uintptr_t>(cmd.hook_ctx));
        uint32_t want[vivirov::kMaxPromptIds];
        const uint32_t count = p < kProducers ? idsFor(p, n, want) : 0;
        bool whole = p < kProducers && n == next[p] && cmd.n_ids == count && cmd.op == vivirov::kOpInfer;
        for (uint32_t i = 0; whole && i < count; ++i) whole = cmd.ids[i] == want[i];
        if (!whole && ++faults <= 5)
            ADD_FAILURE() << "producer " << p << " command " << n << " (expected " << (p < kProducers ? next[p] : 0)
                          << ") arrived out of order or damaged";
        if (p < kProducers) next[p] = n + 1;
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(faults, 0u);
    EXPECT_EQ(finished.load(), kProducers);
    EXPECT_FALSE(engine->dequeue(cmd)) << "a refused command was delivered";
    uint32_t totalRefusals = 0;
    for (uint32_t r : refusals) totalRefusals += r;
    EXPECT_GT(totalRefusals, 0u);
    // Every slot is free again with all its ids 0, so a shorter command
    // written next carries zeros past its own ids.
    uint32_t dirty = 0;
    for (const auto& slot : engine->cmd_ring_)
        for (uint32_t id : slot.ids) dirty += id != 0;
    EXPECT_EQ(dirty, 0u);
}

} // namespace
