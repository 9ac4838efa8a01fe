#pragma once
#include <QWidget>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"

namespace vivirov {

// A small indeterminate progress indicator: a turning arc, once every
// 0.72 s. It turns only while visible and Reduce Motion is off; otherwise
// the arc stands at three o'clock.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int side, QWidget* parent = nullptr);
    static constexpr double turnSeconds = 0.72;

    QSize sizeHint() const override { return {side_, side_}; }
    // The arc's start in degrees, clockwise from three o'clock.
    double angle() const { return 360 * motion_.loopPhase(); }
    const MotionDriver& motion() const { return motion_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int side_;
    MotionDriver motion_{this};
};

} // namespace vivirov
