/*
 * Checks that a user job on the engine finishes within its budget while background jobs keep the
 * scheduler busy, and that an interrupt halts background optimizing. run bootstraps the engine,
 * resets the scheduler's multiplexing stats, starts backgroundJobs self-renewing background
 * chains, waits 50 ms, signals the interrupt, submits the user job and polls until it completes.
 * It then reads the stats, stops the chains, asks whether optimizing goes on, and turns the
 * answers into failures. Setup's functions let tests replace the engine and controller that
 * appSetup wires to the app's shared instances.
 */
#include "VivirovVizivurad/Core/SelfTest/VizivuradMultiplexingGate.h"

#include <memory>
#include <mutex>

#include "VivirovKit/Scheduler/AgentScheduler.h"
#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Core/EngineHost/CognitiveYieldController.h"
#include "VivirovVizivurad/Core/EngineHost/GuiHandoff.h"
#include "VivirovVizivurad/Core/EngineHost/VMEngineGateway.h"
#include "VivirovVizivurad/Core/SelfTest/GateSupport.h"

namespace vivirov {

namespace {

constexpr uint64_t kBackgroundDeadlineNanos = 10'000'000'000ull;
constexpr uint64_t kSettleNanos = 50'000'000ull;
constexpr uint64_t kPollNanos = 10'000'000ull;

// At most 64 bytes are taken, each masked to seven bits: "v" (0x76) gives 118, and a byte 0xC3
// gives 0x43.
std::vector<uint32_t> promptIDs(const std::string& text) {
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < text.size() && i < 64; ++i) ids.push_back(uint32_t(uint8_t(text[i]) & 0x7F));
    return ids;
}

// One background job whose completion starts its successor until `stop` is
// set. The run may end (and the process with it) while these still run, so
// they hold everything they use.
struct Background {
    AgentScheduler* scheduler;
    Clock* clock;
    std::vector<uint32_t> prompt;
    gates::Flag stop;
};

// Each job is enqueued from the worker pool, so a successor started in onDone is never enqueued
// from inside the callback that finished its predecessor.
void spawnBackground(const std::shared_ptr<Background>& bg) {
    WorkerPool::shared().submit([bg] {
        AgentScheduler::AgentJob job;
        job.agentID = bg->scheduler->mintAgentID();
        job.role = AgentScheduler::AgentRole::coordinator;
        job.prompt = bg->prompt;
        job.deadline = bg->clock->uptimeNanos() + kBackgroundDeadlineNanos;
        job.lane = AgentScheduler::Lane::background;
        job.onToken = [](uint32_t) {};
        // The callback holds bg, so the chain's state lives while any of its jobs is pending; once
        // stop is set, the running job ends the chain.
        job.onDone = [bg] {
            if (!bg->stop.read()) spawnBackground(bg);
        };
        bg->scheduler->enqueue(std::move(job));
    });
}

const char* yesNo(bool v) { return v ? "YES" : "NO"; }

} // namespace

VizivuradMultiplexingGate::Setup VizivuradMultiplexingGate::appSetup() {
    Setup setup;
    setup.bootstrap = [] {
        VizivuradEngine& engine = VizivuradEngine::shared();
        engine.bootstrapAndWait(std::string(VizivuradEngine::kScaffoldPath));
        const auto gateway = engine.gateway();
        // Bootstrap counts as done only when the gateway exists and holds an engine handle.
        return gateway && gateway->engineHandle() != nullptr;
    };
    setup.scheduler = &AgentScheduler::shared();
    setup.submitUser = [](std::vector<uint32_t> prompt, OnToken onToken, OnDone onDone) {
        VizivuradEngine::shared().submitUser(std::move(prompt), std::move(onToken), std::move(onDone));
    };
    setup.stats = [] { return VizivuradEngine::shared().multiplexingStats(); };
    setup.signalInterrupt = [] {
        // The answer comes through GuiHandoff::await; no answer gives an interrupt time of 0.
        return GuiHandoff::await<uint64_t>([](const std::function<void(uint64_t)>& reply) {
                   reply(CognitiveYieldController::shared().signalInterrupt());
               }).value_or(0);
    };
    setup.isBackgroundOptimizing = [] {
        return GuiHandoff::await<bool>([](const std::function<void(bool)>& reply) {
                   reply(CognitiveYieldController::shared().isBackgroundOptimizing());
               }).value_or(false);
    };
    return setup;
}

std::vector<std::string> VizivuradMultiplexingGate::checks(const VizivuradEngine::MultiplexingStats& stats,
                                                           bool userDone, bool backgroundOptimizing) {
    std::vector<std::string> failures;
    if (stats.preemptCount < 0)
        failures.push_back("preemptCount=" + std::to_string(stats.preemptCount) +
                           " < 0 (impossible \xE2\x80\x94 counter corrupted)");
    // A pause with no resume means the resume path never ran; with nothing paused, a zero resume
    // count passes.
    if (stats.pausedNow >= 1 && stats.resumeCount < 1)
        failures.push_back("pausedNow=" + std::to_string(stats.pausedNow) +
                           " but resumeCount=0 (resume path not exercised)");
    if (!userDone) failures.push_back("user job did not complete within 5s budget");
    if (backgroundOptimizing)
        failures.push_back("CognitiveYieldController.isBackgroundOptimizing not false after interrupt");
    return failures;
}

VizivuradMultiplexingGate::Result VizivuradMultiplexingGate::run(const Setup& setup) {
    Result r;
    // A failed bootstrap returns before any job starts, with every count left at zero.
    if (!setup.bootstrap()) {
        r.failures = {"VizivuradEngine.bootstrap failed (scaffold gateway not ready)"};
        return r;
    }
    Clock& clock = setup.clock ? *setup.clock : Clock::current();
    setup.scheduler->resetMultiplexingStats();

    auto bg = std::make_shared<Background>();
    bg->scheduler = setup.scheduler;
    bg->clock = &clock;
    bg->prompt = promptIDs("vizivurad-multiplexing-bg");
    for (int i = 0; i < backgroundJobs; ++i) spawnBackground(bg);
    // The 50 ms pause lets the background jobs get going before the interrupt.
    clock.sleepFor(kSettleNanos);

    const uint64_t interruptNanos = setup.signalInterrupt();
    auto userDone = std::make_shared<gates::Flag>();
    // userDone is shared with the callback, which may still fire after run returns.
    setup.submitUser(promptIDs("vizivurad-multiplexing-user"), [](uint32_t) {}, [userDone] { userDone->set(); });

    // The wait ends at completion or after userBudgetNanos, whichever comes first, checked every
    // 10 ms.
    const uint64_t deadline = clock.uptimeNanos() + setup.userBudgetNanos;
    while (!userDone->read() && clock.uptimeNanos() < deadline) clock.sleepFor(kPollNanos);

    // Stats are taken while the chains still run; stopping them afterwards lets jobs in flight
    // finish without successors.
    const VizivuradEngine::MultiplexingStats stats = setup.stats();
    bg->stop.set();
    const bool optimizing = setup.isBackgroundOptimizing();

    r.failures = checks(stats, userDone->read(), optimizing);
    // This counts only the first job of each chain, not its successors.
    r.backgroundSpawned = backgroundJobs;
    r.preemptCount = stats.preemptCount;
    r.resumeCount = stats.resumeCount;
    r.userJobCompleted = userDone->read();
    r.meanPreemptLatencyMs = stats.meanPreemptLatencyMs();
    // 2,500,000 ns is reported as 2.5 ms.
    r.interruptLatencyMs = double(interruptNanos) / 1e6;
    r.backgroundOptimizationHalted = !optimizing;
    return r;
}

std::vector<std::string> VizivuradMultiplexingGate::reportLines(const Result& r) {
    // The mean shows as n/a when the stats give no mean latency.
    const std::string mean = r.meanPreemptLatencyMs ? gates::format("%.3f", *r.meanPreemptLatencyMs) : "n/a";
    std::vector<std::string> lines{gates::format(
        "[multiplexing-gate] %s bgSpawned=%lld preempt=%lld resume=%lld userDone=%s meanPreemptLatencyMs=%s "
        "interruptLatencyMs=%.3f bgHalted=%s",
        r.passed() ? "PASS" : "FAIL", (long long)r.backgroundSpawned, (long long)r.preemptCount,
        (long long)r.resumeCount, yesNo(r.userJobCompleted), mean.c_str(), r.interruptLatencyMs,
        yesNo(r.backgroundOptimizationHalted))};
    // Each failure gets a line of its own after the verdict line.
    for (const auto& failure : r.failures) lines.push_back("[multiplexing-gate]   FAIL: " + failure);
    return lines;
}

void VizivuradMultiplexingGate::runIfRequestedAndExit() {
    if (!env::isOn("VIVIROV_MULTIPLEXING_GATE")) return;
    gates::startDetached([] {
        Setup setup = appSetup();
        // A budget scale of 3 triples the user job's budget; the other waits are not scaled.
        setup.userBudgetNanos = uint64_t(double(setup.userBudgetNanos) * gates::budgetScale());
        const Result result = run(setup);
        gates::finish(reportLines(result), result.passed() ? 0 : 1);
    });
}

} // namespace vivirov
