// What noting one streamed piece costs the chat drain: with a full 2 s window
// at 1,000 pieces a second (a publish every 50th call) it must cost about
// what it costs with an empty window.
#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/Activity/StreamMeter.h"
#include "bench/guards_ratio_reporter.h"

namespace {

using namespace vivirov;

void note(benchmark::State& state, uint64_t stepNanos, int prefill) {
    FakeClock clock;
    StreamMeter meter(&clock);
    for (int i = 0; i < prefill; ++i) {
        meter.note("tok");
        clock.advance(stepNanos);
    }
    int published = 0;
    for (auto _ : state) {
        clock.advance(stepNanos);
        if (meter.note("tok")) ++published;
    }
    state.counters["window"] = double(meter.piecesInWindow());
    state.counters["published"] = published;
}

// 1 ms apart: 2,000 pieces stay in the window.
void Note_measured(benchmark::State& state) { note(state, 1'000'000, 2000); }
// 3 s apart: each piece finds the window empty.
void Note_baseline(benchmark::State& state) { note(state, 3'000'000'000, 0); }

} // namespace

BENCHMARK(Note_measured)->Name("stream_meter/measured_full_window");
BENCHMARK(Note_baseline)->Name("stream_meter/baseline_full_window");

int main(int argc, char** argv) { return vivirov::bench::runWithRatios(argc, argv); }
