#pragma once
#include <QObject>
#include <QWidget>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"

namespace vivirov {

// Gives `widget` an opacity effect at `opacity` while `moving`, and none at
// rest: an effect left in place would make every later paint go through an
// offscreen copy.
void fadeWhileMoving(QWidget* widget, double opacity, bool moving);

// A widget that arrives and leaves with a fade: it is shown and fades in,
// or fades out and is then hidden. Its presence, 0 (gone) to 1 (there), is
// readable each frame for views that also scale or slide with it; it starts
// as the widget stands (hidden: gone). On the
// shared driver, so a hidden parent or Reduce Motion lands it at once.
class MotionPresence : public QObject {
    Q_OBJECT
public:
    MotionPresence(QWidget* widget, MotionCurve arrive, MotionCurve leave);

    void setPresent(bool present);
    // The same without motion.
    void placeAtOnce(bool present);
    bool isPresent() const { return present_; }
    double value() const { return motion_.value(channel_); }
    bool isMoving() const { return motion_.isTicking(); }
    const MotionDriver& motion() const { return motion_; }

signals:
    // After each frame and each landing.
    void advanced();

private:
    void follow();

    QWidget* widget_;
    MotionCurve arrive_;
    MotionCurve leave_;
    MotionDriver motion_;
    MotionDriver::Channel channel_;
    bool present_;
};

} // namespace vivirov
