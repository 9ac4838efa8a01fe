#pragma once
#include <QWidget>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Core/Activity/TelemetryPillModel.h"

class QLabel;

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
    // The dot's glow: 0 is 8 % at radius 1, 1 is 25 % at radius 4. It
    // breathes ease-in-out 1.1 s each way while the pill is on screen, and
    // stays full under Reduce Motion.
    double glow() const;
    const MotionDriver& motion() const { return motion_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    SwarmOrchestrator& swarm_;
    QLabel* text_;
    TelemetryPillModel::DotTone tone_ = TelemetryPillModel::DotTone::secondary;
    MotionDriver motion_{this};
};

} // namespace vivirov
