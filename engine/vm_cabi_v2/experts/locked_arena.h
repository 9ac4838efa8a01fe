#pragma once
// Wired host memory under the expert ring: 16 KiB aligned, advised as
// needed soon, and locked. A lock the process's locked-memory limit
// (RLIMIT_MEMLOCK, `ulimit -l`) refuses locks only its first locked_bytes,
// what the limit still allows, and leaves the rest unlocked and usable
// (over_limit, with the limit in limit_bytes): most Linux sessions allow a
// few megabytes, far below the ring. Under strict wiring any other
// refusal fails the construction (UvmSetupError) after its message; for
// EAGAIN and ENOMEM (memory pressure) the message is the saturation banner.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vm {

class LockedArena {
public:
    static constexpr size_t kAlign = 16384;

    LockedArena(size_t size, bool, bool strict);
    ~LockedArena();
    LockedArena(const LockedArena&) = delete;
    LockedArena& operator=(const LockedArena&) = delete;

    void* base = nullptr;
    uint64_t size = 0;
    int mlock_rc = -1;
    int mlock_errno = 0;
    bool owned = false;
    bool over_limit = false;
    uint64_t limit_bytes = 0;
    uint64_t locked_bytes = 0; // under the limit: the locked front of the arena

    bool wired() const { return mlock_rc == 0; }
};

// Whether a lock of `size` bytes refused with `err` went past the
// locked-memory limit (then *limit holds the limit in bytes).
bool lock_refused_by_limit(int err, size_t size, uint64_t* limit);

// The saturation banner for a refused lock of `size` bytes with errno `err`.
std::string saturation_banner(int err, size_t size);

} // namespace vm
