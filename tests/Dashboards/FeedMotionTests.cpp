/*
 * Checks the panel's animations against a fake MotionClock: the status row's fade, the disclosure
 * chevron's turn with its detail fade, the spring roll of the rate digits, the feed's glide to its
 * end, and Reduce Motion landing each change at once. Midway values are compared with
 * ActivityFeedView::turnCurve or Theme::springModel at the elapsed seconds, so the tests follow
 * those curves rather than fixed numbers. Each fade is checked at its end as well: a finished
 * fade-in drops its opacity effect, and a widget fading out stays until the fade ends.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QScrollBar>

#include "VivirovVizivurad/Views/Appearance/RollingText.h"
#include "VivirovVizivurad/Core/Look/Theme.h"
#include "VivirovVizivurad/Views/Dashboards/ActivityFeedView.h"
#include "VivirovVizivurad/Views/Dashboards/AgentActivityView.h"
#include "VivirovVizivurad/Views/Dashboards/MissionControlHeader.h"
#include "tests/Dashboards/PanelFixture.h"
#include "tests/support/MotionClock.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

// Gives -1 when the widget is null or carries no opacity effect. That lies outside any opacity, so
// a comparison with an eased value fails visibly.
double effectOpacity(QWidget* w) {
    auto* fade = w ? qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect()) : nullptr;
    return fade ? fade->opacity() : -1;
}

// The mission-control panel on screen with motion on, on a fake clock.
class FeedMotion : public PanelFixture {
protected:
    FeedMotion() { open(); }
    // The turn curve's value after the given elapsed seconds, for example ease(0.09) after 90 ms.
    double ease(double seconds) { return ActivityFeedView::turnCurve.at(seconds); }

    MotionClock motion;
};

// Starting a turn shows the row at presence 0. After 90 ms both presence and opacity sit at
// ease(0.09), and by 180 ms the row is fully present with its effect removed. A finished turn
// fades the row out over the same 180 ms before it hides.
TEST_F(FeedMotion, StatusRowFadesInAndOutOnTheEaseOut) {
    ASSERT_TRUE(panel->nowRow()->isHidden());
    apply({{AgentEvent::TurnStarted{"m", std::nullopt}}});
    EXPECT_TRUE(panel->nowRow()->isVisible());
    EXPECT_EQ(panel->nowPresence(), 0);
    motion.advanceMs(90);
    EXPECT_NEAR(panel->nowPresence(), ease(0.09), 1e-9);
    EXPECT_NEAR(effectOpacity(panel->nowRow()), ease(0.09), 1e-9);
    motion.advanceMs(90);
    EXPECT_EQ(panel->nowPresence(), 1);
    EXPECT_EQ(panel->nowRow()->graphicsEffect(), nullptr);

    apply({AgentEvent::turnFinished("done")});
    EXPECT_TRUE(panel->nowRow()->isVisible()) << "it stays while it fades";
    motion.advanceMs(180);
    EXPECT_TRUE(panel->nowRow()->isHidden());
}

// Opening turns the chevron a quarter and fades the detail in; closing
// turns it back and fades the detail out, which goes only then.
TEST_F(FeedMotion, DisclosureTurnsAndTheDetailFades) {
    // A started turn followed by a tool call makes the last row a tool row that has a detail to
    // disclose.
    apply({{AgentEvent::TurnStarted{"m", std::nullopt}}, AgentEvent::toolCallStarted("c1", "read_file", "{}")});
    const UUID id = feed().rowID(lastRow());
    feed().toggle(id);
    EXPECT_EQ(feed().turnOf(id), 0);
    ASSERT_NE(feed().detailOf(id), nullptr);
    motion.advanceMs(90);
    EXPECT_NEAR(feed().turnOf(id), ease(0.09), 1e-9);
    EXPECT_NEAR(effectOpacity(feed().detailOf(id)), ease(0.09), 1e-9);
    motion.advanceMs(90);
    EXPECT_EQ(feed().turnOf(id), 1);
    EXPECT_EQ(feed().detailOf(id)->graphicsEffect(), nullptr);

    // Closing runs the same curve backwards, so at 90 ms the turn and the opacity are 1 -
    // ease(0.09). The detail widget is removed only when the turn reaches 0.
    feed().toggle(id);
    motion.advanceMs(90);
    EXPECT_NEAR(feed().turnOf(id), 1 - ease(0.09), 1e-9);
    EXPECT_NEAR(effectOpacity(feed().detailOf(id)), 1 - ease(0.09), 1e-9) << "the closing detail fades out";
    motion.advanceMs(90);
    EXPECT_EQ(feed().turnOf(id), 0);
    EXPECT_EQ(feed().detailOf(id), nullptr);
}

// The first rate appears with roll 1 and no motion. A changed rate restarts the roll at 0, follows
// the spring (its value at 0.096 s after 96 ms), and ends at 1 with the new text once the spring's
// settle time has passed.
TEST_F(FeedMotion, RateDigitsRollOnTheSpring) {
    MissionControlHeader& header = *panel->header();
    header.setLook({true, "MISSION CONTROL", "m", "17 tok/s", ""});
    EXPECT_EQ(header.rate().roll(), 1) << "a first rate simply appears";
    header.setLook({true, "MISSION CONTROL", "m", "18 tok/s", ""});
    EXPECT_EQ(header.rate().roll(), 0);
    motion.advanceMs(96);
    EXPECT_NEAR(header.rate().roll(), Theme::springModel.value(0.096), 1e-9);
    motion.runFor(Theme::springModel.settleSeconds());
    EXPECT_EQ(header.rate().roll(), 1);
    EXPECT_EQ(header.rate().text(), "18 tok/s");
}

// A new last row brings the feed to its end in a steady 0.08 s glide from
// where it stood; a row arriving mid-glide carries on from there.
TEST_F(FeedMotion, NewRowsGlideTheFeedToItsEnd) {
    // Sixty rounds overflow the feed. Running 0.1 s lets their glide finish, so the feed starts at
    // its bottom.
    std::vector<AgentEvent> rounds;
    for (int i = 0; i < 60; ++i) rounds.push_back(AgentEvent::roundUpdated(i, 100));
    apply(rounds);
    motion.runFor(0.1);
    ASSERT_TRUE(feed().isAtBottom());
    const int start = feed().verticalScrollBar()->value();
    apply({AgentEvent::roundUpdated(60, 100)});
    EXPECT_EQ(feed().verticalScrollBar()->value(), start) << "the glide starts where the feed stands";
    const int end = feed().verticalScrollBar()->maximum();
    ASSERT_GT(end, start);
    motion.advanceMs(40);
    // The glide is linear over 0.08 s, so 40 ms in, the feed is half the way from start to end,
    // within 1 px.
    EXPECT_NEAR(feed().verticalScrollBar()->value(), start + (end - start) * 0.5, 1.0);
    apply({AgentEvent::roundUpdated(61, 100)});
    const int halfway = feed().verticalScrollBar()->value();
    EXPECT_GT(halfway, start) << "carries on from where it stands";
    motion.advanceMs(80);
    EXPECT_TRUE(feed().isAtBottom());
}

// With Reduce Motion forced, the status row is fully present at once, opening sets the turn to 1
// at once, and closing removes the detail with no clock advance.
TEST_F(FeedMotion, ReduceMotionLandsEveryChangeAtOnce) {
    ReduceMotion::force(true);
    apply({{AgentEvent::TurnStarted{"m", std::nullopt}}, AgentEvent::toolCallStarted("c1", "read_file", "{}")});
    EXPECT_EQ(panel->nowPresence(), 1);
    const UUID id = feed().rowID(lastRow());
    feed().toggle(id);
    EXPECT_EQ(feed().turnOf(id), 1);
    feed().toggle(id);
    EXPECT_EQ(feed().detailOf(id), nullptr);
}

} // namespace
} // namespace vivirov::test
