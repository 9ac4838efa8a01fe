// The cost of a scaffold token through the Ruzor-Avir console's path: its
// token hook with the counting control, and the text through the stream
// bridge into the coalescer (drained once per iteration, as the timer would),
// beside the same engine delivering to a bare hook and a bare piece callback
// that only count. One iteration runs 12 requests of 32 tokens to their end;
// the time is the process's CPU time, so the ratio is the CPU cost per token.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/UUID.h"
#include "VivirovVizivurad/Core/Console/RuzorAvirEngine.h"
#include "VivirovVizivurad/Core/Activity/TokenControl.h"
#include "VivirovVizivurad/Core/EngineHost/QuintoraStreamBridge.h"
#include "VivirovVizivurad/Core/EngineHost/StreamCoalescer.h"
#include "bench/engine_request_finish.h"
#include "bench/guards_ratio_reporter.h"
#include "engine/include/vm_engine_v2.h"

namespace {

constexpr int kRequests = 12;
constexpr int kTokensPerRequest = 32;

using vivirov::bench::Finish;
using vivirov::bench::processCPUSeconds;
using vivirov::bench::timeRequests;

void bare(benchmark::State& state) { vivirov::bench::bareScaffoldRequests(state, kRequests, kTokensPerRequest, true); }

void console(benchmark::State& state) {
    using namespace vivirov;
    EngineWrapper* w = vivirov_vm_v2_create("scaffold://no-model");
    auto coalescer = std::make_shared<StreamCoalescer>();
    QuintoraStreamBridge bridge(coalescer);
    vivirov_vm_v2_register_token_cb(w, quintoraBytesTrampoline, &bridge);
    Finish finish;
    uint32_t agent = 0;
    int epoch = 0;
    size_t drained = 0;
    for (auto _ : state) {
        const double t0 = processCPUSeconds();
        bridge.begin(UUID::random(), ++epoch);
        finish.reset(kRequests);
        std::vector<std::unique_ptr<RuzorAvirEngine::HookContext>> contexts;
        for (int r = 0; r < kRequests; ++r) {
            auto control = std::make_shared<TokenControl>(Clock::current(), [&](int, uint64_t, uint64_t) { finish.one(); });
            contexts.push_back(std::make_unique<RuzorAvirEngine::HookContext>(RuzorAvirEngine::HookContext{control}));
            const uint32_t id = uint32_t(r);
            vivirov_vm_v2_infer_async(w, ++agent, &id, 1, ruzorAvirTokenHook, contexts.back().get());
        }
        finish.wait();
        drained += coalescer->drain(0).text.size();
        state.SetIterationTime(processCPUSeconds() - t0);
    }
    vivirov_vm_v2_destroy(w);
    benchmark::DoNotOptimize(drained);
    state.SetItemsProcessed(state.iterations() * kRequests * kTokensPerRequest);
}

BENCHMARK(console)->Name("console_token_path/measured")->UseManualTime()->MinTime(2.0);
BENCHMARK(bare)->Name("console_token_path/baseline")->UseManualTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv) { return vivirov::bench::runWithRatios(argc, argv, true); }
