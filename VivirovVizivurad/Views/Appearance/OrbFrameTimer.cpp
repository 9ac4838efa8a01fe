/*
 * Runs a thread of its own that sleeps until each deadline, then calls the tick with an angle
 * grown by the real time elapsed at 360° per period. Every field the threads share sits under
 * mutex_. reschedule and the destructor cut a sleep short through the stop_source, and run then
 * takes up the new deadline or exits.
 */
#include "VivirovVizivurad/Views/Appearance/OrbFrameTimer.h"

#include <algorithm>
#include <pthread.h>
#include <string>

#include "VivirovKit/Support/Clock.h"

namespace vivirov {

OrbFrameTimer::OrbFrameTimer(Clock& clock, std::function<void(double)> tick)
    : clock_(clock), tick_(std::move(tick)) {
    thread_ = std::thread([this] { run(); });
    // Named before the constructor returns; Linux keeps 15 characters of it.
    pthread_setname_np(thread_.native_handle(), std::string(threadName).substr(0, 15).c_str());
}

OrbFrameTimer::~OrbFrameTimer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Cuts short a sleep in progress, so the thread sees stopping_ without waiting out the
        // interval.
        wake_.request_stop();
    }
    thread_.join();
}

void OrbFrameTimer::reschedule(bool hot) {
    std::lock_guard lock(mutex_);
    interval_ = hot ? fastNanos : slowNanos;
    pendingDeadline_ = clock_.uptimeNanos() + interval_;
    wake_.request_stop();
}

uint64_t OrbFrameTimer::intervalNanos() const {
    std::lock_guard lock(mutex_);
    return interval_;
}

void OrbFrameTimer::run() {
    const double degreesPerSecond = 360.0 / std::max(periodSeconds, 0.1);
    uint64_t deadline = clock_.uptimeNanos();
    uint64_t previous = deadline;
    double angle = 0;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (pendingDeadline_) {
            deadline = *pendingDeadline_;
            pendingDeadline_.reset();
        }
        // A fresh source on each pass: a stop already requested would otherwise end every later
        // sleep at once.
        wake_ = std::stop_source();
        const std::stop_token token = wake_.get_token();
        lock.unlock();
        const bool reached = clock_.sleepUntil(deadline, token);
        lock.lock();
        // Woken early: stopping, or a new schedule to take up.
        if (!reached || stopping_ || pendingDeadline_) continue;
        const uint64_t now = clock_.uptimeNanos();
        angle += double(now - previous) / 1e9 * degreesPerSecond;
        previous = now;
        deadline += interval_;
        // After an overrun the next deadline is one interval past now, so missed ticks are not
        // fired back to back.
        if (deadline <= now) deadline = now + interval_;
        lock.unlock();
        // Called unlocked, so a tick may call reschedule without deadlocking.
        tick_(angle);
        lock.lock();
    }
}

} // namespace vivirov
