#pragma once
#include <QString>

#include <optional>
#include <vector>

#include "VivirovKit/Scheduler/AgentScheduler.h"
#include "VivirovVizivurad/Core/Activity/ExternalBrainHealth.h"

namespace vivirov {

// What the swarm console shows for a scheduler snapshot and a bridge answer:
// plain functions, so tests read them without a window.
class SwarmJobsViewModel {
public:
    using Snapshot = AgentScheduler::SchedulerSnapshot;
    using Job = Snapshot::JobSummary;
    enum class Tone { cyan, amber, danger, secondary, tertiary, primary, faint };

    struct Counter {
        QString label;
        QString value;
        Tone tone = Tone::secondary;
        bool operator==(const Counter&) const = default;
    };
    struct JobLine {
        uint32_t id = 0;
        Tone dot = Tone::cyan;
        QString idText;   // "#7"
        QString role;     // "coder"
        QString laneTag;  // "USER" or "BG"
        Tone laneTone = Tone::cyan;
        QString timing;
        bool operator==(const JobLine&) const = default;
    };
    struct Brain {
        bool online = false;
        QString model;
        QString busy; // "server agents: 2/4 busy"
        Tone busyTone = Tone::secondary;
        QString offline; // "rizeru bridge · offline"
        bool operator==(const Brain&) const = default;
    };

    static constexpr const char* title = "SWARM CONTROL";
    static constexpr const char* sampling = "sampling scheduler\u2026";
    static constexpr const char* idle = "idle \u2014 no jobs in flight";

    static QString rate(double tps);
    static QString headline(const Snapshot& snap);
    // One entry per lane: the lane of the running job on it, none when free.
    static std::vector<std::optional<AgentScheduler::Lane>> laneOccupancy(const Snapshot& snap);
    static QString gaugeLabel(const Snapshot& snap);
    // DONE, FAILED, PREEMPTED and (only when any) PAUSED.
    static std::vector<Counter> counters(const Snapshot& snap);
    static QString explainer(const std::optional<Snapshot>& snap);
    static Brain brain(const std::optional<ExternalBrainHealth>& health);
    static QString runningLabel(const Snapshot& snap);
    static QString queuedLabel(const Snapshot& snap);
    // "… n more in queue", empty when the preview holds every queued job.
    static QString moreLine(const Snapshot& snap);
    static JobLine jobLine(const Job& job, uint64_t now);
    static QString detail(const Job& job, uint64_t now);

    SwarmJobsViewModel() = delete;
};

} // namespace vivirov
