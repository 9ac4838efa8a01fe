// Batched DeepSeek-V4 decode through vivirov_vm_v2_bench_batch_tps at B 1 to
// 16 on a generated model larger than the last-level cache (E 2048, 8 layers,
// Q8_0), each figure beside a baseline measured in the same run:
//   enginev2_step     B 1's decode step against the bound: one step's weight
//                     bytes read at the machine's read bandwidth (target: the
//                     ratio at most 3, a third of the bound);
//   enginev2_overhead B 1's step through the engine against the same forward
//                     object's bare batched step (the engine's own cost
//                     around the forward pass; target near 1);
//   enginev2_token_B4 the time per token at B 4 against B 1's, the two run
//                     in alternation (target: at most 0.5, twice B 1's
//                     tokens/s);
//   enginev2_piece    a lone chat slot's time per piece against B 1's step
//                     (target: at most 1.2).
// B 2, 8 and 16 report their tokens/s ("tok/s"). The benchmark entry and the
// chat call route every token to expert 0 through om2 packs; none are written
// here, so a step reads the dense weights, the shared experts and the output
// head, and the bound counts just those.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <mutex>
#include <string>
#include <vector>

#include "bench/guards_ratio_reporter.h"
#include "bench/read_bandwidth.h"
#include "engine/include/vm_engine_v2.h"
#include "engine/vm_v2/engine_wrapper.h"
#include "engine/zov4/zov4_forward.h"
#include "tests/support/DeepSeekV4Fixture.h"

namespace {

constexpr int kSteps = 16;

struct Model {
    std::string dir;
    EngineWrapper* engine = nullptr;
    double stepBytes = 0; // weight bytes one decode step reads

    Model() {
        // As root the default 8 GiB expert ring would really be locked.
        setenv("VIVIROV_UVM_RING_MB", "64", 1);
        char tmpl[] = "/tmp/enginev2_bench_XXXXXX";
        dir = mkdtemp(tmpl);
        vivirov::test::DeepSeekV4Options o;
        o.shape.nEmbd = 2048;
        o.shape.nLayer = 8;
        o.shape.qRank = 256;
        o.shape.nFfExp = 512;
        o.shape.nVocab = 4096;
        o.matrixType = 8;
        o.expertType = 8;
        const auto files = vivirov::test::writeDeepSeekV4Model(dir, "big", o);
        for (const auto& [name, t] : files.tensors) {
            if (name == "token_embd.weight") continue;              // one row per token
            if (name.find("_exps.") != std::string::npos) continue; // routed experts: om2 packs
            stepBytes += double(t.bytes.size());
        }
        std::filesystem::create_directories(dir + "/om2");
        setenv("VEZEV_OM2_DIR", (dir + "/om2").c_str(), 1);
        engine = vivirov_vm_v2_create(files.path().c_str());
    }
    ~Model() {
        vivirov_vm_v2_destroy(engine);
        std::filesystem::remove_all(dir);
    }
};

Model& model() {
    static Model m;
    return m;
}

// The engine's trace goes to standard error line by line; it is part of the
// measured work, but not of the report.
struct QuietStderr {
    int saved = dup(2);
    QuietStderr() { std::freopen("/dev/null", "w", stderr); }
    ~QuietStderr() {
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
    }
};

// Seconds per decode step, and tokens per second, of one benchmark entry run.
struct Batch {
    double stepSeconds = 0, tokensPerSecond = 0;
};

Batch runBatch(int B) {
    double tps = 0, wall = 0;
    int32_t n = 0;
    int rc;
    {
        QuietStderr quiet;
        rc = vivirov_vm_v2_bench_batch_tps(model().engine, B, kSteps, &tps, &wall, &n);
    }
    if (rc != 0 || n <= 0) return {};
    return {wall / (double(n) / B), tps};
}

void batch(benchmark::State& state) {
    if (!model().engine) return state.SkipWithError("engine not built");
    const int B = int(state.range(0));
    double tokens = 0;
    double seconds = 0;
    for (auto _ : state) {
        const Batch b = runBatch(B);
        if (b.stepSeconds <= 0) return state.SkipWithError("bench_batch_tps failed");
        state.SetIterationTime(b.stepSeconds);
        tokens += double(B) * kSteps;
        seconds += b.stepSeconds * kSteps;
    }
    state.counters["tok/s"] = seconds > 0 ? tokens / seconds : 0;
}

// Seconds per token: the step time shared by its B tokens. Each B 4 run is
// followed by a B 1 run, whose times the baseline entry reports, so that
// both sides of the ratio see the same machine load.
std::vector<double> g_token1_seconds;

void token4(benchmark::State& state) {
    if (!model().engine) return state.SkipWithError("engine not built");
    g_token1_seconds.clear();
    for (auto _ : state) {
        const Batch b = runBatch(4), one = runBatch(1);
        if (b.stepSeconds <= 0 || one.stepSeconds <= 0) return state.SkipWithError("bench_batch_tps failed");
        state.SetIterationTime(b.stepSeconds / 4);
        g_token1_seconds.push_back(one.stepSeconds);
    }
}

void token1(benchmark::State& state) {
    if (!model().engine) return state.SkipWithError("engine not built");
    size_t i = 0;
    for (auto _ : state) {
        double seconds = i < g_token1_seconds.size() ? g_token1_seconds[i++] : 0.0;
        if (seconds <= 0) {
            const Batch b = runBatch(1);
            if (b.stepSeconds <= 0) return state.SkipWithError("bench_batch_tps failed");
            seconds = b.stepSeconds;
        }
        state.SetIterationTime(seconds);
    }
}

// Reading one step's weight bytes at the read bandwidth measured in this run.
void bound(benchmark::State& state) {
    static const double gbps = vivirov::bench::measureReadBandwidth();
    const double seconds = model().stepBytes / (gbps * 1e9);
    for (auto _ : state) state.SetIterationTime(seconds);
    state.counters["GB/s"] = gbps;
    state.counters["MB/step"] = model().stepBytes / 1e6;
}

// The forward object's batched step alone, one sequence, as the benchmark
// entry left it (expert 0 through om2, no residual).
void bareStep(benchmark::State& state) {
    if (!model().engine) return state.SkipWithError("engine not built");
    runBatch(1); // the entry's switches and one prefilled slot
    vm::zov4::ZOV4Forward& f = *model().engine->engine.zov4_;
    int seq = 0, tok = 7, out = 0;
    for (auto _ : state) {
        f.multi_seq_prefill(0, {1, 2, 3}); // a fresh slot, as the entry's
        double seconds = 0;
        for (int i = 0; i < kSteps; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            f.multi_decode_step(&seq, &tok, 1, &out);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            tok = out;
        }
        state.SetIterationTime(seconds / kSteps);
    }
}

struct Pieces {
    using Clock = std::chrono::steady_clock;
    int n = 0;
    Clock::time_point first, last;
    static void cb(const char*, int32_t, void* u) {
        auto* p = static_cast<Pieces*>(u);
        p->last = Clock::now();
        if (p->n++ == 0) p->first = p->last;
    }
};

// The rate of the pieces after the first: the turn's set-up and prefill come
// before the first piece and are reported apart ("first ms").
void chat(benchmark::State& state) {
    if (!model().engine) return state.SkipWithError("engine not built");
    double firstMs = 0;
    for (auto _ : state) {
        Pieces p;
        const auto t0 = Pieces::Clock::now();
        {
            QuietStderr quiet;
            vivirov_vm_v2_chat_generate(model().engine, "hello", 64, &Pieces::cb, &p);
        }
        if (p.n < 2) return state.SkipWithError("the turn ended at its first piece");
        state.SetIterationTime(std::chrono::duration<double>(p.last - p.first).count() / (p.n - 1));
        firstMs += std::chrono::duration<double, std::milli>(p.first - t0).count();
    }
    state.counters["first ms"] = firstMs / double(state.iterations());
}

} // namespace

BENCHMARK(batch)->Name("enginev2_step/measured_B")->Arg(1)->UseManualTime()->Iterations(3);
BENCHMARK(bound)->Name("enginev2_step/baseline_B")->Arg(1)->UseManualTime()->Iterations(3);
BENCHMARK(batch)->Name("enginev2_overhead/measured")->Arg(1)->UseManualTime()->Iterations(3);
BENCHMARK(bareStep)->Name("enginev2_overhead/baseline")->Arg(1)->UseManualTime()->Iterations(3);
BENCHMARK(token4)->Name("enginev2_token_B4/measured")->UseManualTime()->Iterations(3);
BENCHMARK(token1)->Name("enginev2_token_B4/baseline")->UseManualTime()->Iterations(3);
BENCHMARK(chat)->Name("enginev2_piece/measured")->Arg(1)->UseManualTime()->Iterations(3);
BENCHMARK(batch)->Name("enginev2_piece/baseline")->Arg(1)->UseManualTime()->Iterations(3);
BENCHMARK(batch)->Name("enginev2_batch")->Arg(2)->Arg(8)->Arg(16)->UseManualTime()->Iterations(2);

int main(int argc, char** argv) { return vivirov::bench::runWithRatios(argc, argv, true); }
