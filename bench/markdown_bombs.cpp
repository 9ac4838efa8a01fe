// Hostile replies through the real message row: each bomb is shown as a
// settled answer (and streamed once) in a MessageBubble laid out 1200 wide,
// beside an ordinary answer of the same shown size through the same path in
// the same run. Figures: milliseconds to build and lay out, and resident
// memory added. Targets: each bomb within 3 times the baseline's time and
// under 64 MB added, and no bomb above 50 ms (a few frames).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollArea>
#include <chrono>
#include <fstream>
#include <string>
#include <unistd.h>

#include "VivirovKit/Providers/OpenAIStreamDecoder.h"
#include "VivirovVizivurad/Core/Store/ChatMessage.h"
#include "VivirovVizivurad/Views/ChatColumn/MessageBubble.h"

using namespace vivirov;
using Clock = std::chrono::steady_clock;

namespace {

std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

std::string ordinaryAnswer(size_t bytes) {
    std::string text;
    for (int section = 1; text.size() < bytes; ++section) {
        text += "## Step " + std::to_string(section) +
                "\n\nThe change keeps **every** caller working and moves the `parser` into its own file, as "
                "discussed in [the notes](https://example.org/notes). It also trims a few _redundant_ checks.\n\n";
        if (section % 4 == 0) text += "```cpp\nint main() {\n    return run(argc, argv);\n}\n```\n\n";
    }
    return text.substr(0, bytes);
}

double residentMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

struct Cost {
    double ms = 0, addedMB = 0;
};

// Builds the row in a 1200 x 720 scrolled column, as the transcript holds
// it, shows it and lets it lay out and paint.
Cost show(const std::string& content, bool streaming) {
    ChatMessage message;
    message.role = Role::assistant;
    message.content = content;
    QScrollArea column;
    column.setWidgetResizable(true);
    column.resize(1200, 720);
    column.show();
    QApplication::processEvents();
    const double before = residentMB();
    const auto start = Clock::now();
    column.setWidget(new MessageBubble(message, streaming));
    QApplication::processEvents();
    column.viewport()->repaint();
    Cost cost;
    cost.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    cost.addedMB = residentMB() - before;
    return cost;
}

void bomb(benchmark::State& state, const std::string& content) {
    for (auto _ : state) {
        const Cost settled = show(content, false);
        const Cost streamed = show(content, true);
        const Cost baseline = show(ordinaryAnswer(std::min<size_t>(content.size(), 64 * 1024)), false);
        state.counters["settled_ms"] = settled.ms;
        state.counters["streamed_ms"] = streamed.ms;
        state.counters["baseline_ms"] = baseline.ms;
        state.counters["settled_vs_baseline"] = settled.ms / baseline.ms;  // target <= 3
        state.counters["settled_added_MB"] = settled.addedMB;               // target < 64
        state.counters["streamed_added_MB"] = streamed.addedMB;             // target < 64
        state.counters["baseline_added_MB"] = baseline.addedMB;
    }
}

} // namespace

static void BM_Backticks100k(benchmark::State& s) { bomb(s, std::string(100000, '`')); }
static void BM_StarUnderscoreBracketBacktick25k(benchmark::State& s) { bomb(s, repeat("*_[`", 25000)); }
static void BM_Word300KBWithoutSpaces(benchmark::State& s) { bomb(s, std::string(300 * 1024, 'w')); }
static void BM_Answer60MB(benchmark::State& s) { bomb(s, ordinaryAnswer(60u << 20)); }
static void BM_NestedLinks(benchmark::State& s) { bomb(s, repeat("[", 20000) + "x" + repeat("](a)", 20000)); }
// A 50 MB think block that never closes, streamed through the OpenAI-style
// decoder in 64 KB pieces and finished, beside the same bytes as a plain
// answer. Target: within 1.5 times the plain answer; the finish (the
// clean-up after the stream, which runs before a stop is seen) under 100 ms.
static void BM_UnclosedThink50MB(benchmark::State& state) {
    auto stream = [](const std::string& opening, double& finishMs) {
        OpenAIStreamDecoder decoder("rizeru-local", [](const StreamDelta&) {});
        decoder.consumeLine(R"(data: {"choices":[{"delta":{"content":")" + opening + R"("}}]})");
        const std::string line = R"(data: {"choices":[{"delta":{"content":")" + std::string(64 * 1024, 'r') + R"("}}]})";
        for (int i = 0; i < 800; ++i) decoder.consumeLine(line);
        const auto start = Clock::now();
        benchmark::DoNotOptimize(decoder.finish());
        finishMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        double thinkFinish = 0, plainFinish = 0;
        const auto t0 = Clock::now();
        stream("<think>", thinkFinish);
        const auto t1 = Clock::now();
        stream("plain ", plainFinish);
        const auto t2 = Clock::now();
        state.counters["think_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
        state.counters["baseline_ms"] = std::chrono::duration<double, std::milli>(t2 - t1).count();
        state.counters["think_finish_ms"] = thinkFinish;  // target < 100
        state.counters["baseline_finish_ms"] = plainFinish;
    }
}
BENCHMARK(BM_UnclosedThink50MB)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Backticks100k)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StarUnderscoreBracketBacktick25k)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Word300KBWithoutSpaces)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Answer60MB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedLinks)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
