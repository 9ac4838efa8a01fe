#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

namespace vivirov {

class Clock;

// A count of cores that the process's busy threads take from, so its pools
// together keep no more threads busy than it may run at once. A worker pool's
// job and the thread that drives an engine pass take a core, waiting for one
// when none is free; the engine's pool workers only try, and give theirs back
// as soon as somebody waits or a take has overdrawn the allowance.
//
// A thread blocked in one of the kit's waits (another job, a child process,
// a transfer, a sleep) is not busy: a Blocked scope gives its core back for
// the wait and takes one again afterwards. A wait nobody wrapped (a plain
// mutex, a library's own wait) still holds its core, so no thread waits
// longer than kGraceNanos: past it, it takes a core anyway.
//
// Takes nest per thread: a thread already holding a core (a pool job that
// drives an engine pass) is one busy thread and holds one core, however often
// it takes again. A give on such a thread ends its innermost take; elsewhere
// it returns a core taken with tryTake.
class CoreAllowance {
public:
    // Long enough that a job which only computes for a moment hands its core
    // on before the grace runs out; short enough that a thread held back by
    // a core whose holder sits in an unwrapped wait is late by no more than
    // a user would notice.
    static constexpr uint64_t kGraceNanos = 50'000'000;

    // `clock` times the grace; the system clock when null (never the process's
    // installable clock: a test that freezes it must not freeze every pool).
    explicit CoreAllowance(unsigned cores, Clock* clock = nullptr);
    CoreAllowance(const CoreAllowance&) = delete;
    CoreAllowance& operator=(const CoreAllowance&) = delete;

    unsigned cores() const { return cores_; }
    unsigned inUse() const;
    // Threads waiting for a core now.
    unsigned waiting() const;
    // Somebody waits for a core or a take has gone over the count: a thread
    // that only holds a core while it spins should give it back.
    bool wanted() const { return wanted_.load(); }

    // Takes a core when one is free and nobody waits for one.
    bool tryTake();
    // Takes a core, waiting first-come first-served while none is free, but
    // no longer than the grace; nests on a thread that holds one already.
    void take();
    // Takes a core at once, even when none is free; nests the same way.
    void charge();
    void give();

    // For its lifetime, the calling thread's core (if it holds one) goes back
    // to the allowance; it takes one again, as take() does, when the scope
    // ends. Wraps the waits of threads that hold a core while they block.
    class Blocked {
    public:
        Blocked();
        ~Blocked();
        Blocked(const Blocked&) = delete;
        Blocked& operator=(const Blocked&) = delete;

    private:
        CoreAllowance* owner_ = nullptr;
        unsigned depth_ = 0;
    };

    // The process-wide allowance: the count given to setProcessCores, else
    // the hardware threads.
    static CoreAllowance& process();
    // Sizes the process-wide allowance; only the first call made before
    // process() first runs takes effect. Returns its size either way.
    static unsigned setProcessCores(unsigned cores);

private:
    struct Waiter;
    // Whether this thread holds a core of this allowance; nests a take if so.
    bool nested();
    // One core, waiting as take() does / given back, to the first waiter.
    void acquire();
    void release();
    void settle(); // wanted_ from the count and the waiters, under mutex_

    const unsigned cores_;
    const uint64_t id_;
    Clock& clock_;
    mutable std::mutex mutex_;
    unsigned used_ = 0;
    std::deque<Waiter*> waiters_;
    std::atomic<bool> wanted_{false};
};

} // namespace vivirov
