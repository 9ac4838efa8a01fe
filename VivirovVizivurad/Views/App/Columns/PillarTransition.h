#pragma once
#include <QWidget>

#include "VivirovVizivurad/Views/App/Columns/PillarLook.h"
#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Core/Motion/SpringEasing.h"

namespace vivirov {

// Draws a route change over the route screens from two pictures taken at
// its start, on the route spring. It never takes input: the screens beneath
// have already switched, so clicks and keys reach the new one at once.
class PillarTransition : public QWidget {
    Q_OBJECT
public:
    static constexpr SpringEasing spring{0.45, 0.86};

    explicit PillarTransition(QWidget* parent = nullptr);

    void start(const QImage& from, const QImage& to);
    bool isRunning() const { return motion_.isTicking(); }
    // Spring position of the running change, 0 at its start.
    double position() const { return motion_.value(position_); }

    // One frame: the leaving picture at 1 − position, the coming one at position.
    static void paintFrame(QPainter& painter, const QRectF& target, const PillarSnapshot& from,
                           const PillarSnapshot& to, double position);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PillarSnapshot from_;
    PillarSnapshot to_;
    MotionDriver motion_{this};
    MotionDriver::Channel position_ = motion_.add(1);
};

} // namespace vivirov
