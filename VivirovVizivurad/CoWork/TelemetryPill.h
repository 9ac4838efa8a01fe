#pragma once
#include <QWidget>

#include "VivirovVizivurad/CoWork/TelemetryPillModel.h"

class QLabel;
class QVariantAnimation;

namespace vivirov {

class SwarmOrchestrator;

// The capsule of live engine figures at the navigator's foot: a status dot
// whose glow breathes, then the resident/total slots, the I/O wait and,
// while tokens flow, the rate. It only reads the swarm and updates its one
// label in place on each publication.
class TelemetryPill : public QWidget {
    Q_OBJECT
public:
    explicit TelemetryPill(SwarmOrchestrator& swarm, QWidget* parent = nullptr);

    static TelemetryReading read(const SwarmOrchestrator& swarm);
    // The words as shown, separators included ("3/12 slots · 38% I/O").
    QString shownText() const;
    TelemetryPillModel::DotTone dotTone() const { return tone_; }
    QColor dotColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    SwarmOrchestrator& swarm_;
    QLabel* text_;
    TelemetryPillModel::DotTone tone_ = TelemetryPillModel::DotTone::secondary;
    QVariantAnimation* pulse_;
    double glow_ = 0; // 0: 8 % radius 1, 1: 25 % radius 4
};

} // namespace vivirov
