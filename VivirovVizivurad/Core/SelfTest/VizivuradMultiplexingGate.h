#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"

namespace vivirov {

class AgentScheduler;
class Clock;

// Checks that a user job gets through while background work floods the
// scheduler: ten self-replacing background jobs on the scaffold engine, a
// user interrupt, one user job that must end within its budget, and the
// background optimisation switched off afterwards.
class VizivuradMultiplexingGate {
public:
    struct Result {
        int64_t backgroundSpawned = 0;
        int64_t preemptCount = 0;
        int64_t resumeCount = 0;
        bool userJobCompleted = false;
        std::optional<double> meanPreemptLatencyMs;
        double interruptLatencyMs = 0;
        bool backgroundOptimizationHalted = false;
        std::vector<std::string> failures;
        bool passed() const { return failures.empty(); }
    };

    using OnToken = std::function<void(uint32_t)>;
    using OnDone = std::function<void()>;
    // What the gate drives; appSetup() gives the app's own engine host,
    // scheduler and yield controller.
    struct Setup {
        // Boots the engine; true when its gateway holds an engine handle.
        std::function<bool()> bootstrap;
        AgentScheduler* scheduler = nullptr;
        std::function<void(std::vector<uint32_t>, OnToken, OnDone)> submitUser;
        std::function<VizivuradEngine::MultiplexingStats()> stats;
        std::function<uint64_t()> signalInterrupt; // nanoseconds the yield took
        std::function<bool()> isBackgroundOptimizing;
        Clock* clock = nullptr; // null: Clock::current()
        uint64_t userBudgetNanos = 5'000'000'000ull;
    };
    static constexpr int backgroundJobs = 10;

    static Setup appSetup();
    static Result run(const Setup& setup);

    // The failed checks of one run's readings, in check order.
    static std::vector<std::string> checks(const VizivuradEngine::MultiplexingStats& stats, bool userDone,
                                           bool backgroundOptimizing);
    static std::vector<std::string> reportLines(const Result& result);

    // With VIVIROV_MULTIPLEXING_GATE "1": runs on a thread of its own,
    // reports on standard error and ends the process with 0 or 1.
    static void runIfRequestedAndExit();
};

} // namespace vivirov
