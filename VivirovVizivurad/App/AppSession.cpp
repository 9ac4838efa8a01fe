#include "VivirovVizivurad/App/AppSession.h"

#include <memory>

#include "VivirovVizivurad/App/LaunchSteps.h"
#include "VivirovVizivurad/App/MainWindow.h"
#include "VivirovVizivurad/App/MemoryFlush.h"
#include "VivirovVizivurad/App/NavigationRouter.h"
#include "VivirovVizivurad/Chat/AppServicesFactory.h"
#include "VivirovVizivurad/Chat/ControllerStartup.h"
#include "VivirovVizivurad/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Dashboards/AgentActivityModel.h"
#include "VivirovVizivurad/Dashboards/SwarmOrchestrator.h"
#include "VivirovVizivurad/EngineHost/CognitiveYieldController.h"
#include "VivirovVizivurad/EngineHost/EngineTeardownRegistry.h"
#include "VivirovVizivurad/EngineHost/GuiHandoff.h"
#include "VivirovVizivurad/EngineHost/VizivuradEngine.h"

namespace vivirov {

int AppSession::run(QApplication& app, const ControllerReady& onControllerReady) {
    // The process-wide GUI objects belong to the GUI thread: create them here.
    VizivuradEngine::shared();
    CognitiveYieldController::shared();
    AgentActivityModel::shared();
    SwarmOrchestrator::shared();
    // Engines let go of their resources at quit, each bounding its own wait.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { EngineTeardownRegistry::shared().shutdownAll(); });
    NavigationRouter router; // every launch starts on the chat route
    MainWindow window(router, LaunchSteps::isConsoleRoot(QProcessEnvironment::systemEnvironment()));
    window.show();
    MemoryFlush::shared().install();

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

} // namespace vivirov
