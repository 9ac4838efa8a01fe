#include "VivirovVizivurad/Core/SelfTest/HookScheduler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Core/EngineHost/ClockTimer.h"

namespace vivirov {

struct HookScheduler::Poll {
    int left;
    double interval;
    std::function<bool()> done;
    std::function<void(bool)> then;
};

HookScheduler::HookScheduler(ClockTimer& timer) : timer_(timer) {}

HookScheduler::~HookScheduler() = default;

void HookScheduler::after(double seconds, std::function<void()> job) {
    const auto delay = uint64_t(std::llround(std::max(0.0, seconds) * 1e9));
    // The timer's thread only hands the job over; the GUI thread runs it
    // while the scheduler still exists.
    auto run = [life = std::weak_ptr<int>(life_), job = std::move(job)] {
        postToGui([life, job] {
            if (life.lock()) job();
        });
    };
    timer_.after(delay, std::move(run));
}

void HookScheduler::poll(int checks, double intervalSeconds, std::function<bool()> done,
                         std::function<void(bool)> then) {
    check(std::make_shared<Poll>(Poll{checks, intervalSeconds, std::move(done), std::move(then)}));
}

void HookScheduler::check(const std::shared_ptr<Poll>& poll) {
    if (poll->done()) {
        poll->then(true);
        return;
    }
    // The last failed check still waits its interval, as every one before it.
    if (--poll->left <= 0) {
        after(poll->interval, [poll] { poll->then(poll->done()); });
        return;
    }
    after(poll->interval, [this, poll] { check(poll); });
}

} // namespace vivirov
