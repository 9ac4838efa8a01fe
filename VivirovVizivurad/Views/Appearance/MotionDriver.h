#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <QRect>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "VivirovVizivurad/Core/Motion/AnimatedValue.h"

namespace vivirov {

class Clock;

// The one driver of a view's animations. The view keeps its moving figures
// here as channels and reads them while it paints. While any channel moves,
// the process's one animation frame (a 60 Hz timer shared by every view)
// samples the clock and asks the view for a single repaint per frame. A
// view that is not on screen does not tick: a change made while it is
// hidden, or still moving when it hides, lands at its end. With Reduce
// Motion on, every change lands at once. A view may also run one endless
// loop (a sweep, a spin, a breath) on the same frame, under the same rules:
// it runs only while the view is on screen and never under Reduce Motion,
// where the view shows the loop's resting state.
class MotionDriver : public QObject {
    Q_OBJECT
public:
    using Channel = int;
    static constexpr int frameMilliseconds = 16;

    explicit MotionDriver(QWidget* view);
    ~MotionDriver() override;

    Channel add(double initial = 0);
    // Moves the channel from where it stands to `target` along `curve`.
    void animate(Channel channel, double target, const MotionCurve& curve);
    void land(Channel channel, double value);
    // The channel at the current frame's time.
    double value(Channel channel) const;
    double target(Channel channel) const;

    // An endless loop of `periodSeconds` (0 ends it). It starts from its
    // beginning now, if the view is on screen, and each time the view comes
    // back on screen.
    void setLoop(double periodSeconds);
    // The loop's place in its period, 0 to 1; 0 (its resting state) while
    // it does not run.
    double loopPhase() const;
    bool isLooping() const { return looping_; }
    // What a frame in which only the loop moves repaints (default: the whole
    // view), for loops that change a small part of a large view.
    void setLoopArea(std::function<QRect()> area) { loopArea_ = std::move(area); }
    // The slowest a frame in which only the loop moves may repaint: such
    // frames repaint at most every `millis` (ambient loops on a software
    // renderer). 0, the default, repaints every frame.
    void setLoopFrameMillis(int millis) { loopFrameMillis_ = millis; }
    // A loop that says something once rather than for ever: it comes to rest
    // after `passes` periods (0, the default, never), and starts again each
    // time the view comes back on screen.
    void setLoopPasses(int passes) { loopPasses_ = std::max(passes, 0); }
    // How often this driver needs a frame: every frame while a channel
    // moves, else its loop's rate.
    int wantedFrameMillis() const;
    // Off for a view that repaints only what its motion exposes (a scroll):
    // the driver then asks for no repaints and the view follows `advanced`.
    void setRepaintsView(bool repaints) { repaints_ = repaints; }

    bool isTicking() const { return ticking_; }
    // Repaints asked of the view so far.
    int framesRequested() const { return frames_; }

    // One frame: samples the clock, asks for one repaint, and stops ticking
    // once every channel has settled or the view has left the screen.
    void frame();
    // Runs one frame of every ticking driver (the shared timer's work).
    static void frameAll();
    // The clock animations read (null: the process clock), so tests can
    // move animations alone without moving the time other work waits on.
    static void setClock(Clock* clock);

signals:
    // After each frame and each landing, for views whose motion is geometry.
    void advanced();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool canMove() const;
    bool anyMoving() const;
    void landAll();
    void startLoop();
    void repaint();
    void startTicking();
    void stopTicking();
    void sample();

    QPointer<QWidget> view_;
    std::vector<AnimatedValue> channels_;
    uint64_t frameNanos_ = 0;
    bool ticking_ = false;
    double loopPeriod_ = 0;
    uint64_t loopStart_ = 0;
    bool looping_ = false;
    bool channelsMoved_ = false;
    bool repaints_ = true;
    std::function<QRect()> loopArea_;
    int loopFrameMillis_ = 0;
    int loopPasses_ = 0;
    uint64_t lastLoopRepaint_ = 0;
    int frames_ = 0;
};

} // namespace vivirov
