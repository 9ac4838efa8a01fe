/*
 * Stress-runs the agent scheduler against a live engine: n coordinator jobs are enqueued, each
 * job's completion becomes an assistant message row, and writer threads batch those rows into a
 * scratch SQLite store. run opens a fresh store, creates conversations and an engine, then starts
 * writerCount writer threads and one spawner thread. These threads share the tally, row and batch
 * counters, error list and a stop flag, and the spawner sets the flag once every agent is done or
 * the budget runs out. The store's row count and integrity result are then read back, checks turns
 * them into failure lines, reportLines formats them, and the scratch files are removed.
 */
#include "VivirovVizivurad/Core/SelfTest/Gate6.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "VivirovKit/Scheduler/AgentScheduler.h"
#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/UUID.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Core/EngineHost/VMEngineGateway.h"
#include "VivirovVizivurad/Core/SelfTest/Gate6Tally.h"
#include "VivirovVizivurad/Core/SelfTest/GateSupport.h"
#include "VivirovVizivurad/Core/Store/DatabaseManager.h"

namespace vivirov {

namespace {

constexpr const char* kPromptText = "dudive-vezev-swarm";
// A token equal to this marks the job as preempted instead of counting as a generated token.
constexpr uint32_t kPreemptionMarker = 0xFFFFFFFFu;
// Each job's deadline is 10 s after the job is built, on the run's clock.
constexpr uint64_t kJobDeadlineNanos = 10'000'000'000ull;
constexpr uint64_t kPollNanos = 20'000'000ull;

// Each byte, masked to 0–127, becomes one token id, up to 64 ids.
std::vector<uint32_t> promptIDs() {
    std::vector<uint32_t> ids;
    const std::string text = kPromptText;
    for (size_t i = 0; i < text.size() && i < 64; ++i) ids.push_back(uint32_t(uint8_t(text[i]) & 0x7F));
    return ids;
}

// Removes the database and its WAL and shared-memory files; unlink failures are ignored, so
// missing files are fine.
void removeScratch(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}

// The result for runs that never reached the agents: all counts zero and integrity "n/a", with the
// failures deciding that it did not pass.
Gate6::Result stoppedEarly(int64_t n, std::vector<std::string> failures) {
    Gate6::Result r;
    r.requested = n;
    r.integrity = "n/a";
    r.failures = std::move(failures);
    return r;
}

// Counts spawns still on the pool, so the spawner can keep a window and
// wait for the last of them.
class InFlight {
public:
    // Waiting and taking the slot happen under one lock, so two submitters cannot both take the
    // last free slot: with a window of 4, the fifth spawn waits until one of the first four calls
    // finished.
    void waitBelow(int64_t limit) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ < limit; });
        ++count_;
    }
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    // notify_all wakes both the windowed waiters and waitEmpty.
    void finished() {
        std::lock_guard lock(mutex_);
        --count_;
        changed_.notify_all();
    }
    void waitEmpty() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t count_ = 0;
};

} // namespace

// The process id in the name keeps runs in separate processes from sharing a store.
std::string Gate6::scratchPath() {
    std::string dir = paths::temporary();
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir + "vivirov_gate6_" + std::to_string(::getpid()) + ".sqlite";
}

// Anything other than "serial" or "unbounded", null included, gives the windowed mode.
Gate6::SpawnMode Gate6::spawnModeFromText(const char* text) {
    const std::string mode = text ? text : "";
    if (mode == "serial") return SpawnMode::serial;
    if (mode == "unbounded") return SpawnMode::unbounded;
    return SpawnMode::windowed;
}

// The engine factory returns null when the gateway is not ready, and run reports that as a failure
// rather than running without an engine.
Gate6::Setup Gate6::appSetup() {
    Setup setup;
    setup.storePath = scratchPath();
    setup.makeEngine = []() -> std::shared_ptr<EngineDispatching> {
        auto gateway = std::make_shared<VMEngineGateway>(VMEngineGateway::kScaffoldPath);
        if (!gateway->isReady()) return nullptr;
        return gateway;
    };
    setup.scheduler = &AgentScheduler::shared();
    const auto spawn = env::string("VIVIROV_GATE6_SPAWN");
    setup.spawn = spawnModeFromText(spawn ? spawn->c_str() : nullptr);
    setup.heartbeat = env::isOn("VIVIROV_GATE6_HEARTBEAT");
    return setup;
}

// The tally failures are added after the ones passed in, so setup errors come first; at most the
// first three write errors are quoted, alongside their total.
std::vector<std::string> Gate6::checks(std::vector<std::string> failures, const Tallied& t) {
    const std::string n = std::to_string(t.requested);
    if (t.done != t.requested)
        failures.push_back("not all agents terminated (possible deadlock): " + std::to_string(t.done) + "/" + n);
    if (t.rowsWritten != t.requested) failures.push_back("dbRowsWritten " + std::to_string(t.rowsWritten) + " != " + n);
    if (t.rowsRead != t.requested) failures.push_back("dbRowsRead " + std::to_string(t.rowsRead) + " != " + n);
    if (t.integrity != "ok") failures.push_back("DB integrity: " + t.integrity);
    if (!t.writeErrors.empty()) {
        std::string first;
        for (size_t i = 0; i < t.writeErrors.size() && i < 3; ++i) first += (i ? "; " : "") + t.writeErrors[i];
        failures.push_back("DB write errors (" + std::to_string(t.writeErrors.size()) + "): " + first);
    }
    // Elapsed time equal to the budget already fails.
    if (t.timeoutSeconds <= t.elapsedSeconds)
        failures.push_back(gates::format("elapsed %.2fs >= %.0fs budget", t.elapsedSeconds, t.timeoutSeconds));
    return failures;
}

Gate6::Result Gate6::run(int64_t n, double timeoutSeconds, const Setup& setup) {
    Clock& clock = setup.clock ? *setup.clock : Clock::current();
    const uint64_t t0 = clock.uptimeNanos();
    // Clears files left by an earlier run with the same path before opening.
    removeScratch(setup.storePath);

    std::unique_ptr<DatabaseManager> store;
    try {
        store = setup.openStore ? setup.openStore(setup.storePath) : std::make_unique<DatabaseManager>(setup.storePath);
    } catch (const std::exception& e) {
        return stoppedEarly(n, {std::string("DB open failed: ") + e.what()});
    }

    std::vector<UUID> conversations;
    std::vector<std::string> conversationErrors;
    // A failed conversation is recorded but does not stop the run; only having none does.
    for (int i = 0; i < conversationCount; ++i) {
        const UUID id = UUID::random();
        try {
            store->ensureConversation(id, ConversationKind::chat, "gate6-" + std::to_string(i));
            conversations.push_back(id);
        } catch (const std::exception& e) {
            conversationErrors.push_back("ensureConversation[" + std::to_string(i) + "]: " + e.what());
        }
    }
    if (conversations.empty()) {
        conversationErrors.push_back("no conversations created");
        return stoppedEarly(n, std::move(conversationErrors));
    }
    const std::shared_ptr<EngineDispatching> engine = setup.makeEngine ? setup.makeEngine() : nullptr;
    if (!engine) {
        conversationErrors.push_back("VMEngineGateway not ready");
        return stoppedEarly(n, std::move(conversationErrors));
    }
    // setup.scheduler is used without a check, so the setup must supply one.
    AgentScheduler& scheduler = *setup.scheduler;
    scheduler.setEngine(engine);

    // Jobs still running when the budget ends report later, after the run.
    const auto tallyHolder = std::make_shared<gate6::Tally>();
    gate6::Tally& tally = *tallyHolder;
    gate6::Counter rows, batches;
    gate6::ErrList errors;
    gate6::Flag flag;
    // Built once and copied into each job.
    const auto prompt = std::make_shared<const std::vector<uint32_t>>(promptIDs());

    // Agent ids start at 1, and conversations are used round-robin: with 4 conversations, i = 5
    // goes to conversations[1].
    auto makeJob = [&](int64_t i) {
        struct Acc {
            int64_t tokens = 0;
            bool preempted = false;
        };
        auto acc = std::make_shared<Acc>();
        const uint32_t agentID = uint32_t(i + 1);
        const UUID conversation = conversations[size_t(i % int64_t(conversations.size()))];
        AgentScheduler::AgentJob job;
        job.agentID = agentID;
        job.role = AgentScheduler::AgentRole::coordinator;
        job.prompt = *prompt;
        job.deadline = clock.uptimeNanos() + kJobDeadlineNanos;
        job.lane = AgentScheduler::Lane::user;
        // One job's callbacks never overlap, the completion last: Acc needs no lock.
        job.onToken = [acc](uint32_t token) {
            if (token == kPreemptionMarker) acc->preempted = true;
            else ++acc->tokens;
        };
        // The row's generated-token count comes from the accumulator that this job's onToken
        // filled.
        job.onDone = [acc, agentID, conversation, tallyHolder, &clock] {
            Message row(UUID::random(), conversation, "assistant",
                        "gate6 agent " + std::to_string(agentID) + " gen=" + std::to_string(acc->tokens), acc->tokens,
                        std::nullopt, clock.wallSeconds());
            tallyHolder->recordDone(std::move(row), acc->preempted);
        };
        return job;
    };

    // In the serial mode this thread enqueues directly; in the other modes the pool does, and
    // waitEmpty ensures that every enqueue has returned before polling starts.
    auto spawner = [&] {
        InFlight inFlight;
        auto spawnOnPool = [&](int64_t i) {
            // The task captures inFlight, scheduler and makeJob by reference; waitEmpty keeps this
            // frame alive until the last task is done.
            WorkerPool::shared().submit([&, i] {
                scheduler.enqueue(makeJob(i));
                inFlight.finished();
            });
        };
        switch (setup.spawn) {
        case SpawnMode::serial:
            for (int64_t i = 0; i < n; ++i) scheduler.enqueue(makeJob(i));
            break;
        case SpawnMode::unbounded:
            for (int64_t i = 0; i < n; ++i) {
                inFlight.add();
                spawnOnPool(i);
            }
            break;
        case SpawnMode::windowed:
            for (int64_t i = 0; i < n; ++i) {
                inFlight.waitBelow(spawnWindow);
                spawnOnPool(i);
            }
            break;
        }
        inFlight.waitEmpty();

        // The budget counts from t0, so store setup and spawning use part of it.
        const uint64_t budget = uint64_t(timeoutSeconds * 1e9);
        int64_t threshold = 1000;
        while (tally.done() < n) {
            const uint64_t now = clock.uptimeNanos();
            if (t0 + budget < now) break;
            // Heartbeats come once per thousand: at 2350 done a line is logged and the next
            // threshold becomes 3000.
            if (setup.heartbeat && tally.done() >= threshold) {
                logLine(gates::format("[gate6] +%lld done @ %.2fs", (long long)tally.done(), double(now - t0) / 1e9));
                threshold = (tally.done() / 1000 + 1) * 1000;
            }
            clock.sleepFor(kPollNanos);
        }
        // Ends the wait for completions; the writer loops share this flag.
        flag.set();
    };

    {
        std::vector<std::thread> group;
        const gate6::WriterContext writer{tally, flag, *store, rows, batches, errors, clock, batchSize};
        for (int w = 0; w < writerCount; ++w) group.emplace_back([&] { gate6::writerLoop(writer); });
        group.emplace_back(spawner);
        // All writers and the spawner are joined before any count is read.
        for (auto& t : group) t.join();
    }
    const double elapsed = double(clock.uptimeNanos() - t0) / 1e9;

    Tallied t;
    t.requested = n;
    try {
        // -1 makes the read-back check fail instead of stopping the run.
        t.rowsRead = store->messageCount();
    } catch (const std::exception&) {
        t.rowsRead = -1;
    }
    try {
        t.integrity = store->integrityCheck();
    } catch (const std::exception&) {
        t.integrity = "integrityCheck threw";
    }
    t.done = tally.done();
    t.rowsWritten = rows.value();
    t.writeErrors = errors.items();
    t.elapsedSeconds = elapsed;
    t.timeoutSeconds = timeoutSeconds;

    Result r;
    r.requested = n;
    r.completed = t.done;
    r.preempted = tally.preempt();
    r.elapsedSeconds = elapsed;
    r.dbRowsWritten = t.rowsWritten;
    r.dbRowsRead = t.rowsRead;
    r.dbBatches = batches.value();
    r.integrity = t.integrity;
    r.failures = checks(std::move(conversationErrors), t);
    // The store is closed before its files are unlinked.
    store.reset();
    removeScratch(setup.storePath);
    return r;
}

std::vector<std::string> Gate6::reportLines(const Result& r) {
    std::vector<std::string> lines{gates::format(
        "[gate6] %s agents=%lld/%lld preempted=%lld elapsed=%.2fs dbWritten=%lld dbRead=%lld batches=%lld integrity=%s",
        r.passed() ? "PASS" : "FAIL", (long long)r.completed, (long long)r.requested, (long long)r.preempted,
        r.elapsedSeconds, (long long)r.dbRowsWritten, (long long)r.dbRowsRead, (long long)r.dbBatches,
        r.integrity.c_str())};
    for (const auto& failure : r.failures) lines.push_back("[gate6]   FAIL: " + failure);
    return lines;
}

void Gate6::runIfRequestedAndExit() {
    if (!env::isOn("VIVIROV_GATE6")) return;
    // The count is capped at UINT32_MAX because agent ids are i + 1 as uint32; the budget is 120
    // s, widened by the same scale as the other gates.
    const int64_t n = gates::countFromEnv("VIVIROV_GATE6_AGENTS", 10000, int64_t(UINT32_MAX));
    const double budget = 120 * gates::budgetScale();
    gates::startDetached([n, budget] {
        const Result result = run(n, budget, appSetup());
        gates::finish(reportLines(result), result.passed() ? 0 : 1);
    });
}

} // namespace vivirov
