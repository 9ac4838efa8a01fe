/*
 * Checks how transcript rows and the badge row animate as the shown conversation changes. Each
 * test drives the fixture's messages and transaction state through pillar(), then settles and
 * steps a MotionClock. The results are read as progress values from the TranscriptView:
 * rowEntrance, badgePresence and leavingRowCount. These are compared with TranscriptView::rowCurve
 * at the elapsed seconds, and each motion is over by 200 ms. Bubble offsets and opacity effects
 * are checked to follow the same progress and to be removed once it ends.
 */
#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>

#include "VivirovVizivurad/Views/ChatColumn/VizivuradChatView.h"
#include "VivirovVizivurad/Views/ChatColumn/MessageBubble.h"
#include "VivirovVizivurad/Views/ChatColumn/TranscriptView.h"
#include "tests/Chat/ColumnFixture.h"
#include "tests/support/MotionClock.h"

namespace vivirov::test {
namespace {

class RowMotion : public ColumnFixture {
protected:
    // Builds the chat view over the fixture's state at a fixed size, shows it and settles it. Rows
    // present at this point count as shown whole and get no entrance.
    void open() {
        view = std::make_unique<VizivuradChatView>(*vm);
        view->resize(880, 700);
        view->show();
        settle();
    }
    // Flushes the transcript model's pending update at once and runs queued events, so rows exist
    // before the next assertion.
    void settle() {
        view->transcriptModel().flushNow();
        QCoreApplication::processEvents();
    }
    TranscriptView& list() { return *view->transcript(); }

    MotionClock clock; // after the fixture: motion on
    std::unique_ptr<VizivuradChatView> view;
};

// A message joining the list on screen rises from its row's bottom edge and
// fades in on the list's ease; the rows already there and a conversation
// shown whole do not move.
TEST_F(RowMotion, ArrivingRowSlidesAndFadesIn) {
    const ChatMessage question = chatRow(Role::user, "Hi");
    pillar().setMessages({question});
    open();
    // An entrance of 1 means fully in place; 0 means not yet started.
    EXPECT_EQ(list().rowEntrance(0), 1) << "shown whole: no entrance";

    pillar().setMessages({question, chatRow(Role::assistant, "Hello there")});
    settle();
    ASSERT_EQ(list().rowCount(), 2);
    EXPECT_EQ(list().rowEntrance(0), 1);
    EXPECT_EQ(list().rowEntrance(1), 0);

    // After 100 ms, entrance, downward offset and opacity all follow one curve value. With the
    // curve at 0.6 and a 50 px row, for example, the bubble sits 20 px low at 0.6 opacity.
    clock.advanceMs(100);
    const double half = TranscriptView::rowCurve.at(0.1);
    EXPECT_NEAR(list().rowEntrance(1), half, 1e-9);
    MessageBubble* bubble = list().bubbleAt(1);
    ASSERT_NE(bubble, nullptr);
    const int rowHeight = list().rowAt(1)->height();
    EXPECT_EQ(bubble->y(), int(std::lround((1 - half) * rowHeight))) << "offset as the curve says";
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(bubble->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_NEAR(fade->opacity(), half, 1e-9);

    clock.advanceMs(100);
    // Runs the layout queued when the motion finished, before checking that the bubble is back at
    // y 0 with no effect.
    QCoreApplication::processEvents();
    EXPECT_EQ(list().rowEntrance(1), 1);
    EXPECT_EQ(bubble->graphicsEffect(), nullptr);
    EXPECT_EQ(bubble->y(), 0);
}

// A removed row sinks out of its place, which holds until it has gone; a
// conversation replaced whole simply goes.
TEST_F(RowMotion, RemovedRowSinksOutBeforeItsPlaceCloses) {
    const ChatMessage a = chatRow(Role::user, "a"), b = chatRow(Role::assistant, "b"), c = chatRow(Role::user, "c");
    pillar().setMessages({a, b, c});
    open();
    MessageBubble* leaving = list().bubbleAt(1);
    ASSERT_NE(leaving, nullptr);
    // The top of the row after the one that will leave, recorded so the test can check that it
    // holds still.
    const int cTop = list().rowAt(2)->y();

    pillar().setMessages({a, c});
    settle();
    ASSERT_EQ(list().rowCount(), 2);
    EXPECT_EQ(list().leavingRowCount(), 1);
    // The leaving row is counted apart from rowCount. The remaining row keeps its old top until
    // the leaving row is gone.
    EXPECT_EQ(list().rowAt(1)->y(), cTop) << "the place holds while the row leaves";

    clock.advanceMs(100);
    // A leaving row runs the curve backwards. Its opacity is 1 − curve, and its offset down its
    // row is the curve value itself.
    const double left = 1 - TranscriptView::rowCurve.at(0.1);
    // The bubble's parent is its row, so the row height comes from there.
    const int rowHeight = leaving->parentWidget()->height();
    EXPECT_EQ(leaving->y(), int(std::lround((1 - left) * rowHeight)));
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(leaving->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_NEAR(fade->opacity(), left, 1e-9);

    clock.advanceMs(100);
    EXPECT_EQ(list().leavingRowCount(), 0);
    QCoreApplication::processEvents();
    // Once the leaving row is removed, the next row moves up into its place.
    EXPECT_LT(list().rowAt(1)->y(), cTop) << "then the place closes";

    // Replacing the whole conversation leaves no rows animating out.
    pillar().setMessages({chatRow(Role::user, "another conversation")});
    settle();
    EXPECT_EQ(list().leavingRowCount(), 0);
}

// The badge row fades in and out on the list's ease; a new badge fades in
// while the one it replaces fades out.
TEST_F(RowMotion, BadgeRowFadesInAndOut) {
    pillar().setMessages({chatRow(Role::user, "search it")});
    open();
    // A tool badge starts at presence 0, reaches the curve value at 100 ms, and at 200 ms is fully
    // present with its wrapper's effect removed.
    pillar().setTransactionState(TransactionState::executingTool("web_search"));
    settle();
    EXPECT_EQ(list().badgePresence(), 0);
    clock.advanceMs(100);
    EXPECT_NEAR(list().badgePresence(), TranscriptView::rowCurve.at(0.1), 1e-9);
    clock.advanceMs(100);
    EXPECT_EQ(list().badgePresence(), 1);
    EXPECT_EQ(list().badgeWidget()->parentWidget()->graphicsEffect(), nullptr);

    pillar().setTransactionState(TransactionState::validating("swift"));
    settle();
    // After the state changes, the old badge widget is still found under its object name while it
    // fades out beside the new one.
    QWidget* old = list().findChild<QWidget*>(QStringLiteral("tool-indicator"));
    ASSERT_NE(old, nullptr) << "the old badge fades out in its place";
    clock.advanceMs(100);
    EXPECT_NEAR(list().badgePresence(), TranscriptView::rowCurve.at(0.1), 1e-9);
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(old->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_NEAR(fade->opacity(), 1 - TranscriptView::rowCurve.at(0.1), 1e-9);
    clock.advanceMs(100);
    // Runs pending deferred deletions so the finished old badge is really destroyed before the
    // search.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(list().findChild<QWidget*>(QStringLiteral("tool-indicator")), nullptr);
}

TEST_F(RowMotion, HiddenListOrReduceMotionPlacesRowsAtOnce) {
    const ChatMessage question = chatRow(Role::user, "Hi");
    pillar().setMessages({question});
    open();
    pillar().setMessages({question, chatRow(Role::assistant, "one")});
    settle();
    // The row is 50 ms into its entrance, so it must still be below 1 when the view is hidden.
    clock.advanceMs(50);
    ASSERT_LT(list().rowEntrance(1), 1);
    view->hide();
    EXPECT_EQ(list().rowEntrance(1), 1) << "a hidden list stops its motion at the end";

    view->show();
    // With motion reduced, new rows enter at 1, removed rows leave no leaving entries, and a badge
    // is present at once. Motion stays reduced for the rest of this test.
    ReduceMotion::force(true);
    pillar().setMessages({question, chatRow(Role::assistant, "one"), chatRow(Role::user, "two")});
    settle();
    EXPECT_EQ(list().rowEntrance(2), 1);
    pillar().setMessages({question});
    pillar().setTransactionState(TransactionState::validating("swift"));
    settle();
    EXPECT_EQ(list().leavingRowCount(), 0) << "removed rows go at once";
    EXPECT_EQ(list().badgePresence(), 1);
}

} // namespace
} // namespace vivirov::test
