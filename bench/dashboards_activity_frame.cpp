// What one GUI-thread frame of the mission-control feed costs: one event
// applied, the feed brought to its new last row and what changed painted.
// With the history full (10,000 events fed, 500 kept) it must cost about what
// it costs over a one-row history.
#include <QApplication>

#include <memory>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"
#include "VivirovVizivurad/Views/Dashboards/ActivityFeedView.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Views/Dashboards/AgentActivityView.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "bench/guards_ratio_reporter.h"

namespace {

using namespace vivirov;

// Alternates the row kinds a turn produces.
AgentEvent event(int i) {
    switch (i % 3) {
    case 0: return AgentEvent::roundUpdated(i, 10000);
    case 1: return AgentEvent::toolCallStarted("c" + std::to_string(i), "read_file", "{\"path\":\"a.txt\"}");
    default: return AgentEvent::toolCallFinished("c" + std::to_string(i - 1), true, 12, "text");
    }
}

void frame(benchmark::State& state, int fedBefore, int keep) {
    FakeClock clock;
    AgentActivityModel model;
    SwarmOrchestrator swarm(&clock);
    AgentActivityView panel(model, swarm, QStringLiteral("mission-control-bottom"));
    panel.resize(320, 800);
    panel.show();
    model.feed({AgentEvent::TurnStarted{"model", "Chat"}});
    for (int i = 0; i < fedBefore; ++i) model.feed(event(i));
    QCoreApplication::sendPostedEvents();
    model.trimHistory(keep);
    panel.feed()->applyFrame();
    QCoreApplication::processEvents();

    int i = fedBefore;
    for (auto _ : state) {
        state.PauseTiming();
        model.trimHistory(keep);
        panel.feed()->applyFrame();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        model.feed(event(i++));
        QCoreApplication::sendPostedEvents(); // the event reaches the model
        panel.feed()->applyFrame();           // the frame: rows, scroll
        QCoreApplication::processEvents();    // and the paint of what changed
    }
    state.counters["rows"] = panel.feed()->rowCount();
}

void Frame_measured(benchmark::State& state) { frame(state, 10000, AgentActivityModel::cap); }
void Frame_baseline(benchmark::State& state) { frame(state, 0, 1); }

} // namespace

BENCHMARK(Frame_measured)->Name("activity_frame/measured_10000_events")->Iterations(3000);
BENCHMARK(Frame_baseline)->Name("activity_frame/baseline_10000_events")->Iterations(3000);

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vivirov::ReduceMotion::force(true);
    return vivirov::bench::runWithRatios(argc, argv);
}
