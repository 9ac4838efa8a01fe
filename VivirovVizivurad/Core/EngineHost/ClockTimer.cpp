/*
 * Keeps jobs ordered by due time and one thread that runs each due job outside the lock, otherwise
 * sleeping on the clock until the earliest is due. after() and stop() end that sleep through
 * wakeSleeper_, which run() replaces under the lock before each wait.
 */
#include "VivirovVizivurad/Core/EngineHost/ClockTimer.h"

namespace vivirov {

ClockTimer::ClockTimer(Clock& clock) : clock_(clock), thread_([this](std::stop_token stop) { run(stop); }) {}

ClockTimer::~ClockTimer() { stop(); }

void ClockTimer::stop() {
    // The thread's own stop first: a wait it plans after this sees it, and
    // one already planned is ended below.
    thread_.request_stop();
    std::multimap<uint64_t, std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        wakeSleeper_.request_stop();
    }
    changed_.notify_all();
    // Joining first means a running job has finished before the pending jobs are taken.
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock and destroyed on return, so the jobs' captures are released
        // without the mutex held.
        dropped.swap(jobs_);
    }
}

ClockTimer& ClockTimer::shared() {
    static auto* timer = new ClockTimer(SystemClock::shared());
    return *timer;
}

void ClockTimer::after(uint64_t delayNanos, std::function<void()> job) {
    const uint64_t due = clock_.uptimeNanos() + delayNanos;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return; // the job goes with this call, outside the lock
        // Only a new earliest job shortens the wait; a later job is picked up when the current
        // wait ends.
        const bool earliest = jobs_.empty() || due < jobs_.begin()->first;
        jobs_.emplace(due, std::move(job));
        if (earliest) wakeSleeper_.request_stop(); // re-plan the wait
    }
    changed_.notify_all();
}

bool ClockTimer::isSettled() {
    std::lock_guard lock(mutex_);
    // A job due exactly now counts as unsettled, since run() treats due as at or before now.
    return !running_ && (jobs_.empty() || jobs_.begin()->first > clock_.uptimeNanos());
}

uint64_t ClockTimer::firedCount() {
    std::lock_guard lock(mutex_);
    return fired_;
}

void ClockTimer::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (jobs_.empty()) {
            changed_.wait(lock, stop, [&] { return !jobs_.empty(); });
            continue;
        }
        const uint64_t now = clock_.uptimeNanos();
        auto first = jobs_.begin();
        if (first->first <= now) {
            auto job = std::move(first->second);
            jobs_.erase(first);
            running_ = true;
            lock.unlock();
            job();
            lock.lock();
            running_ = false;
            ++fired_;
            continue;
        }
        const uint64_t due = first->first;
        // A fresh source for each wait: the previous one may already be stopped, and a token from
        // it would end the sleep at once.
        wakeSleeper_ = std::stop_source();
        std::stop_token wake = wakeSleeper_.get_token();
        lock.unlock();
        clock_.sleepUntil(due, wake);
        lock.lock();
    }
}

} // namespace vivirov
