// Passes of the dense CPU step that take several rows at once, on the Q8_0
// Qwen2-shaped model of hidden 896 and 24 layers (bench/dense_model_file.h),
// without a GPU device: the time per token of passes over 4 and 8 running
// sequences beside a pass over one in the same run (the ratio is the inverse
// of the aggregate tokens/s gain), and a 512-token prompt fed in chunks
// beside the same prompt fed one position per pass.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/dense_model_file.h"
#include "bench/guards_ratio_reporter.h"
#include "engine/vm_cabi_v2/pool/det_pool.h"
#include "engine/vm_v2/dense_decode.h"
#include "engine/vm_v2/vm_engine_v2_core.h"

namespace {

using vivirov::DenseRow;
constexpr int kPositions = 64; // sequences restart after this many passes
constexpr int kPrompt = 512;

vivirov::VMEngineV2& engine() {
    static const vivirov::bench::DenseModelFile file{vivirov::test::GGUFWriter::GQ8_0,
                                                     vivirov::bench::DenseModelFile::Mix::Uniform, 24};
    static const std::string path = file.write("passes");
    static vivirov::VMEngineV2 e(path.c_str());
    unlink(path.c_str()); // the mapping keeps it readable
    return e;
}

void forget(vivirov::VMEngineV2& e, const std::vector<DenseRow>& rows) {
    for (const DenseRow& r : rows) e.kv_forget_(r.key, r.pos);
}

// Passes over B sequences; the time of each is shared by its
// tokens. On a shared machine the load drifts between benchmarks, so a pass
// over B > 1 sequences is also set beside a one-row pass run right after it,
// untimed by the framework: "gain_over_b1" is the aggregate tokens/s over
// that of one sequence, from the same moments. A second B-row pass whose
// workers warm nothing between stages follows each: "over_unwarmed" is the
// time of the timed passes over those.
void passes(benchmark::State& state, int B) {
    vivirov::VMEngineV2& e = engine();
    if (e.fused_) return state.SkipWithError("expected the CPU path (no Vulkan device)");
    std::vector<DenseRow> rows;
    for (int i = 0; i < B; ++i) rows.push_back({uint32_t(100 + i), 7 + i, 0, true});
    std::vector<int32_t> next(static_cast<size_t>(B), 0);
    DenseRow single{99, 3, 0, true};
    int32_t single_next = 0;
    double many_s = 0, single_s = 0;
    // One round of positions before timing faults in the mapping and table pages.
    for (int p = 0; p < kPositions; ++p) {
        vivirov::dense_cpu_rows(e, rows.data(), B, next.data(), nullptr);
        for (int i = 0; i < B; ++i) rows[size_t(i)] = {rows[size_t(i)].key, next[size_t(i)], p + 1, true};
    }
    forget(e, rows);
    for (DenseRow& r : rows) r.pos = 0;
    // A B-row pass, its workers warming the next stage's weights or not.
    auto pass = [&](bool warm) {
        if (rows[0].pos == kPositions) {
            forget(e, rows);
            for (DenseRow& r : rows) r.pos = 0;
        }
        vm::apex::DetPool::set_warming_for_benchmarks(warm);
        const auto t0 = std::chrono::steady_clock::now();
        vivirov::dense_cpu_rows(e, rows.data(), B, next.data(), nullptr);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        vm::apex::DetPool::set_warming_for_benchmarks(true);
        for (int i = 0; i < B; ++i) {
            rows[size_t(i)].token = next[size_t(i)];
            rows[size_t(i)].pos += 1;
        }
        return s;
    };
    double unwarmed_s = 0;
    for (auto _ : state) {
        const double many = pass(true);
        state.SetIterationTime(many / B);
        if (B == 1) continue;
        many_s += many;
        unwarmed_s += pass(false);
        const auto t1 = std::chrono::steady_clock::now();
        vivirov::dense_cpu_rows(e, &single, 1, &single_next, nullptr);
        single_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        single = {single.key, single_next, single.pos + 1, true};
        if (single.pos == kPositions) {
            e.kv_forget_(single.key, single.pos);
            single.pos = 0;
        }
    }
    forget(e, rows);
    e.kv_forget_(single.key, single.pos);
    if (B > 1 && many_s > 0) state.counters["gain_over_b1"] = single_s * B / many_s;
    if (B > 1 && unwarmed_s > 0) state.counters["over_unwarmed"] = many_s / unwarmed_s;
    state.counters["tokens_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// A 512-token prompt, in chunks of `chunk` positions per pass; three
// prompts each, so that a load that drifts over the run weighs less.
void prefill(benchmark::State& state, int chunk) {
    vivirov::VMEngineV2& e = engine();
    if (e.fused_) return state.SkipWithError("expected the CPU path (no Vulkan device)");
    std::vector<DenseRow> rows;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int at = 0; at < kPrompt; at += chunk) {
            rows.clear();
            for (int p = at; p < std::min(kPrompt, at + chunk); ++p) rows.push_back({200, (p * 37 + 11) % 32000, p, false});
            vivirov::dense_cpu_rows(e, rows.data(), int32_t(rows.size()), nullptr, nullptr);
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        e.kv_forget_(200, kPrompt);
    }
}

} // namespace

// Pairs are named alike but for the role, so the reporter sets them side by side.
BENCHMARK_CAPTURE(passes, b1_for_b4, 1)->Name("dense_passes_b4/baseline")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(passes, b4, 4)->Name("dense_passes_b4/measured")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(passes, b1_for_b8, 1)->Name("dense_passes_b8/baseline")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(passes, b8, 8)->Name("dense_passes_b8/measured")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(prefill, one_per_pass, 1)
    ->Name("dense_prefill_512/baseline")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(prefill, chunked, vivirov::kDensePrefillChunk)
    ->Name("dense_prefill_512/measured")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return vivirov::bench::runWithRatios(argc, argv, true); }
