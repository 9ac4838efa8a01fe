// The second-generation engine's dense CPU decode step, one sequence, on
// Qwen2-shaped models of hidden 896 (bench/dense_model_file.h) in Q8_0, in a
// 4-bit K-quant mix (Q5_0 with Q4_K and Q6_K) and in F32, without a GPU device
// (CPU kernels), each beside the time the machine needs to read the step's
// weight bytes once at its read bandwidth measured in the same run: the
// bound of a weight-streaming decode. The ratio is the step's time over that
// bound; its inverse is the share of read bandwidth the step reaches. Beside
// them, the time the step's products need with every weight in the caches:
// where it is above the read bound, it is the floor (floor_share); and the
// time its kernels need to stream the weights from memory with no stage
// between them (stream_share_now).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/dense_model_file.h"
#include "bench/guards_ratio_reporter.h"
#include "bench/read_bandwidth.h"
#include "engine/vm_cabi/gguf_file.h"
#include "engine/vm_cabi_v2/kernels/fused_q_kernels.h"
#include "engine/vm_cabi_v2/kernels/q8_products.h"
#include "engine/vm_cabi_v2/pool/det_pool.h"
#include "engine/vm_v2/dense_decode_stages.h"
#include "engine/vm_v2/vm_engine_v2_core.h"

namespace {

using vivirov::bench::DenseModelFile;
constexpr uint64_t kHidden = DenseModelFile::kHidden, kKV = DenseModelFile::kKV, kFF = DenseModelFile::kFF,
                   kVocab = DenseModelFile::kVocab;
constexpr int kPositions = 64; // a sequence restarts after this many steps

// The models by name; F32 weights take four times the bytes, so that model
// has fewer layers (the share of bandwidth does not depend on the count).
const DenseModelFile& model(const std::string& name) {
    using W = vivirov::test::GGUFWriter;
    static const std::map<std::string, DenseModelFile> models = {
        {"q8_0", {W::GQ8_0, DenseModelFile::Mix::Uniform, 24}},
        {"q4_k_m_mix", {W::GQ8_0, DenseModelFile::Mix::KQuant4, 24}},
        {"f32", {W::GF32, DenseModelFile::Mix::Uniform, 6}}};
    return models.at(name);
}

// Every matrix the step reads, as it reads them: the engine's copies where
// it made them (engine() has stepped once), a layer's gate and up as their
// pair where they have one.
std::vector<const GGUFTensor*> step_matrices(vivirov::VMEngineV2& e) {
    std::vector<const GGUFTensor*> out;
    for (const vivirov::VMEngineV2::DenseLayer& l : e.dense_layers_) {
        const GGUFTensor* gate = l.gate_up ? l.gate_up : l.gate;
        const GGUFTensor* up = l.gate_up ? nullptr : l.up;
        for (const GGUFTensor* m : {l.q, l.k, l.v, l.out, gate, up, l.down})
            if (m) out.push_back(m);
    }
    if (e.output_) out.push_back(e.output_);
    return out;
}

// Where the weight bytes one step reads lie.
std::vector<std::pair<const uint8_t*, uint64_t>> step_weights(vivirov::VMEngineV2& e) {
    std::vector<std::pair<const uint8_t*, uint64_t>> spans;
    for (const GGUFTensor* t : step_matrices(e)) spans.emplace_back(t->data, t->nbytes);
    return spans;
}

// Seconds to read those bytes once on the engine's pool, a quarter megabyte
// at a time as each participant gets to it, with the read baseline's loads.
double read_once(const std::vector<std::pair<const uint8_t*, uint64_t>>& spans) {
    constexpr uint64_t kPiece = 256u << 10;
    std::vector<uint64_t> first(spans.size() + 1, 0); // pieces before span i
    for (size_t i = 0; i < spans.size(); ++i) first[i + 1] = first[i] + (spans[i].second + kPiece - 1) / kPiece;
    std::atomic<uint64_t> next{0}, sink{0};
    const auto t0 = std::chrono::steady_clock::now();
    vm::apex::det_pool_global()->parallel([&](int, int) {
        __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        size_t span = 0;
        for (uint64_t c; (c = next.fetch_add(1, std::memory_order_relaxed)) < first.back();) {
            while (c >= first[span + 1]) ++span;
            const uint64_t at = (c - first[span]) * kPiece;
            vivirov::bench::sumBytes(spans[span].first + at, std::min(kPiece, spans[span].second - at) / 64 * 64, acc);
        }
        sink.fetch_add(vivirov::bench::folded(acc), std::memory_order_relaxed);
    });
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(sink.load());
    return s;
}

vivirov::VMEngineV2& engine(const std::string& name) {
    static std::map<std::string, std::unique_ptr<vivirov::VMEngineV2>> engines;
    auto& e = engines[name];
    if (!e) {
        const std::string path = model(name).write(name);
        e = std::make_unique<vivirov::VMEngineV2>(path.c_str());
        unlink(path.c_str()); // the mapping keeps it readable
        vivirov::VMEngineV2::ActiveSequence seq; // one step: the engine settles its matrices
        seq.agent_id = 0x7FFFFFF0u;
        e->forward_one_cpu(seq);
        e->kv_forget_(seq.agent_id, 1);
    }
    return *e;
}

// Seconds of one step of seq. After kPositions steps the sequence starts
// over with its rows removed, under a key no request has used when new_key.
double timed_step(vivirov::VMEngineV2& e, vivirov::VMEngineV2::ActiveSequence& seq, bool new_key = false) {
    if (seq.pos == kPositions) {
        e.kv_forget_(seq.agent_id, seq.pos);
        seq.pos = 0;
        if (new_key) seq.agent_id += 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    seq.token = e.forward_one_cpu(seq);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    seq.pos += 1;
    return s;
}

void cpu_step(benchmark::State& state, const std::string& name) {
    vivirov::VMEngineV2& engine = ::engine(name);
    if (engine.fused_) return state.SkipWithError("expected the CPU path (no Vulkan device)");
    vivirov::VMEngineV2::ActiveSequence seq;
    seq.agent_id = 1;
    // One whole sequence before timing faults in the model's mapping and the
    // table pages this agent's keys use, as in an engine that has served a
    // while; the timed steps then reuse them.
    for (seq.pos = 0; seq.pos < kPositions; ++seq.pos) seq.token = engine.forward_one_cpu(seq);
    engine.kv_forget_(seq.agent_id, seq.pos);
    seq.pos = 0;
    // Every timed step is followed by one whose workers warm nothing between
    // stages, untimed by the framework: "over_unwarmed" sets the two side by
    // side from the same moments of a machine whose load drifts. So is a bare
    // read of the step's weights: "read_share_now" is the share of read
    // bandwidth against the bandwidth of those moments, where the ratio
    // printed at the end sets the step against one measured minutes earlier.
    const auto weights = step_weights(engine);
    double warmed_s = 0, unwarmed_s = 0, read_s = 0;
    auto step = [&](bool warm) {
        vm::apex::DetPool::set_warming_for_benchmarks(warm);
        return timed_step(engine, seq);
    };
    for (auto _ : state) {
        const double s = step(true);
        state.SetIterationTime(s);
        warmed_s += s;
        unwarmed_s += step(false);
        read_s += read_once(weights);
    }
    vm::apex::DetPool::set_warming_for_benchmarks(true);
    engine.kv_forget_(seq.agent_id, seq.pos);
    if (unwarmed_s > 0) state.counters["over_unwarmed"] = warmed_s / unwarmed_s;
    if (warmed_s > 0) state.counters["read_share_now"] = read_s / warmed_s;
    state.counters["tokens_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["weight_GB_per_s"] =
        benchmark::Counter(double(state.iterations()) * model(name).weightBytesPerToken() / 1e9,
                           benchmark::Counter::kIsRate);
}

// The step's weight products alone, stage by stage as the step hands them to
// the pool (each naming the next, as the step does): what the step costs
// beyond them is its own overhead.
void products_only(benchmark::State& state, const std::string& name) {
    vivirov::VMEngineV2& e = engine(name);
    const uint64_t kLayers = model(name).layers;
    std::vector<float> x(kFF, 0.01f), y(kVocab);
    std::vector<float> gate(kFF), up(kFF), act(kFF);
    using vivirov::dense::Next;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (uint64_t l = 0; l < kLayers; ++l) {
            const vivirov::VMEngineV2::DenseLayer& L = e.dense_layers_[l];
            // The feed-forward's matrices as its job reads them.
            const GGUFTensor* ffn[2] = {L.gate_up ? L.gate_up : L.gate, L.gate_up ? nullptr : L.up};
            vivirov::dense::cpu_products({{L.q, x.data(), y.data()},
                                          {L.k, x.data(), y.data() + kHidden},
                                          {L.v, x.data(), y.data() + kHidden + kKV}},
                                         {}, {{L.out}, false, {ffn[0], ffn[1]}});
            vivirov::dense::cpu_products({{L.out, x.data(), y.data()}}, {}, {{ffn[0], ffn[1]}, true});
            vivirov::dense::cpu_gated_ffn(L.gate, L.up, x.data(), gate.data(), up.data(), act.data(), int32_t(kFF), 1,
                                          {{L.down}}, {}, nullptr, L.gate_up);
            const bool last = l + 1 == kLayers;
            const vivirov::VMEngineV2::DenseLayer* after = last ? nullptr : &e.dense_layers_[l + 1];
            vivirov::dense::cpu_products({{L.down, act.data(), y.data()}}, {},
                                         last ? Next{{e.output_}} : Next{{after->q, after->k, after->v}});
        }
        vivirov::dense::cpu_products({{e.output_, x.data(), y.data()}});
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["weight_GB_per_s"] = benchmark::Counter(
        double(state.iterations()) * model(name).weightBytesPerToken() / 1e9, benchmark::Counter::kIsRate);
}

// Rows of a matrix times x (kFF constant values, as wide as the widest row),
// single thread, by the kernel the step uses for the matrix's type: the
// block types against x quantised (once, beforehand; quantising is the
// step's own work, measured with it).
class StepKernel {
public:
    StepKernel() : x_(kFF, 0.01f), xq_(vm::apex::q8_blocks(1, int32_t(kFF))) {
        vm::apex::quantize_activations(x_.data(), 1, int32_t(kFF), xq_.data());
    }
    void operator()(uint32_t type, const uint8_t* W, int32_t rows, int32_t K, float* y) const {
        if (vm::q8_activation_type(type)) vm::apex::q8_gemm(type, W, rows, K, xq_.data(), 1, y, size_t(rows));
        else vm::apex::fused_q_gemv(type, W, rows, K, x_.data(), y);
    }

private:
    std::vector<float> x_;
    std::vector<vm::Q8Act> xq_;
};

// The step's products with no stage between them: one pool job in which
// each participant multiplies its own share of every matrix the step reads,
// one long run of rows after another, so the kernels stream the weights from
// memory with nothing holding them up. No step built on these kernels can be
// faster. Each run is set beside a bare read of the same bytes at the same
// moments: "stream_share_now" is the share of read bandwidth the kernels
// reach when streaming.
void kernels_streamed(benchmark::State& state, const std::string& name) {
    vivirov::VMEngineV2& e = engine(name);
    const std::vector<const GGUFTensor*> matrices = step_matrices(e);
    const auto weights = step_weights(e);
    vm::apex::DetPool* pool = vm::apex::det_pool_global();
    const StepKernel product;
    std::vector<std::vector<float>> y(size_t(pool->participants()), std::vector<float>(std::max(kFF, kVocab)));
    auto stream = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        pool->parallel([&](int p, int count) {
            for (const GGUFTensor* t : matrices) {
                // Shares of whole groups of four rows (the grouped layouts need them).
                const int64_t n = int64_t(t->dims[1]), groups = n / 4;
                const int32_t a = int32_t(groups * p / count * 4);
                const int32_t b = p + 1 == count ? int32_t(n) : int32_t(groups * (p + 1) / count * 4);
                product(t->type, t->data + t->nbytes / uint64_t(n) * uint64_t(a), b - a, int32_t(t->dims[0]),
                        y[size_t(p)].data());
            }
        });
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    stream(); // the mapping resident
    double stream_s = 0, read_s = 0;
    for (auto _ : state) {
        const double s = stream();
        state.SetIterationTime(s);
        stream_s += s;
        read_s += read_once(weights);
    }
    if (stream_s > 0) state.counters["stream_share_now"] = read_s / stream_s;
}

// An engine's first requests: their key/value rows land on pages of the
// table that no request has touched yet, each committed by the system on
// first touch; the step has them committed beside its products. Each timed
// step of a sequence whose key is new to the table is followed, untimed by
// the framework, by one of a sequence whose pages are resident:
// "fresh_over_reused" sets the two side by side (1 when the faults cost the
// step nothing).
void fresh_table(benchmark::State& state, const std::string& name) {
    vivirov::VMEngineV2& e = engine(name);
    if (e.fused_) return state.SkipWithError("expected the CPU path (no Vulkan device)");
    vivirov::VMEngineV2::ActiveSequence fresh, reused;
    fresh.agent_id = 0x40000000u;
    reused.agent_id = 2;
    for (reused.pos = 0; reused.pos < kPositions; ++reused.pos) reused.token = e.forward_one_cpu(reused);
    e.kv_forget_(reused.agent_id, reused.pos);
    reused.pos = 0;
    double fresh_s = 0, reused_s = 0;
    for (auto _ : state) {
        const double s = timed_step(e, fresh, true);
        state.SetIterationTime(s);
        fresh_s += s;
        reused_s += timed_step(e, reused);
    }
    e.kv_forget_(fresh.agent_id, fresh.pos);
    e.kv_forget_(reused.agent_id, reused.pos);
    if (reused_s > 0) state.counters["fresh_over_reused"] = fresh_s / reused_s;
}

// The machine's read bandwidth, measured once in the run.
double read_gbps() {
    static const double gbps = vivirov::bench::measureReadBandwidth();
    return gbps;
}

// The step's arithmetic alone: every weight matrix of the model multiplied
// from the caches, kind by kind (type and width). As many threads as the
// engine's pool has participants each multiply their own quarter megabyte of
// the kind's largest matrix, held in their second-level caches, over and
// over with the step's kernel; each kind at that speed, weighed by the bytes
// of that kind the step reads. No step can be faster than this or than
// reading its weights once (read_bound), so the larger of the two is the
// floor under the measured step; floor_share is the share of read bandwidth
// that floor leaves.
void arithmetic_bound(benchmark::State& state, const std::string& name) {
    vivirov::VMEngineV2& e = engine(name);
    struct Kind {
        uint32_t type;
        uint64_t cols;
        double bytes = 0;
        const GGUFTensor* sample = nullptr;
    };
    std::vector<Kind> kinds;
    auto add = [&](const GGUFTensor* t) {
        if (!t) return;
        for (Kind& k : kinds)
            if (k.type == t->type && k.cols == t->dims[0]) {
                k.bytes += double(t->nbytes);
                if (t->nbytes > k.sample->nbytes) k.sample = t;
                return;
            }
        kinds.push_back({t->type, t->dims[0], double(t->nbytes), t});
    };
    for (const GGUFTensor* t : step_matrices(e)) add(t);
    const int threads = vm::apex::det_pool_global()->participants();
    constexpr double kSliceBytes = 256u << 10;
    constexpr int kPasses = 400;
    const StepKernel product;
    double seconds = 0;
    for (auto _ : state) {
        seconds = 0;
        for (const Kind& k : kinds) {
            const double row = double(k.sample->nbytes) / double(k.sample->dims[1]);
            const int32_t rows = int32_t(std::min<uint64_t>(k.sample->dims[1] / uint64_t(threads),
                                                            uint64_t(kSliceBytes / row)) / 4 * 4);
            // Each thread's own speed, summed: the pool's participants share
            // a job's rows as they go, so a thread another program slows down
            // does less of it rather than holding up the rest.
            std::atomic<int> ready{0};
            std::vector<double> speed(size_t(threads), 0.0);
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t)
                pool.emplace_back([&, t] {
                    const uint8_t* w = k.sample->data + uint64_t(row * double(rows) * t);
                    std::vector<float> y(static_cast<size_t>(rows));
                    product(k.type, w, rows, int32_t(k.cols), y.data()); // into the cache
                    ready.fetch_add(1);
                    while (ready.load() < threads) std::this_thread::yield();
                    const auto t0 = std::chrono::steady_clock::now();
                    for (int i = 0; i < kPasses; ++i) product(k.type, w, rows, int32_t(k.cols), y.data());
                    benchmark::DoNotOptimize(y.data());
                    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                    speed[size_t(t)] = row * double(rows) * kPasses / s;
                });
            for (std::thread& t : pool) t.join();
            double all = 0;
            for (double v : speed) all += v;
            seconds += k.bytes / all;
        }
        state.SetIterationTime(seconds);
    }
    const double read_s = model(name).weightBytesPerToken() / (read_gbps() * 1e9);
    state.counters["floor_share"] = read_s / std::max(read_s, seconds);
}

// One token's weight bytes at the machine's read bandwidth, measured now.
void read_bound(benchmark::State& state, const std::string& name) {
    for (auto _ : state) state.SetIterationTime(model(name).weightBytesPerToken() / (read_gbps() * 1e9));
    state.counters["read_GB_per_s"] = read_gbps();
}

} // namespace

BENCHMARK_CAPTURE(cpu_step, q8_0, "q8_0")->Name("dense_decode/measured_q8_0_h896_l24")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(products_only, q8_0, "q8_0")->Name("dense_decode/products_q8_0_h896_l24")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernels_streamed, q8_0, "q8_0")->Name("dense_decode/streamed_q8_0_h896_l24")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_bound, q8_0, "q8_0")->Name("dense_decode/baseline_q8_0_h896_l24")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fresh_table, q8_0, "q8_0")->Name("dense_decode/fresh_table_q8_0_h896_l24")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cpu_step, mix, "q4_k_m_mix")->Name("dense_decode/measured_q4_k_m_mix_h896_l24")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(products_only, mix, "q4_k_m_mix")->Name("dense_decode/products_q4_k_m_mix_h896_l24")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernels_streamed, mix, "q4_k_m_mix")->Name("dense_decode/streamed_q4_k_m_mix_h896_l24")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_bound, mix, "q4_k_m_mix")->Name("dense_decode/baseline_q4_k_m_mix_h896_l24")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(arithmetic_bound, q8_0, "q8_0")->Name("dense_decode/arithmetic_q8_0_h896_l24")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(arithmetic_bound, mix, "q4_k_m_mix")->Name("dense_decode/arithmetic_q4_k_m_mix_h896_l24")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cpu_step, f32, "f32")->Name("dense_decode/measured_f32_h896_l6")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_bound, f32, "f32")->Name("dense_decode/baseline_f32_h896_l6")->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return vivirov::bench::runWithRatios(argc, argv, true); }
