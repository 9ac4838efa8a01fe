// The sidebar's search over a store of 10,000 chats and 1,000,000 messages:
// searchChats() as a user types, beside a plain indexed lookup (the newest 50
// messages of one chat, as opening a chat reads them) on the same file.
#include <memory>
#include <random>

#include "VivirovVizivurad/Core/Store/DatabaseManager.h"
#include "bench/store_bench_support.h"

using namespace vivirov;
using namespace vivirov::bench;

namespace {
// 10,000 chats × 100 messages = 1,000,000 messages, built once per process by corpus().
constexpr int chatCount = 10000;
constexpr int messagesPerChat = 100;

// Messages of 12 words from a 20,000-word vocabulary; about 30 % also hold
// "common", and "w17 w423" stand for a rare pair.
struct Corpus {
    // The fixed seed 42 gives every run the same corpus, so hit counts and times compare across
    // runs. A percent draw below 30 is what adds "common" to about 30 % of messages.
    Corpus() : path(dir.path + "/chats.sqlite"), store(std::make_unique<DatabaseManager>(path)) {
        std::mt19937 rng(42);
        std::uniform_int_distribution<int> word(0, 19999), percent(0, 99);
        std::vector<Message> batch;
        double time = 0;
        for (int c = 0; c < chatCount; ++c) {
            UUID chat = store->createConversation(ConversationKind::chat, "chat " + std::to_string(c));
            // The chat at index 5,000 is the one the baseline reads, which sits halfway through
            // the insert order.
            if (c == chatCount / 2) middle = chat;
            for (int m = 0; m < messagesPerChat; ++m) {
                std::string text;
                for (int w = 0; w < 12; ++w) text += "w" + std::to_string(word(rng)) + " ";
                if (percent(rng) < 30) text += "common";
                // Even m gives a user message and odd m an assistant one. createdAt rises by one
                // per message across the whole corpus, starting at 1, so later chats hold newer
                // messages.
                batch.emplace_back(UUID::random(), chat, m % 2 ? "assistant" : "user", text, std::nullopt,
                                   std::nullopt, time += 1);
            }
            // A flush happens every 200 chats (200 × 100 = 20,000). Because 10,000 chats make
            // exactly 50 flushes, the call after the loop receives an empty batch.
            if (batch.size() >= 20000) {
                store->appendMessageBatch(batch);
                batch.clear();
            }
        }
        store->appendMessageBatch(batch);
    }
    ScratchDir dir;
    std::string path;
    std::unique_ptr<DatabaseManager> store;
    UUID middle;
};

// A function-local static, so the million-row build runs on first call. Every caller invokes it
// before entering timeLoop, so the build is never timed.
Corpus& corpus() {
    static Corpus c;
    return c;
}

void BM_BaselineIndexedLookup(benchmark::State& state) {
    sqlite3* db = openBare(corpus().path);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM message WHERE conversationId = ? ORDER BY createdAt DESC LIMIT 50", -1,
                       &statement, nullptr);
    // The id is bound with SQLITE_STATIC, so it must outlive every step. It lives until the
    // function returns, after the statement is finalized.
    const std::string id = corpus().middle.string();
    size_t rows = 0;
    recordBaseline("lookup", timeLoop(state, 1, [&] {
                       sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_STATIC);
                       while (sqlite3_step(statement) == SQLITE_ROW) {
                           // Column 3 of `SELECT *` is copied out for each row, so the read cannot
                           // be optimised away.
                           std::string text(reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)));
                           benchmark::DoNotOptimize(text);
                           ++rows;
                       }
                       sqlite3_reset(statement);
                   }));
    // Rows per query: 50 when the middle chat's 100 messages meet the LIMIT 50.
    state.counters["rows"] = double(rows) / double(state.iterations());
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
}

void chatSearch(benchmark::State& state, const char* query) {
    auto& store = *corpus().store;
    size_t rows = 0;
    double perItem = timeLoop(state, 1, [&] { rows += store.searchChats(query, 50).size(); });
    state.counters["rows"] = double(rows) / double(state.iterations());
    // Divides by the "lookup" figure the baseline stored earlier in the run. If that figure is
    // absent, no x_bare counter is added.
    compareWithBaseline(state, "lookup", perItem);
}

void BM_ChatSearchRarePair(benchmark::State& s) { chatSearch(s, "w17 w423"); }
void BM_ChatSearchOneWord(benchmark::State& s) { chatSearch(s, "w1234"); }
void BM_ChatSearchFrequentWord(benchmark::State& s) { chatSearch(s, "common"); }
void BM_ChatSearchFrequentAndRare(benchmark::State& s) { chatSearch(s, "common w1234"); }
// Generated text holds only "w<number>" words and "common", so "nowhere" matches nothing and this
// times a search with no hits.
void BM_ChatSearchNoMatch(benchmark::State& s) { chatSearch(s, "nowhere"); }
} // namespace

// Registered first, so "lookup" is in baselines() before any search compares against it.
BENCHMARK(BM_BaselineIndexedLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatSearchRarePair)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatSearchOneWord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatSearchFrequentWord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatSearchFrequentAndRare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatSearchNoMatch)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
