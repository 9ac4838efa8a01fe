#pragma once
#include <functional>
#include <memory>

namespace vivirov {

class ClockTimer;

// The delays and counted polls of the start-up hooks. Every job runs on the
// GUI thread; the waiting is done by a clock timer, so a test drives the
// hooks' seconds and minutes by advancing a FakeClock. Jobs still pending
// when the scheduler goes are dropped. GUI thread only.
class HookScheduler {
public:
    explicit HookScheduler(ClockTimer& timer);
    ~HookScheduler();
    HookScheduler(const HookScheduler&) = delete;
    HookScheduler& operator=(const HookScheduler&) = delete;

    // Runs `job` `seconds` from now (a zero delay: in a later turn of the
    // event loop). Jobs of one delay run in the order they were scheduled.
    void after(double seconds, std::function<void()> job);

    // Checks `done` at once and again after each `intervalSeconds` while it
    // is false, `checks` times at most; then calls `then` with the last
    // answer. A check that passes costs no further wait.
    void poll(int checks, double intervalSeconds, std::function<bool()> done, std::function<void(bool)> then);

    ClockTimer& timer() const { return timer_; }

private:
    struct Poll;
    void check(const std::shared_ptr<Poll>& poll);

    ClockTimer& timer_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace vivirov
