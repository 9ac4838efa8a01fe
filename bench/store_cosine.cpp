// Cosine search over 100,000 embeddings of 384 floats (k = 10): the store's
// semanticSearch() against a bare loop that reads the same BLOBs with sqlite3,
// scores them with cblas_sdot/cblas_snrm2 and keeps the best ten.
#include <cblas.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "VivirovVizivurad/Core/Store/DatabaseManager.h"
#include "bench/store_bench_support.h"

using namespace vivirov;
using namespace vivirov::bench;

namespace {
constexpr int embeddingCount = 100000;
constexpr int dimension = 384;
constexpr int k = 10;

// Draws 384 standard-normal floats and copies their bytes into a blob of 384 × 4 = 1,536 bytes,
// the size the bare loop checks for.
std::vector<uint8_t> randomEmbedding(std::mt19937& rng) {
    std::normal_distribution<float> value;
    std::vector<float> v(dimension);
    for (auto& x : v) x = value(rng);
    std::vector<uint8_t> bytes(v.size() * sizeof(float));
    std::memcpy(bytes.data(), v.data(), bytes.size());
    return bytes;
}

// Declaration order matters. rng is seeded before filled's lambda draws 100,000 vectors from it,
// the query is drawn only after those, and path and store are initialised from filled once it is
// built.
struct Corpus {
    std::mt19937 rng{7};
    FilledStore filled{"vectors.sqlite", embeddingCount, [this](const UUID& conversation, int i) {
                           return Message(UUID::random(), conversation, "assistant", "message " + std::to_string(i),
                                          std::nullopt, randomEmbedding(rng), double(i));
                       }};
    std::vector<uint8_t> query = randomEmbedding(rng);
    const std::string& path = filled.path;
    DatabaseManager* store = filled.store.get();
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

void BM_BareCosineTop10(benchmark::State& state) {
    auto& c = corpus();
    sqlite3* db = openBare(c.path);
    sqlite3_stmt* scan = nullptr;
    // Each scan is reset at the end of its iteration, so the next iteration starts again from the
    // first row.
    sqlite3_prepare_v2(db, "SELECT rowid, embedding FROM message WHERE embedding IS NOT NULL", -1, &scan, nullptr);
    std::vector<float> q(dimension), v(dimension);
    std::memcpy(q.data(), c.query.data(), c.query.size());
    std::vector<std::pair<float, int64_t>> scored;
    recordBaseline("cosine", timeLoop(state, 1, [&] {
                       scored.clear();
                       // The query's norm is the same for every row, so it is computed once per
                       // iteration.
                       float qn = cblas_snrm2(dimension, q.data(), 1);
                       while (sqlite3_step(scan) == SQLITE_ROW) {
                           int bytes = sqlite3_column_bytes(scan, 1);
                           // Rows whose blob is not exactly 1,536 bytes are skipped rather than
                           // read as vectors.
                           if (bytes != dimension * 4) continue;
                           // The blob is copied into an aligned float buffer before cblas reads
                           // it.
                           std::memcpy(v.data(), sqlite3_column_blob(scan, 1), size_t(bytes));
                           float d = qn * cblas_snrm2(dimension, v.data(), 1);
                           float dot = cblas_sdot(dimension, q.data(), 1, v.data(), 1);
                           // A zero norm product scores 0 instead of dividing by zero.
                           scored.emplace_back(d > 0 ? dot / d : 0, sqlite3_column_int64(scan, 0));
                       }
                       sqlite3_reset(scan);
                       // Only the top 10 are ordered, by descending score. partial_sort needs at
                       // least 10 scored rows, which the 100,000 stored vectors provide.
                       std::partial_sort(scored.begin(), scored.begin() + k, scored.end(),
                                         [](auto& a, auto& b) { return a.first > b.first; });
                       benchmark::DoNotOptimize(scored.data());
                   }));
    sqlite3_finalize(scan);
    sqlite3_close_v2(db);
}

void BM_StoreSemanticSearchTop10(benchmark::State& state) {
    auto& c = corpus();
    // The result is passed to DoNotOptimize, so the search cannot be dropped. The figure is then
    // divided by the "cosine" baseline.
    double perItem = timeLoop(state, 1, [&] { benchmark::DoNotOptimize(c.store->semanticSearch(c.query, std::nullopt, k)); });
    compareWithBaseline(state, "cosine", perItem);
}
} // namespace

// The bare loop is registered first, so "cosine" is recorded before the store's figure looks it
// up.
BENCHMARK(BM_BareCosineTop10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSemanticSearchTop10)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
