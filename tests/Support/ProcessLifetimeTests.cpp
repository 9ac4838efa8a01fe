/*
 * Checks how ProcessRunner launches and ends shell children: which kept variables children
 * inherit, how a time limit with or without a terminate grace ends a run, and how a started
 * process outlives the call, sits in its own process group and reports its exit or signal. Every
 * case runs a small script under /bin/sh, so the expected output and status follow from the script
 * alone.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "VivirovKit/Support/ProcessRunner.h"
#include "tests/support/WaitUntil.h"

namespace vivirov {
namespace {

using namespace std::chrono_literals;

// Wraps a script as `sh -c` so each test states its child's behaviour in one string; the request's
// other fields keep their defaults.
ProcessRequest shell(const std::string& script) {
    ProcessRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", script};
    return request;
}

// What the process set for itself stays its own: children see the value it
// started with, or nothing, unless their request sets the variable.
TEST(ProcessRunner, ChildrenGetTheInheritedFormOfAVariableKeptFromThem) {
    ::setenv("VIVIROV_TEST_KEPT_ROUTE", "--own-route", 1);
    ::setenv("VIVIROV_TEST_KEPT_NEW", "set-here", 1);
    ::setenv("VIVIROV_TEST_KEPT_ASKED", "set-here", 1);
    // The route variable is set to --own-route in this process, but children must see --user-flag
    // instead; the two nullopt calls mean children get no value at all unless their request
    // supplies one, as the request below does for ASKED.
    ProcessRunner::keepFromChildren("VIVIROV_TEST_KEPT_ROUTE", "--user-flag");
    ProcessRunner::keepFromChildren("VIVIROV_TEST_KEPT_NEW", std::nullopt);
    ProcessRunner::keepFromChildren("VIVIROV_TEST_KEPT_ASKED", std::nullopt);
    // `${VAR-unset}` prints "unset" only when the variable is absent, which tells a missing NEW
    // from an empty one; HOME is echoed to show that variables never kept still pass through
    // unchanged.
    ProcessRequest request = shell("echo \"[$VIVIROV_TEST_KEPT_ROUTE][${VIVIROV_TEST_KEPT_NEW-unset}]"
                                   "[$VIVIROV_TEST_KEPT_ASKED][$HOME]\"");
    request.environment = {{"VIVIROV_TEST_KEPT_ASKED", "by-request"}};
    const ProcessRunResult run = ProcessRunner::run(request);
    ASSERT_TRUE(run.succeeded()) << run.stderrData;
    EXPECT_EQ(run.stdoutData, "[--user-flag][unset][by-request][" + std::string(::getenv("HOME")) + "]\n");
}

TEST(ProcessRunner, TerminateGraceLetsTheProgramCleanUpBeforeTheKill) {
    // The trap runs only when SIGTERM comes first.
    const std::string script = "trap 'echo cleaned; exit 5' TERM; echo started; sleep 30 & wait";
    // A 0ms grace kills at once, so the trap never runs and only "started" is printed; a 5000ms
    // grace lets SIGTERM reach the trap, which prints "cleaned" and exits long before the kill.
    struct Case {
        const char* name;
        std::chrono::milliseconds grace;
        std::string stdout;
    } cases[] = {
        {"no grace kills at once", 0ms, "started\n"},
        {"a grace sends SIGTERM first", 5000ms, "started\ncleaned\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessRequest request = shell(script);
        // 300ms is far below the 30s sleep, so every run times out and only the grace decides what
        // reaches stdout; the sleep runs in the background so that `wait` can be interrupted and
        // the trap can run promptly.
        request.timeLimit = 300ms;
        request.terminateGrace = c.grace;
        const ProcessRunResult result = ProcessRunner::run(request);
        EXPECT_TRUE(result.timedOut);
        EXPECT_EQ(result.stdoutData, c.stdout);
    }
}

TEST(ProcessRunner, AGraceEndsInAKillWhenTheProgramIgnoresSIGTERM) {
    ProcessRequest request = shell("trap '' TERM; echo started; while :; do sleep 1; done");
    request.terminateGrace = 300ms;
    // A run counts only when the shell set its trap before the limit came
    // (it printed "started"); on a loaded machine the limit grows until it does.
    ProcessRunResult result;
    // Limits double from 200ms through 400, 800 and so on up to 51.2s, the last value below 60s;
    // if no run prints "started", the assertion below fails on the last result.
    for (request.timeLimit = 200ms; request.timeLimit < 60s; request.timeLimit *= 2) {
        result = ProcessRunner::run(request);
        if (result.stdoutData == "started\n") break;
    }
    ASSERT_EQ(result.stdoutData, "started\n");
    EXPECT_TRUE(result.timedOut);
    EXPECT_TRUE(result.signaled);
    // With SIGTERM ignored, only the kill after the 300ms grace can end it, and exitStatus holds
    // the signal number when signaled is true.
    EXPECT_EQ(result.exitStatus, SIGKILL);
}

TEST(ProcessRunner, StartedProgramsOutliveTheCallAndAreReapedWhenTheyEnd) {
    const ProcessStart exits = ProcessRunner::start(shell("exit 7"));
    ASSERT_TRUE(exits.started);
    // start returns while the child may still be running; the poll waits until the runner has seen
    // it end.
    ASSERT_TRUE(test::waitUntil([&] { return !exits.process->isRunning(); }));
    EXPECT_EQ(exits.process->exitStatus(), 7);
    EXPECT_FALSE(exits.process->signaled());

    const ProcessStart runs = ProcessRunner::start(shell("sleep 30"));
    ASSERT_TRUE(runs.started);
    EXPECT_TRUE(runs.process->isRunning());
    EXPECT_EQ(runs.process->exitStatus(), std::nullopt);
    // Its own process group, so the whole of it can be signalled.
    EXPECT_EQ(::getpgid(runs.process->pid()), runs.process->pid());
    ::killpg(runs.process->pid(), SIGTERM);
    ASSERT_TRUE(test::waitUntil([&] { return !runs.process->isRunning(); }));
    EXPECT_TRUE(runs.process->signaled());
    EXPECT_EQ(runs.process->exitStatus(), SIGTERM);

    ProcessRequest missingProgram;
    missingProgram.program = "/nonexistent/program";
    // A missing program is reported through started and startError, with the system's text for the
    // error, rather than by an exception.
    const ProcessStart missing = ProcessRunner::start(missingProgram);
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.startError, "No such file or directory");
}

} // namespace
} // namespace vivirov
