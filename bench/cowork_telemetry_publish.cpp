// GUI-thread time of one telemetry publication on the co-work screen: the
// swarm announces new drives and the navigator, its pill and the stage take
// them, then what changed paints. Measured with 50 dispatches listed as
// cards, beside the same screen with none. Target: at most 1.5×, since the
// cards are not touched by a publication.
#include <QApplication>

#include <memory>
#include <thread>

#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchManager.h"
#include "VivirovVizivurad/Views/CoWork/VizivuradCoWorkView.h"
#include "VivirovVizivurad/Views/CoWork/VizivuradNavigator.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "bench/guards_ratio_reporter.h"
#include "tests/Chat/FakeServices.h"

namespace {

using namespace vivirov;

struct Screen {
    test::TempDir dir;
    test::FakeServices services{dir};
    SwarmOrchestrator swarm{nullptr, [](int32_t, int32_t, int32_t, int32_t, int32_t, VMSwarmStats*) { return -1; }};
    std::unique_ptr<QuintoraViewModel> vm;
    std::unique_ptr<VizivuradCoWorkView> view;

    explicit Screen(int dispatches) {
        AgentActivityModel::shared();
        VizivuradEngine::shared();
        std::thread([&] { services.prepare(); }).join();
        vm = std::make_unique<QuintoraViewModel>(services);
        // The jobs wait behind a busy engine, so all stay listed as cards.
        vm->dispatchManager().setEngineBusy([] { return true; });
        for (int i = 0; i < dispatches; ++i) vm->dispatchManager().enqueue("Job number " + std::to_string(i));
        view = std::make_unique<VizivuradCoWorkView>(*vm, swarm);
        view->navigator()->sampleMemory = [] { return 1500.0; };
        view->resize(1400, 900);
        view->show();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
};

void publish(benchmark::State& state, int dispatches) {
    Screen screen(dispatches);
    for (auto _ : state) {
        emit screen.swarm.drivesChanged();
        QCoreApplication::processEvents();
    }
    state.counters["cards"] = double(screen.vm->dispatchManager().active().size());
}

void Publish_measured(benchmark::State& state) { publish(state, 50); }
void Publish_baseline(benchmark::State& state) { publish(state, 0); }

} // namespace

BENCHMARK(Publish_measured)->Name("telemetry_publish/measured_50_dispatches")->Iterations(2000);
BENCHMARK(Publish_baseline)->Name("telemetry_publish/baseline_50_dispatches")->Iterations(2000);

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vivirov::ReduceMotion::force(true);
    return vivirov::bench::runWithRatios(argc, argv);
}
