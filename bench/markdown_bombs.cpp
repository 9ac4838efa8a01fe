// Hostile replies through the real message row: each bomb is shown as a
// settled answer (and streamed once) in a MessageBubble laid out 1200 wide,
// beside an ordinary answer of the same shown size through the same path in
// the same run. Figures: milliseconds to build and lay out, and resident
// memory added. Targets: each bomb within 3 times the baseline's time and
// under 64 MB added, and no bomb above 50 ms (a few frames). Runaway answers
// are also streamed into the chat list frame by frame (below).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollArea>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>

#include "VivirovKit/Providers/OpenAIStreamDecoder.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/ProviderGeneration.h"
#include "VivirovVizivurad/Core/Chat/TurnEnd.h"
#include "VivirovVizivurad/Core/Store/ChatMessage.h"
#include "VivirovVizivurad/Core/Store/DatabaseManager.h"
#include "VivirovVizivurad/Core/Transcript/TranscriptModel.h"
#include "VivirovVizivurad/Views/ChatColumn/MessageBubble.h"
#include "VivirovVizivurad/Views/ChatColumn/TranscriptView.h"

using namespace vivirov;
using WallClock = std::chrono::steady_clock;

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
    const auto start = WallClock::now();
    column.setWidget(new MessageBubble(message, streaming));
    QApplication::processEvents();
    column.viewport()->repaint();
    Cost cost;
    cost.ms = std::chrono::duration<double, std::milli>(WallClock::now() - start).count();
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
        const auto start = WallClock::now();
        benchmark::DoNotOptimize(decoder.finish());
        finishMs = std::chrono::duration<double, std::milli>(WallClock::now() - start).count();
    };
    for (auto _ : state) {
        double thinkFinish = 0, plainFinish = 0;
        const auto t0 = WallClock::now();
        stream("<think>", thinkFinish);
        const auto t1 = WallClock::now();
        stream("plain ", plainFinish);
        const auto t2 = WallClock::now();
        state.counters["think_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
        state.counters["baseline_ms"] = std::chrono::duration<double, std::milli>(t2 - t1).count();
        state.counters["think_finish_ms"] = thinkFinish;  // target < 100
        state.counters["baseline_finish_ms"] = plainFinish;
    }
}
BENCHMARK(BM_UnclosedThink50MB)->Iterations(1)->Unit(benchmark::kMillisecond);

// Streams `answer` into the chat list as the app shows it (the pillar, its
// transcript model and the list, 1200 x 720, shown) in pieces of `piece`
// bytes, one frame of the list after each. Figures: the slowest and the
// mean frame, and the resident memory added beyond the answer itself.
// With `heldBack`, no frames: the whole answer waits in the pillar's
// coalescer at the turn's end, as the paced drain leaves a runaway answer
// that arrives faster than it is shown.
struct StreamCost {
    double worstMs = 0, meanMs = 0, addedMB = 0, endMs = 0, afterEndWorstMs = 0;
};

StreamCost streamIntoList(const std::string& answer, size_t piece, bool heldBack = false) {
    char pattern[] = "/tmp/markdown-bombs-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    StreamCost cost;
    {
        DatabaseManager store(dir + "/vivirov.sqlite");
        SwarmOrchestrator swarm;
        AgentActivityModel activity;
        PillarContext pillar(ConversationKind::chat, store, &swarm, &activity);
        TranscriptModel model(pillar);
        TranscriptView list(model);
        list.resize(1200, 720);
        list.show();
        ChatMessage question, reply;
        question.id = UUID::random();
        question.content = "Write it all.";
        reply.id = UUID::random();
        reply.role = Role::assistant;
        pillar.appendMessage(question);
        pillar.appendMessage(reply);
        const UUID conversation = pillar.beginTurnConversation();
        const int epoch = pillar.startStream(reply.id);
        model.flushNow();
        QApplication::processEvents();
        const double before = residentMB();
        double total = 0;
        size_t frames = 0;
        if (heldBack) {
            pillar.coalescer().append(answer, epoch);
            for (int tick = 0; tick < 3; ++tick) pillar.drain(true);
        }
        for (size_t at = 0; !heldBack && at < answer.size(); at += piece, ++frames) {
            const auto start = WallClock::now();
            pillar.append(std::string_view(answer).substr(at, piece), reply.id);
            model.flushNow();
            QApplication::processEvents();
            const double ms = std::chrono::duration<double, std::milli>(WallClock::now() - start).count();
            cost.worstMs = std::max(cost.worstMs, ms);
            total += ms;
        }
        cost.meanMs = total / double(std::max<size_t>(frames, 1));
        cost.addedMB = residentMB() - before - double(answer.size()) / (1 << 20);
        // The end of the turn as the app runs it on the GUI thread: what the
        // coalescer holds joins the row, the answer is settled, guarded,
        // saved and logged, and the row is laid out as a finished answer.
        const auto start = WallClock::now();
        pillar.endTurn();
        const turn::SettledAnswer settled = turn::settleAnswer(pillar, reply.id, {});
        turn::saveTurn(pillar, reply.id, conversation, settled.text, settled.checkOnSave);
        benchmark::DoNotOptimize(turn::finalLogLine(pillar.kind(), "bench", settled.text));
        model.flushNow();
        QApplication::processEvents();
        cost.endMs = std::chrono::duration<double, std::milli>(WallClock::now() - start).count();
        // The frames after it, while the settled row builds what it did not
        // build at once.
        for (int frame = 0; frame < 30; ++frame) {
            const auto from = WallClock::now();
            QApplication::processEvents();
            cost.afterEndWorstMs = std::max(cost.afterEndWorstMs,
                                            std::chrono::duration<double, std::milli>(WallClock::now() - from).count());
        }
        pillar.waitForSaves();
    }
    std::filesystem::remove_all(dir);
    return cost;
}

// Runaway answers streamed in 1 MB pieces beside an ordinary 1 MB answer
// streamed in 16 KB pieces in the same run. Targets: the slowest frame of a
// bomb within two frames (33 ms) and within 3 times the baseline's slowest;
// so are the turn's end (with the answer in its row, and held back in the
// coalescer) and the frames after it.
void streamedBomb(benchmark::State& state, const std::string& answer) {
    for (auto _ : state) {
        const StreamCost bomb = streamIntoList(answer, 1 << 20);
        const StreamCost baseline = streamIntoList(ordinaryAnswer(1 << 20), 16 * 1024);
        const StreamCost heldBack = streamIntoList(answer, 1 << 20, true);
        state.counters["worst_frame_ms"] = bomb.worstMs;          // target <= 33
        state.counters["mean_frame_ms"] = bomb.meanMs;
        state.counters["added_MB"] = bomb.addedMB;                // beyond the answer's own bytes
        state.counters["baseline_worst_frame_ms"] = baseline.worstMs;
        state.counters["baseline_mean_frame_ms"] = baseline.meanMs;
        state.counters["turn_end_ms"] = bomb.endMs;               // target <= 33
        state.counters["baseline_turn_end_ms"] = baseline.endMs;
        state.counters["held_back_turn_end_ms"] = heldBack.endMs; // target <= 33
        state.counters["after_end_worst_frame_ms"] = bomb.afterEndWorstMs; // target <= 33
        state.counters["baseline_after_end_worst_frame_ms"] = baseline.afterEndWorstMs;
    }
}

static void BM_StreamedAnswer300MB(benchmark::State& s) { streamedBomb(s, ordinaryAnswer(300u << 20)); }
static void BM_StreamedCodeBlocks48x1MB(benchmark::State& s) {
    std::string blocks;
    for (int i = 0; i < 48; ++i) blocks += "```python\n" + repeat("print('a line of code in a block')\n", (1 << 20) / 34) + "```\n\n";
    streamedBomb(s, blocks);
}
// A 40 MB base64 image inlined as a data: URI, the way a model pastes a
// picture into its answer: one word of 40 MB inside Markdown image syntax.
std::string dataImage(size_t bytes) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string base64(bytes, 'A');
    for (size_t i = 0; i < bytes; ++i) base64[i] = alphabet[(i * 7919) % alphabet.size()];
    return "Here is the chart:\n\n![chart](data:image/png;base64," + base64 + ")\n\nIt shows the trend.";
}
static void BM_StreamedDataImage40MB(benchmark::State& s) { streamedBomb(s, dataImage(40u << 20)); }
static void BM_DataImage40MB(benchmark::State& s) { bomb(s, dataImage(40u << 20)); }
BENCHMARK(BM_StreamedAnswer300MB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamedDataImage40MB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataImage40MB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamedCodeBlocks48x1MB)->Iterations(1)->Unit(benchmark::kMillisecond);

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
