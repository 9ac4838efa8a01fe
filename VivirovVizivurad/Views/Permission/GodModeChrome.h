#pragma once
#include <QWidget>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"

namespace vivirov {

// The armed window while the permission mode is god: a crimson tint over
// the whole area and, at the top, a red scan line sweeping left to right
// above the banner "AUTONOMOUS SWARM ACTIVE". It draws nothing while
// inactive and never takes input: clicks reach the window below. It fades
// in and out on the window's spring. The line sweeps `sweepPasses` times
// when the mode is armed and then rests off its left end, so an armed
// window that nothing else changes repaints nothing; the sweep restarts
// each time the chrome comes on screen; under Reduce Motion
// the line stays off its left end.
class GodModeChrome : public QWidget {
    Q_OBJECT
public:
    static constexpr int sweepMilliseconds = 2200;
    static constexpr int sweepPasses = 2;
    static inline const QString bannerText = QStringLiteral("AUTONOMOUS SWARM ACTIVE");

    explicit GodModeChrome(bool active, QWidget* parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return active_; }
    // The sweep's progress, 0 (segment left of the line) to 1 (past its end).
    double sweep() const { return motion_.loopPhase(); }
    bool isSweeping() const;
    // The fade, 0 (gone) to 1 (fully drawn).
    double opacity() const;
    const MotionDriver& motion() const { return motion_; }
    // Height of the scan line and banner at the top.
    int bannerHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool active_ = false;
    MotionDriver motion_{this};
    MotionDriver::Channel fade_ = motion_.add(0);
};

} // namespace vivirov
