#include <gtest/gtest.h>

#include "VivirovVizivurad/Views/QuickAsk/QuickAskController.h"
#include "VivirovVizivurad/Views/QuickAsk/QuickAskPanel.h"
#include "tests/support/MotionClock.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

// The panel alone, on one screen, with motion on a fake clock.
class QuickAskMotion : public ::testing::Test {
protected:
    QuickAskMotion() {
        qtApp();
        quickAsk.screens = [] { return QList<QuickAskLayout::Screen>{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080)}}; };
        quickAsk.pointer = [] { return QPoint(10, 10); };
    }
    MotionClock clock;
    QuickAskController quickAsk;
};

// Shown, it fades in on its 0.18 s ease-out; hidden, it fades out on its
// 0.16 s ease-in and only then leaves the screen, unless shown again first.
TEST_F(QuickAskMotion, FadesInAndOutAndAShowDuringTheFadeOutKeepsIt) {
    quickAsk.show();
    ASSERT_TRUE(quickAsk.panel()->isVisible());
    EXPECT_EQ(quickAsk.panelOpacity(), 0);
    clock.advanceMs(90);
    EXPECT_NEAR(quickAsk.panelOpacity(), QuickAskController::fadeIn.at(0.09), 1e-9);
    clock.advanceMs(90);
    EXPECT_EQ(quickAsk.panelOpacity(), 1);

    quickAsk.hide();
    EXPECT_FALSE(quickAsk.isVisible());
    clock.advanceMs(80);
    EXPECT_NEAR(quickAsk.panelOpacity(), 1 - QuickAskController::fadeOut.at(0.08), 1e-9);
    EXPECT_TRUE(quickAsk.panel()->isVisible()) << "on screen while it fades";
    clock.advanceMs(80);
    EXPECT_FALSE(quickAsk.panel()->isVisible());

    quickAsk.show();
    quickAsk.hide();
    quickAsk.show();
    clock.runFor(0.5);
    EXPECT_TRUE(quickAsk.panel()->isVisible());
    EXPECT_EQ(quickAsk.panelOpacity(), 1);
}

// A longer draft grows the panel at its bottom edge on its 0.14 s ease.
TEST_F(QuickAskMotion, TheDraftsHeightFollowsOnItsEase) {
    quickAsk.show();
    const QRect before = quickAsk.panel()->geometry();
    const int to = QuickAskLayout::panelHeight(3);
    quickAsk.setDraft("one\ntwo\nthree");
    quickAsk.sizePanelToDraft(true);
    clock.advanceMs(70);
    const double half = QuickAskController::resize.at(0.07);
    EXPECT_EQ(quickAsk.panel()->height(), int(std::lround(before.height() + (to - before.height()) * half)));
    EXPECT_EQ(quickAsk.panel()->geometry().topLeft(), before.topLeft());
    clock.advanceMs(70);
    EXPECT_EQ(quickAsk.panel()->height(), to);
}

} // namespace
} // namespace vivirov::test
