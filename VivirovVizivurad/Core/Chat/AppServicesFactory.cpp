/*
 * Builds the app's concrete services for ServicesFactory's consumers. `prepare` must run first: it
 * sets the database pointer that `database()` dereferences and creates the router that
 * `takeRouter` hands out. Most `make` calls build a new object on each call. The tool executor
 * gathers the host backends, and one command sandbox is shared between the executor and the git
 * cloner.
 */
#include "VivirovVizivurad/Core/Chat/AppServicesFactory.h"

#include "VivirovVizivurad/Core/Accessibility/ComputerUse.h"
#include "VivirovVizivurad/Core/Browser/BrowserHub.h"
#include "VivirovVizivurad/Core/HostTools/CommandSandbox.h"
#include "VivirovVizivurad/Core/HostTools/GitRepositoryCloner.h"
#include "VivirovVizivurad/Core/HostTools/PublicWebTools.h"
#include "VivirovVizivurad/Core/HostTools/DerovSwarmBackend.h"
#include "VivirovVizivurad/Core/HostTools/LocalResearchSwarm.h"

#include <QCoreApplication>
#include <QThread>

#include "VivirovKit/Scheduler/TaskStore.h"
#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Tools/ToolRegistry.h"
#include "VivirovKit/Verification/UniversalASTVerifier.h"
#include "VivirovVizivurad/Core/EngineHost/ClockTimer.h"
#include "VivirovVizivurad/Core/EngineHost/InProcessEngine.h"
#include "VivirovVizivurad/Core/Knowledge/GraphContext.h"
#include "VivirovVizivurad/Core/SelfTest/ControllerSelfTests.h"
#include "VivirovVizivurad/Core/Store/ChatStore.h"
#include "VivirovVizivurad/Core/Store/DatabaseManager.h"

namespace vivirov {

AppServicesFactory::AppServicesFactory() = default;
AppServicesFactory::~AppServicesFactory() = default;

void AppServicesFactory::prepare() {
    // `database()` relies on this pointer, so it needs `prepare` to have run.
    database_ = &DatabaseManager::defaultStore();
    router_ = std::make_unique<ProviderRouter>();
    // Built here on a worker; it lives on the GUI thread.
    if (auto* app = QCoreApplication::instance()) router_->moveToThread(app->thread());
}

std::unique_ptr<ChatStore> AppServicesFactory::makeChatStore() { return std::make_unique<ChatStore>(); }
std::unique_ptr<GraphContext> AppServicesFactory::makeGraph() { return std::make_unique<GraphContext>(); }
std::unique_ptr<TaskStore> AppServicesFactory::makeTaskStore() { return TaskStore::open(TaskStore::defaultPath()); }
std::unique_ptr<CodeVerifier> AppServicesFactory::makeCodeVerifier() {
    return std::make_unique<UniversalASTVerifier>();
}
std::unique_ptr<ToolRegistry> AppServicesFactory::makeToolRegistry() { return std::make_unique<ToolRegistry>(); }
std::unique_ptr<InProcessHost> AppServicesFactory::makeInProcessHost() {
    return std::make_unique<InProcessEngine>();
}
DatabaseManager& AppServicesFactory::database() { return *database_; }
// Hands over ownership once; a later call returns null.
std::unique_ptr<ProviderRouter> AppServicesFactory::takeRouter() { return std::move(router_); }
// The key reader is the static reader, so it needs no router instance.
ServicesFactory::KeyReader AppServicesFactory::keyReader() { return &ProviderRouter::readStoredKeys; }
std::unique_ptr<SelfTestHooks> AppServicesFactory::makeSelfTestHooks() {
    // The hook environment is captured at the moment of this call.
    return std::make_unique<ControllerSelfTests>(HookEnvironment::capture(), ClockTimer::shared());
}

// The executor reaches the swarm backend and other apps' interfaces; the
// catalogue's research tool asks the local chat servers.
std::shared_ptr<ToolExecutionManager> AppServicesFactory::makeToolExecutor() {
    HostToolBackends backends;
    // The cloner gets the same sandbox object as the executor, so clones run under the same
    // confinement.
    backends.sandbox = makeCommandSandbox();
    backends.web = std::make_shared<PublicWebTools>();
    GitRepositoryCloner::Options clone;
    clone.sandbox = backends.sandbox;
    backends.cloner = std::make_shared<GitRepositoryCloner>(clone);
    backends.swarm = std::make_shared<DerovSwarmBackend>();
    // Accessibility and the browser come from process-wide shared instances rather than fresh
    // ones.
    backends.accessibility = ComputerUse::live();
    backends.browser = BrowserHub::shared();
    return std::make_shared<ToolExecutionManager>(std::move(backends));
}

HostToolCatalogue::Services AppServicesFactory::makeHostToolServices() {
    // Starts from the kit's services and replaces only the research service.
    auto services = HostToolCatalogue::kitServices();
    services.research = std::make_shared<LocalResearchSwarm>();
    return services;
}

} // namespace vivirov
