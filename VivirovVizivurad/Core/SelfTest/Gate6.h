#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vivirov {

class AgentScheduler;
class Clock;
class DatabaseManager;
class EngineDispatching;

// A headless stress run of the agent scheduler and the conversation store
// together: thousands of short jobs on the scaffold engine, one stored row
// per finished job written by eight batch writers into a scratch store, then
// checks that every job ended, every row was written and reads back, and the
// store is healthy, all within the time budget.
class Gate6 {
public:
    struct Result {
        int64_t requested = 0;
        int64_t completed = 0;
        int64_t preempted = 0;
        double elapsedSeconds = 0;
        int64_t dbRowsWritten = 0;
        int64_t dbRowsRead = 0;
        int64_t dbBatches = 0;
        std::string integrity;
        std::vector<std::string> failures;
        bool passed() const { return failures.empty(); }
    };

    // How the spawner hands jobs to the scheduler. The scheduler's enqueue
    // returns once the job is placed or queued, so serial spawns on the
    // spawner's own thread, windowed keeps at most 256 spawns in flight on
    // the worker pool, and unbounded queues every spawn on the pool at once
    // (never a thread per job).
    enum class SpawnMode { serial, windowed, unbounded };
    static constexpr int64_t spawnWindow = 256;
    static constexpr size_t batchSize = 256;
    static constexpr int writerCount = 8;
    static constexpr int conversationCount = 32;

    struct Setup {
        std::string storePath;
        // Opens (creating) the store; empty: DatabaseManager(path).
        std::function<std::unique_ptr<DatabaseManager>(const std::string&)> openStore;
        // The engine jobs run on; a null result means it could not be built.
        std::function<std::shared_ptr<EngineDispatching>()> makeEngine;
        AgentScheduler* scheduler = nullptr;
        SpawnMode spawn = SpawnMode::windowed;
        bool heartbeat = false;
        Clock* clock = nullptr; // null: Clock::current()
    };

    // The app's setup: the scratch store under the temporary folder, the
    // scaffold engine on the shared scheduler, modes from the environment.
    static Setup appSetup();
    // <temporary>/vivirov_gate6_<pid>.sqlite
    static std::string scratchPath();
    static SpawnMode spawnModeFromText(const char* text);

    static Result run(int64_t agentCount, double timeoutSeconds, const Setup& setup);

    // The failure reasons of a run that got through its jobs, in check order,
    // after the conversation errors.
    struct Tallied {
        int64_t requested = 0;
        int64_t done = 0;
        int64_t rowsWritten = 0;
        int64_t rowsRead = 0;
        std::string integrity;
        std::vector<std::string> writeErrors;
        double elapsedSeconds = 0;
        double timeoutSeconds = 0;
    };
    static std::vector<std::string> checks(std::vector<std::string> conversationErrors, const Tallied& t);

    // The verdict line, then one line per failure.
    static std::vector<std::string> reportLines(const Result& result);

    // With VIVIROV_GATE6 "1": runs on a thread of its own, reports on
    // standard error and ends the process with 0 or 1. Returns at once.
    static void runIfRequestedAndExit();
};

} // namespace vivirov
