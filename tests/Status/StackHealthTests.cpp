#include <gtest/gtest.h>

#include <QTimer>

#include <memory>

#include "VivirovKit/Fleet/LocalServerPorts.h"
#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/Status/StackHealthMonitor.h"
#include "tests/Fleet/FakeServerProcess.h"
#include "tests/support/QtHarness.h"
#include "tests/support/ScopedEnv.h"

namespace vivirov::test {
namespace {

TEST(StackHealth, ContextSizeLabelsAndBodies) {
    const struct {
        int64_t nCtx;
        const char* label;
    } labels[] = {{65536, "ctx 64k"}, {262144, "ctx 256k"}, {1536, "ctx 1k"},
                  {1000, "ctx 0k"},   {-2048, "ctx -2k"},   {-1, "ctx 0k"}};
    for (const auto& c : labels) EXPECT_EQ(StackHealthMonitor::ctxLabel(c.nCtx), c.label) << c.nCtx;

    EXPECT_EQ(StackHealthMonitor::parseNCtx(R"({"default_generation_settings":{"n_ctx":65536},"x":1})"), 65536);
    EXPECT_EQ(StackHealthMonitor::parseNCtx(R"({"default_generation_settings":{"n_ctx":-2048}})"), -2048);
    for (const char* bad : {R"({"default_generation_settings":{"n_ctx":"65536"}})",
                            R"({"default_generation_settings":{"n_ctx":65536.0}})",
                            R"({"default_generation_settings":{}})", R"({"default_generation_settings":[1]})",
                            R"({"n_ctx":4096})", R"([{"default_generation_settings":{"n_ctx":1}}])",
                            R"({"default_generation_settings":{"n_ctx":)", "",
                            R"({"default_generation_settings":{"n_ctx":18446744073709551615}})"})
        EXPECT_FALSE(StackHealthMonitor::parseNCtx(bad)) << bad;
}

// The four usual ports pointed at ports of the test's own; stand-ins are
// started on them as each test needs.
class StackHealthTest : public ::testing::Test {
protected:
    StackHealthTest()
        : ports{freeLoopbackPort(), freeLoopbackPort(), freeLoopbackPort(), freeLoopbackPort()},
          redirect({{8080, ports[0]}, {8090, ports[1]}, {8095, ports[2]}, {8100, ports[3]}}),
          env("VIVIROV_HW_PROFILE", "16g") {
        qtApp();
    }

    void serve(int index, FakeServerProcess::Options options) {
        servers[index].reset();
        servers[index] = std::make_unique<FakeServerProcess>(ports[index], std::move(options));
    }
    // Lets the loop out of its pause and waits for the cycle that follows.
    void nextCycle(StackHealthMonitor& monitor) {
        const int before = monitor.cycles();
        ASSERT_TRUE(qtWaitUntil([&] { return clock.sleepers() > 0; }));
        clock.advance(StackHealthMonitor::pauseNanos);
        ASSERT_TRUE(qtWaitUntil([&] { return monitor.cycles() > before; }));
    }
    // A probe has 0.8 s: on a loaded machine a stand-in that is up can still
    // miss it, so a test that needs an answer goes on cycling until it has one.
    void cycleUntilPrimaryAnswers(StackHealthMonitor& monitor) {
        for (int i = 0; i < 20; ++i) {
            nextCycle(monitor);
            if (monitor.rizeru()) return;
        }
        ADD_FAILURE() << "the primary stand-in never answered a cycle";
    }
    std::array<bool, 4> flags(const StackHealthMonitor& m) { return {m.rizeru(), m.bridge(), m.rozazu(), m.micro()}; }

    std::array<int, 4> ports;
    LocalServerPorts::ScopedOverride redirect;
    ScopedEnv env;
    FakeClock clock;
    std::array<std::unique_ptr<FakeServerProcess>, 4> servers;
};

TEST_F(StackHealthTest, ACycleReadsEachServerAndThePrimarysContextSize) {
    serve(0, {.health = "200", .props = "65536"});
    serve(1, {.health = "404"});
    serve(2, {.health = "503"});
    // The micro port stays closed.
    StackHealthMonitor monitor(&clock);
    EXPECT_EQ(flags(monitor), (std::array<bool, 4>{false, false, false, false}));
    EXPECT_EQ(monitor.nCtxLabel(), "ctx \u2014");
    EXPECT_EQ(monitor.hwLabel(), "16GB");

    monitor.start();
    ASSERT_TRUE(qtWaitUntil([&] { return monitor.cycles() == 1; }));
    EXPECT_EQ(flags(monitor), (std::array<bool, 4>{true, true, false, false}));
    EXPECT_EQ(monitor.nCtxLabel(), "ctx 64k");

    // A second start adds no loop: one sleeper, and no cycle until the pause ends.
    monitor.start();
    ASSERT_TRUE(qtWaitUntil([&] { return clock.sleepers() == 1; }));
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(monitor.cycles(), 1);
    EXPECT_EQ(clock.sleepers(), 1);
    nextCycle(monitor);
    EXPECT_EQ(monitor.cycles(), 2);
}

TEST_F(StackHealthTest, ABadPropsAnswerKeepsTheLastLabel) {
    serve(0, {.props = "65536"});
    StackHealthMonitor monitor(&clock);
    monitor.start();
    ASSERT_TRUE(qtWaitUntil([&] { return monitor.cycles() == 1; }));
    ASSERT_EQ(monitor.nCtxLabel(), "ctx 64k");
    for (const char* props : {"malformed", "404"}) {
        SCOPED_TRACE(props);
        serve(0, {.props = props});
        cycleUntilPrimaryAnswers(monitor);
        EXPECT_EQ(monitor.nCtxLabel(), "ctx 64k");
    }
    serve(0, {.props = "-2048"});
    for (int i = 0; i < 20 && monitor.nCtxLabel() != "ctx -2k"; ++i) nextCycle(monitor);
    EXPECT_EQ(monitor.nCtxLabel(), "ctx -2k");
    // The primary gone: down, and the label stays.
    servers[0].reset();
    nextCycle(monitor);
    EXPECT_FALSE(monitor.rizeru());
    EXPECT_EQ(monitor.nCtxLabel(), "ctx -2k");
}

TEST_F(StackHealthTest, ASilentPrimaryIsDownAndTheWindowKeepsHandlingEvents) {
    serve(0, {.health = "never"});
    StackHealthMonitor monitor(&clock);
    monitor.start();
    // The cycle waits on its worker: a timer on the GUI thread fires meanwhile.
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    ASSERT_TRUE(qtWaitUntil([&] { return fired; }));
    EXPECT_EQ(monitor.cycles(), 0);
    ASSERT_TRUE(qtWaitUntil([&] { return monitor.cycles() == 1; }));
    EXPECT_FALSE(monitor.rizeru());
    EXPECT_EQ(monitor.nCtxLabel(), "ctx \u2014");
}

} // namespace
} // namespace vivirov::test
