/*
 * Keeps one slot per local model server and decides which to stop. touch and refreshHealth mark
 * slots running and move their last use forward, statusLines reports them by port, and reapIdle
 * picks due non-core slots and has killPort SIGTERM their listeners. All slot state sits behind
 * one mutex; probes, the swap reading and the lsof and ps runs happen outside it, so slots are
 * copied out first and written back by name.
 */
#include "VivirovKit/Fleet/ModelLifecycleManager.h"

#include <algorithm>
#include <csignal>

#include "VivirovKit/Agentic/SwapGuard.h"
#include "VivirovKit/Fleet/HealthProbe.h"
#include "VivirovKit/Fleet/PortListeners.h"

namespace vivirov {

namespace {

constexpr HealthProbe::Timing kLifecycleProbeTiming{std::chrono::milliseconds(500), std::chrono::milliseconds(700)};
constexpr uint64_t kSecond = 1'000'000'000;

struct SlotRow {
    const char* name;
    int port;
    bool isCore;
};
constexpr SlotRow kTable[] = {
    {"rizeru", 8080, true}, {"bridge", 8090, true},   {"rozazu", 8095, false},
    {"micro", 8100, false}, {"vision", 8081, false}, {"whisper", 8082, false},
};

} // namespace

ModelLifecycleManager& ModelLifecycleManager::shared() {
    static ModelLifecycleManager manager;
    return manager;
}

ModelLifecycleManager::ModelLifecycleManager(Clock* clock, SwapReading swapReading)
    : clock_(clock), swapReading_(std::move(swapReading)) {
    // An empty reader falls back to SwapGuard, so reapIdle can call swapReading_ without checking
    // it.
    if (!swapReading_) swapReading_ = [] { return SwapGuard::usedMB(); };
    const uint64_t now = this->clock().uptimeNanos();
    // Every slot starts stopped but with lastUsed set to now, so a server found up later is not
    // counted idle since the clock began.
    for (const SlotRow& row : kTable) slots_.push_back(Slot{row.name, row.port, row.isCore, now, false});
}

Clock& ModelLifecycleManager::clock() const { return clock_ ? *clock_ : Clock::current(); }

double ModelLifecycleManager::idleSeconds() const {
    std::lock_guard lock(mutex_);
    return idleSeconds_;
}

void ModelLifecycleManager::setIdleSeconds(double seconds) {
    std::lock_guard lock(mutex_);
    idleSeconds_ = seconds;
}

std::vector<ModelLifecycleManager::Slot> ModelLifecycleManager::slots() const {
    std::lock_guard lock(mutex_);
    return slots_;
}

void ModelLifecycleManager::touch(const std::string& name) {
    const uint64_t now = clock().uptimeNanos();
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_) {
        if (slot.name != name) continue;
        // now is taken before the lock, so max keeps lastUsed from moving back when a later value
        // was stored in between.
        slot.lastUsed = std::max(slot.lastUsed, now);
        slot.running = true;
    }
}

void ModelLifecycleManager::refreshHealth() {
    std::vector<std::string> urls;
    for (const Slot& slot : slots()) urls.push_back(HealthProbe::healthURL(slot.port));
    const std::vector<bool> up = HealthProbe::probeAll(urls, kLifecycleProbeTiming);

    const uint64_t now = clock().uptimeNanos();
    // An answering server counts as used one second before now (0 when uptime is under a second);
    // max keeps a later touch.
    const uint64_t aSecondAgo = now > kSecond ? now - kSecond : 0;
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < slots_.size() && i < up.size(); ++i) {
        slots_[i].running = up[i];
        if (up[i]) slots_[i].lastUsed = std::max(slots_[i].lastUsed, aSecondAgo);
    }
}

std::vector<std::string> ModelLifecycleManager::statusLines() const {
    std::vector<Slot> sorted = slots();
    std::stable_sort(sorted.begin(), sorted.end(), [](const Slot& a, const Slot& b) { return a.port < b.port; });
    const uint64_t now = clock().uptimeNanos();
    std::vector<std::string> lines;
    for (const Slot& slot : sorted) {
        // Whole seconds, truncated: 2.9 s idle prints idle_s=2, and a lastUsed ahead of now prints
        // 0.
        const uint64_t idle = now > slot.lastUsed ? (now - slot.lastUsed) / kSecond : 0;
        lines.push_back(slot.name + ":" + std::to_string(slot.port) + " " + (slot.running ? "UP" : "DOWN") +
                        " core=" + (slot.isCore ? "true" : "false") + " idle_s=" + std::to_string(idle));
    }
    return lines;
}

std::vector<std::string> ModelLifecycleManager::reapIdle(bool forceUnderCriticalSwap) {
    bool critical = false;
    if (forceUnderCriticalSwap) {
        const std::optional<double> used = swapReading_();
        // Swap is read only when forcing is asked, and an unreadable reading is not critical;
        // above 6000 MB every running non-core slot is due whatever its idle time.
        critical = used && *used > kCriticalSwapMB;
    }
    const uint64_t now = clock().uptimeNanos();
    std::vector<Slot> due;
    {
        std::lock_guard lock(mutex_);
        for (const Slot& slot : slots_) {
            if (slot.isCore || !slot.running) continue;
            const double idle = now > slot.lastUsed ? double(now - slot.lastUsed) / double(kSecond) : 0.0;
            if (critical || idle >= idleSeconds_) due.push_back(slot);
        }
    }
    std::vector<std::string> reaped;
    for (const Slot& slot : due) {
        // Only a slot whose listener took a SIGTERM is reported and marked stopped; any other is
        // tried again on a later pass.
        if (!killPort(slot.port)) continue;
        reaped.push_back(slot.name + ":" + std::to_string(slot.port));
        std::lock_guard lock(mutex_);
        for (Slot& s : slots_)
            if (s.name == slot.name) s.running = false;
    }
    return reaped;
}

bool ModelLifecycleManager::killPort(int port) {
    std::optional<std::vector<int>> pids = PortListeners::pids(port);
    if (!pids) return false;
    bool signalled = false;
    for (int pid : *pids) {
        // Only a model server the fleet knows by its command line is stopped;
        // one that cannot be read, an editor's helper or any other program on
        // the port is left alone.
        const std::optional<std::string> line = PortListeners::commandLine(pid);
        if (!line || PortListeners::isSparedCommandLine(*line) || !PortListeners::isModelServerCommandLine(*line))
            continue;
        if (::kill(pid, SIGTERM) == 0) signalled = true;
    }
    // True when at least one listener accepted the signal; lsof failing or no matching listener
    // gives false.
    return signalled;
}

} // namespace vivirov
