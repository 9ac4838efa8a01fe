/*
 * Runs a decode loop that batches one-token steps of several sequences. Producers claim entries in
 * a submission ring through post(), and each publishes its entry with a valid flag. step() drains
 * that ring into the fixed batch slots opened by open_slot(), picks up to kMaxBatch ready slots
 * and calls the decode callback once for them. It then ends slots that stop or reach their token
 * limit and returns them to a free stack. init() must run before any other call, and clock_
 * supplies every timestamp.
 */
#include "vm_batch/dyn_batch_scheduler.h"

#include <time.h>

#include <algorithm>

namespace vm::batch {

// Monotonic clock in microseconds, used when init gets no clock; for example, 2 s and 500000 ns
// give 2000500.
uint64_t now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000u + uint64_t(ts.tv_nsec) / 1000u;
}

void DynBatchScheduler::init(DecodeFn decode, void* ctx, ClockFn clock) {
    decode_ = decode;
    fwd_ = ctx;
    clock_ = clock ? clock : &now_us;
    sub_tail_.store(0, std::memory_order_relaxed);
    sub_head_.store(0, std::memory_order_relaxed);
    for (auto& s : subs_) {
        s.slot = -1;
        s.valid.store(0, std::memory_order_relaxed);
    }
    for (auto& s : slots_) s = BatchSlot{};
    // The free stack is filled in reverse, so the first open_slot pops slot 0, the next slot 1,
    // and so on.
    for (int i = 0; i < kBatchSlots; ++i) free_list_[i] = uint16_t(kBatchSlots - 1 - i);
    free_top_ = kBatchSlots;
    live_ = 0;
    ready_mask_ = 0;
    stop_token_ = kNoStopToken;
    steps_ = tokens_ = batches_ = partial_batches_ = full_batches_ = 0;
}

int32_t DynBatchScheduler::open_slot(int32_t token, int32_t max_tokens, uint8_t seq) {
    // Returns -1 when every slot is in use.
    if (free_top_ < 1) return -1;
    const int32_t i = free_list_[--free_top_];
    BatchSlot& s = slots_[i];
    s = BatchSlot{};
    s.id = i;
    s.in_token = s.last_token = token;
    s.max_tokens = max_tokens;
    s.stop_token = stop_token_;
    s.ready_us = clock_();
    s.live = 1;
    s.seq = seq;
    live_ += 1;
    return i;
}

// Several producers may post at once: each claims a distinct head index by compare-exchange and
// only then writes its entry.
bool DynBatchScheduler::post(int32_t slot, int32_t token, int32_t max_tokens, uint64_t ready_us) {
    uint32_t h = sub_head_.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t t = sub_tail_.load(std::memory_order_acquire);
        // The ring is full when the claimed index would meet the tail in its low 8 bits; one entry
        // always stays empty so a full ring differs from an empty one.
        if (((h + 1) & 0xFFu) == (t & 0xFFu)) return false;
        if (sub_head_.compare_exchange_weak(h, h + 1, std::memory_order_acq_rel)) break;
    }
    BatchSubmission& r = subs_[h % kSubmissionSlots];
    r.slot = slot;
    r.token = token;
    r.max_tokens = max_tokens;
    r.stop_token = stop_token_;
    r.ready_us = ready_us;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The release store of valid publishes the fields written above, and the consumer reads them
    // only after seeing it.
    r.valid.store(1, std::memory_order_release);
    return true;
}

bool DynBatchScheduler::ring_empty() const {
    return (sub_tail_.load(std::memory_order_relaxed) & 0xFFu) ==
           (sub_head_.load(std::memory_order_acquire) & 0xFFu);
}

int32_t DynBatchScheduler::step() {
    return step_(true);
}

int32_t DynBatchScheduler::step_(bool gather) {
    struct Taken {
        int32_t slot, token, max_tokens;
        uint64_t ready_us;
    } taken[kMaxBatch];
    int n_taken = 0;
    while (n_taken < kMaxBatch && !ring_empty()) {
        const uint32_t t = sub_tail_.load(std::memory_order_relaxed);
        BatchSubmission& r = subs_[t % kSubmissionSlots];
        // Here a producer has advanced the head but not yet set valid; stopping keeps entries in
        // order, and the rest are taken on a later step.
        if (!r.valid.load(std::memory_order_acquire)) break; // claimed but not yet written
        taken[n_taken++] = {r.slot, r.token, r.max_tokens, r.ready_us};
        r.valid.store(0, std::memory_order_relaxed);
        sub_tail_.store(t + 1, std::memory_order_release);
    }
    for (int i = 0; i < n_taken; ++i) {
        const Taken& r = taken[i];
        // Submissions for an out-of-range or ended slot are dropped.
        if (r.slot < 0 || r.slot >= kBatchSlots || !slots_[r.slot].live) continue;
        BatchSlot& s = slots_[r.slot];
        s.in_token = r.token;
        if (r.max_tokens >= 1) s.max_tokens = r.max_tokens;
        // ready_us keeps the earliest wait start, so a resubmission does not reset a slot's gather
        // wait.
        if (s.ready_us == 0) s.ready_us = r.ready_us;
        ready_mask_ |= 1u << (r.slot % 32);
    }

    const uint64_t now = clock_();
    // Any live slot with tokens left is ready even without a new submission, so it keeps decoding
    // from its own last output.
    for (int i = 0; i < kBatchSlots; ++i) {
        BatchSlot& s = slots_[i];
        if (!s.live || s.done) continue;
        if (s.generated < s.max_tokens) {
            ready_mask_ |= 1u << (i % 32);
            if (s.ready_us == 0) s.ready_us = now;
        } else {
            s.done = 1;
        }
    }

    int idx[kMaxBatch], seqs[kMaxBatch], tokens[kMaxBatch], out[kMaxBatch];
    int n = 0;
    uint64_t oldest = UINT64_MAX;
    for (int i = 0; i < kBatchSlots && n < kMaxBatch; ++i) {
        const BatchSlot& s = slots_[i];
        if (!(ready_mask_ & (1u << (i % 32))) || !s.live || s.done) continue;
        idx[n] = i;
        seqs[n] = s.seq;
        tokens[n] = s.in_token;
        oldest = std::min(oldest, s.ready_us);
        ++n;
    }
    if (n == 0) return 0;
    // A partial batch waits up to kGatherUs from its oldest row. The exception is when at most one
    // slot is live, where waiting could gain no row. With gather false the batch goes at once.
    const bool go = !gather || n == kMaxBatch || (live_ < 2 && n == 1) || now - oldest >= kGatherUs;
    if (!go) return 0;

    (n == kMaxBatch ? full_batches_ : partial_batches_) += 1;
    batches_ += 1;
    // A row the model refuses keeps -1, and its slot ends: it would only be
    // refused again.
    std::fill(out, out + n, -1);
    decode_(fwd_, seqs, tokens, n, out);

    for (int k = 0; k < n; ++k) {
        BatchSlot& s = slots_[idx[k]];
        s.in_token = s.last_token = out[k];
        s.generated += 1;
        s.ready_us = 0;
        // Ending returns the slot id to the free stack; its fields stay until open_slot clears
        // them.
        if (out[k] < 0 || out[k] == s.stop_token || s.generated >= s.max_tokens) {
            s.live = 0;
            s.done = 1;
            live_ = std::max(live_ - 1, 0);
            if (free_top_ < kBatchSlots) free_list_[free_top_++] = uint16_t(idx[k]);
            s.id = -1;
        }
        ready_mask_ &= ~(1u << (idx[k] % 32));
    }
    tokens_ += uint64_t(n);
    steps_ += 1;
    return n;
}

int32_t DynBatchScheduler::run_until_idle(int n) {
    int32_t sum = 0;
    for (int i = 0; i < n; ++i) {
        // Stops early once nothing is live and nothing is queued.
        if (live_ < 1 && ring_empty()) break;
        int32_t got = step_(true);
        // A step held back for gathering is forced when the ring is empty, so waiting rows still
        // decode.
        if (got == 0 && ring_empty()) got = step_(false);
        sum += got;
    }
    return sum;
}

} // namespace vm::batch
