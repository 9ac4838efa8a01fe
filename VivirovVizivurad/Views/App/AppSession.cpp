#include "VivirovVizivurad/Views/App/AppSession.h"

#include <memory>

#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Views/App/AppIcon.h"
#include "VivirovVizivurad/Core/Support/LaunchSteps.h"
#include "VivirovVizivurad/Views/App/MainWindow.h"
#include "VivirovVizivurad/Views/App/MemoryFlush.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Core/Browser/BrowserProxy.h"
#include "VivirovVizivurad/Core/Chat/AppServicesFactory.h"
#include "VivirovVizivurad/Core/Chat/ControllerStartup.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/EngineHost/ClockTimer.h"
#include "VivirovVizivurad/Core/EngineHost/CognitiveYieldController.h"
#include "VivirovVizivurad/Core/EngineHost/EngineTeardownRegistry.h"
#include "VivirovVizivurad/Core/EngineHost/GuiHandoff.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "engine/include/vm_engine.h"

namespace vivirov {

namespace {

// How long the quit waits for the shared pool's jobs once the controller's
// own bounded waits are over; a job still running then is blocked (in a
// transfer, say) and is left to the process's end.
constexpr uint64_t poolDrainNanos = 2'000'000'000;

// The process-wide parts that run threads of their own, ended once nothing
// of the session can use them: each quit leaves only the threads of
// libraries the app does not own.
void endSharedThreads() {
    VizivuradEngine::shared().releaseEngine(); // its destroy joins the engine's threads
    BrowserProxy::stop();                      // the last that submits on its own
    // The timer still runs here: a job finishing on the pool may wait for its flush.
    WorkerPool::shared().shutdown(poolDrainNanos, Clock::current());
    // Last, since pool jobs may have run engine passes on it.
    vm_engine_stop_workers();
    ClockTimer::shared().stop();
}

// The window and the chat controller from the event loop to their end;
// returns the event loop's exit status once both are gone.
int runWindow(QApplication& app, const AppSession::ControllerReady& onControllerReady) {
    NavigationRouter router; // every launch starts on the chat route
    MainWindow window(router, LaunchSteps::isConsoleRoot(QProcessEnvironment::systemEnvironment()));
    window.show();
    MemoryFlush::shared().install();
    AppIcon::install(app);

    auto services = std::make_shared<AppServicesFactory>();
    std::unique_ptr<QuintoraViewModel> controller;
    auto startup = std::make_unique<ControllerStartup>(services, [&](std::unique_ptr<QuintoraViewModel> built) {
        controller = std::move(built);
        window.attachController(*controller);
        if (onControllerReady) onControllerReady(window, *controller);
    });

    const int status = app.exec();
    // No more GUI turns: a worker waiting for one gives up instead of
    // holding up the joins below.
    GuiHandoff::closeForQuit();
    startup.reset(); // a set-up still running is waited for, and its controller never built
    if (controller) controller->shutdownForTermination();
    controller.reset(); // writes the rows still queued
    return status;
}

} // namespace

int AppSession::run(QApplication& app, const ControllerReady& onControllerReady) {
    // The process-wide GUI objects belong to the GUI thread: create them here.
    VizivuradEngine::shared();
    CognitiveYieldController::shared();
    AgentActivityModel::shared();
    SwarmOrchestrator::shared();
    // Engines let go of their resources at quit, each bounding its own wait.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { EngineTeardownRegistry::shared().shutdownAll(); });
    const int status = runWindow(app, onControllerReady);
    // The views and the controller are gone, and with them whatever
    // their ends handed to the pool is queued.
    endSharedThreads();
    return status;
}

} // namespace vivirov
