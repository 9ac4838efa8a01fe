#include "VivirovVizivurad/Core/Activity/StreamMeter.h"

#include <algorithm>
#include <cmath>

#include "VivirovKit/Support/Clock.h"

namespace vivirov {

StreamMeter::StreamMeter(Clock* clock) : clock_(clock) {}

std::optional<StreamMeter::Drives> StreamMeter::note(std::string_view piece) {
    // Read before the lock, so waiting for it does not stretch the gaps.
    uint64_t now = (clock_ ? *clock_ : Clock::current()).uptimeNanos();
    std::unique_lock lock(mutex_);
    for (unsigned char byte : piece) hash_ = (hash_ ^ byte) * 0x100000001b3ull;
    // Another thread may have read a later time but taken the lock first;
    // the piece then counts as arriving with it, never before it.
    if (!times_.empty()) now = std::max(now, times_.back());
    if (!times_.empty()) {
        const uint64_t gap = now - times_.back();
        squaredGaps_ += Wide(gap) * gap;
    }
    times_.push_back(now);
    const uint64_t cutoff = now >= windowNanos ? now - windowNanos : 0;
    while (!times_.empty() && times_.front() < cutoff) {
        if (times_.size() > 1) {
            const uint64_t gap = times_[1] - times_[0];
            squaredGaps_ -= Wide(gap) * gap;
        }
        times_.pop_front();
    }

    if (now - lastPublishNs_ < publishIntervalNanos) return std::nullopt;
    // A span starts even when this call has too few samples to publish.
    lastPublishNs_ = now;
    const size_t n = times_.size();
    if (n < 2) return std::nullopt;

    Drives drives;
    const uint64_t span = now - times_.front(); // the sum of the n - 1 gaps
    drives.tps = span == 0 ? 0.0 : double(n - 1) / (double(span) / 1e9);
    if (n >= 3 && span > 0) {
        // Population deviation of the gaps from exact integer sums, so the
        // running total never drifts: var = (k·Σg² − (Σg)²) / k².
        const Wide k = n - 1;
        const Wide spread = k * squaredGaps_ - Wide(span) * span;
        const double mean = double(span) / 1e9 / double(k);
        const double sd = std::sqrt(double(spread)) / double(k) / 1e9;
        const double entropy = 0.6 * std::min(sd / mean, 1.0) + 0.4 * std::min(mean / 0.1, 1.0);
        drives.entropy = entropy >= 1 ? 1.0 : entropy;
    }
    const uint64_t h = hash_;
    lock.unlock();
    drives.scale = std::min(drives.tps / 40.0, 1.0);
    drives.pitch = double(h & 0xFFFF) / 65535.0;
    drives.yaw = double((h >> 16) & 0xFFFF) / 65535.0;
    return drives;
}

void StreamMeter::reset() {
    std::lock_guard lock(mutex_);
    times_.clear();
    squaredGaps_ = 0;
    lastPublishNs_ = 0;
}

size_t StreamMeter::piecesInWindow() const {
    std::lock_guard lock(mutex_);
    return times_.size();
}

uint64_t StreamMeter::hash() const {
    std::lock_guard lock(mutex_);
    return hash_;
}

} // namespace vivirov
