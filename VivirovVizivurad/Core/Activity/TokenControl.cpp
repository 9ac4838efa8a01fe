/*
 * Counts a request's tokens under a lock and hands the totals to a callback once a final token
 * arrives.
 */
#include "VivirovVizivurad/Core/Activity/TokenControl.h"

#include "VivirovKit/Support/Clock.h"

namespace vivirov {

TokenControl::TokenControl(Clock& clock, OnDone onDone) : clock_(clock), onDone_(std::move(onDone)) {}

void TokenControl::tick(bool isDone) {
    int count;
    uint64_t first, now;
    {
        std::lock_guard lock(mutex_);
        // Stamped inside the lock so the stamps follow the count order.
        now = clock_.uptimeNanos();
        if (count_ == 0) firstNs_ = now;
        lastNs_ = now;
        count = ++count_;
        first = firstNs_;
        finished_ = finished_ || isDone;
    }
    // Called after the lock is released, so the callback may call count() or finished(); it fires
    // on each call with isDone.
    if (isDone && onDone_) onDone_(count, first, now);
}

int TokenControl::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

bool TokenControl::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool TokenControl::rate(int count, uint64_t firstNs, uint64_t lastNs, double& tps) {
    if (count < 2 || lastNs <= firstNs) return false;
    // Example: 11 tokens over 0.5 s give 10 intervals, so 20 tok/s.
    tps = double(count - 1) / (double(lastNs - firstNs) / 1'000'000'000.0);
    return true;
}

} // namespace vivirov
