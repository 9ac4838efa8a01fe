#pragma once
// Who takes which claims of a pool job over weight rows (dense_decode_stages).
// The job's first claims are pieces, handed out one at a time: participant 0
// (the calling thread) takes them from the front, the others from the back
// but for the last `for_caller` of them, which participant 0 keeps. The
// rest, runs of weight rows in the order they lie in memory, are cut into
// one stretch per participant, which it takes from its front, a few claims
// at a time; one done with its own takes half of what is left of the fullest
// other stretch from its back. Each core so streams one run of addresses,
// and its hardware prefetcher reads ahead into rows that core will use:
// claims handed out in turn from one counter put neighbouring runs on
// different cores, and every core's prefetcher then read into its
// neighbours' rows as well, which cost up to half of the bandwidth.
//
// Every claim is taken exactly once, whichever participants come and in
// whatever order, but for the pieces kept for participant 0 when it never
// comes (a pool's caller always does): one that never comes has its stretch
// taken by the others, and no participant ever waits for another.
#include <algorithm>
#include <atomic>
#include <cstdint>

namespace vivirov::dense {

class Claims {
public:
    static constexpr int kMaxParticipants = 16;

    // Pieces [0, pieces), of which participant 0 keeps the last `for_caller`
    // left; stretch t is [bound[t], bound[t + 1]) for t below participants
    // (at most kMaxParticipants), bound[0] = pieces. At most `most` claims
    // per take.
    Claims(int32_t pieces, const int32_t* bound, int participants, int32_t most, int32_t for_caller = 0)
        : for_caller_(std::max(for_caller, 0)), most_(std::max(most, 1)) {
        n_ = std::clamp(participants, 1, kMaxParticipants);
        pieces_.front_back.store(pack(0, std::max(pieces, 0)), std::memory_order_relaxed);
        for (int t = 0; t < n_; ++t)
            stretch_[t].front_back.store(pack(bound[t], bound[t + 1]), std::memory_order_relaxed);
    }

    // The next claims for `participant`, [first, end); false once none is
    // left. A piece comes alone.
    bool take(int participant, int32_t& first, int32_t& end) {
        if (take_piece(participant, first)) {
            end = first + 1;
            return true;
        }
        if (take_from(stretch_[participant % n_], true, first, end)) return true;
        for (;;) {
            int fullest = -1;
            int32_t most_left = 0;
            for (int t = 0; t < n_; ++t) {
                const int32_t n = left(stretch_[t].front_back.load(std::memory_order_relaxed));
                if (n > most_left) most_left = n, fullest = t;
            }
            if (fullest < 0) return false;
            if (take_from(stretch_[fullest], false, first, end)) return true;
        }
    }

private:
    struct alignas(64) Stretch {
        std::atomic<uint64_t> front_back{0};
    };
    static uint64_t pack(int32_t front, int32_t back) { return uint64_t(uint32_t(front)) << 32 | uint32_t(back); }
    static int32_t front(uint64_t v) { return int32_t(v >> 32); }
    static int32_t back(uint64_t v) { return int32_t(uint32_t(v)); }
    static int32_t left(uint64_t v) { return std::max(0, back(v) - front(v)); }

    bool take_piece(int participant, int32_t& first) {
        const bool caller = participant == 0;
        uint64_t v = pieces_.front_back.load(std::memory_order_relaxed);
        for (;;) {
            if (left(v) <= (caller ? 0 : for_caller_)) return false;
            const uint64_t after = caller ? pack(front(v) + 1, back(v)) : pack(front(v), back(v) - 1);
            if (pieces_.front_back.compare_exchange_weak(v, after, std::memory_order_relaxed)) {
                first = caller ? front(v) : back(v) - 1;
                return true;
            }
        }
    }

    // Up to `most_` claims from the front or the back, but no more than half
    // of what is left, so that a stretch's last claims go one by one.
    bool take_from(Stretch& s, bool at_front, int32_t& first, int32_t& end) const {
        uint64_t v = s.front_back.load(std::memory_order_relaxed);
        for (;;) {
            const int32_t n = std::min(most_, (left(v) + 1) / 2);
            if (n < 1) return false;
            const uint64_t after = at_front ? pack(front(v) + n, back(v)) : pack(front(v), back(v) - n);
            if (s.front_back.compare_exchange_weak(v, after, std::memory_order_relaxed)) {
                first = at_front ? front(v) : back(v) - n;
                end = first + n;
                return true;
            }
        }
    }

    int32_t for_caller_;
    int32_t most_;
    int n_ = 1;
    Stretch pieces_;
    Stretch stretch_[kMaxParticipants];
};

} // namespace vivirov::dense
