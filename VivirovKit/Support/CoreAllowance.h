#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

namespace vivirov {

// A count of cores that the process's busy threads take from, so its pools
// together keep no more threads busy than it may run at once. A worker pool's
// job and the thread that drives an engine pass are charged without waiting
// (a pool job may block on I/O or on another job, and a pass cannot run
// without its caller); the engine's pool workers only try, and give theirs
// back as soon as a charge overdraws the allowance.
//
// Charges nest per thread: a thread already charged (a pool job that drives
// an engine pass) is one busy thread and holds one core, however often it is
// charged again. A give on a charged thread ends its innermost charge;
// elsewhere it returns a core taken with tryTake.
class CoreAllowance {
public:
    explicit CoreAllowance(unsigned cores);
    CoreAllowance(const CoreAllowance&) = delete;
    CoreAllowance& operator=(const CoreAllowance&) = delete;

    unsigned cores() const { return cores_; }
    unsigned inUse() const;
    // A charge has taken more than there are: a thread that only holds a
    // core while it spins should give it back.
    bool wanted() const { return over_.load(); }

    // Takes a core when one is free.
    bool tryTake();
    // Takes a core even when none is free, unless this thread is charged
    // already.
    void charge();
    void give();

    // The process-wide allowance: the count given to setProcessCores, else
    // the hardware threads.
    static CoreAllowance& process();
    // Sizes the process-wide allowance; only the first call made before
    // process() first runs takes effect. Returns its size either way.
    static unsigned setProcessCores(unsigned cores);

private:
    const unsigned cores_;
    const uint64_t id_;
    mutable std::mutex mutex_;
    unsigned used_ = 0;
    std::atomic<bool> over_{false}; // used_ > cores_
};

} // namespace vivirov
