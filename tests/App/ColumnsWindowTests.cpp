/*
 * Drives the real window content over a controller from TurnFixture, with each route's screen
 * swapped for a ClickTarget that counts presses. Clicks go to whatever child sits at the pane's
 * centre, so the tests show what a user's click would hit during a route change, over the god-mode
 * chrome and the deep-read badge, and on the kill switch. Further tests check the kill switch's
 * visibility rule and placement, that one click stops a streaming turn, that deep read darkens and
 * restores the window, and which window DeepReadSwitch picks.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>

#include "VivirovVizivurad/Views/App/Columns/DeepReadBadge.h"
#include "VivirovVizivurad/Views/App/Columns/DeepReadSwitch.h"
#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/App/Columns/KillSwitchLayer.h"
#include "VivirovVizivurad/Views/App/Columns/PillarStack.h"
#include "VivirovVizivurad/Views/App/Columns/PillarTransition.h"
#include "VivirovVizivurad/Views/App/ContentView.h"
#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Views/Permission/GodModeChrome.h"
#include "tests/Chat/TurnFixture.h"
#include "tests/support/DetachedWork.h"

namespace vivirov::test {
namespace {

using Mode = QuintoraViewModel::PermissionMode;

// A route screen that counts the clicks it receives.
class ClickTarget : public QWidget {
public:
    // Each press that reaches this widget adds one; the event is not passed on.
    int clicks = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

// The real window content over a controller whose turns go to a loopback
// model server.
class ColumnsWindow : public TurnFixture {
protected:
    ColumnsWindow() {
        build();
        model = std::make_unique<ContentViewModel>(router, SwarmOrchestrator::shared());
        model->sampleMemory = [] { return 0.0; };
        view = std::make_unique<ContentView>(*model, settings, [] { return std::nullopt; });
        view->resize(1280, 832);
        view->show();
        model->attachController(*vm);
        QCoreApplication::processEvents();
        // Each route's screen becomes a ClickTarget, kept in targets at the route's numeric value,
        // so the four slots must cover every route in allRoutes.
        for (AppRoute route : allRoutes) {
            targets[size_t(route)] = new ClickTarget;
            pillars().setPillar(route, targets[size_t(route)]);
        }
    }
    // The view goes before the model it was built on, and the model before the view model it was
    // attached to.
    ~ColumnsWindow() override {
        settleDetachedWork();
        view.reset();
        model.reset();
        vm.reset();
    }

    DetailPane& pane() { return *view->detail(); }
    PillarStack& pillars() { return *pane().pillars(); }
    QPoint paneCentre() { return pane().rect().center(); }
    // Clicks whatever sits at the pane's centre, as a user would.
    void clickCentre() {
        // childAt gives the topmost child under the point, the widget a real click there would
        // reach; the point is then mapped into that widget's own coordinates.
        QWidget* target = pane().childAt(paneCentre());
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&pane(), paneCentre()));
    }
    int clicksOn(AppRoute route) { return targets[size_t(route)]->clicks; }
    bool buttonShown() { return pane().killSwitch()->isVisible(); }

    QSettings settings{QString::fromStdString(dir.file("app.ini")), QSettings::IniFormat};
    NavigationRouter router;
    std::unique_ptr<ContentViewModel> model;
    std::unique_ptr<ContentView> view;
    std::array<ClickTarget*, 4> targets{};
};

// A click in the middle of a route change lands on the new screen, code, and not on the old one;
// after the change ends the next click lands there again, while cowork and nexus stay at zero.
TEST_F(ColumnsWindow, OnlyTheShownScreenTakesAClickEvenWhileTheChangeIsDrawn) {
    clickCentre();
    EXPECT_EQ(clicksOn(AppRoute::chat), 1);

    router.setCurrentRoute(AppRoute::code);
    ASSERT_TRUE(pillars().transition()->isRunning());
    clickCentre(); // mid-transition: the drawing lies over the screens but takes nothing
    EXPECT_EQ(clicksOn(AppRoute::code), 1);
    EXPECT_EQ(clicksOn(AppRoute::chat), 1);
    ASSERT_TRUE(qtWaitUntil([&] { return !pillars().transition()->isRunning(); }));
    clickCentre();
    EXPECT_EQ(clicksOn(AppRoute::code), 2);
    for (AppRoute other : {AppRoute::cowork, AppRoute::nexus}) EXPECT_EQ(clicksOn(other), 0);
}

// A 5000-pixel-tall child scrolled to 1234 must come back as the same widget, at the same value,
// after a trip to another route.
TEST_F(ColumnsWindow, ReturningShowsTheSameScreenAtItsScrollPosition) {
    auto* scroll = new QScrollArea;
    auto* tall = new QWidget;
    tall->setFixedSize(200, 5000);
    scroll->setWidget(tall);
    pillars().setPillar(AppRoute::chat, scroll);
    QWidget* chat = scroll;
    scroll->verticalScrollBar()->setValue(1234);

    router.setCurrentRoute(AppRoute::nexus);
    EXPECT_FALSE(chat->isVisible());
    router.setCurrentRoute(AppRoute::chat);
    EXPECT_EQ(pillars().pillar(AppRoute::chat), chat);
    EXPECT_TRUE(chat->isVisible());
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 1234);
}

// With the god-mode chrome and the deep-read badge both shown, the chat screen is still the child
// found at the pane's centre and at the badge's own centre.
TEST_F(ColumnsWindow, DecorationsLetClicksThroughToTheScreen) {
    vm->setPermissionMode(Mode::god);
    vm->setDeepReadMode(true);
    ASSERT_TRUE(pane().godChrome()->isVisible());
    ASSERT_TRUE(pane().deepReadBadge()->isVisible());
    const QPoint badge = pane().deepReadBadge()->geometry().center();
    for (QPoint at : {paneCentre(), badge}) {
        QWidget* target = pane().childAt(at);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target, pillars().pillar(AppRoute::chat));
    }
}

TEST_F(ColumnsWindow, KillSwitchFollowsTheRuleAndSitsAboveTheBottomRight) {
    struct Case {
        const char* name;
        Mode mode;
        bool chat, cowork, shown;
    };
    // Across these cases the button shows only in god mode or while the chat or co-work context
    // streams, and the model's flag and the drawn layer must agree.
    for (const Case& c : {Case{"ask, idle", Mode::ask, false, false, false},
                          Case{"accept, idle", Mode::accept, false, false, false},
                          Case{"god, idle", Mode::god, false, false, true},
                          Case{"chat streams", Mode::ask, true, false, true},
                          Case{"only co-work streams", Mode::accept, false, true, true}}) {
        vm->setPermissionMode(c.mode);
        vm->chatContext().setStreaming(c.chat);
        vm->coworkContext().setStreaming(c.cowork);
        EXPECT_EQ(model->killSwitchVisible(), c.shown) << c.name;
        EXPECT_TRUE(qtWaitUntil([&] { return buttonShown() == c.shown; })) << c.name;
    }
    KillSwitchLayer& layer = *pane().killSwitch();
    // The layer's geometry is read only once its width equals the button's own size hint.
    ASSERT_TRUE(qtWaitUntil([&] { return layer.width() == layer.button()->sizeHint().width(); }));
    const QRect box = layer.octagonRect();
    EXPECT_EQ(box.size(), QSize(56, 56));
    // right() is the last pixel column, so width - right - 1 counts the clear columns to the
    // octagon's right.
    EXPECT_EQ(pane().width() - box.right() - 1, 22);
    // 150 above the bottom edge, or higher where the composer would lie under the toggle below it.
    EXPECT_GE(pane().height() - box.bottom() - 1, 150);
    EXPECT_LE(pane().height() - box.bottom() - 1, 150 + 16);
    EXPECT_EQ(pane().childAt(box.center()), layer.button());
    // Drawn whole: the button, its breathing room and shadow lie inside the layer and the pane.
    EXPECT_TRUE(layer.rect().contains(layer.button()->geometry())) << layer.button()->geometry().width();
    EXPECT_TRUE(pane().rect().contains(layer.geometry()));
    EXPECT_EQ(layer.geometry().center(), box.center());
}

// Each pass starts a turn the loopback server never answers, so it streams until the kill switch
// is clicked.
TEST_F(ColumnsWindow, OneClickStopsAStreamingTurnAndTheButtonLeavesExceptInGodMode) {
    vm->setAgentMode(AgentMode::ask);
    for (Mode mode : {Mode::ask, Mode::god}) {
        vm->setPermissionMode(mode);
        enqueue(ScriptedResponse::neverAnswer());
        vm->setInput("take your time");
        vm->send();
        ASSERT_TRUE(qtWaitUntil([&] { return vm->chatContext().isStreaming() && buttonShown(); }));
        QTest::mouseClick(pane().killSwitch()->button(), Qt::LeftButton);
        EXPECT_TRUE(turnEnded(vm->chatContext()));
        EXPECT_EQ(vm->lastStats(), "\xE2\x96\xA0 hard-stopped (kill switch)");
        // qtWaitUntil gives false if the button is still shown after 1000 ms: in ask mode it must
        // leave, so true is expected; in god mode it must stay, so false is expected.
        EXPECT_EQ(qtWaitUntil([&] { return !buttonShown(); }, 1000), mode != Mode::god);
    }
}

TEST_F(ColumnsWindow, DeepReadDarkensTheWindowAndGivesBackTheLookFromBeforeTheFirstOn) {
    // The probe sits 8 pixels below the pane's top at its horizontal middle, mapped into the
    // view's coordinates because the whole view is grabbed.
    const QPoint probe = pane().mapTo(view.get(), QPoint(pane().width() / 2, 8));
    const auto pixel = [&] { return view->grab().toImage().pixel(probe); };
    const QRgb before = pixel();
    ASSERT_NE(before, DeepReadSwitch::darkBackground.rgb());

    vm->setDeepReadMode(true);
    EXPECT_EQ(pixel(), DeepReadSwitch::darkBackground.rgb());
    // A second on must not replace the saved look, or switching off would not return to the look
    // from before.
    view->applyDeepRead(true); // the automation hook's second "on"
    vm->setDeepReadMode(false);
    EXPECT_EQ(pixel(), before);
    EXPECT_TRUE(qtWaitUntil([&] { return !pane().deepReadBadge()->isVisible(); }));

    view->applyDeepRead(false); // nothing saved: nothing changes
    EXPECT_EQ(pixel(), before);
}

// Shown windows are preferred, a hidden one is taken when no shown window is left, the marked
// panel is never taken, and nothing is returned when only the panel is offered.
TEST(DeepReadSwitch, NeverChoosesTheQuickAskPanel) {
    qtApp();
    QWidget panel, plain, hidden;
    DeepReadSwitch::markQuickAskPanel(&panel);
    panel.show();
    plain.show();
    DeepReadSwitch deepRead;
    EXPECT_EQ(deepRead.apply(true, nullptr, {&panel, &hidden, &plain}), &plain);
    EXPECT_FALSE(deepRead.hasSavedLook(&panel));
    EXPECT_EQ(deepRead.apply(true, nullptr, {&panel, &hidden}), &hidden);
    EXPECT_EQ(deepRead.apply(true, nullptr, {&panel}), nullptr);
    EXPECT_EQ(deepRead.apply(false, &panel, {&plain}), &panel); // the host is taken as given
}

} // namespace
} // namespace vivirov::test
