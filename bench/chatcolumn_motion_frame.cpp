// One frame of the chat list while every motion it has runs at once: a new
// answer rising in, a removed message sinking out and the badge row fading
// in, each part-way along its curve, while the tool badge's border pulses.
// Beside it, in the same run, the same frame with everything landed (the
// pulse, a loop, runs in both). Target: the moving frame costs at most
// twice the still one.
#include <QApplication>
#include <QImage>

#include <memory>
#include <string>
#include <vector>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"
#include "VivirovVizivurad/Core/Transcript/TranscriptModel.h"
#include "VivirovVizivurad/Views/ChatColumn/TranscriptView.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/Store/DatabaseManager.h"
#include "bench/guards_ratio_reporter.h"
#include "bench/store_bench_support.h"

namespace {

using namespace vivirov;

ChatMessage message(int i) {
    ChatMessage m;
    m.id = UUID::random();
    m.role = i % 2 ? Role::assistant : Role::user;
    m.content = "A message with **some** Markdown, `code` and a few words to wrap over a line or two (" +
                std::to_string(i) + ").";
    return m;
}

void frame(benchmark::State& state, bool moving) {
    FakeClock clock;
    MotionDriver::setClock(&clock);
    SwarmOrchestrator swarm;
    AgentActivityModel activity;
    PillarContext pillar(ConversationKind::chat, bench::scratchStore(), &swarm, &activity);
    std::vector<ChatMessage> rows;
    for (int i = 0; i < 40; ++i) rows.push_back(message(i));
    pillar.setMessages(rows);

    TranscriptModel model(pillar);
    TranscriptView view(model);
    view.resize(880, 640);
    view.show();
    model.flushNow();
    QCoreApplication::processEvents();
    view.scrollToLastRow();

    // One message near the end leaves, an answer arrives, a tool runs; at
    // rest, all of that has landed.
    rows.erase(rows.end() - 2);
    rows.push_back(message(40));
    pillar.setMessages(rows);
    pillar.setTransactionState(TransactionState::executingTool("web_search"));
    model.flushNow();
    QCoreApplication::processEvents();
    clock.advance(moving ? 100'000'000 : 1'000'000'000); // half-way along the list's 0.2 s ease, or past it
    MotionDriver::frameAll();
    QCoreApplication::processEvents();
    // The frame is drawn into an image of the window's size: the offscreen
    // platform may skip a paint nobody is shown.
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    view.render(&image);

    for (auto _ : state) {
        // A microsecond a frame keeps every motion part-way for the whole run.
        clock.advance(1'000);
        MotionDriver::frameAll();
        QCoreApplication::sendPostedEvents();
        view.render(&image);
    }
    state.counters["moving_rows"] = (view.rowEntrance(view.rowCount() - 1) < 1) + view.leavingRowCount();
    state.counters["badge"] = view.badgePresence();
    state.counters["built_rows"] = view.builtRowCount();
    MotionDriver::setClock(nullptr);
}

void Frame_measured(benchmark::State& state) { frame(state, true); }
void Frame_baseline(benchmark::State& state) { frame(state, false); }

} // namespace

BENCHMARK(Frame_measured)->Name("chat_frame/measured_every_motion")->Iterations(500);
BENCHMARK(Frame_baseline)->Name("chat_frame/baseline_every_motion")->Iterations(500);

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vivirov::ReduceMotion::force(false);
    return vivirov::bench::runWithRatios(argc, argv);
}
