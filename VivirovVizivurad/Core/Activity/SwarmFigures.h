#pragma once
#include <QString>

#include <cstdint>
#include <functional>

class QObject;

namespace vivirov {

class SwarmOrchestrator;

// The swarm's published numbers as the cockpit and the telemetry card read
// them, copied in one step so the texts can be made without the object.
struct SwarmFigures {
    double tps = 0;
    double ramMB = 0;
    double blobMB = 0;
    int nAgents = 0;
    int residentSlots = 0;
    bool diagnosticRan = false;
    int64_t flushed = 0;
    double swappedMB = 0;
    double ioWaitPct = 0;
    bool isRunning = false;
    QString status = QStringLiteral("idle");

    static SwarmFigures of(const SwarmOrchestrator& swarm);
};

// Calls `changed` whenever the swarm publishes a number the panels show,
// for as long as `receiver` lives.
void onSwarmFigures(SwarmOrchestrator& swarm, QObject* receiver, const std::function<void()>& changed);

// What both panels do each time they come on screen: write the process's
// resident memory into the swarm, then start the paging diagnostic unless it
// has succeeded or one runs.
void sampleOnScreen(SwarmOrchestrator& swarm, double residentMB);

} // namespace vivirov
