// The gates as CI runs them: the real app, offscreen, with a private home and
// temporary folder. The runs keep the gates' counts but widen their time
// budgets (VIVIROV_GATE_BUDGET_SCALE, 10 unless the environment gives
// another), so on a loaded machine only a real fault (a lost row or piece, a
// deadlock, a wrong count) turns them red; the budget verdicts themselves are
// tested in process.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "VivirovKit/Support/ProcessRunner.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiedToTest.h"

namespace vivirov {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// The outcome of one app launch, with the stderr lines that start with the gate's tag.
struct AppRun {
    ProcessRunResult result;
    std::string verdict; // the first line that starts with the gate's tag
    std::vector<std::string> lines;
};

class GateAppRun : public ::testing::Test {
protected:
    // Runs the app binary with a private environment and returns its stderr lines that begin with
    // tag; HOME and the XDG folders point into home_, and TMPDIR is tmp_ unless tmpdir is given.
    AppRun launch(const std::string& tag, Env env, const std::string& tmpdir = {}) {
        ProcessRequest req;
        req.program = VIVIROV_APP_BINARY;
        env.emplace_back("HOME", home_.path());
        env.emplace_back("TMPDIR", tmpdir.empty() ? tmp_.path() : tmpdir);
        env.emplace_back("XDG_DATA_HOME", home_.file("data"));
        env.emplace_back("XDG_CONFIG_HOME", home_.file("config"));
        env.emplace_back("QT_QPA_PLATFORM", "offscreen");
        double scale = 10;
        // A scale below 1, or text atof reads as 0, becomes 1; when unset the scale is 10, giving
        // a 600,000 ms time limit.
        if (const char* s = std::getenv("VIVIROV_GATE_BUDGET_SCALE")) scale = std::max(1.0, std::atof(s));
        // The chosen scale is passed on, so the app widens its own budgets by the same factor.
        env.emplace_back("VIVIROV_GATE_BUDGET_SCALE", std::to_string(scale));
        req.environment = std::move(env);
        // No verdict within this bound is a failure of its own.
        req.timeLimit = std::chrono::milliseconds(int64_t(60'000 * scale));
        AppRun run;
        run.result = ProcessRunner::run(test::tiedToTest(req));
        size_t pos = 0;
        const std::string& err = run.result.stderrData;
        // Splits stderr at newlines; a last line without a newline ends at the buffer's end, and
        // pos then passes the size, ending the loop.
        while (pos < err.size()) {
            size_t end = err.find('\n', pos);
            if (end == std::string::npos) end = err.size();
            std::string line = err.substr(pos, end - pos);
            // Only lines starting with the tag are kept; the first one is the verdict.
            if (line.rfind(tag, 0) == 0) {
                if (run.verdict.empty()) run.verdict = line;
                run.lines.push_back(line);
            }
            pos = end + 1;
        }
        return run;
    }

    // A pass must exit 0 and a failure 1, and the verdict must say PASS or FAIL to match; a
    // missing verdict stops the check and prints the first 4000 characters of stderr.
    static void expectVerdict(const AppRun& run, bool pass) {
        EXPECT_TRUE(run.result.started) << run.result.startError;
        EXPECT_FALSE(run.result.timedOut) << "no verdict within the bound";
        EXPECT_FALSE(run.result.signaled);
        ASSERT_FALSE(run.verdict.empty()) << run.result.stderrData.substr(0, 4000);
        EXPECT_EQ(run.result.exitStatus, pass ? 0 : 1) << run.verdict;
        EXPECT_EQ(run.verdict.find(pass ? "PASS" : "FAIL") != std::string::npos, true) << run.verdict;
    }

    // Names in tmp_ that start with vivirov_gate6_, the prefix of the gate's scratch store; a
    // launch given another tmpdir is not scanned.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(tmp_.path().c_str())) {
            while (dirent* e = ::readdir(dir))
                if (std::string(e->d_name).rfind("vivirov_gate6_", 0) == 0) names.push_back(e->d_name);
            ::closedir(dir);
        }
        return names;
    }

    test::TempDir home_;
    test::TempDir tmp_;
};

TEST_F(GateAppRun, StressGatePassesTenThousandJobsAndLeavesNoScratchFiles) {
    const AppRun run = launch("[gate6]", {{"VIVIROV_GATE6", "1"}});
    expectVerdict(run, true);
    // With default settings the gate runs 10,000 agents, and every row is written and read back.
    EXPECT_EQ(run.verdict.rfind("[gate6] PASS agents=10000/10000 preempted=", 0), 0u) << run.verdict;
    EXPECT_NE(run.verdict.find(" dbWritten=10000 dbRead=10000 batches="), std::string::npos) << run.verdict;
    EXPECT_NE(run.verdict.find(" integrity=ok"), std::string::npos) << run.verdict;
    // A pass prints just the summary line, with no failure lines.
    EXPECT_EQ(run.lines.size(), 1u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(GateAppRun, StressGateCountsAndSpawnModes) {
    struct Case {
        Env env;
        std::string counts;
    };
    // Zero agents and a leading plus are accepted; Serial is not an exact mode name, so it runs
    // windowed and must still pass.
    const std::vector<Case> cases = {
        {{{"VIVIROV_GATE6_AGENTS", "0"}}, "agents=0/0 "},
        {{{"VIVIROV_GATE6_AGENTS", "+250"}}, "agents=250/250 "},
        {{{"VIVIROV_GATE6_AGENTS", "300"}, {"VIVIROV_GATE6_SPAWN", "serial"}}, "agents=300/300 "},
        {{{"VIVIROV_GATE6_AGENTS", "300"}, {"VIVIROV_GATE6_SPAWN", "unbounded"}}, "agents=300/300 "},
        {{{"VIVIROV_GATE6_AGENTS", "300"}, {"VIVIROV_GATE6_SPAWN", "Serial"}}, "agents=300/300 "},
    };
    for (const auto& c : cases) {
        Env env = c.env;
        env.emplace_back("VIVIROV_GATE6", "1");
        const AppRun run = launch("[gate6]", env);
        // Labels each case by its counts and, when given, its spawn mode.
        SCOPED_TRACE(c.counts + (c.env.size() > 1 ? c.env[1].second : ""));
        expectVerdict(run, true);
        EXPECT_NE(run.verdict.find(c.counts), std::string::npos) << run.verdict;
        EXPECT_NE(run.verdict.find(" integrity=ok"), std::string::npos) << run.verdict;
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(GateAppRun, StressGateWithAnUnusableTemporaryFolderReportsOnlyTheOpenFailure) {
    const std::string file = tmp_.write("plain", "not a folder");
    // TMPDIR points below a plain file, so no scratch store can be made.
    const AppRun run = launch("[gate6]", {{"VIVIROV_GATE6", "1"}}, file + "/below");
    expectVerdict(run, false);
    // Opening the store fails before any work, so every count is zero and integrity is n/a.
    EXPECT_EQ(run.verdict, "[gate6] FAIL agents=0/10000 preempted=0 elapsed=0.00s dbWritten=0 dbRead=0 batches=0 "
                           "integrity=n/a");
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[1].rfind("[gate6]   FAIL: DB open failed: ", 0), 0u) << run.lines[1];
}

TEST_F(GateAppRun, CoalescerProofDrainsEveryCharacter) {
    AppRun run = launch("COALESCER_PROOF", {{"VIVIROV_COALESCER_PROOF", "1"}});
    expectVerdict(run, true);
    // 4890 matches 1000 pieces shaped like the harness's t0 … t11, each with a trailing space: 10
    // × 3 + 90 × 4 + 900 × 5.
    EXPECT_EQ(run.verdict.rfind("COALESCER_PROOF: PASS pieces=1000/1000 drainedChars=4890 flushes=", 0), 0u)
        << run.verdict;

    // With zero pieces the proof passes and reports no flushes.
    run = launch("COALESCER_PROOF", {{"VIVIROV_COALESCER_PROOF", "1"}, {"VIVIROV_COALESCER_PIECES", "0"}});
    expectVerdict(run, true);
    EXPECT_EQ(run.verdict.rfind("COALESCER_PROOF: PASS pieces=0/0 drainedChars=0 flushes=0 ", 0), 0u) << run.verdict;
}

TEST_F(GateAppRun, MultiplexingGateGetsTheUserJobThrough) {
    const AppRun run = launch("[multiplexing-gate]", {{"VIVIROV_MULTIPLEXING_GATE", "1"}});
    expectVerdict(run, true);
    // Ten background jobs are spawned; the user job must finish and the background ones halt.
    EXPECT_EQ(run.verdict.rfind("[multiplexing-gate] PASS bgSpawned=10 preempt=", 0), 0u) << run.verdict;
    EXPECT_NE(run.verdict.find(" userDone=YES "), std::string::npos) << run.verdict;
    EXPECT_NE(run.verdict.find(" bgHalted=YES"), std::string::npos) << run.verdict;
}

TEST_F(GateAppRun, ByteStreamReachesTheCoalescerWhole) {
    const AppRun run = launch("[bytes-e2e]", {{"VIVIROV_BYTES_E2E", "1"}});
    expectVerdict(run, true);
    // Checks the fixed opening of the PASS line, which names 32 streamed tokens.
    EXPECT_EQ(run.verdict.rfind("[bytes-e2e] PASS \xE2\x80\x94 32 tokens streamed C\xE2\x86\x92SPSC\xE2\x86\x92"
                                "trampoline\xE2\x86\x92StreamCoalescer; drained text == lane-1 ids ('",
                                0),
              0u)
        << run.verdict;
}

} // namespace
} // namespace vivirov
