#include "det_pool.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/thread_budget.h"

namespace vm::apex {

namespace {

// Set while a thread runs a pool job, so a nested parallel runs inline
// instead of waiting for a pool that is waiting for it.
thread_local bool t_in_job = false;

// How deeply this thread drives jobs or holds: it is charged one core for the
// outermost, whichever pool that is.
thread_local int t_driving = 0;

// Without a hold, an idle worker spins this long for the next job before it
// sleeps: back-to-back jobs stay cheap, an idle process burns no CPU.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);

// A share's state word: its generation and how far it got.
constexpr uint64_t kStarted = 1, kFinished = 2, kGivenBack = 3;
constexpr uint64_t share_state(uint64_t generation, uint64_t step) { return 4 * generation + step; }

// The spans a worker reads once its share is finished (warm_after), and
// whether this thread is a pool worker at all.
struct WarmSpan {
    const uint8_t* p;
    size_t n;
};
thread_local bool t_worker = false;
std::atomic<bool> g_warming{true};
thread_local int t_warm_count = 0;
thread_local WarmSpan t_warm[DetPool::kWarmSpans];

// Lines read between two looks at whether the next job has come: a few
// microseconds of streaming.
constexpr size_t kWarmLinesPerLook = 64;

struct InJob {
    InJob() { t_in_job = true; }
    ~InJob() { t_in_job = false; }
};

} // namespace

DetPool::DetPool(int k) : DetPool(k, [](std::function<void()> fn) { return std::thread(std::move(fn)); }) {}

DetPool::DetPool(int k, const ThreadStarter& start) : cores_(shared_cores()) {
    const int want = k >= 2 ? k : 1;
    shares_ = std::make_unique<Share[]>(size_t(want));
    worker_has_.assign(size_t(want), false);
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

DetPool::~DetPool() { stop_workers(); }

void DetPool::stop_workers() {
    std::lock_guard<std::mutex> one_caller(caller_mu_);
    idle_.stop.store(true);
    {
        std::lock_guard<std::mutex> lk(mu_);
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
    n_ = 1;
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

bool DetPool::take_core() { return cores_.try_take == nullptr || cores_.try_take(cores_.ctx) != 0; }

void DetPool::give_core() {
    if (cores_.give) cores_.give(cores_.ctx);
}

bool DetPool::cores_wanted() { return cores_.wanted != nullptr && cores_.wanted(cores_.ctx) != 0; }

void DetPool::charge_caller() {
    if (t_driving++ == 0 && cores_.charge) cores_.charge(cores_.ctx);
}

void DetPool::release_caller() {
    if (--t_driving == 0) give_core();
}

DetPool::Hold::Hold(DetPool* pool) : pool_(pool) {
    pool_->charge_caller();
    if (pool_->idle_.holds.fetch_add(1) != 0 || pool_->n_ == 1) return;
    pool_->wake_sleepers();
}

int DetPool::sleeping() {
    std::lock_guard<std::mutex> lk(mu_);
    return idle_.sleepers.load();
}

DetPool::Hold::~Hold() {
    pool_->idle_.holds.fetch_sub(1);
    pool_->release_caller();
}

void DetPool::run(JobRef job) {
    if (t_in_job) {
        job.call(job.ctx, 0, 1);
        return;
    }
    // The caller's core first: it may have to wait for one, and must not
    // hold back another caller meanwhile.
    struct Driving {
        DetPool* pool;
        explicit Driving(DetPool* p) : pool(p) { pool->charge_caller(); }
        ~Driving() { pool->release_caller(); }
    } driving(this);
    std::lock_guard<std::mutex> one_caller(caller_mu_);
    InJob in_job;
    if (n_ == 1) {
        job.call(job.ctx, 0, 1);
        return;
    }
    // Only the caller holding caller_mu_ writes it: no locked instruction.
    handoffs_.store(handoffs_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // No worker reads the job until it has started a share of the new
    // generation, and every share started in the last one has finished.
    const uint64_t g = published_.generation.load(std::memory_order_relaxed) + 1;
    published_.job = job;
    published_.generation.store(g);
    wake_sleepers();
    job.call(job.ctx, 0, n_);
    // Closing the job settles each share with its worker without a locked
    // instruction per share: the worker marks a share started and then reads
    // the closing, the caller closes and then reads the marks, all seq_cst,
    // so at least one side sees the other. A share seen started is the
    // worker's (unless it then saw the closing and gave the share back); a
    // share not yet started is run here, and its worker, arriving later,
    // sees the closing and leaves it.
    published_.closed.store(g);
    const uint64_t started = share_state(g, kStarted), given_back = share_state(g, kGivenBack);
    for (int i = 1; i < n_; ++i) {
        const uint64_t s = shares_[size_t(i)].state.load();
        worker_has_[size_t(i)] = s == started;
        if (s < started || s == given_back) job.call(job.ctx, i, n_);
    }
    for (int i = 1; i < n_; ++i) {
        if (!worker_has_[size_t(i)]) continue;
        const std::atomic<uint64_t>& share = shares_[size_t(i)].state;
        uint64_t s;
        while ((s = share.load(std::memory_order_acquire)) == started) spin_pause();
        if (s == given_back) job.call(job.ctx, i, n_);
    }
}

void DetPool::set_warming_for_benchmarks(bool on) { g_warming.store(on, std::memory_order_relaxed); }

void DetPool::warm_after(const void* bytes, size_t n) {
    if (!t_worker || !t_in_job || t_warm_count == kWarmSpans || !bytes || n == 0 ||
        !g_warming.load(std::memory_order_relaxed))
        return;
    t_warm[t_warm_count++] = {static_cast<const uint8_t*>(bytes), n};
}

void DetPool::warm(uint64_t g) {
    const int count = t_warm_count;
    t_warm_count = 0;
    uint64_t sink = 0;
    for (int s = 0; s < count; ++s) {
        const WarmSpan w = t_warm[s];
        // One load per line: plain loads, unlike prefetch hints, are never
        // dropped when the core's miss buffers are full.
        for (size_t at = 0; at < w.n; at += 64 * kWarmLinesPerLook) {
            if (published_.generation.load(std::memory_order_relaxed) != g) return;
            const size_t end = std::min(w.n, at + 64 * kWarmLinesPerLook);
            for (size_t line = at; line < end; line += 64) sink += *reinterpret_cast<const volatile uint8_t*>(w.p + line);
        }
    }
    (void)sink;
}

uint64_t DetPool::next_generation(uint64_t seen, bool& has_core) {
    const std::atomic<uint64_t>& generation = published_.generation;
    uint64_t g = generation.load(std::memory_order_acquire);
    // A generation this worker was denied a core for: the caller runs its share.
    uint64_t skipped = seen;
    bool heed_holds = true;
    for (;;) {
        auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
        while (has_core) {
            for (int spins = 1; g == seen && spins <= 256; ++spins) {
                spin_pause();
                g = generation.load(std::memory_order_acquire);
            }
            if (g != seen || idle_.stop.load(std::memory_order_relaxed)) return g;
            // Another thread of the process waits for a core: give this one back.
            if (cores_wanted()) break;
            const auto now = std::chrono::steady_clock::now();
            if (now <= until) continue;
            if (idle_.holds.load(std::memory_order_relaxed) > 0) {
                // Held past the plain spin: stay awake, but let any other thread
                // waiting for this core (the caller's serial stretch on a busy
                // machine) run first.
                std::this_thread::yield();
                continue;
            }
            break;
        }
        if (has_core) {
            give_core();
            has_core = false;
        }
        {
            std::unique_lock<std::mutex> lk(mu_);
            idle_.sleepers.fetch_add(1);
            // After a denial only a new job is worth another try; a hold is not.
            wake_.wait(lk, [&] {
                return idle_.stop.load() || generation.load() != skipped ||
                       (heed_holds && idle_.holds.load() > 0);
            });
            idle_.sleepers.fetch_sub(1);
        }
        g = generation.load(std::memory_order_acquire);
        if (idle_.stop.load()) return g;
        // Woken for a job its caller has closed already, with no hold to wait
        // in: a shared core taken now would only be spun on. (Without an
        // allowance the spin keeps the worker ready for the next job.)
        if (cores_.try_take && g != seen && published_.closed.load() >= g && idle_.holds.load() == 0) {
            skipped = g;
            continue;
        }
        if (take_core()) {
            has_core = true;
            heed_holds = true;
            if (g != seen) return g;
        } else {
            skipped = g;
            heed_holds = false;
        }
    }
}

void DetPool::work(int index) {
    // Thread priority classes have no counterpart the engine relies on here.
    std::atomic<uint64_t>& share = shares_[size_t(index)].state;
    t_worker = true;
    uint64_t seen = 0;
    bool has_core = false; // a worker starts asleep, without a core
    for (;;) {
        const uint64_t g = next_generation(seen, has_core);
        if (idle_.stop.load()) {
            if (has_core) give_core();
            return;
        }
        seen = g;
        // A job closed already has had this share run by the caller.
        if (published_.closed.load(std::memory_order_relaxed) >= g) continue;
        // The job is read only while it is open, so the caller waits for this
        // share before it reuses the job for another.
        share.store(share_state(g, kStarted));
        if (published_.closed.load() >= g) {
            share.store(share_state(g, kGivenBack), std::memory_order_release);
            continue;
        }
        const JobRef job = published_.job;
        {
            InJob in_job;
            job.call(job.ctx, index, n_);
        }
        // Marked before the share is seen finished, so that a caller that
        // waits for the job and then for the warming misses no read.
        std::atomic<bool>& warming = shares_[size_t(index)].warming;
        if (t_warm_count > 0) warming.store(true, std::memory_order_relaxed);
        share.store(share_state(g, kFinished), std::memory_order_release);
        if (t_warm_count > 0) {
            warm(g);
            warming.store(false, std::memory_order_release);
        }
    }
}

void DetPool::wait_for_warming() {
    for (int i = 0; i < n_; ++i)
        while (shares_[size_t(i)].warming.load(std::memory_order_acquire)) std::this_thread::yield();
}

int det_pool_size(int h) { return (h >= 1 && h <= 7) ? h : 8; }

namespace {
std::atomic<DetPool*> g_global_pool{nullptr};
} // namespace

DetPool* det_pool_global() {
    static DetPool* const pool = [] {
        auto* made = new DetPool(det_pool_size(thread_budget()), [](std::function<void()> fn) {
            std::thread t(std::move(fn));
            pthread_setname_np(t.native_handle(), "vm.detpool");
            return t;
        });
        g_global_pool.store(made);
        return made;
    }();
    return pool;
}

void det_pool_wait_for_warming() {
    if (DetPool* pool = g_global_pool.load()) pool->wait_for_warming();
}

} // namespace vm::apex

extern "C" void vm_engine_stop_workers(void) {
    if (vm::apex::DetPool* pool = vm::apex::g_global_pool.load()) pool->stop_workers();
}
