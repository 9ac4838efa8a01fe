#pragma once
#include <QTimer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Activity/SwarmJobsViewModel.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace vivirov {

class RollingText;
class SwarmOrchestrator;

// "SWARM CONTROL": the live agent scheduler (lanes, running and queued jobs,
// lifetime counters) and the local bridge server's health, with the stream's
// rate. While on screen it samples both on workers, 0.5 s after each pass
// ends; off screen it samples nothing. It changes nothing it shows.
class SwarmJobsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int periodMs = 500;

    // The scheduler must outlive the view and any pass it started.
    explicit SwarmJobsView(SwarmOrchestrator& swarm, QWidget* parent = nullptr);
    SwarmJobsView(SwarmOrchestrator& swarm, AgentScheduler& scheduler, std::string healthURL,
                  QWidget* parent = nullptr);

    const std::optional<SwarmJobsViewModel::Snapshot>& snapshot() const { return snap_; }
    const std::optional<ExternalBrainHealth>& brain() const { return brain_; }
    // The gauge as drawn: the lane of the job on each cell, none when free.
    const std::vector<std::optional<AgentScheduler::Lane>>& laneCells() const { return cells_; }
    // Every text the view shows now, top to bottom.
    QStringList texts() const;
    // The token rate, whose changed digits roll like the other figures'.
    const RollingText& rateFigure() const { return *rate_; }
    // The job rows as shown, running first.
    const std::vector<SwarmJobsViewModel::JobLine>& jobLines() const { return jobLines_; }
    int passesCompleted() const { return passes_; }
    bool isSampling() const { return sampling_; }
    bool passInFlight() const { return inFlight_ > 0; }
    bool nextPassScheduled() const { return next_.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startSampling();
    void stopSampling();
    void samplePass();
    void passPartDone();
    void renderHeader();
    void renderBrain();
    void renderJobs();

    SwarmOrchestrator& swarm_;
    AgentScheduler& scheduler_;
    std::string healthURL_;

    std::optional<SwarmJobsViewModel::Snapshot> snap_;
    std::optional<ExternalBrainHealth> brain_;
    std::optional<std::optional<ExternalBrainHealth>> pendingBrain_; // arrived before the snapshot
    bool snapshotArrived_ = false;
    std::vector<std::optional<AgentScheduler::Lane>> cells_;
    std::vector<SwarmJobsViewModel::JobLine> jobLines_;

    bool sampling_ = false;
    int generation_ = 0;
    int inFlight_ = 0;
    int passes_ = 0;
    QTimer next_;

    RollingText* rate_;
    QLabel* sampling_label_;
    QWidget* gauge_;
    RollingText* headline_;
    QWidget* counterRow_;
    QHBoxLayout* counters_;
    QStringList counterLabels_;
    std::vector<RollingText*> counterValues_;
    QLabel* explainer_;
    QWidget* brainDot_;
    QLabel* brainModel_;
    RollingText* brainBusy_;
    QLabel* brainOffline_;
    QWidget* jobs_;
    QVBoxLayout* jobsLayout_;
};

} // namespace vivirov
