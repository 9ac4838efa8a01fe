#pragma once
#include <QWidget>

#include "VivirovVizivurad/Core/Status/OrbState.h"

class QLabel;

namespace vivirov {

class QuintoraViewModel;
class RuzorAvirDashboardView;
class StatCell;
class StatusOrbView;
class SwarmOrchestrator;
class VizivuradEngine;

// The inspector's "Ruzor-Avir" tab: the telemetry dashboard, the matrix
// accelerator figures and the engine's model and last batch status, read
// afresh whenever the engine, the swarm or the controller publish.
class RuzorAvirTab : public QWidget {
    Q_OBJECT
public:
    RuzorAvirTab(VizivuradEngine& engine, SwarmOrchestrator& swarm, QuintoraViewModel* vm, QWidget* parent = nullptr);

    StatCell* cell(const QString& label) const;
    QLabel* phaseLabel() const { return phase_; }
    QLabel* modelLabel() const { return model_; }
    QLabel* statusLabel() const { return status_; }
    OrbState orbState() const;
    StatusOrbView* orb() const;
    RuzorAvirDashboardView* dashboard() const { return dashboard_; }
    // Takes the current look in place.
    void restyle();

private:
    void refresh();
    void restyleText();

    VizivuradEngine& engine_;
    SwarmOrchestrator& swarm_;
    QuintoraViewModel* vm_;
    RuzorAvirDashboardView* dashboard_;
    StatCell* hits_;
    StatCell* misses_;
    StatCell* tps_;
    StatCell* swapped_;
    QLabel* matrixTitle_;
    QLabel* engineTitle_;
    QLabel* phase_;
    QLabel* model_;
    QLabel* status_;
};

} // namespace vivirov
