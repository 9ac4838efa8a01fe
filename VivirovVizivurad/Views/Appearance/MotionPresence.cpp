/*
 * Fades a widget in and out on its own MotionDriver channel, from 0 (gone) to 1 (there).
 * setPresent shows the widget and animates the channel. The driver emits advanced on each frame
 * and landing, and follow then sets the fade, shows or hides the widget, and passes the signal on.
 */
#include "VivirovVizivurad/Views/Appearance/MotionPresence.h"

#include <QGraphicsOpacityEffect>

#include <algorithm>

namespace vivirov {

void fadeWhileMoving(QWidget* widget, double opacity, bool moving) {
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!moving) {
        if (fade) widget->setGraphicsEffect(nullptr);
        return;
    }
    if (!fade) widget->setGraphicsEffect(fade = new QGraphicsOpacityEffect(widget));
    fade->setOpacity(std::clamp(opacity, 0.0, 1.0));
}

MotionPresence::MotionPresence(QWidget* widget, MotionCurve arrive, MotionCurve leave)
    : QObject(widget), widget_(widget), arrive_(arrive), leave_(leave), motion_(widget),
      channel_(motion_.add(widget->isHidden() ? 0 : 1)), present_(!widget->isHidden()) {
    connect(&motion_, &MotionDriver::advanced, this, &MotionPresence::follow);
}

void MotionPresence::setPresent(bool present) {
    if (present == present_) return;
    present_ = present;
    // Shown first: only a widget on screen moves.
    if (present) widget_->show();
    motion_.animate(channel_, present ? 1 : 0, present ? arrive_ : leave_);
    follow();
}

void MotionPresence::placeAtOnce(bool present) {
    present_ = present;
    // No show or hide here: land emits advanced, and follow places the widget from there.
    motion_.land(channel_, present ? 1 : 0);
}

void MotionPresence::follow() {
    const double v = value();
    const bool moving = motion_.isTicking();
    fadeWhileMoving(widget_, v, moving);
    if (present_ && widget_->isHidden()) widget_->show();
    // Hidden only at rest at 0, so a fade out plays to its end, and a leave reversed mid-fade
    // keeps the widget shown.
    if (!present_ && !moving && v <= 0) widget_->hide();
    emit advanced();
}

} // namespace vivirov
