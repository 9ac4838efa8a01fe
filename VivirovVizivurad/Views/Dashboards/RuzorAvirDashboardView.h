#pragma once
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Core/Console/RuzorAvirDashboardFigures.h"

class QLabel;
class QVBoxLayout;

namespace vivirov {

class CognitiveYieldController;
class StatusOrbView;
class SwarmOrchestrator;
class VizivuradEngine;

// The Ruzor-Avir telemetry card of the inspector: the engine-state orb over
// its light rig, the swarm's paging figures, the engine's batch result and
// model, the scheduler's multiplexing counters and the agents on the engine.
// On coming on screen it writes the resident memory into the swarm and
// starts the paging diagnostic once; while on screen it polls the engine host
// every 0.5 s on a worker and lands both reads in one GUI-thread step.
class RuzorAvirDashboardView : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardWidth = 240;
    static constexpr int pollMs = 500;

    RuzorAvirDashboardView(OrbState orbState, double tension, SwarmOrchestrator& swarm, VizivuradEngine& engine,
                           CognitiveYieldController& yield, QWidget* parent = nullptr);
    ~RuzorAvirDashboardView() override;

    // The host's orb state and tension.
    void setOrb(OrbState state, double tension);
    // Takes the current look: the figures' tinted icons are drawn again; the
    // orb and the rig read the look as they paint.
    void restyle();

    // The resident memory in megabytes; tests give their own.
    std::function<double()> sampleMemory;

    const RuzorAvirDashboardFigures& figures() const { return figures_; }
    StatusOrbView* orb() const { return orb_; }
    QLabel* valueLabel(int row, int side) const { return values_[row][side]; }
    QLabel* batchLabel() const { return batch_; }
    QWidget* agentList() const { return agents_; }
    // Poll rounds whose results landed, and whether a round is under way or due.
    int polls() const { return polls_; }
    bool isPolling() const { return polling_; }
    // A round is out on a worker or waiting for its turn.
    bool roundDue() const { return inFlight_ || next_.isActive(); }
    // The entrance and hover states; their animations follow them.
    bool entered() const { return entered_; }
    bool isHovered() const { return hovered_; }
    double hoverWash() const { return wash_; }
    // The light rig's cached picture, drawn once per size and palette.
    const QPixmap& lightRig() const { return rig_; }
    int lightRigRenders() const { return rigRenders_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class OrbStage;
    QWidget* buildStage();
    QWidget* buildMetrics();
    void refresh();
    void pollRound();
    void stopPolling();
    void setHovered(bool hovered);
    void paintRig(QPainter& painter, const QSize& size);

    SwarmOrchestrator& swarm_;
    VizivuradEngine& engine_;
    CognitiveYieldController& yield_;
    RuzorAvirDashboardFigures::Inputs inputs_;
    RuzorAvirDashboardFigures figures_;

    StatusOrbView* orb_ = nullptr;
    std::array<std::array<QLabel*, 2>, 8> values_{};
    QLabel* status_ = nullptr;
    QLabel* batch_ = nullptr;
    QLabel* model_ = nullptr;
    QWidget* agents_ = nullptr;
    QWidget* metrics_ = nullptr;
    QVBoxLayout* agentRows_ = nullptr;

    QTimer next_;
    bool polling_ = false;
    bool inFlight_ = false;
    int generation_ = 0;
    int polls_ = 0;

    bool entered_ = false;
    bool hovered_ = false;
    double wash_ = 0;
    MotionDriver motion_{this};
    MotionDriver::Channel entranceChannel_ = motion_.add(1);
    MotionDriver::Channel washChannel_ = motion_.add(0);
    QPixmap rig_;
    int rigRenders_ = 0;
};

} // namespace vivirov
