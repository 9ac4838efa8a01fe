#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>

namespace vivirov {

class Clock;

// Turns the arrival of streamed pieces into a rate, an irregularity value
// and the avatar's drives. Every piece counts as one token; the pitch and
// yaw follow a running hash of all text noted so far. Callable from any
// thread.
class StreamMeter {
public:
    struct Drives {
        double tps = 0;     // pieces per second over the last 2 s
        double entropy = 0; // 0…1: jitter of the gaps, plus their length
        double pitch = 0;   // 0…1
        double yaw = 0;     // 0…1
        double scale = 0;   // 0…1, full at 40 pieces per second
        bool operator==(const Drives&) const = default;
    };

    static constexpr uint64_t windowNanos = 2'000'000'000;
    static constexpr uint64_t publishIntervalNanos = 50'000'000;
    static constexpr uint64_t hashBasis = 0xcbf29ce484222325ull; // FNV-1a 64

    // The process clock unless a test gives its own.
    explicit StreamMeter(Clock* clock = nullptr);

    // Records one piece; drives at most once per 50 ms and only with two or
    // more pieces in the window, none otherwise.
    std::optional<Drives> note(std::string_view piece);
    // Forgets the window and the last publish time; the hash runs on.
    void reset();
    size_t piecesInWindow() const;
    uint64_t hash() const;

private:
    using Wide = unsigned __int128;

    Clock* clock_;
    mutable std::mutex mutex_;
    std::deque<uint64_t> times_;
    uint64_t lastPublishNs_ = 0;
    uint64_t hash_ = hashBasis;
    Wide squaredGaps_ = 0; // sum of the squared gaps between neighbouring times

};

} // namespace vivirov
