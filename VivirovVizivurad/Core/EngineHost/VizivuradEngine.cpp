/*
 * Fronts the engine for the GUI as a QObject singleton bound to the GUI thread. It publishes
 * loading status, the active engine path and telemetry through change signals, and hands the
 * loaded gateway to the agent scheduler. bootstrap either makes a scaffold synchronously or builds
 * a live model's gateway on the worker pool. The live result is finished back on the GUI thread,
 * and then the waiters queued during the load run. Services can override the scheduler, clock,
 * timer, yield controller, resolver, gateway factory, activity model and teardown registry; each
 * one left empty falls back to a shared or default instance. After releaseEngine, bootstrap only
 * calls its done callback.
 */
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"

#include <QCoreApplication>
#include <QPointer>

#include <charconv>

#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Core/EngineHost/ClockTimer.h"
#include "VivirovVizivurad/Core/EngineHost/CognitiveYieldController.h"
#include "VivirovVizivurad/Core/EngineHost/EngineTeardownRegistry.h"
#include "VivirovVizivurad/Core/EngineHost/GuiHandoff.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Core/EngineHost/VMEngineGateway.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "engine/include/vm_engine_v2.h"
#include "engine/include/vm_gpu.h"

namespace vivirov {

namespace {

constexpr const char* kLoadingText = "Loading local model\xE2\x80\xA6 (this can take a minute)";
// Polling periods for the matrix counters: 0.5 s while an agent runs, 4 s otherwise.
constexpr uint64_t kTelemetryHotNanos = 500'000'000;
constexpr uint64_t kTelemetryColdNanos = 4'000'000'000;

// Switches of headless self-tests that want the scaffold whatever is installed.
constexpr const char* kHeadlessGates[] = {"VIVIROV_FORCE_SCAFFOLD", "VIVIROV_MULTIPLEXING_GATE", "VIVIROV_GATE6",
                                          "VIVIROV_BYTES_E2E", "VIVIROV_COALESCER_PROOF"};

// Only the exact value "1" switches a gate on; an unset variable or a value such as "true" does
// not.
bool isExactlyOne(const char* name) { return env::string(name) == std::optional<std::string>("1"); }

// Two decimals whatever the process's locale.
std::string fixed2(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    // For example, 3.14159 gives "3.14". "0.00" is returned only if formatting fails.
    return ec == std::errc() ? std::string(buf, end) : std::string("0.00");
}

} // namespace

VizivuradEngine& VizivuradEngine::shared() {
    // Lives until the process ends, like the engine it fronts; belongs to the
    // GUI thread whichever thread asks first.
    static auto* instance = [] {
        // The instance is never deleted. If no QCoreApplication exists yet, it stays with the
        // thread that first asked.
        auto* engine = new VizivuradEngine(Services{});
        if (QCoreApplication* app = QCoreApplication::instance()) engine->moveToThread(app->thread());
        return engine;
    }();
    return *instance;
}

VizivuradEngine::VizivuradEngine(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      timer_(services_.timer ? *services_.timer : ClockTimer::shared()),
      matrixTicker_(timer_) {}

VizivuradEngine::~VizivuradEngine() = default;

AgentScheduler& VizivuradEngine::scheduler() const {
    return services_.scheduler ? *services_.scheduler : AgentScheduler::shared();
}
Clock& VizivuradEngine::clock() const { return services_.clock ? *services_.clock : Clock::current(); }
CognitiveYieldController& VizivuradEngine::yield() const {
    return services_.yield ? services_.yield() : CognitiveYieldController::shared();
}

void VizivuradEngine::setLoadingStatus(const QString& status) {
    // Each setter emits its signal only on a real change, so storing an equal value stays silent.
    if (status == loadingStatus_) return;
    loadingStatus_ = status;
    emit loadingStatusChanged();
}

void VizivuradEngine::setActiveEnginePath(EnginePath path) {
    if (path == activeEnginePath_) return;
    activeEnginePath_ = path;
    emit activeEnginePathChanged();
}

void VizivuradEngine::setTelemetry(const Telemetry& telemetry) {
    if (telemetry == telemetry_) return;
    telemetry_ = telemetry;
    emit telemetryChanged();
}

void VizivuradEngine::updateTelemetry(const std::function<void(Telemetry&)>& change) {
    // The copy is compared against the current value, so a change that alters nothing emits no
    // telemetryChanged.
    Telemetry next = telemetry_;
    change(next);
    setTelemetry(next);
}

void VizivuradEngine::setGenerationPhase(GenerationPhase phase) {
    updateTelemetry([&](Telemetry& t) { t.generationPhase = phase; });
}

std::shared_ptr<VMEngineGateway> VizivuradEngine::gateway() const {
    std::lock_guard lock(gatewayMutex_);
    // A copy is returned under the lock, so the caller keeps its own reference even if
    // releaseEngine clears gateway_ right after.
    return gateway_;
}

bool VizivuradEngine::isReady() const {
    auto gw = gateway();
    return gw && gw->isReady();
}

void VizivuradEngine::releaseEngine() {
    // released_ is set first, so a bootstrap or a finishLive that arrives later does no new work.
    released_ = true;
    stopMatrixTelemetry();
    std::shared_ptr<VMEngineGateway> gw;
    {
        std::lock_guard lock(gatewayMutex_);
        // The gateway is swapped out under the lock; stopping and detaching happen outside it.
        gw.swap(gateway_);
    }
    gatewayHasEngine_ = false;
    if (!gw) return;
    // Any running generateText is stopped, and the scheduler drops its reference, before this
    // holder lets go.
    gw->requestStop();
    scheduler().setEngine(nullptr);
    // Other holders, such as a bench job still running on the pool, keep the gateway alive; the
    // engine is destroyed when the last of them releases it.
    if (gw.use_count() > 1)
        logLine("[vizivurad-engine] quit: the engine is still in use; its last user destroys it");
    gw.reset();
}

// MARK: bootstrap

void VizivuradEngine::bootstrap(const std::optional<std::string>& modelPath, std::function<void()> done) {
    // If a gateway already exists, or the engine was released, done runs at once and nothing
    // loads.
    if (gateway() || released_) {
        if (done) done();
        return;
    }
    if (done) bootstrapWaiters_.push_back(std::move(done));
    // One engine at a time: a second load could not share the first's memory.
    if (bootstrapping_) return;
    bootstrapping_ = true;
    runBootstrap(modelPath);
}

void VizivuradEngine::bootstrapAndWait(const std::optional<std::string>& modelPath, std::stop_token cancel) {
    // On the GUI thread this only starts the bootstrap; a live load may still be running when it
    // returns.
    if (onGuiThread()) return bootstrap(modelPath);
    QPointer<VizivuradEngine> self(this);
    GuiHandoff::await<bool>(
        [self, modelPath](std::function<void(bool)> reply) {
            // If the engine object is gone, the waiter gets false instead of waiting forever.
            if (!self) return reply(false);
            // reply(true) comes from finishBootstrap running the queued waiters, or at once if a
            // gateway already exists.
            self->bootstrap(modelPath, [reply] { reply(true); });
        },
        std::move(cancel));
}

void VizivuradEngine::runBootstrap(const std::optional<std::string>& modelPath) {
    // Any gate set to "1" forces the scaffold and skips model resolution entirely.
    for (const char* gate : kHeadlessGates) {
        if (!isExactlyOne(gate)) continue;
        logLine("[vizivurad-engine] headless gate env \xE2\x86\x92 scaffold://no-model (skip ZOV4 hardcode)");
        bootstrapScaffold();
        finishBootstrap();
        return;
    }
    vivirov_vm_v2_apply_working_recipe();
    const ResolvedModel resolved = services_.resolve ? services_.resolve(modelPath) : resolveModelPath(modelPath);
    updateTelemetry([&](Telemetry& t) { t.lastModelResolution = QString::fromStdString(resolved.summary); });
    logLine("[vizivurad-engine] model resolution: " + resolved.summary);
    // The live cases return without finishBootstrap; finishLive calls it once the gateway has been
    // built.
    switch (resolved.kind) {
    case ResolvedModel::Kind::qwen2GGUF:
        bootstrapLive(resolved.path, EnginePath::qwen2GGUF, "qwen2");
        return;
    case ResolvedModel::Kind::deepseek4GGUF:
        bootstrapLive(resolved.path, EnginePath::deepseek4GGUF, "deepseek4/ZOV4Forward");
        return;
    case ResolvedModel::Kind::scaffold:
        bootstrapScaffold();
        finishBootstrap();
        return;
    }
}

void VizivuradEngine::bootstrapScaffold() {
    // The scaffold loads no model: made here, on the GUI thread.
    auto gw = services_.makeGateway ? services_.makeGateway(kScaffoldPath) : VMEngineGateway::create(kScaffoldPath);
    if (gw && gw->isReady()) {
        attach(gw);
        updateTelemetry([](Telemetry& t) { t.activeModelPath = QString::fromUtf8(kScaffoldPath); });
        setActiveEnginePath(EnginePath::scaffold);
        logLine("[vizivurad-engine] scaffold \xE2\x86\x92 vivirov_vm_v2_create(\"scaffold://no-model\")");
        scheduler().setEngine(gw);
        yield().install();
        return;
    }
    // On failure nothing is attached; callers still run finishBootstrap, so waiters are released
    // with the engine offline.
    setActiveEnginePath(EnginePath::none);
    logLine("[vizivurad-engine] scaffold create() FAILED \xE2\x80\x94 engine offline");
}

void VizivuradEngine::bootstrapLive(const std::string& path, EnginePath enginePath, const std::string& label) {
    setLoadingStatus(QString::fromUtf8(kLoadingText));
    QPointer<VizivuradEngine> self(this);
    // The factory is copied, so the pool job does not reach services_ through this.
    auto make = services_.makeGateway;
    // Gateway creation, which loads the model, runs off the GUI thread; the result is posted back
    // to it.
    WorkerPool::shared().submit([self, make, path, enginePath, label] {
        auto gw = make ? make(path) : VMEngineGateway::create(path);
        postToGuiThread([self, gw, path, enginePath, label] {
            // If the engine object is gone by then, the gateway is dropped and no waiter is
            // released.
            if (self) self->finishLive(gw, path, enginePath, label);
        });
    });
}

void VizivuradEngine::finishLive(const std::shared_ptr<VMEngineGateway>& gw, const std::string& path,
                                 EnginePath enginePath, const std::string& label) {
    // The loading status is cleared in every outcome below.
    clearLoadingStatus();
    if (released_) { // the app quit while the model loaded: the engine goes with `gw`'s last holder
        finishBootstrap();
        return;
    }
    if (!gw || !gw->isReady()) {
        logLine("[vizivurad-engine] " + label + " GGUF at \"" + path +
                "\" but create() failed \xE2\x86\x92 scaffold fallback");
        // A failed live load falls back to the scaffold, which may itself fail and leave the
        // engine path at none.
        bootstrapScaffold();
        finishBootstrap();
        return;
    }
    attach(gw);
    updateTelemetry([&](Telemetry& t) { t.activeModelPath = QString::fromStdString(path); });
    setActiveEnginePath(enginePath);
    logLine("[vizivurad-engine] LIVE " + label + " \xE2\x86\x92 vivirov_vm_v2_create(\"" + path + "\")");
    scheduler().setEngine(gw);
    yield().install();
    // Only the deepseek4 path runs the start-up bench, with B = 16 and nDecode = 4, unless
    // VIVIROV_SKIP_TPS is exactly "1".
    if (enginePath == EnginePath::deepseek4GGUF && !isExactlyOne("VIVIROV_SKIP_TPS")) measureBatchTPS(16, 4);
    refreshMatrixStats();
    startMatrixTelemetry();
    finishBootstrap();
}

void VizivuradEngine::attach(const std::shared_ptr<VMEngineGateway>& gw) {
    {
        std::lock_guard lock(gatewayMutex_);
        gateway_ = gw;
    }
    // The flag is set after gateway_ is stored and outside the lock.
    gatewayHasEngine_ = true;
}

void VizivuradEngine::finishBootstrap() {
    bootstrapping_ = false;
    // The list is moved out before any callback runs, so a callback that queues another waiter
    // does not change the list being walked.
    auto waiters = std::move(bootstrapWaiters_);
    bootstrapWaiters_.clear();
    for (auto& done : waiters) done();
}

// MARK: bench and counters

void VizivuradEngine::measureBatchTPS(int B, int nDecode, std::function<void(std::optional<double>)> done) {
    // Without a ready engine, both telemetry and done report failure at once.
    auto gw = gateway();
    if (!gw || !gw->isReady()) {
        updateTelemetry([](Telemetry& t) { t.lastBatchStatus = QStringLiteral("engine not ready"); });
        if (done) done(std::nullopt);
        return;
    }
    QPointer<VizivuradEngine> self(this);
    // The job holds its own gateway reference, so a releaseEngine during the bench cannot destroy
    // the engine under it.
    WorkerPool::shared().submit([self, gw, B, nDecode, done] {
        const auto result = gw->benchBatchTPS(B, nDecode);
        postToGuiThread([self, result, B, done] {
            // If the engine object is gone, done is never called.
            if (!self) return;
            if (!result) {
                self->updateTelemetry(
                    [](Telemetry& t) { t.lastBatchStatus = QStringLiteral("bench failed (not ZOV4 or error)"); });
                if (done) done(std::nullopt);
                return;
            }
            // For tps 12.345, 64 tokens, 5.2 s and B 16, the text carries 12.35, 64, 5.20 and
            // B=16.
            const std::string text = batchTPSText(result->tps, result->tokens, result->wallS, B);
            self->updateTelemetry([&](Telemetry& t) {
                t.lastBatchTPS = result->tps;
                t.lastBatchWallS = result->wallS;
                t.lastBatchTokens = result->tokens;
                t.lastBatchStatus = QString::fromStdString(text);
            });
            logLine("[vizivurad-engine] batch TPS: " + text);
            if (done) done(result->tps);
        });
    });
}

std::string VizivuradEngine::batchTPSText(double tps, int tokens, double wallS, int B) {
    return fixed2(tps) + " TPS \xC2\xB7 " + std::to_string(tokens) + " tok \xC2\xB7 " + fixed2(wallS) + "s (B=" +
           std::to_string(B) + ")";
}

void VizivuradEngine::refreshMatrixStats() {
    uint64_t hits = 0, misses = 0;
    // The counters are read with no engine handle.
    vmb_sg_stats(&hits, &misses);
    updateTelemetry([&](Telemetry& t) {
        t.matrixSgHits = hits;
        t.matrixSgMisses = misses;
    });
}

void VizivuradEngine::startMatrixTelemetry() {
    if (matrixTicker_.isRunning()) return;
    // Each poll refreshes the counters and returns the delay until the next poll.
    auto poll = [this] {
        ++matrixPolls_;
        refreshMatrixStats();
        // Frequent reads only while an agent turn runs: an idle app wakes rarely.
        AgentActivityModel& activity = services_.activity ? *services_.activity : AgentActivityModel::shared();
        return activity.isRunning() ? kTelemetryHotNanos : kTelemetryColdNanos;
    };
    // The first poll runs immediately, and its answer becomes the first delay.
    const uint64_t first = poll();
    // Every tick polls again and resets the interval, so the period follows whether an agent is
    // running.
    matrixTicker_.start(first, [this, poll] { matrixTicker_.setInterval(poll()); });
    // The teardown hook is registered at most once, even if telemetry is started again after a
    // stop.
    if (didRegisterTelemetryTeardown_) return;
    didRegisterTelemetryTeardown_ = true;
    QPointer<VizivuradEngine> self(this);
    auto& registry = services_.teardown ? *services_.teardown : EngineTeardownRegistry::shared();
    // The QPointer makes the hook a no-op once the engine object is destroyed.
    registry.registerHook([self] {
        if (self) self->stopMatrixTelemetry();
    });
}

// Called by releaseEngine and by the teardown hook; the isRunning check in startMatrixTelemetry
// allows a later restart.
void VizivuradEngine::stopMatrixTelemetry() { matrixTicker_.stop(); }

} // namespace vivirov
