#include "VivirovKit/Support/WorkerPool.h"

#include <algorithm>
#include <stop_token>
#include <string>

#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/ContainedJob.h"
#include "VivirovKit/Support/CoreAllowance.h"
#include "VivirovKit/Support/Log.h"

namespace vivirov {

struct WorkerPool::State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool stopping = false; // no job is taken; workers leave once the queue is empty
    CoreAllowance* cores = nullptr;
    std::vector<bool> exited; // by worker
    size_t live = 0;
    std::stop_source allExited; // ends shutdown's wait
};

WorkerPool::WorkerPool(unsigned threads, CoreAllowance* cores)
    : state_(std::make_shared<State>()), size_(std::max(1u, threads)) {
    state_->cores = cores;
    state_->exited.assign(size_, false);
    state_->live = size_;
    for (unsigned i = 0; i < size_; ++i) workers_.emplace_back([state = state_, i] { run(state, i); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->cv.notify_all();
    for (auto& w : workers_) w.join();
}

bool WorkerPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->stopping) {
            state_->jobs.push_back(std::move(job));
            state_->cv.notify_one();
            return true;
        }
    }
    job = nullptr; // its captures go now, outside the lock
    logLine("[worker-pool] refused a job submitted after the pool shut down");
    return false;
}

unsigned WorkerPool::shutdown(uint64_t limitNanos, Clock& clock) {
    const uint64_t deadline = clock.uptimeNanos() + limitNanos;
    std::stop_token allExited;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        allExited = state_->allExited.get_token();
    }
    state_->cv.notify_all();
    if (workers_.empty()) return 0;
    clock.sleepUntil(deadline, allExited);

    std::deque<std::function<void()>> dropped;
    std::vector<bool> exited;
    {
        std::lock_guard lock(state_->mutex);
        dropped.swap(state_->jobs); // a worker still busy takes nothing more
        exited = state_->exited;
    }
    unsigned leftRunning = 0;
    for (size_t i = 0; i < workers_.size(); ++i) {
        if (exited[i]) {
            workers_[i].join();
        } else {
            workers_[i].detach();
            ++leftRunning;
        }
    }
    workers_.clear();
    if (leftRunning > 0 || !dropped.empty())
        logLine("[worker-pool] shut down with " + std::to_string(leftRunning) +
                " job(s) still running, left running detached, and " + std::to_string(dropped.size()) +
                " queued job(s) dropped");
    return leftRunning;
}

namespace {

// Never destroyed: detached work may still be running at exit; the app shuts
// it down when it quits.
WorkerPool* makeShared(unsigned threads) {
    return new WorkerPool(std::max(4u, threads ? threads : std::thread::hardware_concurrency()),
                          &CoreAllowance::process());
}

WorkerPool* g_shared = nullptr;
std::once_flag g_sharedMade;

} // namespace

WorkerPool& WorkerPool::shared() {
    std::call_once(g_sharedMade, [] { g_shared = makeShared(0); });
    return *g_shared;
}

unsigned WorkerPool::setSharedSize(unsigned threads) {
    std::call_once(g_sharedMade, [&] { g_shared = makeShared(threads); });
    return g_shared->size();
}

void WorkerPool::run(const std::shared_ptr<State>& state, size_t index) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->cv.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
        if (state->jobs.empty()) break;
        auto job = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        // Waiting here holds nothing: a running job gives its core back while
        // it blocks in one of the kit's waits, and the grace covers the rest.
        if (state->cores) state->cores->take();
        // A detached job has nobody to report to; it must not take the pool down.
        runContained("worker-pool", job);
        job = nullptr; // its captures go before the pool counts it done
        if (state->cores) state->cores->give();
        lock.lock();
    }
    state->exited[index] = true;
    if (--state->live == 0) state->allExited.request_stop();
}

} // namespace vivirov
