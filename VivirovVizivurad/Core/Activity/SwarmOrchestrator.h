#pragma once
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <string_view>

#include "VivirovVizivurad/Core/Activity/StreamMeter.h"
#include "vm_swarm.h"

namespace vivirov {

// The process-wide telemetry the dashboards draw: the stream meter's rate
// and avatar drives, and the figures of the engine's swarm paging
// diagnostic with the process's resident memory. Published on the GUI thread.
class SwarmOrchestrator : public QObject {
    Q_OBJECT
    Q_PROPERTY(double tps READ tps NOTIFY drivesChanged)
    Q_PROPERTY(double pseudoEntropy READ pseudoEntropy NOTIFY drivesChanged)
    Q_PROPERTY(double avatarScale READ avatarScale NOTIFY drivesChanged)
    Q_PROPERTY(double avatarPitch READ avatarPitch NOTIFY drivesChanged)
    Q_PROPERTY(double avatarYaw READ avatarYaw NOTIFY drivesChanged)
    Q_PROPERTY(double ramMB READ ramMB WRITE setRamMB NOTIFY ramMBChanged)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(double swappedMB READ swappedMB WRITE setSwappedMB NOTIFY swappedMBChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)

public:
    // The engine's diagnostic: agents, tokens, window, extra, cycles, record.
    using DiagnosticRunner = std::function<int32_t(int32_t, int32_t, int32_t, int32_t, int32_t, VMSwarmStats*)>;

    static constexpr int32_t cfgAgents = 12;
    static constexpr int32_t cfgCap = 256; // tokens per agent
    static constexpr int32_t cfgWindow = 128;
    static constexpr int32_t cfgNout = 10;
    static constexpr int32_t cfgCycles = 5;
    static constexpr const char* runningStatus = "running swarm paging diagnostic\u2026";

    // Lives on the GUI thread (create it there first) until the process ends.
    static SwarmOrchestrator& shared();
    // The status line after a successful paging test: what it measured.
    static QString pagingTestStatus(int agents, bool engineBacked);
    // A test may give its own clock for the meter and its own diagnostic.
    explicit SwarmOrchestrator(Clock* clock = nullptr, QObject* parent = nullptr);
    SwarmOrchestrator(Clock* clock, DiagnosticRunner runner, QObject* parent = nullptr);

    StreamMeter& stream() { return stream_; }

    // Any thread: feeds the meter; drives it hands back are published on
    // the GUI thread as one step.
    void noteToken(std::string_view piece);
    // Any thread: clears the meter, then zeroes the published drives.
    void endTurn();
    // GUI thread: runs the swarm paging diagnostic on a worker unless one
    // runs already, then publishes its figures (or a failure status).
    void runDiagnostic();

    double tps() const { return drives_.tps; }
    double pseudoEntropy() const { return drives_.entropy; }
    double avatarScale() const { return drives_.scale; }
    double avatarPitch() const { return drives_.pitch; }
    double avatarYaw() const { return drives_.yaw; }

    // Resident memory in decimal megabytes; the views that show it sample it.
    double ramMB() const { return ramMB_; }
    void setRamMB(double megabytes);
    // One line on the diagnostic ("idle" until one runs); the memory-pressure
    // handler also writes its own line here.
    QString status() const { return status_; }
    void setStatus(const QString& status);
    double swappedMB() const { return swappedMB_; }
    void setSwappedMB(double megabytes);

    double blobMB() const { return blobMB_; }
    int nAgents() const { return nAgents_; }
    int residentSlots() const { return residentSlots_; }
    int64_t flushed() const { return flushed_; }
    double ioWaitPct() const { return ioWaitPct_; }
    bool engineBacked() const { return engineBacked_; }
    bool diagnosticRan() const { return diagnosticRan_; }
    bool isRunning() const { return isRunning_; }

signals:
    void drivesChanged();
    void ramMBChanged();
    void statusChanged();
    void swappedMBChanged();
    void isRunningChanged();
    // The figures of a successful diagnostic.
    void diagnosticChanged();

private:
    void publish(const StreamMeter::Drives& drives);
    void publishDiagnostic(int32_t rc, const VMSwarmStats& stats);

    StreamMeter stream_;
    DiagnosticRunner runner_;
    StreamMeter::Drives drives_{0, 0, 0, 0, 0};
    double ramMB_ = 0;
    QString status_ = QStringLiteral("idle");
    double swappedMB_ = 0;
    double blobMB_;
    int nAgents_ = 0;
    int residentSlots_ = 0;
    int64_t flushed_ = 0;
    double ioWaitPct_ = 0;
    bool engineBacked_ = false;
    bool diagnosticRan_ = false;
    bool isRunning_ = false;
};

} // namespace vivirov
