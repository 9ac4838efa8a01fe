#include <gtest/gtest.h>

#include <QAccessible>
#include <QPaintEvent>
#include <QVBoxLayout>

#include <atomic>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <string>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Views/Appearance/OrbFrameTimer.h"
#include "VivirovVizivurad/Core/Status/OrbState.h"
#include "VivirovVizivurad/Views/Appearance/StatusOrbView.h"
#include "VivirovVizivurad/Core/Look/ThemePalette.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

constexpr uint64_t kMilli = 1'000'000;

// Threads of this process wearing the orb timer's (15-character) name.
int orbThreads() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            count += name == std::string(OrbFrameTimer::threadName).substr(0, 15);
        }
        closedir(tasks);
    }
    return count;
}

// Records the regions a widget was asked to paint.
class PaintLog : public QObject {
public:
    QRegion painted;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

// An orb on a fake clock, inside a parent window shown offscreen.
class OrbTest : public ::testing::Test {
protected:
    OrbTest() {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(40, 40, 40, 40);
        orb = new StatusOrbView(OrbState::generating, 0.42, &window, 1.0, false, &clock, [this] { return running.load(); });
        layout->addWidget(orb);
        window.resize(200, 200);
    }

    // Moves the clock on by `step` once the timer sleeps, then waits for the
    // tick that follows to reach the orb.
    void advance(uint64_t step) {
        const int before = orb->ticks();
        ASSERT_TRUE(qtWaitUntil([&] { return clock.sleepers() > 0; }));
        clock.advance(step);
        ASSERT_TRUE(qtWaitUntil([&] { return orb->ticks() > before; }));
    }
    void showAndTakeFirstTick() {
        window.show();
        ASSERT_TRUE(qtWaitUntil([&] { return orb->ticks() >= 1; }));
    }

    QApplication& app = qtApp();
    FakeClock clock;
    std::atomic<bool> running{false};
    QWidget window;
    StatusOrbView* orb;
};

TEST(OrbState, RawValuesLabelsAndColours) {
    const ThemePalette palette = ThemePalette::of(ThemeKind::solar);
    const struct {
        OrbState state;
        const char* raw;
        const char* spoken;
        QColor colour;
    } cases[] = {
        {OrbState::idle, "idle", "idle", palette.cyan},
        {OrbState::thinking, "thinking", "thinking", palette.gold},
        {OrbState::generating, "generating", "generating", palette.orange},
        {OrbState::swarmConsensus, "swarmConsensus", "swarm consensus", palette.violet},
        {OrbState::error, "error", "error", palette.crimson},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(rawValue(c.state), c.raw);
        EXPECT_EQ(orbStateFromRaw(c.raw), c.state);
        EXPECT_EQ(spokenLabel(c.state), c.spoken);
        EXPECT_EQ(orbColor(c.state, palette), c.colour);
    }
    for (const char* bad : {"Idle", "swarm consensus", "", "error "}) EXPECT_FALSE(orbStateFromRaw(bad)) << bad;
}

TEST(StatusOrb, SpokenValueAndRingFollowTheTension) {
    const struct {
        OrbState state;
        double tension;
        const char* value;
    } cases[] = {
        {OrbState::generating, 0.42, "generating, tension 42 percent"},
        {OrbState::idle, 0.567, "idle, tension 56 percent"},
        {OrbState::swarmConsensus, 1.0, "swarm consensus, tension 100 percent"},
        {OrbState::error, NAN, "error, tension 0 percent"},
    };
    for (const auto& c : cases) EXPECT_EQ(StatusOrbView::accessibleValue(c.state, c.tension), c.value);
    EXPECT_DOUBLE_EQ(StatusOrbView::ringOpacity(0), 0.25);
    EXPECT_DOUBLE_EQ(StatusOrbView::ringScale(0), 1.0);
    EXPECT_DOUBLE_EQ(StatusOrbView::ringOpacity(1), 0.65);
    EXPECT_DOUBLE_EQ(StatusOrbView::ringScale(1), 1.18);
}

TEST_F(OrbTest, ScreenReadersGetOneElementWithNameValueAndHint) {
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(orb);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->text(QAccessible::Name), "Engine status orb");
    EXPECT_EQ(element->text(QAccessible::Value), "generating, tension 42 percent");
    EXPECT_EQ(element->text(QAccessible::Description), "Rotating indicator of inference engine state.");
    EXPECT_EQ(element->childCount(), 0);
}

TEST_F(OrbTest, TenSecondsTurnTheDotTwoAndAHalfTimesAtAnyTickRate) {
    showAndTakeFirstTick();
    // Steps of a quarter second, then of ten milliseconds at the fast rate,
    // then one long stall: the angle comes from the time that passed.
    uint64_t passed = 0;
    for (int i = 0; i < 12; ++i, passed += 250 * kMilli) advance(250 * kMilli);
    running = true; // fast from the tick after the next
    advance(250 * kMilli);
    passed += 250 * kMilli;
    while (passed < 9'000 * kMilli) {
        advance(10 * kMilli);
        passed += 10 * kMilli;
    }
    advance(10'000 * kMilli - passed);
    EXPECT_NEAR(orb->orbitAngle(), 180.0, 1e-6);
}

TEST_F(OrbTest, TheIntervalFollowsTheRunningAgentFromTheNextTick) {
    showAndTakeFirstTick();
    EXPECT_EQ(orb->timerIntervalNanos(), OrbFrameTimer::slowNanos); // no agent runs
    running = true;
    advance(83 * kMilli);
    EXPECT_EQ(orb->timerIntervalNanos(), OrbFrameTimer::fastNanos);
    advance(8 * kMilli);
    EXPECT_EQ(orb->timerIntervalNanos(), OrbFrameTimer::fastNanos);
    running = false;
    advance(8 * kMilli);
    EXPECT_EQ(orb->timerIntervalNanos(), OrbFrameTimer::slowNanos);
    // After slowing down, 8 ms bring no tick; 83 do.
    const int ticks = orb->ticks();
    ASSERT_TRUE(qtWaitUntil([&] { return clock.sleepers() > 0; }));
    clock.advance(8 * kMilli);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(orb->ticks(), ticks);
    advance(75 * kMilli);
    EXPECT_EQ(orb->ticks(), ticks + 1);
}

TEST_F(OrbTest, OneTimerWhileShownAndNoneOnceHiddenOrGone) {
    EXPECT_FALSE(orb->hasTimer());
    showAndTakeFirstTick();
    orb->show(); // shown again without a hide
    window.show();
    EXPECT_EQ(orbThreads(), 1);
    window.hide();
    EXPECT_FALSE(orb->hasTimer());
    EXPECT_EQ(orbThreads(), 0);
    window.show();
    EXPECT_TRUE(orb->hasTimer());
    EXPECT_EQ(orbThreads(), 1);
    delete orb;
    EXPECT_EQ(orbThreads(), 0);
}

TEST_F(OrbTest, ATickRepaintsOnlyTheOrb) {
    showAndTakeFirstTick();
    ASSERT_TRUE(qtWaitUntil([&] { return clock.sleepers() > 0; }));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(); // the first paint of the window
    PaintLog windowLog, orbLog;
    window.installEventFilter(&windowLog);
    orb->installEventFilter(&orbLog);
    advance(250 * kMilli);
    ASSERT_TRUE(qtWaitUntil([&] { return !orbLog.painted.isEmpty(); }));
    // What lies under the orb may be painted again, nothing beside it.
    EXPECT_TRUE(windowLog.painted.isEmpty() || QRegion(orb->geometry()).contains(windowLog.painted.boundingRect()));
}

} // namespace
} // namespace vivirov::test
