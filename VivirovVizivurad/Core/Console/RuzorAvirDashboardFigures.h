#pragma once
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "VivirovKit/Scheduler/AgentScheduler.h"
#include "VivirovVizivurad/Core/Status/OrbState.h"
#include "VivirovVizivurad/Core/Activity/SwarmFigures.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"

namespace vivirov {

// Every text and tint of the Ruzor-Avir telemetry card, from what it reads:
// the swarm, the engine host, the yield controller and the last poll.
struct RuzorAvirDashboardFigures {
    enum class Tint { cyan, gold, secondary };

    struct Inputs {
        OrbState orbState = OrbState::idle;
        SwarmFigures swarm;
        double lastBatchTPS = 0;
        VizivuradEngine::EnginePath enginePath = VizivuradEngine::EnginePath::none;
        QString lastBatchStatus;
        QString activeModelPath;
        // The file name of the model the app's engine holds; empty when none.
        QString loadedModel;
        bool isBackgroundOptimizing = false;
        int64_t interruptCount = 0;
        uint64_t lastYieldLatencyNanos = 0;
        // From the last poll.
        int64_t multiplexPreempt = 0;
        int64_t multiplexResume = 0;
        int64_t multiplexPaused = 0;
        std::optional<double> multiplexMeanLatencyMs;
        std::vector<AgentScheduler::ActiveAgent> activeAgents;
    };

    struct Cell {
        QString symbol;
        QString value;
        QString label;
        Tint tint = Tint::cyan;
    };
    struct AgentRow {
        QString symbol;
        QString text; // "#7 coder"
        Tint tint = Tint::cyan;
    };

    static constexpr int maxAgentRows = 4;
    static constexpr const char* accessibleLabel = "Ruzor-Avir dashboard";
    static constexpr const char* accessibleHint =
        "Live measured engine, NVMe paging, multiplexing, and cognitive-yield telemetry.";

    std::array<std::array<Cell, 2>, 8> rows; // left cyan, right gold
    QString statusLine;
    QString batchLine;
    Tint batchTint = Tint::secondary;
    QString modelLine;
    std::vector<AgentRow> agents; // at most four
    QString moreLine;             // "+1 more", empty below five agents
    QString accessibleValue;

    static RuzorAvirDashboardFigures from(const Inputs& in);
};

} // namespace vivirov
