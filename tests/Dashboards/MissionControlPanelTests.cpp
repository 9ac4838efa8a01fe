/*
 * Tests the mission-control view model's text rules and the panel built on it with Reduce Motion
 * forced on. Panel tests cover empty, running and idle looks; a tool row whose preview follows its
 * call from partial to final output; rate changes that repaint only the header, with many events
 * applied in one frame; and a capped history that still brings new rows into view. The fixture
 * forces Reduce Motion before opening the panel, and clears the override only after destroying the
 * panel.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"
#include "VivirovVizivurad/Views/Dashboards/ActivityFeedView.h"
#include "VivirovVizivurad/Views/Dashboards/AgentActivityView.h"
#include "VivirovVizivurad/Views/Dashboards/MissionControlHeader.h"
#include "VivirovVizivurad/Views/Dashboards/PulsingDot.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovKit/Support/Clock.h"
#include "tests/Activity/DashboardValues.h"
#include "tests/Dashboards/PanelFixture.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

using VM = AgentActivityViewModel;
using Model = AgentActivityModel;
using Kind = VM::Row::Kind;


// Durations under 1000 ms show in milliseconds; from 1000 on they show seconds with one decimal
// (1234 gives 1.2 s). A zero rate is empty text, while 0.4 rounds to "0 tok/s" and 41.6 to 42.
TEST(MissionControlRules, TextsOfTheHeaderAndRows) {
    for (auto [ms, text] : {std::pair<int64_t, const char*>{0, "0 ms"}, {999, "999 ms"}, {1000, "1.0 s"},
                            {1234, "1.2 s"}, {61000, "61.0 s"}})
        EXPECT_EQ(VM::durationText(ms), text) << ms;
    for (auto [tps, text] : {std::pair<double, const char*>{0, ""}, {0.4, "0 tok/s"}, {41.6, "42 tok/s"}})
        EXPECT_EQ(VM::rateText(tps), text) << tps;

    // Header fields in order: running flag, title, model, rate text, idle label. While idle, only
    // the title and IDLE show, even with a model and a rate.
    EXPECT_EQ(VM::header(false, "m", 30), (VM::Header{false, "MISSION CONTROL", "", "", "IDLE"}))
        << "model and rate stay hidden while idle";
    EXPECT_EQ(VM::header(true, std::nullopt, 0), (VM::Header{true, "MISSION CONTROL", "", "", ""}));
    EXPECT_EQ(VM::header(true, "m", 41.6), (VM::Header{true, "MISSION CONTROL", "m", "42 tok/s", ""}));
    EXPECT_EQ(VM::nowText(std::nullopt), "Working\u2026");

    // Wraps entry content in an entry with a random id, so each case builds one row.
    auto row = [](Model::Entry::Content content) { return VM::row(Model::Entry{UUID::random(), {}, std::move(content)}); };
    EXPECT_EQ(row(Model::Entry::Round{3, 10}).title, "ROUND 3 / 10");
    EXPECT_EQ(row(Model::Entry::TurnFinished{"ok"}).title, "Turn complete \u2014 ok");
    const VM::Row failed = row(Model::Entry::TurnFailed{"boom"});
    EXPECT_EQ(failed.title, "Turn failed \u2014 boom");
    EXPECT_FALSE(failed.ok);
    // Capitalised "Dispatch" gets the gold tone, while lower-case "dispatch" gets violet. Its
    // badge text is upper-cased either way, so the tone follows the original case.
    EXPECT_EQ(row(Model::Entry::TurnStarted{"m", "Dispatch"}).badgeTone, VM::Tone::gold);
    const VM::Row lower = row(Model::Entry::TurnStarted{"m", "dispatch"});
    EXPECT_EQ(lower.badge, "DISPATCH");
    EXPECT_EQ(lower.badgeTone, VM::Tone::violet);
    EXPECT_EQ(row(Model::Entry::TurnStarted{"m", std::nullopt}).badge, "");
    const VM::Row done = row(Model::ToolRow{"c", "ls", "", Model::ToolRow::Done{false, 1234, ""}});
    EXPECT_EQ(std::tuple(done.kind, done.ok, done.running, done.duration), std::tuple(Kind::tool, false, false, QString("1.2 s")));
}

class Panel : public PanelFixture {
protected:
    // Reduce Motion is forced before open() so the panel is built with motion off.
    Panel() {
        ReduceMotion::force(true);
        open();
    }
    // The panel goes before the override is cleared, so it never runs with motion back on.
    ~Panel() override {
        panel.reset();
        ReduceMotion::force(std::nullopt);
    }
};

TEST_F(Panel, EmptyIdleAndRunningLooks) {
    EXPECT_TRUE(panel->emptyHint()->isVisible());
    EXPECT_EQ(panel->emptyHint()->text(), "Agent activity will stream here live.");
    EXPECT_FALSE(feed().isVisible()) << "no scroll view without history";
    EXPECT_FALSE(panel->nowRow()->isVisible());
    EXPECT_EQ(panel->header()->look().idle, "IDLE");

    apply({started("qwen-7b")});
    EXPECT_FALSE(panel->emptyHint()->isVisible());
    EXPECT_TRUE(feed().isVisible());
    EXPECT_TRUE(panel->nowRow()->isVisible());
    EXPECT_EQ(panel->nowText(), "Starting qwen-7b\u2026");
    EXPECT_EQ(panel->header()->look(), (VM::Header{true, "MISSION CONTROL", "qwen-7b", "", ""}));
    // Reduce Motion: the dot stays lit and still.
    EXPECT_FALSE(panel->pulsingDot()->isAnimating());
    // With Reduce Motion, the dot's phase is held at 1.0: fully lit and not animating.
    EXPECT_EQ(panel->pulsingDot()->phase(), 1.0);

    apply({AgentEvent::turnFinished("done")});
    EXPECT_FALSE(panel->nowRow()->isVisible());
    EXPECT_EQ(panel->header()->look().idle, "IDLE");
    ASSERT_EQ(feed().rowCount(), 2);
    // The started and finished events each give one row.
    EXPECT_EQ(feed().rowLook(1).title, "Turn complete \u2014 done");
}

// The disclosure's tooltip changes between show and hide. An open row shows no previews until
// there are arguments or progress. Progress shows as a partial-output preview, and the finished
// call replaces it with the full output. The row keeps its id through that update, so it stays
// open.
TEST_F(Panel, AnOpenToolRowFollowsItsCallFromPartialToOutput) {
    apply({started("m"), AgentEvent::toolCallStarted("c1", "read_file", "")});
    const UUID id = feed().rowID(lastRow());
    EXPECT_EQ(feed().toolTipAt(feed().disclosureRect(lastRow()).center()), "Show arguments and output preview");
    QTest::mouseClick(feed().viewport(), Qt::LeftButton, {}, feed().disclosureRect(lastRow()).center());
    ASSERT_TRUE(feed().isExpanded(id));
    EXPECT_TRUE(feed().shownPreviews(id).empty()) << "no args and no progress yet";
    EXPECT_EQ(feed().toolTipAt(feed().disclosureRect(lastRow()).center()), "Hide details");

    apply({{AgentEvent::ToolCallProgress{"c1", "line 1"}}});
    EXPECT_EQ(feed().shownPreviews(id), (std::vector<VM::Preview>{{"OUTPUT \u00B7 PARTIAL", "line 1"}}));
    apply({AgentEvent::toolCallFinished("c1", true, 40, "line 1\nline 2")});
    EXPECT_TRUE(feed().isExpanded(id)) << "the row keeps its id, so it stays open";
    EXPECT_EQ(feed().shownPreviews(id), (std::vector<VM::Preview>{{"OUTPUT", "line 1\nline 2"}}));
    EXPECT_EQ(feed().rowLook(lastRow()).duration, "40 ms");

    QTest::mouseClick(feed().viewport(), Qt::LeftButton, {}, feed().disclosureRect(lastRow()).center());
    EXPECT_FALSE(feed().isExpanded(id));
}

// Two tokens with a clock advance between them produce the 17 tok/s header. That change repaints
// the header, but the feed's paint count stays unchanged.
TEST_F(Panel, RateRepaintsOnlyTheHeaderAndEventsLandOnceAFrame) {
    apply({started("m")});
    ASSERT_TRUE(qtWaitUntil([&] { return panel->header()->paintCount() > 0 && feed().paintCount() > 0; }));
    const int header = panel->header()->paintCount(), rows = feed().paintCount();
    swarm.noteToken("a");
    clock.advance(60'000'000);
    swarm.noteToken("b");
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(qtWaitUntil([&] { return panel->header()->paintCount() > header; }));
    EXPECT_EQ(panel->header()->look().rate, "17 tok/s");
    QCoreApplication::processEvents();
    EXPECT_EQ(feed().paintCount(), rows);

    const int frames = feed().framesApplied();
    // Two hundred fed events are gathered rather than applied when posted. A single frame then
    // applies all of them: 201 rows counting the started one, with the frame count up by exactly
    // one.
    for (int i = 0; i < 200; ++i) model.feed(AgentEvent::roundUpdated(i, 200));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(feed().framesApplied(), frames) << "gathered, not yet applied";
    ASSERT_TRUE(qtWaitUntil([&] { return feed().rowCount() == 201; }));
    EXPECT_EQ(feed().framesApplied(), frames + 1);
    EXPECT_TRUE(feed().isAtBottom());
}

// The history holds at most 500 rows. A 501st keeps the count at 500 with the new round last, and
// scrolls to it even from the top. An in-place finish of a tool row leaves the scroll position
// alone. Trimming the model to 50 and applying a frame leaves the feed's first row matching the
// model's first entry.
TEST_F(Panel, AFullHistoryStillFollowsNewRows) {
    std::vector<AgentEvent> events;
    for (int i = 0; i < 500; ++i) events.push_back(AgentEvent::roundUpdated(i, 600));
    apply(events);
    ASSERT_EQ(feed().rowCount(), 500);
    feed().verticalScrollBar()->setValue(0);
    apply({AgentEvent::roundUpdated(500, 600)});
    EXPECT_EQ(feed().rowCount(), 500);
    EXPECT_EQ(feed().rowLook(lastRow()).title, "ROUND 500 / 600");
    EXPECT_TRUE(feed().isAtBottom()) << "the new last row is brought into view";
    // An in-place update does not move the feed.
    apply({AgentEvent::toolCallStarted("t", "ls", "")});
    feed().verticalScrollBar()->setValue(0);
    apply({AgentEvent::toolCallFinished("t", true, 1, "")});
    EXPECT_EQ(feed().verticalScrollBar()->value(), 0);
    model.trimHistory(50);
    QCoreApplication::processEvents();
    feed().applyFrame();
    EXPECT_EQ(feed().rowCount(), 50);
    EXPECT_EQ(feed().rowID(0), model.entries().front().id);
}

// A dot built with true never animates. One built with false animates while shown and stops when
// hidden.
TEST(PulsingDotMotion, BreathesOnlyWithoutReduceMotion) {
    qtApp();
    PulsingDot moving(false), still(true);
    moving.show();
    still.show();
    EXPECT_TRUE(moving.isAnimating());
    EXPECT_FALSE(still.isAnimating());
    moving.hide();
    EXPECT_FALSE(moving.isAnimating());
}

} // namespace
} // namespace vivirov::test
