#include "det_pool.h"

#include <chrono>

#include "common/thread_budget.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DET_POOL_PAUSE() _mm_pause()
#else
#define DET_POOL_PAUSE() std::this_thread::yield()
#endif

namespace vm::apex {

namespace {

// Set while a thread runs a pool job, so a nested parallel runs inline
// instead of waiting for a pool that is waiting for it.
thread_local bool t_in_job = false;

// Without a hold, an idle worker spins this long for the next job before it
// sleeps: back-to-back jobs stay cheap, an idle process burns no CPU.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);

struct InJob {
    InJob() { t_in_job = true; }
    ~InJob() { t_in_job = false; }
};

} // namespace

DetPool::DetPool(int k) : DetPool(k, [](std::function<void()> fn) { return std::thread(std::move(fn)); }) {}

DetPool::DetPool(int k, const ThreadStarter& start) {
    const int want = k >= 2 ? k : 1;
    shares_ = std::make_unique<Share[]>(size_t(want));
    workers_.reserve(size_t(want - 1));
    for (int i = 1; i < want; ++i) {
        try {
            workers_.push_back(start([this, i] { work(i); }));
        } catch (...) {
            break; // the platform refused another thread: run with those started
        }
    }
    n_ = 1 + int(workers_.size());
}

DetPool::~DetPool() {
    idle_.stop.store(true);
    {
        std::lock_guard<std::mutex> lk(mu_);
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

// The caller has just changed, with a seq_cst store, what sleepers wait for.
// A worker counts itself a sleeper (seq_cst) under mu_ before it checks that
// condition and waits. So either this load sees the count, and taking mu_
// orders the notify after the worker is inside wait, or the worker's check
// comes later in the seq_cst order than the store and sees the change.
void DetPool::wake_sleepers() {
    if (idle_.sleepers.load() == 0) return;
    {
        std::lock_guard<std::mutex> lk(mu_);
    }
    wake_.notify_all();
}

DetPool::Hold::Hold(DetPool* pool) : pool_(pool) {
    if (pool_->idle_.holds.fetch_add(1) != 0 || pool_->n_ == 1) return;
    pool_->wake_sleepers();
}

int DetPool::sleeping() {
    std::lock_guard<std::mutex> lk(mu_);
    return idle_.sleepers.load();
}

DetPool::Hold::~Hold() { pool_->idle_.holds.fetch_sub(1); }

void DetPool::run(JobRef job) {
    if (t_in_job) {
        job.call(job.ctx, 0, 1);
        return;
    }
    std::lock_guard<std::mutex> one_caller(caller_mu_);
    InJob in_job;
    if (n_ == 1) {
        job.call(job.ctx, 0, 1);
        return;
    }
    // Only the caller holding caller_mu_ writes it: no locked instruction.
    handoffs_.store(handoffs_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // No worker reads job until it has claimed a share of the new generation,
    // and all of the last one's claimed shares are finished.
    const uint64_t g = published_.generation.load(std::memory_order_relaxed) + 1;
    published_.job = job;
    published_.generation.store(g);
    wake_sleepers();
    job.call(job.ctx, 0, n_);
    // Shares no worker has started yet are run here rather than waited for;
    // only the workers already inside the job are waited for.
    const uint64_t running = 2 * g, finished = 2 * g + 1;
    for (int i = 1; i < n_; ++i) {
        std::atomic<uint64_t>& share = shares_[size_t(i)].state;
        uint64_t s = share.load(std::memory_order_acquire);
        if (s < running && share.compare_exchange_strong(s, finished, std::memory_order_acquire))
            job.call(job.ctx, i, n_);
    }
    for (int i = 1; i < n_; ++i) {
        const std::atomic<uint64_t>& share = shares_[size_t(i)].state;
        while (share.load(std::memory_order_acquire) != finished) DET_POOL_PAUSE();
    }
}

uint64_t DetPool::next_generation(uint64_t seen) {
    const std::atomic<uint64_t>& generation = published_.generation;
    uint64_t g = generation.load(std::memory_order_acquire);
    auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    for (;;) {
        for (int spins = 1; g == seen && spins <= 256; ++spins) {
            DET_POOL_PAUSE();
            g = generation.load(std::memory_order_acquire);
        }
        if (g != seen || idle_.stop.load(std::memory_order_relaxed)) return g;
        const auto now = std::chrono::steady_clock::now();
        if (now <= until) continue;
        if (idle_.holds.load(std::memory_order_relaxed) > 0) {
            // Held past the plain spin: stay awake, but let any other thread
            // waiting for this core (the caller's serial stretch on a busy
            // machine) run first.
            std::this_thread::yield();
            continue;
        }
        std::unique_lock<std::mutex> lk(mu_);
        idle_.sleepers.fetch_add(1);
        wake_.wait(lk, [&] { return idle_.stop.load() || generation.load() != seen || idle_.holds.load() > 0; });
        idle_.sleepers.fetch_sub(1);
        g = generation.load(std::memory_order_acquire);
        until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    }
}

void DetPool::work(int index) {
    // Thread priority classes have no counterpart the engine relies on here.
    std::atomic<uint64_t>& share = shares_[size_t(index)].state;
    uint64_t seen = 0;
    for (;;) {
        const uint64_t g = next_generation(seen);
        if (idle_.stop.load()) return;
        seen = g;
        // The caller may have taken this share already; the job is read only
        // once the share is ours, so the caller waits for us before reusing it.
        uint64_t s = share.load(std::memory_order_relaxed);
        if (s >= 2 * g || !share.compare_exchange_strong(s, 2 * g, std::memory_order_acquire)) continue;
        const JobRef job = published_.job;
        {
            InJob in_job;
            job.call(job.ctx, index, n_);
        }
        share.store(2 * g + 1, std::memory_order_release);
    }
}

int det_pool_size(int h) { return (h >= 1 && h <= 7) ? h : 8; }

DetPool* det_pool_global() {
    static DetPool* const pool = new DetPool(det_pool_size(thread_budget()));
    return pool;
}

} // namespace vm::apex
