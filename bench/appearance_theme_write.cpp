// A theme picked in the appearance sheet while the chat shows 200 messages:
// the write hands the choice to the settings writer and restyles the window
// (the chat column, sidebar and scanner in place; the overlays, and the
// inspector when shown, built afresh), which then paints. Beside it, in the
// same run, a plain repaint of the same window.
// Target: the theme write costs at most 10 times the repaint.
#include <QApplication>
#include <QSettings>

#include <cstdlib>
#include <memory>
#include <thread>

#include "VivirovVizivurad/Views/App/ContentView.h"
#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "bench/guards_ratio_reporter.h"
#include "tests/Chat/ChatRows.h"
#include "tests/Chat/FakeServices.h"

namespace {

using namespace vivirov;

// The real window over the controller with a 200-message chat, shown offscreen.
struct Window {
    test::TempDir dir;
    test::FakeServices services{dir};
    QSettings settings{QString::fromStdString(dir.file("app.ini")), QSettings::IniFormat};
    NavigationRouter router;
    SwarmOrchestrator swarm;
    std::unique_ptr<QuintoraViewModel> vm;
    std::unique_ptr<ContentViewModel> model;
    std::unique_ptr<ContentView> view;

    Window() {
        AgentActivityModel::shared();
        VizivuradEngine::shared();
        std::thread([&] { services.prepare(); }).join();
        vm = std::make_unique<QuintoraViewModel>(services);
        model = std::make_unique<ContentViewModel>(router, swarm);
        model->sampleMemory = [] { return 1500.0; };
        view = std::make_unique<ContentView>(*model, settings, [] { return std::nullopt; });
        view->resize(1280, 832);
        view->show();
        model->attachController(*vm);
        vm->chatContext().setMessages(test::conversation(200, "A message with **some** Markdown, `code` and a few words"));
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
};

// Never destroyed: it must not outlive the application object at exit.
Window& window() {
    static Window* w = new Window;
    return *w;
}

void ThemeWrite_measured(benchmark::State& state) {
    Window& w = window();
    bool flip = false;
    for (auto _ : state) {
        Appearance::shared().setTheme((flip = !flip) ? ThemeKind::solar : ThemeKind::midnight);
        // What the write left for the event loop (layouts, polish, shows,
        // queued calls), then one paint of the whole window, which takes in
        // the update the write asked for. Without them, widgets built by the
        // write would paint unplaced, at next to no cost.
        QCoreApplication::removePostedEvents(w.view.get(), QEvent::UpdateRequest);
        QCoreApplication::sendPostedEvents();
        w.view->repaint();
    }
}

void ThemeWrite_baseline(benchmark::State& state) {
    Window& w = window();
    for (auto _ : state) w.view->repaint();
}

} // namespace

BENCHMARK(ThemeWrite_baseline)->Name("themeWrite200/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(ThemeWrite_measured)->Name("themeWrite200/measured")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings, store and keys stay in a scratch home.
    static vivirov::test::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    setenv("VIVIROV_PROVIDER", "anthropic", 1);
    QApplication app(argc, argv);
    return vivirov::bench::runWithRatios(argc, argv);
}
