#pragma once
#include <QWidget>

#include <array>
#include <functional>
#include <string>

#include "VivirovVizivurad/Core/Activity/CockpitFigures.h"

class QLabel;

namespace vivirov {

class AgentScheduler;
class SwarmJobsView;
class SwarmOrchestrator;

// The engine cockpit: a HUD panel with the live token rate, the swarm
// console and the swarm paging figures. Each time it comes on screen it
// writes the process's resident memory into the swarm and starts the paging
// diagnostic once; otherwise it only shows what the swarm publishes.
class CockpitView : public QWidget {
    Q_OBJECT
public:
    static constexpr double cornerRadius = 16;

    explicit CockpitView(SwarmOrchestrator& swarm, QWidget* parent = nullptr);
    // The console over its own scheduler and bridge health address.
    CockpitView(SwarmOrchestrator& swarm, AgentScheduler& scheduler, std::string healthURL, QWidget* parent = nullptr);

    // The resident memory in megabytes; tests give their own.
    std::function<double()> sampleMemory;

    const CockpitFigures& figures() const { return figures_; }
    SwarmJobsView* console() const { return console_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* rateLabel() const { return rate_; }
    QLabel* valueLabel(int row) const { return values_[row]; }
    QLabel* statusLabel() const { return status_; }
    // Times the texts were set anew (one per publication that changed them).
    int refreshes() const { return refreshes_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    CockpitView(SwarmOrchestrator& swarm, SwarmJobsView* console, QWidget* parent);
    QWidget* buildTopBar();
    QWidget* buildMetrics();
    void refresh();

    SwarmOrchestrator& swarm_;
    SwarmJobsView* console_;
    CockpitFigures figures_;
    QLabel* title_ = nullptr;
    QLabel* rate_ = nullptr;
    std::array<QLabel*, 6> values_{};
    QLabel* status_ = nullptr;
    int refreshes_ = 0;
};

} // namespace vivirov
