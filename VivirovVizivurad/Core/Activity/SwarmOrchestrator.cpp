/*
 * Keeps the swarm telemetry the dashboards draw. Token pieces from any thread pass through the
 * stream meter, and its drives are queued back to this object's thread. The paging diagnostic runs
 * on a worker and posts its figures back to the GUI thread. Each setter and publish step emits its
 * signal only when the value changes.
 */
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"

#include <QMetaObject>
#include <QPointer>

#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Core/Support/LaunchSteps.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"

namespace vivirov {

SwarmOrchestrator& SwarmOrchestrator::shared() {
    static auto* instance = new SwarmOrchestrator();
    return *instance;
}

SwarmOrchestrator::SwarmOrchestrator(Clock* clock, QObject* parent)
    : SwarmOrchestrator(clock, vmswarm_run_paging_diagnostic, parent) {}

// The blob size starts as the engine's estimate for the configured cap, window and extra count,
// and a successful diagnostic replaces it with the measured size.
SwarmOrchestrator::SwarmOrchestrator(Clock* clock, DiagnosticRunner runner, QObject* parent)
    : QObject(parent), stream_(clock), runner_(std::move(runner)),
      blobMB_(double(vmswarm_kivi_blob_bytes(cfgCap, cfgWindow, cfgNout)) / 1e6) {}

void SwarmOrchestrator::noteToken(std::string_view piece) {
    if (auto drives = stream_.note(piece)) {
        // The drives are copied into the lambda, so the meter can move on before the queued
        // publish runs.
        QMetaObject::invokeMethod(this, [this, d = *drives] { publish(d); }, Qt::QueuedConnection);
    }
}

void SwarmOrchestrator::endTurn() {
    stream_.reset();
    // Queued behind any drives this thread has already posted, so those cannot land after the
    // zeros.
    QMetaObject::invokeMethod(this, [this] { publish({0, 0, 0, 0, 0}); }, Qt::QueuedConnection);
}

void SwarmOrchestrator::publish(const StreamMeter::Drives& drives) {
    // Every field is compared exactly, so an identical meter result emits nothing.
    if (drives == drives_) return;
    drives_ = drives;
    emit drivesChanged();
}

void SwarmOrchestrator::setRamMB(double megabytes) {
    if (megabytes == ramMB_) return;
    ramMB_ = megabytes;
    emit ramMBChanged();
}

void SwarmOrchestrator::setStatus(const QString& status) {
    if (status == status_) return;
    status_ = status;
    emit statusChanged();
}

void SwarmOrchestrator::setSwappedMB(double megabytes) {
    if (megabytes == swappedMB_) return;
    swappedMB_ = megabytes;
    emit swappedMBChanged();
}

void SwarmOrchestrator::runDiagnostic() {
    if (isRunning_) return;
    isRunning_ = true;
    emit isRunningChanged();
    setStatus(QString::fromUtf8(runningStatus));
    // The diagnostic writes and reads a swap file for seconds: never here.
    WorkerPool::shared().submit([self = QPointer<SwarmOrchestrator>(this), runner = runner_] {
        VMSwarmStats stats{};
        const int32_t rc = runner(cfgAgents, cfgCap, cfgWindow, cfgNout, cfgCycles, &stats);
        postToGuiThread([self, rc, stats] {
            if (self) self->publishDiagnostic(rc, stats);
        });
    });
}

QString SwarmOrchestrator::pagingTestStatus(int agents, bool engineBacked) {
    // The figures come from a test run once, with agents of its own: say so,
    // so nobody reads them as the work now running.
    return QStringLiteral("paging test, once: %1 simulated agents%2 \u00B7 not your chat's work")
        .arg(agents)
        .arg(engineBacked ? QStringLiteral(" on the engine") : QStringLiteral(", light compute"));
}

void SwarmOrchestrator::publishDiagnostic(int32_t rc, const VMSwarmStats& stats) {
    isRunning_ = false;
    emit isRunningChanged();
    // Failure keeps the figures of any earlier success and leaves diagnosticRan false; rc 0 with
    // ok 0 reads "diagnostic failed (rc 0)".
    if (rc != 0 || stats.ok == 0) {
        setStatus(QStringLiteral("diagnostic failed (rc %1)").arg(rc));
        return;
    }
    blobMB_ = double(int64_t(stats.blob_bytes)) / 1e6;
    nAgents_ = stats.n_agents;
    residentSlots_ = stats.resident_slots;
    flushed_ = int64_t(stats.pages_out);
    setSwappedMB(stats.mb_paged_out);
    ioWaitPct_ = stats.io_wait_pct;
    engineBacked_ = stats.engine_backed != 0;
    diagnosticRan_ = true;
    emit diagnosticChanged();
    setStatus(pagingTestStatus(nAgents_, engineBacked_));
    setRamMB(LaunchSteps::sampleResidentMegabytes());
}

} // namespace vivirov
