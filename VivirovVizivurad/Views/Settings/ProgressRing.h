#pragma once
#include <QWidget>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"

namespace vivirov {

// A circular progress ring: a faint full track and a cyan-to-gold arc that
// runs clockwise from twelve o'clock. Changes of the fraction ease out over
// 0.3 s.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(double lineWidth = 12, QWidget* parent = nullptr);

    // The target fraction (0 to 1); the drawn one follows it.
    void setFraction(double fraction);
    double fraction() const { return target_; }
    double shownFraction() const { return motion_.value(shown_); }
    const MotionDriver& motion() const { return motion_; }

    // Qt's angles for the arc of `fraction`, in 1/16 degree: start at twelve
    // o'clock and a negative (clockwise) span; a span of 0 draws nothing.
    struct Arc {
        int start16 = 0;
        int span16 = 0;
    };
    static Arc arc(double fraction);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double lineWidth_;
    double target_ = 0;
    MotionDriver motion_{this};
    MotionDriver::Channel shown_ = motion_.add(0);
};

} // namespace vivirov
