/*
 * Checks ModelLifecycleManager against FakeServerProcess children on ports picked for this test:
 * how its status lines report each slot, how health probes and touch() set idle time on a
 * FakeClock, and which servers reapIdle stops. ManagerTest redirects every usual fleet port to a
 * free loopback port before the manager is built, so probes and kills reach only this test's
 * children. Each case serves the slots it needs, advances the clock, and probes until the named
 * servers read UP. It then reaps and checks which children exited, which survived and what their
 * lines say. A last pair checks the PortListeners helpers that decide which listener may be
 * signalled.
 */
#include <gtest/gtest.h>

#include <memory>

#include "VivirovKit/Fleet/LocalServerPorts.h"
#include "VivirovKit/Fleet/ModelLifecycleManager.h"
#include "VivirovKit/Fleet/PortListeners.h"
#include "tests/Fleet/FakeServerProcess.h"

namespace vivirov {
namespace {

using test::FakeServerProcess;

// Nanoseconds per second, the unit the FakeClock advances in here.
constexpr uint64_t kSecond = 1'000'000'000;
// The six slot ports, in the order statusLines lists them; ownPorts maps each one to a freshly
// picked loopback port.
const int kUsualPorts[] = {8080, 8081, 8082, 8090, 8095, 8100};

// Every slot's port points at a port of this test's own, so no real server
// is probed or signalled.
class ManagerTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so redirect_ is in force and clock_ exists before
    // manager_ is built. The swap reader captures this, so a case can set swapReading_ after
    // construction and the manager sees the new value.
    ManagerTest() : redirect_(ownPorts()), manager_(&clock_, [this] { return swapReading_; }) {}

    // freeLoopbackPort records each port it picks and does not hand it out again in this process,
    // so the six slots do not collide.
    static std::map<int, int> ownPorts() {
        std::map<int, int> ports;
        for (int usual : kUsualPorts) ports[usual] = test::freeLoopbackPort();
        return ports;
    }
    // resolve goes through the fixture's override, so the child listens exactly where the manager
    // will probe the usual port.
    std::unique_ptr<FakeServerProcess> serve(int usualPort, FakeServerProcess::Options options = {}) {
        return std::make_unique<FakeServerProcess>(LocalServerPorts::resolve(usualPort), std::move(options));
    }
    std::string lineFor(const std::string& name) { return lineIn(manager_, name); }
    // rfind at position 0 is a prefix test on "name:". Returns the first matching line, or an
    // empty string when no slot has that name.
    static std::string lineIn(ModelLifecycleManager& manager, const std::string& name) {
        for (const std::string& line : manager.statusLines())
            if (line.rfind(name + ":", 0) == 0) return line;
        return {};
    }
    // A probe that misses its time limit on a loaded machine reads DOWN:
    // probe again until every named stand-in answers, as the cases assume.
    static bool probeUntilUp(ModelLifecycleManager& manager, const std::vector<std::string>& names) {
        // Each round refreshes health once, then needs " UP " in every named line; any line still
        // DOWN makes waitUntil try again.
        return test::waitUntil([&] {
            manager.refreshHealth();
            for (const std::string& name : names)
                if (lineIn(manager, name).find(" UP ") == std::string::npos) return false;
            return true;
        });
    }

    LocalServerPorts::ScopedOverride redirect_;
    FakeClock clock_;
    // Empty until a case sets it, so the fixture's manager starts with no swap reading.
    std::optional<double> swapReading_;
    ModelLifecycleManager manager_;
};

TEST_F(ManagerTest, NewManagerReportsEveryServerDownInPortOrder) {
    // idle_s counts whole seconds, so 42.7 s reads 42.
    clock_.advance(42 * kSecond + 700'000'000);
    EXPECT_EQ(manager_.statusLines(), (std::vector<std::string>{
                                          "rizeru:8080 DOWN core=true idle_s=42",
                                          "vision:8081 DOWN core=false idle_s=42",
                                          "whisper:8082 DOWN core=false idle_s=42",
                                          "bridge:8090 DOWN core=true idle_s=42",
                                          "rozazu:8095 DOWN core=false idle_s=42",
                                          "micro:8100 DOWN core=false idle_s=42",
                                      }));
    // Nothing counts as running until a probe or a touch says so.
    clock_.advance(300 * kSecond);
    // A forced reap with a high swap reading after 342 s still stops nothing, because no slot has
    // been seen running.
    swapReading_ = 9000;
    EXPECT_TRUE(manager_.reapIdle(true).empty());
}

TEST_F(ManagerTest, HealthProbeCountsAnyStatusBelow500AsUp) {
    // The health statuses pin the rule: 200 and 404 read UP, while 503 and a server that never
    // answers read DOWN.
    auto rozazu = serve(8095, {.health = "200"});
    auto micro = serve(8100, {.health = "404"});
    auto vision = serve(8081, {.health = "503"});
    auto whisper = serve(8082, {.health = "never"});
    clock_.advance(100 * kSecond);
    ASSERT_TRUE(probeUntilUp(manager_, {"rozazu", "micro"}));
    // A server seen answering counts as used a second before the probe.
    EXPECT_EQ(lineFor("rozazu"), "rozazu:8095 UP core=false idle_s=1");
    EXPECT_EQ(lineFor("micro"), "micro:8100 UP core=false idle_s=1");
    // Slots never seen up keep counting from the manager's creation, 100 s after the advance.
    EXPECT_EQ(lineFor("vision"), "vision:8081 DOWN core=false idle_s=100");
    EXPECT_EQ(lineFor("whisper"), "whisper:8082 DOWN core=false idle_s=100");
    EXPECT_EQ(lineFor("rizeru"), "rizeru:8080 DOWN core=true idle_s=100");
}

TEST_F(ManagerTest, TouchMarksAKnownSlotUsedNow) {
    clock_.advance(50 * kSecond);
    // An unknown name changes no line; a known one becomes UP with idle_s=0 without any probe.
    manager_.touch("nobody");
    manager_.touch("rozazu");
    EXPECT_EQ(lineFor("rozazu"), "rozazu:8095 UP core=false idle_s=0");
    EXPECT_EQ(lineFor("micro"), "micro:8100 DOWN core=false idle_s=50");
}

TEST_F(ManagerTest, ReapsNonCoreServersOnceTheyHaveBeenIdleLongEnough) {
    auto rizeru = serve(8080);
    auto rozazu = serve(8095);
    auto micro = serve(8100);
    clock_.advance(10 * kSecond);
    ASSERT_TRUE(probeUntilUp(manager_, {"rizeru", "rozazu", "micro"}));
    // Right after the probe each slot is only about a second idle, so an unforced reap stops
    // nothing.
    EXPECT_TRUE(manager_.reapIdle(false).empty()); // a second idle

    clock_.advance(298 * kSecond);
    manager_.touch("micro");
    // Traced: rozazu is 1 s idle at the probe, plus 298, plus 1, which is 300 s; micro was
    // touched, so 1 s. rizeru is core and stays running.
    clock_.advance(1 * kSecond); // rozazu now 300 s idle, micro 1 s
    EXPECT_EQ(manager_.reapIdle(false), std::vector<std::string>{"rozazu:8095"});
    EXPECT_TRUE(rozazu->waitForExit());
    EXPECT_TRUE(micro->isRunning());
    EXPECT_TRUE(rizeru->isRunning());
    // The stopped slot reads DOWN but keeps its 300 s idle count.
    EXPECT_EQ(lineFor("rozazu"), "rozazu:8095 DOWN core=false idle_s=300");
}

TEST_F(ManagerTest, ForcedReapStopsEveryRunningNonCoreServerOnlyAboveTheSwapLimit) {
    struct Case {
        const char* name;
        std::optional<double> swapMB;
        bool force;
        double idleSeconds;
        bool reaped;
    } cases[] = {
        {"above the limit", 6000.5, true, 300, true},
        {"exactly the limit", 6000, true, 300, false},
        {"no reading", std::nullopt, true, 300, false},
        {"not forced", 9000, false, 300, false},
        {"no idle allowance", std::nullopt, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own manager with its own swap reader and allowance on the shared
        // clock, leaving the fixture's manager untouched.
        ModelLifecycleManager manager(&clock_, [&] { return c.swapMB; });
        manager.setIdleSeconds(c.idleSeconds);
        auto bridge = serve(8090);
        auto rozazu = serve(8095);
        auto micro = serve(8100);
        ASSERT_TRUE(probeUntilUp(manager, {"rozazu", "micro"}));
        const auto expected = c.reaped ? std::vector<std::string>{"rozazu:8095", "micro:8100"}
                                       : std::vector<std::string>{};
        EXPECT_EQ(manager.reapIdle(c.force), expected);
        if (c.reaped) EXPECT_TRUE(rozazu->waitForExit());
        else EXPECT_TRUE(rozazu->isRunning());
        EXPECT_TRUE(bridge->isRunning()); // core
    }
}

TEST_F(ManagerTest, ListenersOfAnEditorAreSparedAndStayRunning) {
    swapReading_ = 7000;
    // extraArguments put the editor marker on the child's command line, which the reap reads
    // before signalling and which makes it spare these two.
    auto vision = serve(8081, {.extraArguments = {"Visual Studio"}});
    auto whisper = serve(8082, {.extraArguments = {"Code Helper"}});
    auto micro = serve(8100);
    clock_.advance(10 * kSecond);
    ASSERT_TRUE(probeUntilUp(manager_, {"vision", "whisper", "micro"}));
    // With a forced reap above the limit, only the unmarked micro is stopped; the spared slots
    // stay UP.
    EXPECT_EQ(manager_.reapIdle(true), std::vector<std::string>{"micro:8100"});
    EXPECT_TRUE(vision->isRunning());
    EXPECT_TRUE(whisper->isRunning());
    EXPECT_EQ(lineFor("vision"), "vision:8081 UP core=false idle_s=1");
    EXPECT_EQ(lineFor("whisper"), "whisper:8082 UP core=false idle_s=1");
}

TEST_F(ManagerTest, NothingIsStoppedWhenTheListenerCannotBeIdentified) {
    swapReading_ = 7000;
    auto micro = serve(8100);
    ASSERT_TRUE(probeUntilUp(manager_, {"micro"}));
    struct Case {
        const char* tool;
        const char* replacement;
    } cases[] = {
        {"ps", "/bin/false"},             // the command line is unknown: spared
        {"lsof", "/nonexistent/lsof"},    // no listener found
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        // For the scope of the case, one helper program is replaced. When ps exits false the
        // command line is unknown; when lsof is missing no listener is found. Either way the reap
        // stops nothing.
        ProgramPaths::ScopedOverride broken(c.tool, c.replacement);
        EXPECT_TRUE(manager_.reapIdle(true).empty());
        EXPECT_TRUE(micro->isRunning());
        EXPECT_EQ(lineFor("micro"), "micro:8100 UP core=false idle_s=0"); // the next reap tries again
    }
}

// A user's own development server on a fleet port answers its health probe
// (a 404 counts as up), yet it is none of the fleet's: even a forced reap
// leaves it running and unreported, while a model server beside it goes.
TEST_F(ManagerTest, AnotherProgramOnAFleetPortIsNeverStopped) {
    swapReading_ = 7000;
    const int port = LocalServerPorts::resolve(8081);
    ProcessRequest request;
    // A program that answers HTTP on the vision port but whose command line is no model server's.
    request.program = "/usr/bin/python3";
    request.arguments = {"-m", "http.server", std::to_string(port), "--bind", "127.0.0.1"};
    // No captured output and no time limit, so the server lives until EndGroup ends it.
    request.captureStdout = request.captureStderr = false;
    request.noTimeLimit = true;
    ProcessStart devServer = ProcessRunner::start(request);
    ASSERT_TRUE(devServer.started) << devServer.startError;
    // Sends SIGKILL to the group whose id is the dev server's pid when the test leaves, after a
    // failed ASSERT too, then waits until it is gone.
    struct EndGroup {
        std::shared_ptr<RunningProcess> process;
        ~EndGroup() {
            ::killpg(process->pid(), SIGKILL);
            test::waitUntil([&] { return !process->isRunning(); });
        }
    } end{devServer.process};
    ASSERT_TRUE(test::waitUntil([&] { return test::acceptsConnections(port); })) << "the dev server never listened";
    auto micro = serve(8100);
    // An allowance of 0 makes micro reapable at once, so only the listener check keeps the dev
    // server alive.
    manager_.setIdleSeconds(0);
    ASSERT_TRUE(probeUntilUp(manager_, {"vision", "micro"}));

    EXPECT_EQ(manager_.reapIdle(true), std::vector<std::string>{"micro:8100"});
    EXPECT_TRUE(micro->waitForExit());
    EXPECT_TRUE(devServer.process->isRunning());
    EXPECT_TRUE(test::acceptsConnections(port));
    // Only the prefix is checked, since the idle count of this slot is not what the case pins.
    EXPECT_EQ(lineFor("vision").rfind("vision:8081 UP ", 0), 0u) << lineFor("vision");
}

// The cases pin that only a program file named exactly llama-server or whisper-server counts. A
// longer name such as llama-server-wrapper does not, nor does the name given only as an argument,
// nor an empty line.
TEST(PortListeners, OnlyTheFleetsOwnServersCountAsModelServers) {
    struct Case {
        const char* commandLine;
        bool modelServer;
    } cases[] = {
        {"/home/a/repos/llama.cpp/build/bin/llama-server -m /m/x.gguf --port 8081", true},
        {"llama-server --port 8095", true},
        {"./whisper-server --port 8082", true},
        {"node /home/a/app/node_modules/.bin/vite --port 8081", false},
        {"python3 -m http.server 8081", false},
        {"/usr/bin/llama-server-wrapper --port 8081", false},
        {"node server.js --name llama-server", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PortListeners::isModelServerCommandLine(c.commandLine), c.modelServer) << c.commandLine;
}

TEST(PortListeners, OnlyPositiveProcessIdsCount) {
    // 0 and negative ids would make kill() reach whole process groups.
    EXPECT_EQ(PortListeners::parsePids("123\n456 abc -1 0 99999999999 12x\n"), (std::vector<int>{123, 456}));
    // Input of only whitespace gives an empty list.
    EXPECT_TRUE(PortListeners::parsePids(" \n").empty());
}

} // namespace
} // namespace vivirov
