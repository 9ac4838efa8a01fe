#pragma once
// pool: the deterministic pool of CPU workers every parallel engine step runs on.
//
// The engine's one process-wide pool of CPU workers. parallel(job) runs
// job(i, n) once for every participant i and returns when all have
// finished. Participant 0 runs on the calling thread; participant i ≥ 1 runs
// on worker i, or on the caller when the caller finishes its own share
// before worker i has picked its share up (a worker that is asleep or
// descheduled then costs the job nothing). The pool never splits work: a job
// claims items from its own atomic counter and computes each output wholly
// on the thread that claimed it, in a fixed order of operations, which makes
// results identical for any participant count. A job must therefore not
// make one participant wait for another.
//
// When the application shares an allowance of busy threads
// (vm_engine_share_cores, read when the pool is made), a worker holds a core
// of it while awake and sleeps without one; a caller is charged a core while
// it drives a job or a hold, before it takes the pool, since the charge may
// wait for a core. A worker denied a core stays asleep until the next job,
// and the caller runs its share.
//
// One job at a time: callers from different threads (two engines) take
// turns. A job that calls parallel itself runs that inner job alone on its
// own thread as participant 0 of 1.
//
// Idle workers spin briefly for the next job and then sleep. A caller about
// to hand out many short jobs between serial stretches (a decode step) holds
// the pool with a Hold, which keeps the workers spinning until released so
// no hand-off pays for waking a sleeping thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "vm_engine.h"

namespace vm::apex {

class DetPool {
public:
    // How a worker thread is started; a starter that throws stops the
    // construction there and leaves a smaller pool.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    // k participants (1 when k < 2).
    explicit DetPool(int k);
    DetPool(int k, const ThreadStarter& start);
    // Stops and joins the workers. The process-wide pool is never destroyed.
    ~DetPool();
    DetPool(const DetPool&) = delete;
    DetPool& operator=(const DetPool&) = delete;

    int participants() const { return n_; }
    // Stops and joins the workers after the job that runs, if any; the pool
    // then runs every job on its caller alone (the same results).
    void stop_workers();

    // Jobs handed to the workers so far (a job run alone on the caller does
    // not count); benchmarks weigh the hand-off cost per token with it.
    uint64_t handoffs() const { return handoffs_.load(std::memory_order_relaxed); }

    // job(int participant, int count), called once per participant.
    template <class Job>
    void parallel(Job&& job) {
        using J = std::remove_reference_t<Job>;
        run({const_cast<void*>(static_cast<const void*>(std::addressof(job))),
             [](void* p, int i, int n) { (*static_cast<J*>(p))(i, n); }});
    }

    // Keeps the workers awake and spinning while it lives (holds nest and
    // may come from any thread); taking one wakes sleeping workers at once,
    // so they are ready by the first job.
    class Hold {
    public:
        explicit Hold(DetPool* pool);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        DetPool* pool_;
    };

    // Workers asleep now, waiting for a job or a hold (for tests).
    int sleeping();

    // Called inside a job: once the calling worker has finished its share,
    // and until the next job is published, it reads these bytes into its
    // cache (at most kWarmSpans spans per share; more are ignored). A caller
    // hands its next job's first weights this way, so the memory bus keeps
    // streaming through the serial stretch between two jobs. Nothing on the
    // caller's thread, where the serial stretch itself runs.
    static constexpr int kWarmSpans = 4;
    static void warm_after(const void* bytes, size_t n);
    // Benchmarks weigh the warming against none in the same run (on by
    // default; set between jobs).
    static void set_warming_for_benchmarks(bool on);
    // Returns once no worker reads spans an earlier job named to warm_after:
    // the memory they lie in may then be freed or unmapped. Called between
    // jobs.
    void wait_for_warming();

private:
    struct JobRef {
        void* ctx = nullptr;
        void (*call)(void*, int, int) = nullptr;
    };
    // Worker i's share of the latest generation it saw: started, finished,
    // or given back to the caller. One cache line each, written only by its
    // worker and read by the caller, so a hand-off moves no line that every
    // thread writes.
    struct alignas(64) Share {
        std::atomic<uint64_t> state{0};
        std::atomic<bool> warming{false}; // reading warm_after spans
    };
    // What the caller publishes per job, on a line of its own that the idle
    // workers only read: the job, its generation, and the last generation
    // whose unstarted shares the caller has taken.
    struct alignas(64) Published {
        std::atomic<uint64_t> generation{0};
        std::atomic<uint64_t> closed{0};
        JobRef job;
    };
    // Written rarely; read by idle workers on their slow path.
    struct alignas(64) Idle {
        std::atomic<int> sleepers{0};
        std::atomic<int> holds{0};
        std::atomic<bool> stop{false};
    };

    void run(JobRef job);
    void work(int index);
    // The worker's warm_after spans of generation g, until a later one.
    void warm(uint64_t g);
    // Waits (spinning while it holds a core, else asleep) for a generation
    // other than seen that it has a core for, or stop.
    uint64_t next_generation(uint64_t seen, bool& has_core);
    // The shared allowance (every call grants when the application shares none).
    bool take_core();
    void give_core();
    bool cores_wanted();
    // Charges the calling thread a core for as long as it drives jobs (nests).
    void charge_caller();
    void release_caller();
    // Wakes the workers asleep in next_generation after the caller changed
    // what they wait for (a seq_cst store of it).
    void wake_sleepers();

    int n_ = 1;
    std::vector<std::thread> workers_;
    std::unique_ptr<Share[]> shares_;
    Published published_;
    Idle idle_;
    std::mutex mu_; // pairs a worker's going to sleep with the wake-up
    std::condition_variable wake_;
    std::mutex caller_mu_; // one caller at a time
    std::vector<bool> worker_has_; // the caller's note of shares it waits for
    std::atomic<uint64_t> handoffs_{0};
    vm_core_allowance cores_{};
};

// One look's wait in a spin loop: the core's pause, which leaves its
// resources to a sibling thread meanwhile (a yield where there is none).
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins until done() holds, for a wait of a few microseconds on work another
// participant is running: a yield costs a system call each look, but every
// so often one lets that participant run on a machine with more threads
// than cores.
template <class Done>
void spin_until(Done&& done) {
    for (int spins = 1; !done(); ++spins)
        if (spins % 1024 == 0)
            std::this_thread::yield();
        else
            spin_pause();
}

// Participants of the process-wide pool for a thread budget h: h when 1-7,
// otherwise 8 (also when h is 0).
int det_pool_size(int h);

// The process-wide pool, created on first use with det_pool_size of the
// engine's thread budget.
DetPool* det_pool_global();

// wait_for_warming of the process-wide pool, if it has been created.
void det_pool_wait_for_warming();

} // namespace vm::apex
