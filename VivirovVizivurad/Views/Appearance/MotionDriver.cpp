#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"

#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Views/Appearance/VisibilityGate.h"
#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"

namespace vivirov {
namespace {

// The shared animation frame: one GUI-thread timer that runs only while a
// driver ticks, so a still window wakes nobody, and only as often as the
// most eager driver wants: loops alone at a reduced rate wake the thread at
// that rate, not at every frame.
class AnimationFrame {
public:
    static AnimationFrame& shared() {
        static AnimationFrame instance;
        return instance;
    }
    void join(MotionDriver* driver) {
        if (std::find(drivers_.begin(), drivers_.end(), driver) == drivers_.end()) drivers_.push_back(driver);
        if (!timer_) {
            timer_ = new QTimer;
            timer_->setTimerType(Qt::PreciseTimer);
            timer_->setInterval(MotionDriver::frameMilliseconds);
            QObject::connect(timer_, &QTimer::timeout, [] { MotionDriver::frameAll(); });
        }
        retime();
        if (!timer_->isActive()) timer_->start();
    }
    void leave(MotionDriver* driver) {
        std::erase(drivers_, driver);
        if (drivers_.empty() && timer_) timer_->stop();
        else retime();
    }
    void retime() {
        if (!timer_ || drivers_.empty()) return;
        int interval = std::numeric_limits<int>::max();
        for (const MotionDriver* driver : drivers_) interval = std::min(interval, driver->wantedFrameMillis());
        if (interval != timer_->interval()) timer_->setInterval(interval);
    }
    // A copy: a frame may make its driver leave.
    std::vector<MotionDriver*> drivers() const { return drivers_; }

private:
    std::vector<MotionDriver*> drivers_;
    QTimer* timer_ = nullptr; // lives for the process, like the frame itself
};

std::atomic<Clock*> motionClock{nullptr};

} // namespace

void MotionDriver::setClock(Clock* clock) { motionClock.store(clock); }

MotionDriver::MotionDriver(QWidget* view) : view_(view) {
    view->installEventFilter(this);
    sample();
}

MotionDriver::~MotionDriver() { stopTicking(); }

MotionDriver::Channel MotionDriver::add(double initial) {
    channels_.emplace_back(initial);
    return Channel(channels_.size() - 1);
}

void MotionDriver::animate(Channel channel, double target, const MotionCurve& curve) {
    AnimatedValue& value = channels_.at(size_t(channel));
    // Already there or on its way: a repeated request changes nothing.
    if (value.target() == target) return;
    if (!canMove()) {
        land(channel, target);
        return;
    }
    sample();
    value.retarget(target, curve, frameNanos_);
    channelsMoved_ = true;
    startTicking();
    AnimationFrame::shared().retime();
    repaint();
}

void MotionDriver::land(Channel channel, double value) {
    channels_.at(size_t(channel)).land(value);
    repaint();
    emit advanced();
}

double MotionDriver::value(Channel channel) const { return channels_.at(size_t(channel)).at(frameNanos_); }
double MotionDriver::target(Channel channel) const { return channels_.at(size_t(channel)).target(); }

void MotionDriver::setLoop(double periodSeconds) {
    loopPeriod_ = std::max(periodSeconds, 0.0);
    looping_ = false;
    if (loopPeriod_ > 0) startLoop();
    else if (!anyMoving()) stopTicking();
    repaint();
}

double MotionDriver::loopPhase() const {
    if (!looping_) return 0;
    const double seconds = double(frameNanos_ - loopStart_) / 1e9;
    return std::fmod(seconds, loopPeriod_) / loopPeriod_;
}

void MotionDriver::startLoop() {
    if (looping_ || loopPeriod_ <= 0 || !canMove()) return;
    sample();
    loopStart_ = frameNanos_;
    looping_ = true;
    startTicking();
}

void MotionDriver::frame() {
    if (!ticking_) return;
    if (!canMove()) {
        landAll();
        return;
    }
    sample();
    // A loop of a few passes rests at their end; this frame draws it at rest.
    bool loopEnded = false;
    if (looping_ && loopPasses_ > 0 && double(frameNanos_ - loopStart_) / 1e9 >= loopPasses_ * loopPeriod_) {
        looping_ = false;
        loopEnded = true;
    }
    const bool moving = anyMoving();
    // A loop alone at a reduced rate skips the frames in between.
    if (!loopEnded && !channelsMoved_ && loopFrameMillis_ > 0 &&
        frameNanos_ - lastLoopRepaint_ < uint64_t(loopFrameMillis_) * 1'000'000 - 1'000'000)
        return;
    lastLoopRepaint_ = frameNanos_;
    ++frames_;
    // A loop alone repaints only what it changes; the frame that settles
    // the last channel repaints the whole view.
    if (repaints_ && (channelsMoved_ || !loopArea_)) view_->update();
    else if (repaints_) view_->update(loopArea_());
    const bool wasMoving = std::exchange(channelsMoved_, moving);
    // Stopped first, so the views' last frame sees the motion at rest.
    if (!moving && !looping_) stopTicking();
    else if (wasMoving != moving) AnimationFrame::shared().retime();
    emit advanced();
}

void MotionDriver::frameAll() {
    for (MotionDriver* driver : AnimationFrame::shared().drivers()) driver->frame();
}

bool MotionDriver::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_) return false;
    if (event->type() == QEvent::Hide && ticking_) landAll();
    if (event->type() == QEvent::Show) startLoop();
    return false;
}

void MotionDriver::repaint() {
    if (view_ && repaints_) view_->update();
}

int MotionDriver::wantedFrameMillis() const {
    return channelsMoved_ || loopFrameMillis_ <= 0 ? frameMilliseconds : loopFrameMillis_;
}

bool MotionDriver::canMove() const { return VisibilityGate::onScreen(view_) && !ReduceMotion::enabled(); }

bool MotionDriver::anyMoving() const {
    return std::any_of(channels_.begin(), channels_.end(), [this](const AnimatedValue& v) { return v.isMoving(frameNanos_); });
}

void MotionDriver::landAll() {
    for (AnimatedValue& value : channels_) value.land(value.target());
    looping_ = false;
    stopTicking();
    repaint();
    emit advanced();
}

void MotionDriver::startTicking() {
    if (ticking_) return;
    ticking_ = true;
    AnimationFrame::shared().join(this);
}

void MotionDriver::stopTicking() {
    if (!ticking_) return;
    ticking_ = false;
    AnimationFrame::shared().leave(this);
}

void MotionDriver::sample() {
    Clock* clock = motionClock.load();
    frameNanos_ = (clock ? *clock : Clock::current()).uptimeNanos();
}

} // namespace vivirov
