/*
 * Tests how memory-pressure events turn into cache trimming, and how the Linux pressure source
 * reads kernel counters and files. The fixture fills an activity model with 500 rounds and a
 * shader cache with one entry. It then builds a MemoryFlush whose factory yields a FakePressure
 * and whose web step records "web". Tests fire the captured handler by hand: false means warning
 * and true means critical. The LinuxMemoryPressure tests check how event counters map to levels
 * and which file `start` watches.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "VivirovVizivurad/Views/App/MemoryFlush.h"
#include "VivirovVizivurad/Views/Appearance/ShaderCache.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "tests/support/QtHarness.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TempDir.h"

namespace vivirov {
namespace {

// A pressure source the test fires by hand; counts how often it was made.
struct FakePressure : MemoryPressureSource {
    // Static so a test can still fire the handler after MemoryFlush has taken ownership of the
    // source.
    static inline Handler handler;
    static inline int made = 0;
    // Stores the handler and reports success; nothing fires unless a test calls `handler`.
    bool start(Handler h) override {
        handler = std::move(h);
        return true;
    }
};

// Round entries 0, 1, … applied at once.
void feedRounds(AgentActivityModel& activity, int count) {
    for (int i = 0; i < count; ++i) activity.feed(AgentEvent::roundUpdated(i, count));
    QCoreApplication::sendPostedEvents();
}

class Flush : public ::testing::Test {
protected:
    Flush() {
        test::qtApp();
        // The statics outlive each test, so each fixture resets them.
        FakePressure::handler = {};
        FakePressure::made = 0;
        // 500 rounds and one shader, so a trim down to 50 rounds and an emptied cache both show.
        feedRounds(activity, 500);
        shaders.insert(QStringLiteral("ring"), "compiled");
    }
    MemoryFlush make() {
        // The first lambda is the source factory and counts each call; the second is the web step.
        return MemoryFlush(
            [] {
                ++FakePressure::made;
                return std::make_unique<FakePressure>();
            },
            [this] { steps.push_back("web"); }, activity, swarm, shaders);
    }

    AgentActivityModel activity;
    SwarmOrchestrator swarm;
    ShaderCache shaders;
    std::vector<std::string> steps;
};

TEST_F(Flush, DoubleInstallMakesOneSourceAndEachEventFlushesOnceWithItsLine) {
    MemoryFlush flush = make();
    flush.install();
    // A second install must not call the factory again, so `made` stays at 1.
    flush.install();
    EXPECT_EQ(FakePressure::made, 1);

    test::StderrCapture capture;
    // A warning runs the web step, empties the shaders and trims activity to its newest 50.
    FakePressure::handler(false);
    EXPECT_EQ(capture.text(), "[memory-flush] pressure=warning \xE2\x80\x94 caches trimmed\n");
    EXPECT_EQ(steps, std::vector<std::string>{"web"});
    EXPECT_EQ(shaders.size(), 0);
    EXPECT_EQ(activity.entries().size(), 50u);
    EXPECT_EQ(swarm.status(), "idle"); // a warning leaves the status alone

    // A critical event also sets the swarm status, and the web step runs again, giving two steps.
    FakePressure::handler(true);
    EXPECT_EQ(capture.text(), "[memory-flush] pressure=warning \xE2\x80\x94 caches trimmed\n"
                              "[memory-flush] pressure=critical \xE2\x80\x94 caches trimmed\n");
    EXPECT_EQ(swarm.status(), QStringLiteral("memory pressure \u2014 caches trimmed"));
    EXPECT_EQ(steps.size(), 2u);
}

TEST_F(Flush, TrimKeepsTheNewestFiftyAndLeavesShortHistoriesWhole) {
    AgentActivityModel small;
    feedRounds(small, 40);
    small.trimHistory(50);
    EXPECT_EQ(small.entries().size(), 40u);

    AgentActivityModel big;
    feedRounds(big, 500);
    big.trimHistory(50);
    ASSERT_EQ(big.entries().size(), 50u);
    using Round = AgentActivityModel::Entry::Round;
    // Rounds 0 to 499 were fed, so keeping the newest 50 leaves 450 through 499.
    EXPECT_EQ(std::get<Round>(big.entries().front().content).n, 450);
    EXPECT_EQ(std::get<Round>(big.entries().back().content).n, 499);
}

TEST(MemoryEvents, CounterRisesMapToLevels) {
    const auto parse = [](const char* text) { return LinuxMemoryPressure::parseEvents(text); };
    const auto base = parse("low 0\nhigh 2\nmax 0\noom 0\noom_kill 0\n");
    // Only `high` rose, from 2 to 3, which gives warning (false); a rise in `max` or `oom` gives
    // critical, even alongside `high`.
    EXPECT_EQ(LinuxMemoryPressure::eventLevel(base, parse("low 0\nhigh 3\nmax 0\noom 0\n")), false);
    EXPECT_EQ(LinuxMemoryPressure::eventLevel(base, parse("low 0\nhigh 2\nmax 1\noom 0\n")), true);
    EXPECT_EQ(LinuxMemoryPressure::eventLevel(base, parse("low 0\nhigh 3\nmax 0\noom 1\n")), true);
    // A rise in `low` alone, or no change at all, gives no level.
    EXPECT_EQ(LinuxMemoryPressure::eventLevel(base, parse("low 5\nhigh 2\nmax 0\noom 0\n")), std::nullopt);
    EXPECT_EQ(LinuxMemoryPressure::eventLevel(base, base), std::nullopt);
}

// The kernel checks a trigger when it is written: one it refuses would leave
// the app on the fall-back, or deaf.
TEST(MemoryEvents, TheSystemPressureFileTakesBothTriggers) {
    test::qtApp();
    if (!QFile::exists(QStringLiteral("/proc/pressure/memory"))) GTEST_SKIP() << "this kernel has no pressure stall information";
    // Paths are the pressure file, an empty second path, and the events file.
    LinuxMemoryPressure source({QStringLiteral("/proc/pressure/memory"), QString(), QString()});
    EXPECT_TRUE(source.start([](bool) {}));
}

TEST(MemoryEvents, WithoutPressureFilesTheCgroupEventsFileIsWatched) {
    test::qtApp();
    test::TempDir dir;
    const std::string events = dir.write("memory.events", "low 0\nhigh 0\nmax 0\noom 0\n");
    // The pressure path does not exist, so `start` must fall back to the events file.
    LinuxMemoryPressure source({QString::fromStdString(dir.file("absent-pressure")), QString(),
                                QString::fromStdString(events)});
    std::vector<bool> seen;
    ASSERT_TRUE(source.start([&](bool critical) { seen.push_back(critical); }));
    // `high` going from 0 to 1 must reach the handler as a warning; `oom` going from 0 to 1 then
    // arrives as critical.
    dir.write("memory.events", "low 0\nhigh 1\nmax 0\noom 0\n");
    ASSERT_TRUE(test::qtWaitUntil([&] { return seen.size() == 1; }));
    dir.write("memory.events", "low 0\nhigh 1\nmax 0\noom 1\n");
    ASSERT_TRUE(test::qtWaitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));

    // With no pressure path and a missing events file, there is nothing to watch and `start`
    // fails.
    LinuxMemoryPressure nothing({QString(), QString(), QString::fromStdString(dir.file("none"))});
    EXPECT_FALSE(nothing.start([](bool) {}));
}

} // namespace
} // namespace vivirov
