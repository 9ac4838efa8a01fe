// Single-token decode of a DeepSeek-V4-shaped Q8_0 model too large for the
// CPU caches (E 2048, 8 layers). Decode streams the dense weights once per
// token, so its time is set against the weight bytes over the machine's read
// bandwidth measured in the same run (target: within 2×), with the pass's
// phase timers and the cost of the deterministic pool's hand-offs (target:
// under 10 % of a token).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "bench/read_bandwidth.h"
#include "bench/run_line_reporter.h"
#include "engine/vm_cabi_v2/pool/det_pool.h"
#include "engine/zov4/zov4_forward.h"
#include "tests/support/DeepSeekV4Fixture.h"

namespace {

using vm::zov4::ZOV4Forward;

struct Model {
    std::string dir;
    vivirov::test::DeepSeekV4Model files;
    std::unique_ptr<ZOV4Forward> forward;
    double weight_bytes_per_token = 0;

    Model() {
        setenv("VIVIROV_UVM_RING_MB", "16", 1);
        char tmpl[] = "/tmp/zov4_bench_XXXXXX";
        dir = mkdtemp(tmpl);
        vivirov::test::DeepSeekV4Options o;
        o.withExperts = false; // routed experts stay out: the dense pass is measured
        o.shape.nEmbd = 2048;
        o.shape.nHc = 4;
        o.shape.nHead = 16;
        o.shape.qRank = 512;
        o.shape.oGroups = 4;
        o.shape.oRank = 256;
        o.shape.ixHeads = 4;
        o.shape.nExpert = 16;
        o.shape.nFfExp = 512;
        o.shape.nLayer = 8;
        o.shape.nVocab = 8192;
        files = vivirov::test::writeDeepSeekV4Model(dir, "bench", o);
        forward = std::make_unique<ZOV4Forward>(files.path());
        // Every weight a decode reads once per token: all but the embedding
        // (one row) and the compressors, which run once per completed block.
        for (const auto& [name, t] : files.tensors) {
            if (name == "token_embd.weight" || name.find("compressor") != std::string::npos) continue;
            weight_bytes_per_token += double(t.bytes.size());
        }
        weight_bytes_per_token += double(files.tensors.at("token_embd.weight").bytes.size()) / o.shape.nVocab;
    }
    ~Model() {
        forward.reset();
        std::filesystem::remove_all(dir);
    }
};

Model& model() {
    static Model m;
    return m;
}

// Seconds of one empty hand-off to the process-wide pool.
double handoff_seconds() {
    auto* pool = vm::apex::det_pool_global();
    const int rounds = 2000;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) pool->parallel([](int, int) {});
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

void BM_ForwardOne(benchmark::State& state) {
    Model& m = model();
    ZOV4Forward& f = *m.forward;
    f.reset_sequence();
    f.forward({1, 2, 3, 4, 5, 6, 7, 8});
    f.reset_profile();
    const uint64_t handoffs0 = vm::apex::det_pool_global()->handoffs();
    int32_t token = 9;
    for (auto _ : state) token = f.forward_one(token % 8192);
    const double tokens = double(state.iterations());
    const double handoffs = double(vm::apex::det_pool_global()->handoffs() - handoffs0) / tokens;

    static const double bandwidth = vivirov::bench::measureReadBandwidth() * 1e9; // bytes/s
    static const double handoff = handoff_seconds();
    state.counters["tokens_per_s"] = benchmark::Counter(tokens, benchmark::Counter::kIsRate);
    state.counters["weight_MB_per_token"] = m.weight_bytes_per_token / 1e6;
    state.counters["ideal_ms_per_token"] = m.weight_bytes_per_token / bandwidth * 1e3;
    state.counters["read_GBps"] = bandwidth / 1e9;
    state.counters["handoffs_per_token"] = handoffs;
    state.counters["handoff_us"] = handoff * 1e6;
    state.counters["handoff_ms_per_token"] = handoffs * handoff * 1e3;
    const char* names[] = {"q", "kv_proj", "kv_build", "mha", "moe", "rope_out", "gout", "res"};
    for (int i = 0; i < 8; ++i) state.counters[std::string("prof_ms_") + names[i]] = f.profile(vm::zov4::Prof(i)) / tokens * 1e3;
}
BENCHMARK(BM_ForwardOne)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

// Prints the two ratios the targets are stated in, from the run's own figures.
int main(int argc, char** argv) {
    return vivirov::bench::runWithLines(argc, argv, [](const benchmark::BenchmarkReporter::Run& r) {
        const double ms = r.GetAdjustedRealTime(); // milliseconds per token
        auto c = [&](const char* k) { return double(r.counters.at(k)); };
        std::printf("decode %.2f ms/token = %.2f x weight bytes over read bandwidth (target <= 2); "
                    "pool hand-offs %.1f%% of a token (target < 10%%)\n",
                    ms, ms / c("ideal_ms_per_token"), 100.0 * c("handoff_ms_per_token") / ms);
    });
}
