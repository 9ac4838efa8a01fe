/*
 * Tests Gate6::run, which creates gate conversations in a scratch SQLite store, runs agent jobs
 * through the scheduler and engine given in Setup, tallies rows written and read, checks
 * integrity, and returns a Result whose failures reportLines formats. Gate6Run supplies a Setup
 * with a temporary store path, an engine factory and a twelve-slot scheduler, and can swap in a
 * store that refuses chosen conversation inserts. checks and spawnModeFromText are also tested on
 * their own.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>

#include "VivirovKit/Scheduler/AgentScheduler.h"
#include "VivirovVizivurad/Core/EngineHost/VMEngineGateway.h"
#include "VivirovVizivurad/Core/SelfTest/Gate6.h"
#include "VivirovVizivurad/Core/Store/DatabaseManager.h"
#include "VivirovVizivurad/Core/Store/SqliteConnection.h"
#include "tests/support/TempDir.h"

namespace vivirov {
namespace {

// Accepts every job and never reports back.
class SilentEngine : public EngineDispatching {
public:
    using EngineDispatching::submit;
    // Accepting jobs and never calling back leaves every job unfinished, which the deadlock test
    // relies on.
    bool submit(uint32_t, const std::vector<uint32_t>&, OnToken, Callback, Callback) override { return true; }
    bool pause(uint32_t) override { return true; }
    bool resume(uint32_t) override { return true; }
};

class Gate6Run : public ::testing::Test {
protected:
    Gate6::Setup setup(std::shared_ptr<EngineDispatching> engine) {
        Gate6::Setup s;
        s.storePath = dir.file("vivirov_gate6_test.sqlite");
        // A null engine makes the factory return nothing, which run reports as the gateway not
        // being ready.
        s.makeEngine = [engine] { return engine; };
        s.scheduler = &scheduler;
        return s;
    }
    // A store whose conversation inserts fail for the titles given.
    static std::function<std::unique_ptr<DatabaseManager>(const std::string&)> refusing(const std::string& titles) {
        // The titles text is spliced into the SQL IN list as is, so it must already be quoted
        // values such as 'gate6-3', 'gate6-7'.
        return [titles](const std::string& path) {
            auto opened = std::make_unique<DatabaseManager>(path);
            // The trigger is added on the freshly opened store before run uses it, so only inserts
            // with those titles abort with the message refused.
            opened->pool()->writeWithoutTransaction([&](store::SqliteConnection& db) {
                db.execute("CREATE TRIGGER refuse BEFORE INSERT ON conversation WHEN NEW.title IN (" + titles +
                           ") BEGIN SELECT RAISE(ABORT, 'refused'); END");
            });
            return opened;
        };
    }

    test::TempDir dir;
    // Twelve slots shared by every run in a test.
    AgentScheduler scheduler{12};
};

TEST_F(Gate6Run, ANeverCompletingEngineReportsTheDeadlockRowsAndBudgetInOrder) {
    // Five agents and a one-second budget.
    const Gate6::Result r = Gate6::run(5, 1.0, setup(std::make_shared<SilentEngine>()));
    ASSERT_EQ(r.failures.size(), 4u);
    EXPECT_EQ(r.failures[0], "not all agents terminated (possible deadlock): 0/5");
    EXPECT_EQ(r.failures[1], "dbRowsWritten 0 != 5");
    EXPECT_EQ(r.failures[2], "dbRowsRead 0 != 5");
    // The elapsed failure has two decimals and comes last.
    EXPECT_TRUE(std::regex_match(r.failures[3], std::regex(R"(elapsed \d+\.\d\ds >= 1s budget)"))) << r.failures[3];
    // Integrity is still checked even though no job ended.
    EXPECT_EQ(r.integrity, "ok");
    // setup(nullptr) recomputes the same path, so this shows run removed its scratch store.
    EXPECT_FALSE(::access(setup(nullptr).storePath.c_str(), F_OK) == 0) << "scratch file left behind";
}

TEST_F(Gate6Run, FailedConversationInsertsComeFirstAndJobsUseTheRest) {
    // A real gateway on its scaffold path, which must report ready before the run.
    auto gateway = std::make_shared<VMEngineGateway>(VMEngineGateway::kScaffoldPath);
    ASSERT_TRUE(gateway->isReady());
    Gate6::Setup s = setup(gateway);
    s.openStore = refusing("'gate6-3', 'gate6-7'");
    // gate6-3 and gate6-7 are refused; their failures are listed first, and all 40 jobs still
    // complete and are written and read back using the conversations that were made.
    const Gate6::Result r = Gate6::run(40, 120.0, s);
    ASSERT_EQ(r.failures.size(), 2u);
    EXPECT_EQ(r.failures[0].rfind("ensureConversation[3]: ", 0), 0u) << r.failures[0];
    EXPECT_NE(r.failures[0].find("refused"), std::string::npos) << r.failures[0];
    EXPECT_EQ(r.failures[1].rfind("ensureConversation[7]: ", 0), 0u) << r.failures[1];
    EXPECT_EQ(r.completed, 40);
    EXPECT_EQ(r.dbRowsWritten, 40);
    EXPECT_EQ(r.dbRowsRead, 40);
    // reportLines puts the summary first, so the first failure is at index 1 with its prefix.
    EXPECT_EQ(Gate6::reportLines(r)[1].rfind("[gate6]   FAIL: ensureConversation[3]: ", 0), 0u);
}

TEST_F(Gate6Run, EarlyStopsReportTheirReasonWithZeroCounts) {
    Gate6::Setup none = setup(std::make_shared<SilentEngine>());
    std::string all;
    // Builds a quoted list of titles gate6-0 through gate6-31.
    for (int i = 0; i < 32; ++i) all += (i ? ", 'gate6-" : "'gate6-") + std::to_string(i) + "'";
    none.openStore = refusing(all);
    Gate6::Result r = Gate6::run(10, 120.0, none);
    // Run tries 32 conversations: one failure each, then the stop reason, 33 in all; integrity is
    // n/a because the run stops before any job.
    ASSERT_EQ(r.failures.size(), 33u);
    EXPECT_EQ(r.failures[31].rfind("ensureConversation[31]: ", 0), 0u);
    EXPECT_EQ(r.failures[32], "no conversations created");
    EXPECT_EQ(r.integrity, "n/a");

    // A null engine stops the run before anything else, reported with zero counts and integrity
    // n/a.
    r = Gate6::run(10, 120.0, setup(nullptr));
    EXPECT_EQ(r.failures, std::vector<std::string>{"VMEngineGateway not ready"});
    EXPECT_EQ(Gate6::reportLines(r),
              (std::vector<std::string>{"[gate6] FAIL agents=0/10 preempted=0 elapsed=0.00s dbWritten=0 dbRead=0 "
                                        "batches=0 integrity=n/a",
                                        "[gate6]   FAIL: VMEngineGateway not ready"}));
}

TEST(Gate6Checks, EachMismatchAddsItsReasonInOrder) {
    Gate6::Tallied ok{10, 10, 10, 10, "ok", {}, 3.0, 120.0};
    // Every count matches and elapsed is under the budget, so no failure is listed.
    EXPECT_TRUE(Gate6::checks({}, ok).empty());

    Gate6::Tallied bad = ok;
    bad.rowsRead = -1; // counting failed
    bad.integrity = "integrityCheck threw";
    bad.writeErrors = {"appendMessageBatch: a", "appendMessageBatch: b", "appendMessageBatch: c",
                       "appendMessageBatch: d", "appendMessageBatch: e"};
    bad.elapsedSeconds = 120.0; // equal to the budget fails
    // Failures passed in come first; the write-error line gives the full count, 5, but joins only
    // the first three.
    EXPECT_EQ(Gate6::checks({"ensureConversation[2]: x"}, bad),
              (std::vector<std::string>{
                  "ensureConversation[2]: x", "dbRowsRead -1 != 10", "DB integrity: integrityCheck threw",
                  "DB write errors (5): appendMessageBatch: a; appendMessageBatch: b; appendMessageBatch: c",
                  "elapsed 120.00s >= 120s budget"}));
}

TEST(Gate6Checks, OnlyTheExactModeNamesSelectSerialOrUnbounded) {
    // Matching is exact and case-sensitive; any other text, null included, gives windowed.
    EXPECT_EQ(Gate6::spawnModeFromText("serial"), Gate6::SpawnMode::serial);
    EXPECT_EQ(Gate6::spawnModeFromText("unbounded"), Gate6::SpawnMode::unbounded);
    for (const char* other : {"Serial", "", "windowed", "unbounded "})
        EXPECT_EQ(Gate6::spawnModeFromText(other), Gate6::SpawnMode::windowed) << other;
    EXPECT_EQ(Gate6::spawnModeFromText(nullptr), Gate6::SpawnMode::windowed);
}

} // namespace
} // namespace vivirov
