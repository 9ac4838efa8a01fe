#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vivirov {

class Clock;
class CoreAllowance;

// A bounded set of worker threads for "detached" work. Jobs run in FIFO
// order across the workers; the destructor runs what is queued, then joins.
// Given an allowance, each job takes one of its cores before it starts and
// holds it while it runs (not while it blocks in one of the kit's waits), so
// the pool keeps no more jobs busy than the allowance has cores, and the
// engine's workers leave those cores to it.
class WorkerPool {
public:
    explicit WorkerPool(unsigned threads, CoreAllowance* cores = nullptr);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `job`. After shutdown the pool takes no job: it is dropped at
    // once, on this thread, so whatever it holds (a promise, a reply) is
    // released and its waiter learns it will not run; the refusal is logged
    // and the result is false. Running it here instead could block a quit.
    bool submit(std::function<void()> job);
    unsigned size() const { return size_; }

    // Stops taking jobs, lets the workers finish what is queued, and joins
    // them, waiting at most `limitNanos` on `clock`. A worker whose job still
    // runs then (blocked in a transfer, say) is left running detached and
    // logged, and the jobs no worker started are dropped, so the wait stays
    // bounded. Returns how many workers were left running; a second call
    // returns 0. A worker left running may still use the allowance.
    unsigned shutdown(uint64_t limitNanos, Clock& clock);

    // The process-wide pool: the count given to setSharedSize, else the
    // hardware threads; at least 4, since its jobs may block. Its jobs take
    // cores from CoreAllowance::process().
    static WorkerPool& shared();
    // Sizes the process-wide pool; only the first call made before shared()
    // first runs takes effect. Returns the pool's size either way.
    static unsigned setSharedSize(unsigned threads);

private:
    // What the workers share; a worker left running keeps it alive.
    struct State;
    static void run(const std::shared_ptr<State>& state, size_t index);

    std::shared_ptr<State> state_;
    unsigned size_;
    std::vector<std::thread> workers_; // emptied by shutdown
};

// Runs `jobs` on at most `maxParallel` threads (the calling thread is one of
// them), joins them all before returning, and returns the results in call
// order. An exception from a job is rethrown after every job has finished.
template <class T>
std::vector<T> runTaskGroup(const std::vector<std::function<T()>>& jobs, unsigned maxParallel) {
    std::vector<T> results(jobs.size());
    std::vector<std::exception_ptr> errors(jobs.size());
    std::mutex mutex;
    size_t next = 0;
    auto worker = [&] {
        for (;;) {
            size_t index;
            {
                std::lock_guard lock(mutex);
                if (next >= jobs.size()) return;
                index = next++;
            }
            try {
                results[index] = jobs[index]();
            } catch (...) {
                errors[index] = std::current_exception();
            }
        }
    };
    unsigned helpers = maxParallel == 0 ? 0 : maxParallel - 1;
    if (helpers > jobs.size()) helpers = unsigned(jobs.size());
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i) threads.emplace_back(worker);
    worker();
    for (auto& t : threads) t.join();
    for (auto& e : errors)
        if (e) std::rethrow_exception(e);
    return results;
}

} // namespace vivirov
