/*
 * Checks how agent modes map to and from their raw strings and which hint each mode has. Then it
 * drives the segmented bar that shows the mode. The bar reads the mode through a getter closure
 * and writes a clicked mode through a setter closure, so each test keeps the bound value in a
 * local variable that both closures capture. The first bar test checks checked state, accessible
 * text and the selected segment's colour. The second steps a test motion clock to watch the
 * highlight blend from one segment to another.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>

#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Views/ChatColumn/AgentModeBar.h"
#include "VivirovVizivurad/Core/Composer/AgentModeInfo.h"
#include "tests/support/MotionClock.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

// Every case must survive an exact round trip. The rejected strings show that fromRaw neither
// folds case nor trims spaces, and that an empty string names no mode.
TEST(AgentModeInfo, OnlyTheExactRawValuesNameAMode) {
    for (AgentMode mode : AgentModeInfo::allCases) EXPECT_EQ(AgentModeInfo::fromRaw(AgentModeInfo::rawValue(mode)), mode);
    EXPECT_EQ(AgentModeInfo::fromRaw("plan"), AgentMode::plan);
    for (const char* raw : {"Ask", "", "AGENT", " plan"}) EXPECT_EQ(AgentModeInfo::fromRaw(raw), std::nullopt) << raw;
    EXPECT_EQ(AgentModeInfo::hint(AgentMode::ask), "Single response, no tools");
    EXPECT_EQ(AgentModeInfo::hint(AgentMode::agent), "Autonomous loop with tool use");
    EXPECT_EQ(AgentModeInfo::hint(AgentMode::plan), "Read-only analysis, no writes");
}

TEST(AgentModeBar, HighlightsTheBoundModeAndWritesAClickedOne) {
    // The application object is made before any widget, since Qt widgets need one to exist.
    qtApp();
    AgentMode bound = AgentMode::agent;
    int writes = 0;
    // The setter both stores the mode and counts calls, so the test can tell a write happened even
    // when the value stays the same.
    AgentModeBar bar([&] { return bound; }, [&](AgentMode m) {
        bound = m;
        ++writes;
    });
    bar.show();
    auto* agent = static_cast<QAbstractButton*>(bar.segment(AgentMode::agent));
    auto* plan = static_cast<QAbstractButton*>(bar.segment(AgentMode::plan));
    EXPECT_TRUE(agent->isChecked());
    EXPECT_FALSE(plan->isChecked());
    EXPECT_EQ(agent->accessibleName(), "Agent mode");
    EXPECT_EQ(plan->accessibleDescription(), "Read-only analysis, no writes");
    // The selected segment is drawn in its colour (deepened where the window
    // is light, so it reads) on a capsule of it.
    const QImage shot = agent->grab().toImage();
    // The expected ink comes from the same ViewPaint helper, applied to the button's own palette,
    // so the check holds for light and dark windows alike.
    const QColor orange = ViewPaint::accentInk(agent->palette(), ThemeSnapshot::palette.orange);
    bool tinted = false;
    // Scans one row across the vertical middle and stops at the first pixel within 30 of the ink
    // on every channel; a tolerance rather than equality absorbs antialiasing.
    for (int x = 0; x < shot.width() && !tinted; ++x) {
        const QColor c = shot.pixelColor(x, shot.height() / 2);
        tinted = std::abs(c.red() - orange.red()) < 30 && std::abs(c.green() - orange.green()) < 30 &&
                 std::abs(c.blue() - orange.blue()) < 30;
    }
    EXPECT_TRUE(tinted);

    QTest::mouseClick(plan, Qt::LeftButton);
    EXPECT_EQ(bound, AgentMode::plan);
    EXPECT_TRUE(plan->isChecked());
    EXPECT_FALSE(agent->isChecked());
    // Clicking the segment that is already selected still calls the setter, so writes reaches 2
    // while the bound mode stays plan.
    QTest::mouseClick(plan, Qt::LeftButton);
    EXPECT_EQ(writes, 2) << "the selected segment writes the same value again";
    EXPECT_EQ(bound, AgentMode::plan);
}

// The highlight moves on the bar's 0.15 s ease: the new segment comes in as
// the old one goes out.
TEST(AgentModeBar, TheHighlightMovesOnItsEase) {
    qtApp();
    MotionClock motion;
    AgentMode bound = AgentMode::agent;
    AgentModeBar bar([&] { return bound; }, [&](AgentMode m) { bound = m; });
    bar.show();
    // Before any click, the bound segment reads exactly 1, with nothing animating.
    ASSERT_EQ(bar.selection(AgentMode::agent), 1);
    QTest::mouseClick(static_cast<QAbstractButton*>(bar.segment(AgentMode::plan)), Qt::LeftButton);
    // 75 ms is half of the 0.15 s ease. At that midpoint both segments read 0.5: the incoming one
    // has risen as far as the outgoing one has fallen.
    motion.advanceMs(75);
    EXPECT_NEAR(bar.selection(AgentMode::plan), 0.5, 1e-6);
    EXPECT_NEAR(bar.selection(AgentMode::agent), 0.5, 1e-6);
    // After the full 150 ms the values settle exactly at 1 and 0, which is why these checks use
    // equality instead of a tolerance.
    motion.advanceMs(75);
    EXPECT_EQ(bar.selection(AgentMode::plan), 1);
    EXPECT_EQ(bar.selection(AgentMode::agent), 0);
}

} // namespace
} // namespace vivirov::test
