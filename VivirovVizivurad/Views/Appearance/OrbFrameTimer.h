#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace vivirov {

class Clock;

// The status orb's frame clock: a thread of its own that ticks at a fixed
// interval and hands each tick the dot's accumulated angle in degrees. The
// angle grows with the time that really passed (90° a second), so late or
// dropped ticks never slow the orbit. The first tick is due at once, then
// one every 8 ms until rescheduled.
class OrbFrameTimer {
public:
    static constexpr const char* threadName = "vivirov.statusorb.frame";
    static constexpr uint64_t fastNanos = 8'000'000;
    static constexpr uint64_t slowNanos = 83'000'000;
    static constexpr double periodSeconds = 4.0;

    // `tick` runs on the timer's thread.
    OrbFrameTimer(Clock& clock, std::function<void(double angle)> tick);
    // Stops the thread and waits for it: no tick runs after this returns.
    ~OrbFrameTimer();
    OrbFrameTimer(const OrbFrameTimer&) = delete;
    OrbFrameTimer& operator=(const OrbFrameTimer&) = delete;

    // Any thread: 8 ms when `hot`, else 83 ms, the next tick one interval
    // from now.
    void reschedule(bool hot);
    uint64_t intervalNanos() const;

private:
    void run();

    Clock& clock_;
    std::function<void(double)> tick_;
    mutable std::mutex mutex_;
    uint64_t interval_ = fastNanos;
    std::optional<uint64_t> pendingDeadline_;
    std::stop_source wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace vivirov
