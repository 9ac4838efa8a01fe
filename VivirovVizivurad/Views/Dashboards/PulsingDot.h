#pragma once
#include <QWidget>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"

namespace vivirov {

// The status row's 7-point accent dot. It breathes between opacity 0.3
// without glow and opacity 1 with glow, 0.85 s each way, while on screen;
// under Reduce Motion it stays fully opaque without glow and never moves.
class PulsingDot : public QWidget {
    Q_OBJECT
public:
    explicit PulsingDot(bool reduceMotion, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {7, 7}; }
    // 0: dim and without glow, 1: fully lit with glow.
    double phase() const;
    bool isAnimating() const { return motion_.isLooping(); }
    const MotionDriver& motion() const { return motion_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool reduceMotion_;
    MotionDriver motion_{this};
};

} // namespace vivirov
