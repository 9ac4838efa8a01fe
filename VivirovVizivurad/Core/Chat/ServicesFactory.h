#pragma once
#include <functional>
#include <memory>

#include "VivirovKit/Support/Paths.h"
#include "VivirovVizivurad/Core/HostTools/CommandSandbox.h"
#include "VivirovVizivurad/Core/HostTools/HostToolCatalogue.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"
#include "VivirovVizivurad/Core/Platform/CommandLocalSocketsSetting.h"
#include "VivirovVizivurad/Core/Platform/CommandNetworkSetting.h"
#include "VivirovVizivurad/Core/Providers/ProviderRouter.h"

namespace vivirov {

class ChatStore;
class CodeVerifier;
class DatabaseManager;
class GraphContext;
class InProcessHost;
class SelfTestHooks;
class TaskStore;
class ToolRegistry;

// Where the chat controller's services come from: the app's factory builds
// the real ones, tests fill one with fakes.
class ServicesFactory {
public:
    virtual ~ServicesFactory() = default;

    // On a worker thread, before the controller is built: everything that
    // blocks (opening the conversation store, the router's server probe and
    // key-store reads), so the window's event loop keeps turning meanwhile.
    virtual void prepare() = 0;

    // On the GUI thread, called by the controller in this order.
    virtual std::unique_ptr<ChatStore> makeChatStore() = 0;
    virtual std::unique_ptr<GraphContext> makeGraph() = 0;
    // Null when the task store cannot be opened.
    virtual std::unique_ptr<TaskStore> makeTaskStore() = 0;
    virtual std::unique_ptr<CodeVerifier> makeCodeVerifier() = 0;
    // The host-tool executor, built before the registry.
    virtual std::shared_ptr<ToolExecutionManager> makeToolExecutor() {
        HostToolBackends backends;
        backends.sandbox = makeCommandSandbox();
        return std::make_shared<ToolExecutionManager>(std::move(backends));
    }
    // The sandbox the agent's commands run in, over the app's own folder;
    // whether they get network and local sockets are the user's settings,
    // read before each one.
    static std::shared_ptr<CommandSandbox> makeCommandSandbox() {
        auto sandbox = std::make_shared<CommandSandbox>(paths::appData());
        sandbox->setNetworkPolicy([] { return CommandNetworkSetting::allowed(); });
        sandbox->setLocalSocketPolicy([] { return CommandLocalSocketsSetting::allowed(); });
        return sandbox;
    }
    virtual std::unique_ptr<ToolRegistry> makeToolRegistry() = 0;
    virtual std::unique_ptr<InProcessHost> makeInProcessHost() = 0;
    // Opened by prepare(); outlives the controller.
    virtual DatabaseManager& database() = 0;
    // Built by prepare(), handed over once.
    virtual std::unique_ptr<ProviderRouter> takeRouter() = 0;
    // Reads the router's keys (the built-in accounts and the given custom
    // ones); the controller calls it off the GUI thread.
    using KeyReader = StoredKeysReader;
    virtual KeyReader keyReader() = 0;
    virtual std::unique_ptr<SelfTestHooks> makeSelfTestHooks() = 0;
    // What the host tools beside the executor work through (the controller
    // fills in the executor and its own permission card).
    virtual HostToolCatalogue::Services makeHostToolServices() { return HostToolCatalogue::kitServices(); }
};

} // namespace vivirov
