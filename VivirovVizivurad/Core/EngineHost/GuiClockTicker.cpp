/*
 * Each start or setInterval schedules a chain of one-shot ClockTimer callbacks tagged with the
 * State's current generation. Each firing posts to the GUI thread, checks that its State still
 * lives and its generation is current, runs the tick and then schedules the next firing. stop
 * bumps the generation and drops the State, so any firing already posted finds a stale generation
 * or an expired weak pointer and does nothing.
 */
#include "VivirovVizivurad/Core/EngineHost/GuiClockTicker.h"

#include "VivirovVizivurad/Core/EngineHost/ClockTimer.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"

namespace vivirov {

void GuiClockTicker::start(uint64_t intervalNanos, std::function<void()> tick, Pacing pacing) {
    stop();
    state_ = std::make_shared<State>();
    state_->tick = std::move(tick);
    state_->pacing = pacing;
    interval_ = intervalNanos;
    // A fresh State starts at generation 0, so no firing from an older State can match it.
    schedule(timer_, state_, 0, intervalNanos, timer_.clock().uptimeNanos() + intervalNanos);
}

void GuiClockTicker::setInterval(uint64_t intervalNanos) {
    if (!state_) return;
    interval_ = intervalNanos;
    // Firings already scheduled carry the previous generation, so they stop chaining.
    const uint64_t generation = state_->generation.fetch_add(1) + 1;
    schedule(timer_, state_, generation, intervalNanos, timer_.clock().uptimeNanos() + intervalNanos);
}

void GuiClockTicker::stop() {
    if (!state_) return;
    state_->generation.fetch_add(1);
    state_.reset();
}

void GuiClockTicker::schedule(ClockTimer& timer, const std::shared_ptr<State>& state, uint64_t generation,
                              uint64_t intervalNanos, uint64_t due) {
    const uint64_t now = timer.clock().uptimeNanos();
    std::weak_ptr<State> weak = state;
    // Only a weak reference is captured, so pending firings do not keep the State alive; a due
    // time already past fires at once.
    timer.after(due > now ? due - now : 0, [&timer, weak, generation, intervalNanos, due] {
        postToGuiThread([&timer, weak, generation, intervalNanos, due] {
            auto s = weak.lock();
            if (!s || s->generation.load() != generation) return;
            auto tick = s->tick; // the tick may stop the ticker
            tick();
            // A tick that called stop or setInterval has changed the generation, so this chain
            // ends here.
            if (s->generation.load() != generation) return;
            const uint64_t after = timer.clock().uptimeNanos();
            // Cadence counts from the planned time: with due 100, interval 10 and a run ending at
            // 135, next is 110, raised to 135, so the missed firings collapse into one.
            const uint64_t next = s->pacing == Pacing::cadence ? due + intervalNanos : after + intervalNanos;
            schedule(timer, s, generation, intervalNanos, next > after ? next : after);
        });
    });
}

} // namespace vivirov
