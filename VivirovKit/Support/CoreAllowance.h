#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vivirov {

// A count of cores that the process's busy threads take from, so its pools
// together never keep more threads busy than it may run at once. A worker
// pool's job waits for a core; the engine's pool workers only try, and give
// theirs back as soon as anyone waits; the thread that drives an engine pass
// is charged without waiting, because the pass cannot run without it.
class CoreAllowance {
public:
    explicit CoreAllowance(unsigned cores);
    CoreAllowance(const CoreAllowance&) = delete;
    CoreAllowance& operator=(const CoreAllowance&) = delete;

    unsigned cores() const { return cores_; }
    unsigned inUse() const;
    // Threads waiting in take().
    unsigned waiting() const { return waiting_.load(); }
    // Someone waits for a core, or a charge has taken more than there are:
    // a thread that only holds a core while it spins should give it back.
    bool wanted() const { return waiting_.load() > 0 || over_.load(); }

    // Waits until a core is free, then takes it.
    void take();
    // Takes a core when one is free and nobody waits for one.
    bool tryTake();
    // Takes a core even when none is free.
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
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    unsigned used_ = 0;
    std::atomic<unsigned> waiting_{0};
    std::atomic<bool> over_{false}; // used_ > cores_
};

} // namespace vivirov
