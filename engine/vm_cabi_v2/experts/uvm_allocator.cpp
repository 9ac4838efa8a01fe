/*
 * Hands out slots of one locked arena as a ring, each rounded up to 64 bytes, and frees them only
 * oldest first. regions_ lists slots and tail fillers in allocation order, and in_use_ counts
 * both, so where a slot can go follows from in_use_ and head_ alone. All of this state is under
 * mu_. An allocation that finds the ring full sleeps on cv_, which each accepted release wakes.
 */
#include "vm_cabi_v2/experts/uvm_allocator.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "common/engine_log.h"
#include "common/engine_env.h"
#include "vm_cabi_v2/experts/expert_slice.h"

namespace vm {

namespace {

bool skip_mlock() {
    return env_switch_on("VIVIROV_SKIP_MLOCK");
}

// Rounds up to the next multiple of 64: 100 gives 128, and 128 stays 128.
uint64_t round64(uint64_t n) { return (n + 63) & ~uint64_t(63); }

[[noreturn]] void fail(const char* fmt, double a, double b) {
    char msg[320];
    std::snprintf(msg, sizeof msg, fmt, a, b);
    log_line("%s", msg);
    throw UvmSetupError(msg);
}

} // namespace

VMUVMAllocator::VMUVMAllocator(size_t capacity, size_t ceiling)
    : capacity_(round64(capacity)), strict_wire_(!skip_mlock()), arena_(capacity_, true, strict_wire_) {
    if (capacity_ > ceiling)
        fail("[FATAL] VMUVMAllocator capacity %.2f GiB exceeds the %.2f GiB wired ceiling — refusing to construct "
             "(would risk the 18 GiB budget).",
             double(capacity_) / 1073741824.0, double(ceiling) / 1073741824.0);
    if (!arena_.base) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "[FATAL] VMUVMAllocator: posix_memalign(%zu B) failed — no arena. Aborting.",
                      size_t(capacity_));
        log_line("%s", msg);
        throw UvmSetupError(msg);
    }
    if (arena_.over_limit) {
        // Said once per process: every engine meets the same limit.
        static std::atomic<bool> said{false};
        // exchange returns the old value, so only the first engine to meet the limit logs it.
        if (!said.exchange(true))
            log_line("[VMUVM] expert ring of %.2f MiB runs with %.2f MiB locked: the locked-memory limit (ulimit -l) "
                     "is %llu KiB. Expert slices may be paged out under memory pressure; to lock the whole ring, "
                     "raise the limit with `ulimit -l unlimited` in the shell that starts Vivirov, or "
                     "LimitMEMLOCK=infinity in its systemd service.",
                     double(capacity_) / 1048576.0, double(arena_.locked_bytes) / 1048576.0,
                     (unsigned long long)(arena_.limit_bytes / 1024));
    } else if (!arena_.wired())
        log_line("[WARN] VMUVMAllocator: ring unwired (VIVIROV_SKIP_MLOCK=1) mlock errno=%d — TPS measurement only; "
                 "not production-safe.",
                 arena_.mlock_errno);
}

void* VMUVMAllocator::allocate_expert_slot(size_t bytes, size_t* out_offset, bool wait) {
    // A 0-byte request rounds to 0 and is refused along with the oversized ones.
    const uint64_t n = round64(bytes);
    if (n == 0 || n > capacity_) {
        log_line("[VMUVM] slot request %zu B does not fit ring capacity %zu B", size_t(n), size_t(capacity_));
        return nullptr;
    }
    std::unique_lock lock(mu_);
    // The deadline is fixed once, so repeated wake-ups that find no room never stretch the total
    // wait past slot_wait_ms_.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(slot_wait_ms_);
    for (;;) {
        // When the live bytes wrap round the end, free space runs from head_ to the oldest slot,
        // and in_use_ + n <= capacity_ says that gap holds n bytes.
        if (head_ + n <= capacity_ && in_use_ + n <= capacity_) {
            const uint64_t at = head_;
            regions_.push_back({at, n, false});
            in_use_ += n;
            head_ += n;
            if (out_offset) *out_offset = size_t(at);
            return base() + at;
        }
        // Wrapping needs [0, n) free, and unwrapped live bytes span [head_ - in_use_, head_).
        // Example: capacity 1024, head_ 960, in_use_ 384, n 128. Then 1088 > 1024 and 512 <= 960,
        // so a 64-byte filler closes the tail, the slot takes offset 0, in_use_ becomes 576 and
        // head_ becomes 128.
        if (head_ + n > capacity_ && in_use_ + n <= head_) {
            regions_.push_back({head_, capacity_ - head_, true});
            regions_.push_back({0, n, false});
            in_use_ += (capacity_ - head_) + n;
            head_ = n;
            if (out_offset) *out_offset = 0;
            return base();
        }
        if (!wait) return nullptr;
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && std::chrono::steady_clock::now() >= deadline) {
            log_line("[VMUVM] slot request %zu B timed out after %d ms: every slot is still held", size_t(n),
                     slot_wait_ms_);
            return nullptr;
        }
    }
}

void VMUVMAllocator::release_expert_slot(void* host) {
    std::lock_guard lock(mu_);
    // Fillers ahead of the oldest slot are dropped first. A filler further back stays counted in
    // in_use_ until releases reach it, which keeps the wrap arithmetic consistent.
    while (!regions_.empty() && regions_.front().filler) {
        in_use_ -= regions_.front().bytes;
        regions_.pop_front();
    }
    if (regions_.empty()) {
        log_line("[VMUVM] release with no outstanding slot — double free?");
        return;
    }
    const Region& oldest = regions_.front();
    void* oldest_host = base() + oldest.offset;
    // Out-of-order releases are logged and ignored, leaving the slot and in_use_ unchanged.
    if (oldest_host != host) {
        log_line("[VMUVM] FIFO violation: released %p, oldest live slot is %p — the MoE chunk allocate/release order "
                 "was broken.",
                 host, oldest_host);
        return;
    }
    in_use_ -= oldest.bytes;
    regions_.pop_front();
    cv_.notify_all();
}

uint64_t VMUVMAllocator::in_use() const {
    std::lock_guard lock(mu_);
    return in_use_;
}

size_t VMUVMAllocator::live_regions() const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const Region& r : regions_) n += r.filler ? 0 : 1;
    return n;
}

} // namespace vm
