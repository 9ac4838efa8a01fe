/*
 * Runs commands through ProcessRunner, optionally wrapped by a CommandSandbox, and keeps each
 * command's process group in a locked set so that terminateAll can signal every group still alive.
 * run registers a group in onStarted and removes it in beforeReap, so live_ holds only unreaped
 * groups. terminateAll sends SIGTERM at once and queues a sweep on killQueue_ that sends SIGKILL
 * after the grace time. From terminateAll until that sweep, stopping_ is set, and any group
 * registered in that window is killed on the spot. For a sandboxed command, a watcher thread polls
 * free disk space and kills the group when it falls below CommandSandbox::minFreeBytes.
 */
#include "VivirovVizivurad/Core/HostTools/ProcessRegistry.h"

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <sys/statvfs.h>
#include <thread>

#include "VivirovKit/Support/ProcessRunner.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/HostTools/CommandSandbox.h"

namespace vivirov {

namespace {

// Bytes free for this process on the disk that holds `folder`.
unsigned long long freeBytes(const std::string& folder) {
    struct statvfs disk {};
    // A disk that cannot be read reports the largest value, so neither the start check nor the
    // watcher acts on it.
    if (::statvfs(folder.c_str(), &disk) != 0) return ~0ull;
    // f_bavail counts the blocks open to unprivileged processes; multiplying by the fragment size
    // gives bytes.
    return static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
}

} // namespace

ProcessRegistry::ProcessRegistry() = default;

ProcessRegistry::~ProcessRegistry() {
    // A sweep already queued runs while the queue is torn down; it must not
    // kill anything once its registry is gone.
    dropped_ = true;
}

ProcessRegistry::Result ProcessRegistry::runBash(const std::string& command, int timeoutSeconds,
                                                 std::stop_token stop, const Containment& containment) {
    ProcessRequest request;
    request.program = ProgramPaths::path("zsh");
    request.arguments = {"-lc", command};
    // A negative timeout is clamped to 0, which run then treats as no time limit.
    request.timeLimit = std::chrono::seconds(std::max(timeoutSeconds, 0));
    request.stopToken = std::move(stop);
    return run(std::move(request), containment);
}

ProcessRegistry::Result ProcessRegistry::run(ProcessRequest request, const Containment& containment) {
    std::string watched; // the disk a contained command may fill
    if (containment.sandbox && containment.sandbox->available()) {
        auto argv = containment.sandbox->wrap(request.program, request.arguments, containment.writable,
                                              containment.needsNetwork);
        // The wrapped argv already carries the original program and arguments, so its first entry
        // becomes the program and the rest become the arguments.
        request.program = argv.front();
        request.arguments.assign(argv.begin() + 1, argv.end());
        watched = containment.sandbox->workFolder();
        // The check runs before anything is spawned, so a nearly full disk yields exit -1 with
        // diskLow set.
        if (freeBytes(watched) < CommandSandbox::minFreeBytes) {
            Result refused;
            refused.diskLow = true;
            refused.err = "error: not started: the disk that holds " + watched + " is nearly full";
            return refused;
        }
    } else if (!containment.workingDirectory.empty()) {
        request.workingDirectory = containment.workingDirectory;
    }
    // Any limit under one second means no limit; for example, runBash(cmd, 0) gives 0 s, so
    // noTimeLimit is true.
    request.noTimeLimit = request.timeLimit < std::chrono::seconds(1);
    request.killGroupOnExit = false;
    request.drainAfterExit = std::chrono::milliseconds(drainGraceMs);
    // Only the first and last MiB of each stream are kept; the bytes between them are counted in
    // outDropped and errDropped.
    request.maxOutputBytes = keptHeadBytes;
    request.keepTailBytes = keptTailBytes;
    // The group stays registered exactly while its leader is unreaped, so a
    // signal sent under the lock can never reach a reused group id.
    std::atomic<int> group{0};
    // group lives on this stack frame and is captured by reference; the watcher that reads it is
    // joined before run returns.
    request.onStarted = [this, &group](int pgid) {
        registerGroup(pgid);
        group = pgid;
    };
    // group is cleared before the group leaves live_, and the watcher only kills a group that is
    // still in live_ under lock_.
    request.beforeReap = [this, &group](int pgid) {
        group = 0;
        unregisterGroup(pgid);
    };

    // While a contained command runs, the disk under its work folder is
    // watched: below the floor the whole group is killed.
    std::atomic<bool> diskLow{false};
    std::jthread diskGuard;
    if (!watched.empty())
        diskGuard = std::jthread([this, watched, &group, &diskLow](std::stop_token done) {
            std::mutex m;
            std::condition_variable_any wake;
            std::unique_lock held(m);
            while (!done.stop_requested()) {
                // The predicate is always false, so each wait lasts the full 200 ms unless a stop
                // request wakes it early.
                wake.wait_for(held, done, std::chrono::milliseconds(200), [] { return false; });
                // Free space is read without lock_; only the kill decision needs the lock.
                if (done.stop_requested() || freeBytes(watched) >= CommandSandbox::minFreeBytes) continue;
                std::lock_guard guard(lock_);
                // Membership in live_ is checked under the same lock that unregisterGroup takes,
                // so a reaped group id is never signalled.
                if (const int pgid = group.load(); pgid > 0 && live_.contains(pgid)) {
                    diskLow = true;
                    ::killpg(pgid, SIGKILL);
                }
            }
        });

    ProcessRunResult run = ProcessRunner::run(request);
    // The watcher is stopped and joined before diskLow is read and before the locals it borrows go
    // away.
    if (diskGuard.joinable()) {
        diskGuard.request_stop();
        diskGuard.join();
    }
    Result result;
    // A command that never started keeps exit at -1, and only err describes why.
    if (!run.started) {
        using StartFailure = ProcessRunResult::StartFailure;
        if (run.startFailure == StartFailure::pipe)
            result.err = "error: pipe() failed";
        else
            result.err = "error: posix_spawn failed (rc " + std::to_string(run.startErrorCode) + ": " +
                         std::strerror(run.startErrorCode) + ")";
        return result;
    }
    result.signaled = run.signaled;
    // A signal maps to 128 plus its number; for example, SIGKILL (9) gives exit 137.
    result.exit = run.signaled ? 128 + run.exitStatus : run.exitStatus;
    result.out = text::decodeUTF8Lossy(run.stdoutData);
    result.err = text::decodeUTF8Lossy(run.stderrData);
    result.outDropped = run.stdoutDroppedBytes;
    result.errDropped = run.stderrDroppedBytes;
    result.diskLow = diskLow;
    return result;
}

void ProcessRegistry::registerGroup(int pgid) {
    std::lock_guard guard(lock_);
    // Registration and the stopping_ check share one lock, so a group cannot slip in between
    // terminateAll's SIGTERM loop and the sweep.
    live_.insert(pgid);
    // Nothing started during a sweep's grace time survives it.
    if (stopping_) ::killpg(pgid, SIGKILL);
}

void ProcessRegistry::unregisterGroup(int pgid) {
    std::lock_guard guard(lock_);
    live_.erase(pgid);
}

void ProcessRegistry::terminateAll(int graceMs) {
    bool sweepPending;
    {
        std::lock_guard guard(lock_);
        sweepPending = stopping_;
        stopping_ = true;
        for (int32_t pgid : live_) ::killpg(pgid, SIGTERM);
    }
    // A second call while a sweep is queued re-sends SIGTERM but queues no further sweep.
    if (sweepPending) return;
    // A negative grace time is clamped to 0, so the sweep is queued with no delay.
    killQueue_.asyncAfter(std::chrono::milliseconds(std::max(graceMs, 0)), [this] { sweep(); });
}

bool ProcessRegistry::sweepPending() {
    std::lock_guard guard(lock_);
    return stopping_;
}

void ProcessRegistry::sweep() {
    // dropped_ is atomic and read before taking the lock, so a sweep that runs during destruction
    // does nothing.
    if (dropped_) return;
    std::lock_guard guard(lock_);
    for (int32_t pgid : live_) ::killpg(pgid, SIGKILL);
    // Clearing stopping_ lets commands started after the sweep run normally again.
    stopping_ = false;
}

} // namespace vivirov
