/*
 * Keeps the list of co-work jobs on the GUI thread, newest first, and runs them one at a time on a
 * std::jthread through runner_. enqueue() adds a job and, when no worker is active, queues
 * drain(). drain() takes the held-back job or the oldest queued one, skips cancelled ones, polls
 * with busyTimer_ while engineBusy() holds, and otherwise calls start(). The run's thread posts
 * finishRunning() back, which settles a job the runner left running and calls drain() again. Each
 * change to a job goes through update(), which saves it and emits changed().
 */
#include "VivirovVizivurad/Core/Dispatch/DispatchManager.h"

#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/WorkerPool.h"

namespace vivirov {

namespace {

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    // Empty or all-blank text gives empty, so enqueue() ignores it.
    if (first == std::string::npos) return {};
    // Example: "  fix it\n" gives first=2 and last=7, so substr(2, 6) is "fix it".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

DispatchManager::DispatchManager(QObject* parent) : QObject(parent) {
    busyTimer_.setSingleShot(true);
    busyTimer_.setInterval(busyPollMilliseconds);
    connect(&busyTimer_, &QTimer::timeout, this, &DispatchManager::drain);
}

DispatchManager::~DispatchManager() {
    // Unlike shutdown(), destruction asks the run to stop but does not wait for it; the thread's
    // posted finish goes through the weak handle, not through this object.
    if (runningTask_.joinable()) {
        runningTask_.request_stop();
        runningTask_.detach();
    }
}

void DispatchManager::attachStore(std::shared_ptr<DispatchStore> store, std::function<void()> restored) {
    store_ = std::move(store);
    // Loading runs on a worker pool thread, where jobs left queued or running by an earlier run of
    // the app are cancelled and saved before they reach the GUI.
    WorkerPool::shared().submit([store = store_, weak = life_.weak(), restored = std::move(restored)] {
        auto past = store->load(restoredJobLimit);
        const double now = Clock::current().wallSeconds();
        for (auto& job : past)
            if (job.isActive()) {
                job.endAtQuit(now);
                store->save(job);
            }
        postToGui([weak, past = std::move(past), restored] {
            if (auto* manager = GuiLife<DispatchManager>::resolve(weak)) {
                for (const auto& job : past)
                    if (!manager->find(job.id)) manager->dispatches_.push_back(job);
                if (!past.empty()) emit manager->changed();
            }
            // restored is called even when the manager is gone.
            if (restored) restored();
        });
    });
}

void DispatchManager::save(const Dispatch& dispatch) {
    if (store_) store_->save(dispatch);
}

void DispatchManager::shutdown() {
    busyTimer_.stop();
    workerRunning_ = false;
    // shutdown() waits for the run to end, so no finish is posted after this point.
    if (runningTask_.joinable()) {
        runningTask_.request_stop();
        runningTask_.join();
    }
    runningTask_ = std::jthread();
    // The run's last word was posted to an event loop that no longer turns.
    const double now = Clock::current().wallSeconds();
    for (auto& job : dispatches_)
        if (job.isActive()) {
            job.endAtQuit(now);
            save(job);
        }
    runningID_.reset();
    // Waits for pending saves, so the cancelled states reach the store.
    if (store_) store_->waitForSaves();
}

Dispatch* DispatchManager::find(const UUID& id) {
    for (auto& dispatch : dispatches_)
        if (dispatch.id == id) return &dispatch;
    return nullptr;
}

void DispatchManager::update(const UUID& id, const std::function<void(Dispatch&)>& change) {
    auto* dispatch = find(id);
    // An unknown id changes nothing and emits nothing.
    if (!dispatch) return;
    change(*dispatch);
    save(*dispatch);
    emit changed();
}

std::vector<Dispatch> DispatchManager::active() const {
    std::vector<Dispatch> result;
    for (const auto& dispatch : dispatches_)
        if (dispatch.isActive()) result.push_back(dispatch);
    return result;
}

std::vector<Dispatch> DispatchManager::history() const {
    std::vector<Dispatch> result;
    for (const auto& dispatch : dispatches_)
        if (!dispatch.isActive()) result.push_back(dispatch);
    return result;
}

void DispatchManager::enqueue(const std::string& objective) {
    auto text = trimmed(objective);
    if (text.empty()) return;
    Dispatch dispatch;
    dispatch.id = UUID::random();
    dispatch.objective = std::move(text);
    dispatch.createdAt = Clock::current().wallSeconds();
    dispatch.status = Dispatch::Status::queued;
    dispatch.activity = "Queued";
    save(dispatch);
    // New jobs go to the front and oldestQueued() scans from the back, so jobs run in the order
    // they were added.
    dispatches_.insert(dispatches_.begin(), std::move(dispatch));
    emit changed();
    // A worker that is already active reaches this job through drain().
    if (workerRunning_) return;
    workerRunning_ = true;
    // The worker starts in a later turn, as a task would.
    QMetaObject::invokeMethod(this, &DispatchManager::drain, Qt::QueuedConnection);
}

void DispatchManager::cancel(const UUID& id) {
    cancelledIDs_.insert(id);
    // The running job is only asked to stop; finishRunning() marks it cancelled if the runner left
    // it running.
    if (runningID_ == id) {
        runningTask_.request_stop();
        return;
    }
    const auto* dispatch = find(id);
    // A finished job is left as it is, although its id stays in cancelledIDs_.
    if (dispatch && dispatch->status == Dispatch::Status::queued) markCancelled(id);
}

void DispatchManager::cancelAll() {
    for (const auto& dispatch : active()) cancelledIDs_.insert(dispatch.id);
    // The ids are recorded before the stop request, so finishRunning() finds the running job among
    // them.
    runningTask_.request_stop();
    for (const auto& dispatch : active())
        if (dispatch.status == Dispatch::Status::queued) markCancelled(dispatch.id);
}

void DispatchManager::markCancelled(const UUID& id) {
    update(id, [](Dispatch& dispatch) {
        dispatch.status = Dispatch::Status::cancelled;
        dispatch.activity = "Cancelled";
        dispatch.finishedAt = Clock::current().wallSeconds();
    });
}

std::optional<Dispatch> DispatchManager::oldestQueued() const {
    for (auto it = dispatches_.rbegin(); it != dispatches_.rend(); ++it)
        if (it->status == Dispatch::Status::queued) return *it;
    return std::nullopt;
}

// The worker: called when it starts, when the busy wait ends and when a job
// has ended; it either starts one job, waits for the engine, or ends.
void DispatchManager::drain() {
    // Does nothing while a job runs or when no worker is active; finishRunning() calls it again
    // when the job ends.
    if (!workerRunning_ || runningID_) return;
    while (true) {
        // A job held back by a busy engine is tried before any other queued job.
        std::optional<Dispatch> next = waiting_ ? std::exchange(waiting_, std::nullopt) : oldestQueued();
        if (!next) {
            workerRunning_ = false;
            return;
        }
        if (cancelledIDs_.count(next->id)) {
            markCancelled(next->id);
            continue;
        }
        if (engineBusy()) {
            waiting_ = std::move(next);
            // busyTimer_ is single-shot: each busy check waits busyPollMilliseconds before drain()
            // looks again.
            busyTimer_.start();
            return;
        }
        start(*next);
        // Without a runner, start() fails the job at once and leaves runningID_ empty, so the loop
        // moves on to the next queued job.
        if (runningID_) return;
    }
}

void DispatchManager::start(const Dispatch& next) {
    update(next.id, [](Dispatch& dispatch) {
        dispatch.status = Dispatch::Status::running;
        dispatch.activity = "Starting";
    });
    if (!runner_) {
        // Nobody would ever end the job: it fails rather than show "Starting" forever.
        update(next.id, [](Dispatch& dispatch) {
            dispatch.status = Dispatch::Status::failed;
            dispatch.activity = "Failed";
            dispatch.summary = "No runner is set up for co-work jobs.";
            dispatch.finishedAt = Clock::current().wallSeconds();
        });
        return;
    }
    runningID_ = next.id;
    // The thread receives copies of the job and the runner and reports back only through the weak
    // handle.
    runningTask_ = std::jthread([runner = runner_, next, weak = life_.weak()](std::stop_token stop) {
        std::string failure;
        try {
            runner(next, stop);
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown error";
        }
        // A thrown exception becomes the failure text that is handed to finishRunning().
        postToGui([weak, failure] {
            if (auto* manager = GuiLife<DispatchManager>::resolve(weak)) manager->finishRunning(failure);
        });
    });
}

void DispatchManager::finishRunning(const std::string& failure) {
    // Posting the finish is the thread's last step, so this join waits only for it to return.
    if (runningTask_.joinable()) runningTask_.join();
    runningTask_ = std::jthread();
    const UUID id = *runningID_;
    runningID_.reset();
    // A runner that ended without giving its job an outcome (it threw) must
    // not leave the job running for ever.
    if (const auto* job = find(id); job && job->status == Dispatch::Status::running) {
        if (cancelledIDs_.count(id)) {
            markCancelled(id);
        } else {
            update(id, [failure](Dispatch& dispatch) {
                dispatch.status = Dispatch::Status::failed;
                dispatch.activity = "Failed";
                dispatch.summary = "error: " + (failure.empty() ? std::string("the job ended without a result") : failure);
                dispatch.finishedAt = Clock::current().wallSeconds();
            });
        }
    }
    // workerRunning_ is still set, so drain() goes on to the next job.
    drain();
}

} // namespace vivirov
