#pragma once
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Views/CoWork/DotGrid.h"

namespace vivirov {

// The co-work stage's living backdrop: the dot grid drawn afresh every frame
// into an off-screen ARGB image, then laid behind the stage. It redraws on
// the shared animation frame only while the view is on screen, and not at
// all under Reduce Motion, where only the pointer moves the dots; it takes
// no clicks. The breathing moves the dots' opacity by about one step of
// eight bits a second, so a frame repaints only when that step, the rate or
// the pointer changes what would be drawn.
class DotGridBackground : public QWidget {
    Q_OBJECT
public:
    explicit DotGridBackground(QWidget* parent = nullptr);

    // The stage hands in the token rate on each of its redraws.
    void setTps(double tps) { tps_ = tps; }
    double tps() const { return tps_; }
    const std::optional<QPointF>& pointer() const { return pointer_; }
    // The stage hands on the pointer over its content, in this view's coordinates.
    void setPointer(std::optional<QPointF> pointer);
    bool frameClockRunning() const { return frames_.isLooping(); }
    // The Unix clock in seconds; tests give a fixed one.
    void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
    // Draws one frame into the image and returns it.
    const QImage& renderFrame();
    // Frames drawn so far.
    int framesDrawn() const { return framesDrawn_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // Only the cadence: the dots read the Unix clock themselves.
    MotionDriver frames_{this};
    QImage image_;
    std::vector<QRect> drawn_;
    std::vector<DotGrid::Dot> dots_; // the last frame's dot boxes, all that is not clear
    // The dots' common opacity as painted (eight bits), -1 before the first frame.
    int level() const;
    int paintedLevel_ = -1;
    int framesDrawn_ = 0;
    double tps_ = 0;
    std::optional<QPointF> pointer_;
    std::function<double()> clock_;
};

} // namespace vivirov
