#pragma once
#include <QAbstractButton>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"

namespace vivirov {

// The composer's "Web" pill: a globe that turns once every 2.4 s while web
// search is on and the pill on screen, and comes back upright within 0.2 s
// when it goes off. Under Reduce Motion the globe stays upright.
class WebSearchPill : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int spinMilliseconds = 2400;

    explicit WebSearchPill(QWidget* parent = nullptr);

    void setOn(bool on);
    bool isOn() const { return on_; }
    // The globe's rotation in degrees, 0 when upright.
    double globeAngle() const;
    bool isSpinning() const { return motion_.isLooping(); }
    const MotionDriver& motion() const { return motion_; }
    QSize sizeHint() const override { return {64, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_ = false;
    MotionDriver motion_{this};
    // The way back upright once the spin ends.
    MotionDriver::Channel upright_ = motion_.add(0);
};

} // namespace vivirov
