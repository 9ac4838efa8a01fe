/*
 * Builds the panels' view of the swarm orchestrator: a field-by-field copy of its getters, a
 * refresh hook on the signals behind them, and the step each panel runs when it comes on screen.
 */
#include "VivirovVizivurad/Core/Activity/SwarmFigures.h"

#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"

namespace vivirov {

SwarmFigures SwarmFigures::of(const SwarmOrchestrator& swarm) {
    SwarmFigures f;
    f.tps = swarm.tps();
    f.ramMB = swarm.ramMB();
    f.blobMB = swarm.blobMB();
    f.nAgents = swarm.nAgents();
    f.residentSlots = swarm.residentSlots();
    f.diagnosticRan = swarm.diagnosticRan();
    f.flushed = swarm.flushed();
    f.swappedMB = swarm.swappedMB();
    f.ioWaitPct = swarm.ioWaitPct();
    f.isRunning = swarm.isRunning();
    f.status = swarm.status();
    return f;
}

// One update can fire several of these: a successful diagnostic emits isRunningChanged,
// swappedMBChanged, diagnosticChanged, statusChanged and ramMBChanged, so `changed` may run five
// times in a row.
void onSwarmFigures(SwarmOrchestrator& swarm, QObject* receiver, const std::function<void()>& changed) {
    for (auto signal : {&SwarmOrchestrator::drivesChanged, &SwarmOrchestrator::ramMBChanged,
                        &SwarmOrchestrator::statusChanged, &SwarmOrchestrator::swappedMBChanged,
                        &SwarmOrchestrator::isRunningChanged, &SwarmOrchestrator::diagnosticChanged})
        QObject::connect(&swarm, signal, receiver, changed);
}

void sampleOnScreen(SwarmOrchestrator& swarm, double residentMB) {
    swarm.setRamMB(residentMB);
    // A failed run leaves diagnosticRan false, so the next time a panel comes on screen the
    // diagnostic is tried again.
    if (!swarm.diagnosticRan() && !swarm.isRunning()) swarm.runDiagnostic();
}

} // namespace vivirov
