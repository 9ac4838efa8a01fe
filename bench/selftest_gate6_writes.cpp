// The stress gate's write path must not slow down with its backlog: taking
// 256 rows off a tally holding 100,000 costs what it costs off one holding
// 256, and eight batch writers fed from four recording threads store 50,000
// rows about as fast as one thread appending them in 256-row batches.
// Wall time: the writers' work happens on their own threads.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/SelfTest/Gate6Tally.h"
#include "VivirovVizivurad/Core/Store/DatabaseManager.h"
#include "bench/guards_ratio_reporter.h"

namespace {

using namespace vivirov;

// Builds n assistant messages in one conversation, each with a fresh random id, content carrying
// its index, a token count of 32 and a creation time of 1.7e9 plus its index, so row i is one
// second after row i-1.
std::vector<Message> rows(size_t n, const UUID& conversation) {
    std::vector<Message> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i)
        out.emplace_back(UUID::random(), conversation, "assistant", "gate6 agent " + std::to_string(i) + " gen=32", 32,
                         std::nullopt, 1.7e9 + double(i));
    return out;
}

// The `held` rows go in once, before timing starts. Each iteration then records the same 256 rows
// before asking drain(256) for 256, so each round adds exactly as many rows as it asks to take
// back.
void drain(benchmark::State& state, size_t held) {
    gate6::Tally tally;
    const UUID conversation = UUID::random();
    for (auto& m : rows(held, conversation)) tally.recordDone(std::move(m), false);
    // Built once outside the loop, so making the messages is not part of the timed figure.
    const std::vector<Message> batch = rows(256, conversation);
    for (auto _ : state) {
        for (const auto& m : batch) tally.recordDone(m, false);
        benchmark::DoNotOptimize(tally.drain(256));
    }
}

void Drain_measured(benchmark::State& state) { drain(state, 100'000); }
// With held = 0 the drain sees only the 256 rows recorded in the same iteration.
void Drain_baseline(benchmark::State& state) { drain(state, 0); }

// mkdtemp fills in the XXXXXX of the stack buffer, and the database file sits inside that folder.
// The conversation the rows point to exists before any write.
struct Store {
    Store() {
        char pattern[] = "/tmp/gate6-writes-XXXXXX";
        dir = mkdtemp(pattern);
        db = std::make_unique<DatabaseManager>(dir + "/gate.sqlite");
        db->ensureConversation(conversation, ConversationKind::chat, "gate6-0");
    }
    // The database is closed before remove_all deletes its folder, so the file is never removed
    // while the manager still has it open.
    ~Store() {
        db.reset();
        std::filesystem::remove_all(dir);
    }
    std::string dir;
    // Member initialisers run before the constructor body, so ensureConversation gets an id that
    // is already set.
    UUID conversation = UUID::random();
    std::unique_ptr<DatabaseManager> db;
};

constexpr size_t kRows = 50'000;

// The store, rows and writer context are built with timing paused. The Store and the rows go out
// of scope at the end of each iteration while the timer runs, so closing and deleting the scratch
// database counts in the figure.
void Writers_measured(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Store store;
        const auto all = rows(kRows, store.conversation);
        gate6::Tally tally;
        gate6::Flag flag;
        gate6::Counter written, batches;
        gate6::ErrList errors;
        const gate6::WriterContext w{tally, flag, *store.db, written, batches, errors, Clock::current(), 256};
        state.ResumeTiming();
        std::vector<std::thread> writers, recorders;
        // Each writer captures w by reference. That is sound because every writer is joined before
        // the iteration's locals go away.
        for (int i = 0; i < 8; ++i) writers.emplace_back([&] { gate6::writerLoop(w); });
        for (size_t r = 0; r < 4; ++r)
            recorders.emplace_back([&, r] {
                // Recorder r takes indices r, r+4, r+8, … so the four together record each of the
                // 50,000 rows exactly once; recorder 1, for example, takes 1, 5, 9, … 49,997.
                for (size_t i = r; i < kRows; i += 4) tally.recordDone(all[i], false);
            });
        for (auto& t : recorders) t.join();
        // The flag is raised only after every recorder has joined, so by then every row has been
        // handed to the tally.
        flag.set();
        for (auto& t : writers) t.join();
        // A written count short of 50,000 marks the run as an error rather than reporting a fast
        // time for work that was not stored.
        if (written.value() != int64_t(kRows)) state.SkipWithError("rows lost");
    }
}

// The same 50,000 rows go through one thread in slices of 256: 195 full slices and a last one of
// 80 (50,000 − 195 × 256). The std::min keeps the final slice inside the vector.
void Writers_baseline(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Store store;
        const auto all = rows(kRows, store.conversation);
        state.ResumeTiming();
        for (size_t at = 0; at < kRows; at += 256)
            store.db->appendMessageBatch(
                std::vector<Message>(all.begin() + long(at), all.begin() + long(std::min(kRows, at + 256))));
    }
}

} // namespace

BENCHMARK(Drain_measured)->Name("drain_256/measured_100000_pending");
BENCHMARK(Drain_baseline)->Name("drain_256/baseline_100000_pending");
BENCHMARK(Writers_measured)->Name("store_50000_rows/measured_8_writers_4_recorders")->UseRealTime()->Iterations(3);
BENCHMARK(Writers_baseline)->Name("store_50000_rows/baseline_8_writers_4_recorders")->UseRealTime()->Iterations(3);

int main(int argc, char** argv) { return vivirov::bench::runWithRatios(argc, argv, true); }
