/*
 * Owns a chat controller: the chat store, a chat and a co-work PillarContext, the dispatch queue,
 * the tool registry, the in-process host and the provider router. The constructor wires these in
 * turn: it forwards change signals, installs the dispatch runner and busy probe, registers host
 * tools and attaches the browser hub. It then starts the engine or states which provider answers,
 * seeds a session and runs the self-test hooks last. Work done off the GUI thread holds
 * `life_.weak()` and comes back through postToGui, resolving the handle there, so it does nothing
 * once the model is gone. Teardown goes through stopOwnedTasks, and every published setter goes
 * through publish, which signals only on a change.
 */
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"

#include "VivirovVizivurad/Core/Chat/LoopVerdicts.h"


#include "VivirovKit/Agentic/SessionBridging.h"
#include "VivirovKit/Scheduler/TaskStore.h"
#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovKit/Tools/ToolRegistry.h"
#include "VivirovKit/Verification/CodeVerifier.h"
#include "VivirovVizivurad/Core/Browser/BrowserHub.h"
#include "VivirovVizivurad/Core/Browser/GlassBrowserModel.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/Publish.h"
#include "VivirovVizivurad/Core/Chat/ServicesFactory.h"
#include "VivirovVizivurad/Core/Chat/VMPermissionGate.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchManager.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchStore.h"
#include "VivirovVizivurad/Core/Dispatch/TaskBoardModel.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/EngineHost/InProcessEngineReadiness.h"
#include "VivirovVizivurad/Core/EngineHost/InProcessHost.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "VivirovVizivurad/Core/Knowledge/GraphContext.h"
#include "VivirovVizivurad/Core/HostTools/CommandSandbox.h"
#include "VivirovVizivurad/Core/HostTools/HostToolCatalogue.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"
#include "VivirovVizivurad/Core/SelfTest/SelfTestHooks.h"
#include "VivirovVizivurad/Core/Store/ChatStore.h"
#include "VivirovVizivurad/Core/EngineHost/DerevududuvProvider.h"

namespace vivirov {

namespace {


// Ask only when VIVIROV_DEFAULT_ASK is exactly "1".
AgentMode initialAgentMode() {
    return env::isOn("VIVIROV_DEFAULT_ASK") ? AgentMode::ask : AgentMode::agent;
}

} // namespace

QuintoraViewModel::QuintoraViewModel(ServicesFactory& services, QObject* parent)
    : QObject(parent),
      store_(services.makeChatStore()),
      agentMode_(initialAgentMode()),
      graph_(services.makeGraph()),
      taskStore_(services.makeTaskStore()),
      codeVerifier_(services.makeCodeVerifier()),
      toolExecutor_(services.makeToolExecutor()),
      loopVerdicts_(std::make_shared<LoopVerdicts>()),
      toolRegistry_(services.makeToolRegistry()),
      inproc_(services.makeInProcessHost()),
      chatContext_(std::make_unique<PillarContext>(ConversationKind::chat, services.database())),
      coworkContext_(std::make_unique<PillarContext>(ConversationKind::cowork, services.database())),
      dispatchManager_(std::make_unique<DispatchManager>()),
      activity_(AgentActivityModel::shared()),
      hooks_(services.makeSelfTestHooks()),
      readKeys_(services.keyReader()) {
    // The path may still be empty here; the modelPathChosen callback below fills it later.
    currentModelPath_ = inproc_->modelPath();
    // The router is taken from the services, and the model holds it from here on.
    router_ = services.takeRouter();

    // Observers of the controller redraw when a pillar or the queue changes.
    // A connection to `this` ends with it: the forwarding holds it weakly.
    forwarding_.push_back(connect(chatContext_.get(), &PillarContext::changed, this, &QuintoraViewModel::changed));
    forwarding_.push_back(connect(coworkContext_.get(), &PillarContext::changed, this, &QuintoraViewModel::changed));
    forwarding_.push_back(
        connect(dispatchManager_.get(), &DispatchManager::changed, this, &QuintoraViewModel::changed));
    // Either pillar starting or stopping a stream recomputes the shared busy flag.
    connect(chatContext_.get(), &PillarContext::isStreamingChanged, this, &QuintoraViewModel::updateBusy);
    connect(coworkContext_.get(), &PillarContext::isStreamingChanged, this, &QuintoraViewModel::updateBusy);
    // Connected before bootstrapSession, so the seeded session is remembered as well.
    connect(this, &QuintoraViewModel::activeSessionIDChanged, this, &QuintoraViewModel::rememberOpenChat);

    const auto weak = life_.weak();
    // The queue calls its runner on the job's own thread.
    dispatchManager_->setRunner(
        [weak](const Dispatch& dispatch, std::stop_token stop) { runDispatch(weak, dispatch, stop); });
    dispatchManager_->attachStore(std::make_shared<DispatchStore>(chatContext_->database()));
    // An open job's view follows its run.
    connect(dispatchManager_.get(), &DispatchManager::changed, this, [this] {
        if (!focusedDispatch_) return;
        // The focused copy is refreshed only while the job is still found and differs from it; a
        // job no longer found leaves the focus as it was.
        if (const auto* job = dispatchManager_->find(focusedDispatch_->id); job && *job != *focusedDispatch_)
            setFocusedDispatch(*job);
    });
    // The queue reads `busy_` from its own thread through a weak pointer; once the flag is gone it
    // reports not busy.
    dispatchManager_->setEngineBusy([busy = std::weak_ptr<std::atomic<bool>>(busy_)] {
        auto flag = busy.lock();
        return flag && flag->load();
    });

    registerHostTools(services);
    attachBrowserHub();
    // The /tmp folders of conversations left alone for long go.
    if (toolExecutor_ && toolExecutor_->sandbox())
        WorkerPool::shared().submit([sandbox = toolExecutor_->sandbox()] { sandbox->folders().sweep(); });

    // The host may still be searching the model folders: the path arrives later.
    inproc_->modelPathChosen([weak](const std::string& path) {
        postToGui([weak, path] {
            auto* vm = GuiLife<QuintoraViewModel>::resolve(weak);
            // Only an empty path is filled, so a path already known is never replaced by a later
            // choice.
            if (vm && vm->currentModelPath_.empty())
                publish(*vm, vm->currentModelPath_, path, &QuintoraViewModel::currentModelPathChanged);
        });
    });
    inproc_->setOnEntropy([weak](float value) {
        postToGui([weak, value] {
            // Entropy values are posted to the GUI thread, and applyEntropy drops them while
            // nothing is streaming.
            if (auto* vm = GuiLife<QuintoraViewModel>::resolve(weak)) vm->applyEntropy(value);
        });
    });

    auto active = router_->current();
    // The engine starts only when the in-process provider is active; otherwise it stays off and
    // the status names the provider that answers.
    if (active->id() == DerevududuvProvider::providerID) {
        ensureLocalEngineStarted();
    } else {
        setEngineStatus("off \xC2\xB7 " + active->displayName() + " active");
        logLine("[vivirov] in-process engine not started \xE2\x80\x94 " + active->displayName() + " answers chats");
    }

    // A session exists before the graph bootstraps and before any hook runs; the hooks come last,
    // when every part is wired.
    bootstrapSession();
    graph_->bootstrap(std::nullopt);

    hooks_->applyVerifyHooks(*this);
    hooks_->seedDemoTasksIfRequested(*this);
    hooks_->runDemoIfRequested(*this);
    hooks_->runBrowserE2EIfRequested(*this);
    hooks_->runFabGuardE2EIfRequested(*this);
    hooks_->runEngineDemoIfRequested(*this);
    hooks_->runDerevududuvProviderProofIfRequested(*this);
    hooks_->runAgenticPillarE2EIfRequested(*this);
    hooks_->runUIChatProofIfRequested(*this);
    hooks_->runKillRaceE2EIfRequested(*this);
}

QuintoraViewModel::~QuintoraViewModel() {
    // The forwarding is cut first, so changes the pillars announce while their turns are stopped
    // do not reach this model.
    for (auto& connection : forwarding_) disconnect(connection);
    stopOwnedTasks();
    // Saves are awaited only after every task has stopped, so no turn can queue a new write behind
    // the wait.
    chatContext_->waitForSaves();
    coworkContext_->waitForSaves();
}

void QuintoraViewModel::shutdownForTermination() {
    // Tasks stop before the host shuts down, so no turn is still using the engine when it goes.
    stopOwnedTasks();
    inproc_->shutdownForTermination();
}

void QuintoraViewModel::stopOwnedTasks() {
    std::jthread* tasks[] = {&generationTask_, &taskEngineTask_, &agenticTask_, &chatPillarTask_,
                             &pillarDispatchTask_};
    // Stop is requested of every task before any join, so they wind down together rather than one
    // after another.
    for (auto* task : tasks) task->request_stop();
    // A turn cut short by the end keeps what arrived, marked as stopped.
    chatContext_->voidTurn(PillarContext::StopCause::quit);
    coworkContext_->voidTurn(PillarContext::StopCause::quit);
    // The co-work job's run uses the registry and the gate: it ends first.
    dispatchManager_->shutdown();
    for (auto* task : tasks)
        if (task->joinable()) task->join();
    // An empty job run synchronously on the reaper, after the joins that retire handed it.
    reaper_.sync([] {});
    // A stopped run does not wait for its tool calls; they end on the shared
    // pool. One that outlasts the wait keeps its tools: they are never freed.
    if (!toolLease_.awaitReturn() && toolRegistry_) {
        logLine("vivirov: a tool call still runs at the controller's end \xE2\x80\x94 its tools are kept");
        (void)toolRegistry_.release();
    }
}

void QuintoraViewModel::retire(std::jthread& task) {
    // A task that never started, or has already been joined, is simply reset.
    if (!task.joinable()) {
        task = std::jthread();
        return;
    }
    task.request_stop();
    // The thread is moved into a shared_ptr the reaper's closure carries and joins, so the GUI
    // thread does not block on it.
    reaper_.async([stopped = std::make_shared<std::jthread>(std::move(task))] { stopped->join(); });
    task = std::jthread();
}

// MARK: construction steps

void QuintoraViewModel::ensureLocalEngineStarted() {
    if (localEngineStarted_) return;
    // The flag is set before start, so a second call never starts the engine twice; it stays set
    // whatever status follows.
    localEngineStarted_ = true;
    setEngineStatus("starting engine\xE2\x80\xA6");
    VizivuradEngine::shared().setLoadingStatus(
        QStringLiteral("Loading local model\u2026 (this can take a minute)"));
    const auto weak = life_.weak();
    inproc_->start([weak](const std::string& status) {
        postToGui([weak, status] {
            if (auto* vm = GuiLife<QuintoraViewModel>::resolve(weak)) vm->applyEngineStatus(status);
        });
    });
}

void QuintoraViewModel::applyEngineStatus(const std::string& status) {
    // The loaded path is recorded only on "ready". Every status clears the loading text and
    // re-reads keys, and readiness is true only for "ready".
    if (status == "ready") loadedModelPath_ = currentModelPath_;
    setEngineStatus(status);
    VizivuradEngine::shared().clearLoadingStatus();
    InProcessEngineReadiness::shared().set(status == "ready");
    refreshKeys();
}

void QuintoraViewModel::applyEntropy(float value) {
    if (!isStreaming_) return;
    publish(*this, cognitiveEntropy_, value, &QuintoraViewModel::cognitiveEntropyChanged);
}

void QuintoraViewModel::refreshKeys() {
    const auto weak = life_.weak();
    // The reader and the account list are copied into the job, which runs on keyReads_; the keys
    // it reads reach the router only if the model still exists.
    keyReads_.async([weak, read = readKeys_, accounts = router_->customKeyAccounts()] {
        auto keys = read(accounts);
        postToGui([weak, keys = std::move(keys)] {
            if (auto* vm = GuiLife<QuintoraViewModel>::resolve(weak)) vm->router_->applyKeys(keys);
        });
    });
}

void QuintoraViewModel::bootstrapSession() {
    // A seed session with a random id and an empty title becomes the only entry of the list. It is
    // made active, and the chat pillar is given the same id.
    ChatSessionRef seed{UUID::random(), ""};
    publish(*this, sessions_, std::vector<ChatSessionRef>{seed}, &QuintoraViewModel::sessionsChanged);
    publish(*this, activeSessionID_, std::optional<UUID>(seed.id), &QuintoraViewModel::activeSessionIDChanged);
    chatContext_->setActiveConversationID(seed.id);
}

void QuintoraViewModel::registerHostTools(ServicesFactory& services) {
    auto catalogue = services.makeHostToolServices();
    catalogue.executor = toolExecutor_;
    // The gate is built with default callbacks and asker; makePermissionGate hands it the weak
    // handle rather than `this`.
    catalogue.approver = makePermissionGate();
    HostToolCatalogue::registerHostTools(*toolRegistry_, std::move(catalogue));
}

std::shared_ptr<VMPermissionGate>
QuintoraViewModel::makePermissionGate(std::function<void(const std::string&)> onApproved,
                                      std::function<void(const std::string&)> onAsking, std::string asker) const {
    return std::make_shared<VMPermissionGate>(life_.weak(), std::move(onApproved),
                                              VMPermissionGate::Shared{loopVerdicts_, toolExecutor_ ? toolExecutor_->sandbox() : nullptr},
                                              std::move(onAsking), std::move(asker));
}

void QuintoraViewModel::noteSandboxUnavailable(const std::string& reason) {
    // The reason is logged and shown once per model; later reasons are dropped.
    if (sandboxNoticeShown_) return;
    sandboxNoticeShown_ = true;
    logLine("[vivirov] " + reason);
    showAttachNotice(reason);
}

void QuintoraViewModel::attachBrowserHub() {
    browser_ = std::make_unique<GlassBrowserModel>();
    BrowserHub::shared()->attach(*browser_);
}

// MARK: derived state

PillarContext& QuintoraViewModel::activePillar() {
    // Any route other than cowork, including routes of neither pillar, yields the chat pillar.
    return activeRoute_ == AppRoute::cowork ? *coworkContext_ : *chatContext_;
}

bool QuintoraViewModel::anyStreaming() const {
    // The model's own streaming flag counts as well as either pillar's.
    return isStreaming_ || chatContext_->isStreaming() || coworkContext_->isStreaming();
}

TaskBoardModel& QuintoraViewModel::taskBoard() {
    // Created on first use and kept for the model's life.
    if (!taskBoard_) taskBoard_ = std::make_unique<TaskBoardModel>(taskStore_.get());
    return *taskBoard_;
}

void QuintoraViewModel::updateBusy() {
    const bool busy = anyStreaming();
    // exchange stores the new value and returns the old one, so anyStreamingChanged fires only
    // when busy actually flips.
    if (busy_->exchange(busy) != busy) emit anyStreamingChanged();
}

// MARK: setters

std::string QuintoraViewModel::rawValue(PermissionMode mode) {
    switch (mode) {
    case PermissionMode::ask: return "ask";
    case PermissionMode::accept: return "accept";
    case PermissionMode::god: return "god";
    }
    // Reached only for a value outside the three modes.
    return "ask";
}

std::optional<QuintoraViewModel::PermissionMode> QuintoraViewModel::permissionModeFromRaw(std::string_view raw) {
    // The inverse of rawValue, compared exactly: "god" gives god, while "GOD" or an unknown string
    // gives no value.
    for (auto mode : {PermissionMode::ask, PermissionMode::accept, PermissionMode::god})
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

QString QuintoraViewModel::activeSessionText() const {
    // An empty QString stands for no active session.
    return activeSessionID_ ? QString::fromStdString(activeSessionID_->string()) : QString();
}

void QuintoraViewModel::setInput(std::string input) {
    publish(*this, input_, std::move(input), &QuintoraViewModel::inputChanged);
}
void QuintoraViewModel::setEngineStatus(std::string status) {
    publish(*this, engineStatus_, std::move(status), &QuintoraViewModel::engineStatusChanged);
}
void QuintoraViewModel::setRoute(Route route) { publish(*this, route_, route, &QuintoraViewModel::routeChanged); }
void QuintoraViewModel::setDeepReadMode(bool on) {
    publish(*this, deepReadMode_, on, &QuintoraViewModel::deepReadModeChanged);
}
void QuintoraViewModel::setShowVault(bool on) { publish(*this, showVault_, on, &QuintoraViewModel::showVaultChanged); }
void QuintoraViewModel::setWorkspaceMode(WorkspaceMode mode) {
    publish(*this, workspaceMode_, mode, &QuintoraViewModel::workspaceModeChanged);
}
void QuintoraViewModel::setAgentMode(AgentMode mode) {
    publish(*this, agentMode_, mode, &QuintoraViewModel::agentModeChanged);
}
void QuintoraViewModel::setWebSearchEnabled(bool on) {
    publish(*this, webSearchEnabled_, on, &QuintoraViewModel::webSearchEnabledChanged);
}
void QuintoraViewModel::setPermissionMode(PermissionMode mode) {
    publish(*this, permissionMode_, mode, &QuintoraViewModel::permissionModeChanged);
}
void QuintoraViewModel::setContinuousMode(bool on) {
    publish(*this, continuousMode_, on, &QuintoraViewModel::continuousModeChanged);
}
void QuintoraViewModel::setFocusedDispatch(std::optional<Dispatch> dispatch) {
    // Dispatch equality decides whether the focus changed, so refreshing it with an equal job
    // emits nothing.
    publish(*this, focusedDispatch_, std::move(dispatch), &QuintoraViewModel::focusedDispatchChanged);
}

void QuintoraViewModel::setActiveRoute(AppRoute route) {
    publish(*this, activeRoute_, route, &QuintoraViewModel::activeRouteChanged);
}

} // namespace vivirov
