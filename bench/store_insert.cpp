// Message insert throughput: one message per transaction and batches in one
// transaction, through the store and through bare sqlite3 on the same schema.
#include <memory>

#include "VivirovVizivurad/Core/Store/DatabaseManager.h"
#include "bench/store_bench_support.h"

using namespace vivirov;
using namespace vivirov::bench;

namespace {
constexpr int batchSize = 1000;
// embedding is fixed at NULL. The six placeholders take id, conversation, role, content, token
// count and createdAt.
const char* const insertSql =
    "INSERT INTO message (id, conversationId, role, content, tokenCount, embedding, createdAt) "
    "VALUES (?, ?, ?, ?, ?, NULL, ?)";
const std::string content = "A typical chat message of modest length, with a few words to index for search.";

// A DatabaseManager opened briefly on the path creates the store's tables and is destroyed when
// the constructor ends. Only then is the bare connection opened, so the bare inserts use the same
// schema the store built.
struct BareStore {
    BareStore(const std::string& path) {
        DatabaseManager schema(path); // same schema and migrations as the store
        // The conversation is created through the store, so the inserted rows point at one that
        // exists.
        conversation = schema.createConversation(ConversationKind::chat, "bench").string();
        db = openBare(path);
        sqlite3_prepare_v2(db, insertSql, -1, &insert, nullptr);
    }
    ~BareStore() {
        sqlite3_finalize(insert);
        sqlite3_close_v2(db);
    }
    void insertOne() {
        std::string id = UUID::random().string();
        // The id is a local string, so SQLITE_TRANSIENT makes sqlite take its own copy. The other
        // texts outlive the step and are bound STATIC.
        sqlite3_bind_text(insert, 1, id.c_str(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, conversation.c_str(), int(conversation.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, "user", 4, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, content.c_str(), int(content.size()), SQLITE_STATIC);
        sqlite3_bind_null(insert, 5);
        sqlite3_bind_double(insert, 6, 1.0);
        // A failed step throws with sqlite's message. Reset readies the statement for the next
        // row, and all six values are rebound each time.
        if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(insert);
    }
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    std::string conversation;
};

void BM_BareInsertSingle(benchmark::State& state) {
    // A fresh scratch folder per benchmark, so each one starts from empty tables. ScratchDir
    // removes it on return.
    ScratchDir dir;
    BareStore bare(dir.path + "/bare.sqlite");
    // One BEGIN IMMEDIATE/COMMIT per row, so each message pays a whole transaction, like the
    // single appendMessage it anchors.
    recordBaseline("single", timeLoop(state, 1, [&] {
                       execOrThrow(bare.db, "BEGIN IMMEDIATE");
                       bare.insertOne();
                       execOrThrow(bare.db, "COMMIT");
                   }));
}

void BM_StoreAppendMessage(benchmark::State& state) {
    ScratchDir dir;
    DatabaseManager store(dir.path + "/store.sqlite");
    UUID conversation = store.createConversation(ConversationKind::chat, "bench");
    double perItem = timeLoop(state, 1, [&] { store.appendMessage(conversation, "user", content); });
    compareWithBaseline(state, "single", perItem);
}

void BM_BareInsertBatch(benchmark::State& state) {
    ScratchDir dir;
    BareStore bare(dir.path + "/bare.sqlite");
    // With 1,000 items per iteration, timeLoop returns seconds per row; 3 ms per batch, for
    // example, is 3 µs per row.
    recordBaseline("batch", timeLoop(state, batchSize, [&] {
                       execOrThrow(bare.db, "BEGIN IMMEDIATE");
                       for (int i = 0; i < batchSize; ++i) bare.insertOne();
                       execOrThrow(bare.db, "COMMIT");
                   }));
}

void BM_StoreAppendMessageBatch(benchmark::State& state) {
    ScratchDir dir;
    DatabaseManager store(dir.path + "/store.sqlite");
    UUID conversation = store.createConversation(ConversationKind::chat, "bench");
    double perItem = timeLoop(state, batchSize, [&] {
        // Building the records is part of the caller's work in both loops (ids included).
        std::vector<Message> batch;
        batch.reserve(batchSize);
        for (int i = 0; i < batchSize; ++i)
            batch.emplace_back(UUID::random(), conversation, "user", content, std::nullopt, std::nullopt, 1.0);
        // The store's batch call is timed together with the 1,000 records built for it, and the
        // figure is divided by the "batch" baseline.
        store.appendMessageBatch(batch);
    });
    compareWithBaseline(state, "batch", perItem);
}
} // namespace

// Each baseline runs right before the figure it anchors.
BENCHMARK(BM_BareInsertSingle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreAppendMessage)->Unit(benchmark::kMicrosecond);
// The batch figures are in milliseconds because each iteration writes 1,000 rows.
BENCHMARK(BM_BareInsertBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreAppendMessageBatch)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
