/*
 * Decides when background work may use the engine. An idle probe each second starts a batch of
 * background jobs after idleThresholdSeconds with no user activity, and noteUserActivity or
 * signalInterrupt ends that state. A breath tick sends the frame governor's pause every 100 ms
 * while an agent runs, and every second otherwise. Any service left null falls back to its shared
 * instance.
 */
#include "VivirovVizivurad/Core/EngineHost/CognitiveYieldController.h"

#include <QCoreApplication>

#include <string_view>

#include "VivirovKit/Scheduler/AgentScheduler.h"
#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/Motion/FrameGovernor.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/EngineHost/ClockTimer.h"
#include "VivirovVizivurad/Core/EngineHost/VMEngineGateway.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "engine/include/vm_engine_v2.h"

namespace vivirov {

namespace {

ClockTimer& timerOf(const CognitiveYieldController::Services& s) { return s.timer ? *s.timer : ClockTimer::shared(); }

} // namespace

CognitiveYieldController& CognitiveYieldController::shared() {
    static auto* instance = [] {
        auto* controller = new CognitiveYieldController(Services{});
        // Moving the controller to the application's thread puts its ticker callbacks and
        // changed() on the GUI thread, even when the first call comes from another thread.
        if (QCoreApplication* app = QCoreApplication::instance()) controller->moveToThread(app->thread());
        return controller;
    }();
    return *instance;
}

// services_ is declared before the tickers and lastActivityNanos_, so timerOf and now() read it
// already set; reordering those fields would break this.
CognitiveYieldController::CognitiveYieldController(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      idleTicker_(timerOf(services_)),
      breathTicker_(timerOf(services_)),
      lastActivityNanos_(now()) {}

uint64_t CognitiveYieldController::now() const {
    return (services_.clock ? *services_.clock : Clock::current()).uptimeNanos();
}

std::vector<uint32_t> CognitiveYieldController::idlePrompt() {
    std::vector<uint32_t> ids;
    // Takes at most the first 64 bytes, each masked to seven bits: a byte 0xC3 becomes token 0x43.
    for (unsigned char c : std::string_view(idlePromptText).substr(0, 64)) ids.push_back(uint32_t(c & 0x7F));
    return ids;
}

void CognitiveYieldController::install() {
    // A second install while the controller is running does nothing; the breath always starts on
    // the hot cadence.
    if (idleTicker_.isRunning()) return;
    idleTicker_.start(idleProbeNanos, [this] { probeIdle(); });
    breathHot_ = true;
    breathTicker_.start(breathHotNanos, [this] { breathTick(); });
}

void CognitiveYieldController::uninstall() {
    idleTicker_.stop();
    breathTicker_.stop();
    sendBreath(0);
    stopBackgroundOptimization();
}

void CognitiveYieldController::noteUserActivity() {
    lastActivityNanos_ = now();
    if (isBackgroundOptimizing_) stopBackgroundOptimization();
}

uint64_t CognitiveYieldController::signalInterrupt() {
    const uint64_t t0 = now();
    ++interruptCount_;
    // The first changed() shows the new count before the scheduler tick, and the second carries
    // the latency. The latency covers the stop and the tick: a 2 ms tick gives 2,000,000 ns, which
    // is 2.0 in lastYieldLatencyMs.
    emit changed();
    if (isBackgroundOptimizing_) stopBackgroundOptimization();
    // Resumes parked agents and fills the free slots at once.
    (services_.scheduler ? *services_.scheduler : AgentScheduler::shared()).tick();
    const uint64_t latency = now() - t0;
    lastYieldLatencyNanos_ = latency;
    emit changed();
    noteUserActivity();
    return latency;
}

void CognitiveYieldController::probeIdle() {
    const double idleSeconds = double(now() - lastActivityNanos_) / 1e9;
    // With 30 s and a one-second probe, the batch starts at most about a second after 30 quiet
    // seconds.
    if (idleSeconds >= idleThresholdSeconds && !isBackgroundOptimizing_) startBackgroundOptimization();
}

void CognitiveYieldController::startBackgroundOptimization() {
    if (isBackgroundOptimizing_) return;
    VizivuradEngine& engine = services_.engine ? *services_.engine : VizivuradEngine::shared();
    if (!engine.isReady()) return; // the next probe tries again
    isBackgroundOptimizing_ = true;
    emit changed();
    const std::vector<uint32_t> prompt = idlePrompt();
    // One batch per idle spell: a stop meanwhile does not cut the batch short.
    for (int64_t i = 0; i < maxBackgroundAgents; ++i) {
        // Every job gets the same prompt and empty callbacks. At 6, the counter rises by six; at
        // zero or less, no job is sent but the flag is still set.
        engine.submitBackground(prompt, [](uint32_t) {}, [] {});
        ++backgroundAgentsSpawned_;
        emit changed();
    }
}

void CognitiveYieldController::stopBackgroundOptimization() {
    if (!isBackgroundOptimizing_) return;
    isBackgroundOptimizing_ = false;
    emit changed();
}

void CognitiveYieldController::breathTick() {
    FrameGovernor& frames = services_.frames ? *services_.frames : FrameGovernor::shared();
    sendBreath(uint32_t(frames.breathPauseMicroseconds()));
    const bool running = (services_.activity ? *services_.activity : AgentActivityModel::shared()).isRunning();
    // The cadence changes only when the running state flips. A tick that arrives after uninstall
    // leaves the stopped ticker as it is.
    if (running == breathHot_ || !breathTicker_.isRunning()) return;
    breathHot_ = running;
    breathTicker_.setInterval(running ? breathHotNanos : breathColdNanos);
}

void CognitiveYieldController::sendBreath(uint32_t micros) {
    // An injected setBreath takes the value in place of the engine's call.
    if (services_.setBreath) services_.setBreath(micros);
    else vivirov_vm_v2_set_ui_breath_us(micros);
}

} // namespace vivirov
