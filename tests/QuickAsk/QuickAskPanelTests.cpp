/*
 * Drives the Quick Ask panel through the real main window. The fixture builds the content view
 * over a chat controller whose turns are answered by queued model streams, and pins Quick Ask to
 * one 1920×1080 screen with the pointer near its corner. The tests then press the summon key,
 * type, send and hide as a user would. They check the panel's visibility, geometry and draft, and
 * where a sent question lands.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/App/Columns/PillarStack.h"
#include "VivirovVizivurad/Views/App/ContentView.h"
#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Views/App/RoutePlaceholder.h"
#include "VivirovVizivurad/Core/Status/ModelSwapService.h"
#include "VivirovVizivurad/Core/Status/StackHealthMonitor.h"
#include "VivirovVizivurad/Views/Appearance/StackStatusStrip.h"
#include "VivirovVizivurad/Views/Permission/CommandCardOverlay.h"
#include "VivirovVizivurad/Views/QuickAsk/QuickAskContentView.h"
#include "VivirovVizivurad/Views/QuickAsk/QuickAskController.h"
#include "VivirovVizivurad/Views/QuickAsk/QuickAskPanel.h"
#include "tests/Chat/TurnFixture.h"
#include "tests/support/MotionClock.h"
#include "tests/support/DetachedWork.h"

namespace vivirov::test {
namespace {

// The main window's content over a controller whose turns go to a loopback
// model server; its Quick Ask controller is the one under test.
class QuickAskWindow : public TurnFixture {
protected:
    // Order matters: build() runs before vm is dereferenced, and the view model exists before the
    // view that reads it. The controller is attached only once the view is shown. The screen and
    // pointer hooks are set before any test shows the panel, so the first show places it on the
    // one fake screen.
    QuickAskWindow() {
        build();
        model = std::make_unique<ContentViewModel>(router, SwarmOrchestrator::shared());
        model->sampleMemory = [] { return 0.0; };
        view = std::make_unique<ContentView>(*model, settings, [] { return std::nullopt; });
        view->resize(1280, 832);
        view->show();
        model->attachController(*vm);
        quickAsk().screens = [] { return QList<QuickAskLayout::Screen>{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080)}}; };
        quickAsk().pointer = [] { return QPoint(10, 10); };
        // Flushes the events queued during setup so each test starts with none pending.
        QCoreApplication::processEvents();
    }
    // Detached work is settled before anything is destroyed. Teardown then runs view, model and
    // controller, the reverse of the order they were built in.
    ~QuickAskWindow() override {
        settleDetachedWork();
        view.reset();
        model.reset();
        vm.reset();
    }

    // content() dereferences the panel, so it is only usable after a first show; before then
    // panel() is null, as the first test checks.
    QuickAskController& quickAsk() { return view->quickAsk(); }
    QuickAskContentView& content() { return *quickAsk().panel()->content(); }
    // Delivers Ctrl+Shift+J to the given widget, so a test can press it on the main window or
    // inside the panel.
    void pressKey(QWidget* where) { QTest::keyClick(where, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier); }
    // Null-checked because the panel does not exist until the first show.
    bool panelOnScreen() { return quickAsk().panel() && quickAsk().panel()->isVisible(); }

    // Settings are kept in an INI file inside the fixture's directory.
    QSettings settings{QString::fromStdString(dir.file("app.ini")), QSettings::IniFormat};
    NavigationRouter router;
    std::unique_ptr<ContentViewModel> model;
    std::unique_ptr<ContentView> view;
};

// The first key press creates the panel at (640, 359). That is x = 960 − 320, and y = 540 − 51 −
// 130, where 130 is 12 % of the 1080-pixel height rounded from 129.6. Hiding with the key and
// summoning again brings back the typed text.
TEST_F(QuickAskWindow, TheKeyTogglesThePanelAndTheDraftSurvivesHiding) {
    quickAsk().hide(); // before any show: only the flag
    EXPECT_FALSE(quickAsk().isVisible());
    EXPECT_EQ(quickAsk().panel(), nullptr);

    pressKey(view.get());
    ASSERT_TRUE(quickAsk().isVisible());
    ASSERT_TRUE(panelOnScreen());
    EXPECT_EQ(quickAsk().panel()->geometry(), QRect(640, 359, 640, 102));
    QTest::keyClicks(content().field(), "half a question");
    EXPECT_EQ(quickAsk().draft(), "half a question");

    pressKey(content().field()); // in the panel itself the key is ours too
    EXPECT_FALSE(quickAsk().isVisible());
    // hide() clears the flag at once, but the panel leaves the screen only after its fade-out,
    // hence the wait.
    EXPECT_TRUE(qtWaitUntil([&] { return !panelOnScreen(); }));
    pressKey(view.get());
    EXPECT_TRUE(panelOnScreen());
    EXPECT_EQ(content().field()->toPlainText(), "half a question");
    // The hints read as key name and caption pairs, in display order.
    EXPECT_EQ(content().hints(), QStringList({"Ctrl+Shift+J", "to summon", "Ctrl+Return", "to send"}));
}

TEST_F(QuickAskWindow, EscapePutsThePanelAwayAndKeepsTheDraft) {
    pressKey(view.get());
    ASSERT_TRUE(panelOnScreen());
    QTest::keyClicks(content().field(), "a draft");
    QTest::keyClick(content().field(), Qt::Key_Escape);
    EXPECT_FALSE(quickAsk().isVisible());
    EXPECT_TRUE(qtWaitUntil([&] { return !panelOnScreen(); }));
    EXPECT_EQ(quickAsk().draft(), "a draft");
    EXPECT_TRUE(view->isVisible()); // only the panel went
}

// Heights follow panelHeight: 102 for one line plus 22 per further line, so three lines give 146
// and forty give the 190 cap. The top-left stays put because growth happens at the bottom edge.
// The line-count label is hidden at three lines and reads "40 lines" once the field scrolls.
TEST_F(QuickAskWindow, GrowsAtItsBottomEdgeAndScrollsFromSixLines) {
    quickAsk().show();
    const QPoint topLeft = quickAsk().panel()->geometry().topLeft();
    quickAsk().setDraft("one\ntwo\nthree");
    // The height animates, so the test waits for the final value instead of reading it at once.
    ASSERT_TRUE(qtWaitUntil([&] { return quickAsk().panel()->height() == 146; }));
    EXPECT_EQ(quickAsk().panel()->geometry().topLeft(), topLeft);
    EXPECT_FALSE(content().lineCountLabel()->isVisible());

    QStringList lines;
    for (int i = 1; i <= 40; ++i) lines << QString::number(i);
    quickAsk().setDraft(lines.join('\n'));
    ASSERT_TRUE(qtWaitUntil([&] { return quickAsk().panel()->height() == 190; }));
    EXPECT_EQ(quickAsk().panel()->geometry().topLeft(), topLeft);
    EXPECT_EQ(content().field()->height(), 116);
    EXPECT_EQ(content().editorRow()->height(), 132);
    EXPECT_TRUE(content().field()->verticalScrollBar()->isVisible());
    EXPECT_TRUE(content().lineCountLabel()->isVisible());
    EXPECT_EQ(content().lineCountLabel()->text(), "40 lines");
}

// Shift+Return adds a newline to the draft, while plain Return sends it. The sent text is trimmed,
// so "  what now?\n" arrives as "what now?". The route switches to chat, whose composer still
// holds its earlier unsent draft, and the co-work note comes back when the route returns to
// co-work.
TEST_F(QuickAskWindow, ReturnSendsFromCoWorkIntoTheChatAndKeepsTheComposerDraft) {
    // One streamed reply lets the sent turn finish, so turnEnded can be checked.
    enqueue(sseStream({sseContent("Sure."), sseFinish("stop", 3, 1)}));
    vm->setInput("my unsent chat draft");
    router.setCurrentRoute(AppRoute::cowork);
    vm->setInput("co-work note");
    quickAsk().show();

    QTest::keyClicks(content().field(), "  what now?");
    QTest::keyClick(content().field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(quickAsk().draft(), "  what now?\n");
    EXPECT_TRUE(content().sendButton()->isEnabled());
    QTest::keyClick(content().field(), Qt::Key_Return);

    EXPECT_EQ(router.currentRoute(), AppRoute::chat);
    ASSERT_FALSE(vm->chatContext().messages().empty());
    EXPECT_EQ(vm->chatContext().messages().front().content, "what now?");
    EXPECT_EQ(quickAsk().draft(), "");
    EXPECT_FALSE(quickAsk().isVisible());
    EXPECT_EQ(vm->input(), "my unsent chat draft");
    EXPECT_TRUE(turnEnded(vm->chatContext()));
    router.setCurrentRoute(AppRoute::cowork);
    EXPECT_EQ(vm->input(), "co-work note");
}

// While the chat is streaming, Ctrl+Return neither sends nor hides, and the draft stays. A draft
// of only whitespace disables the send button, and commit() returns false without touching the
// draft.
TEST_F(QuickAskWindow, ACommitThatCannotBeSentNowKeepsThePanelAndItsDraft) {
    quickAsk().show();
    vm->chatContext().setStreaming(true);
    quickAsk().setDraft("later, please");
    QTest::keyClick(content().field(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(quickAsk().isVisible());
    EXPECT_EQ(quickAsk().draft(), "later, please");
    EXPECT_EQ(vm->chatContext().messages().size(), 0u);
    // Streaming is cleared so the blank-draft case below depends on blankness alone.
    vm->chatContext().setStreaming(false);

    quickAsk().setDraft(" \n\t");
    EXPECT_FALSE(content().sendButton()->isEnabled());
    EXPECT_FALSE(quickAsk().commit());
    EXPECT_EQ(quickAsk().draft(), " \n\t");
}

// After vm is destroyed, sending must still hide the panel and switch to the chat route, whose
// pillar is then a RoutePlaceholder.
TEST_F(QuickAskWindow, ACommitAfterTheControllerIsGoneStillShowsTheChat) {
    router.setCurrentRoute(AppRoute::cowork);
    quickAsk().show();
    // Pending detached work is settled before the controller it may use is reset.
    settleDetachedWork();
    vm.reset();
    // The screens built on the controller went with it: news they still
    // listen for (a health probe's answer, a swap) reaches nothing that reads it.
    EXPECT_TRUE(view->findChildren<StackStatusStrip*>().isEmpty());
    EXPECT_TRUE(view->findChildren<CommandCardOverlay*>().isEmpty());
    emit StackHealthMonitor::shared().changed();
    emit ModelSwapService::shared().changed();
    quickAsk().setDraft("anyone there?");
    QTest::keyClick(content().field(), Qt::Key_Return);
    EXPECT_EQ(router.currentRoute(), AppRoute::chat);
    EXPECT_FALSE(quickAsk().isVisible());
    EXPECT_NE(qobject_cast<RoutePlaceholder*>(view->detail()->pillars()->pillar(AppRoute::chat)), nullptr);
}

// A show during the fade-out must cancel the pending hide. After three fade-out lengths on the
// motion clock the panel is still on screen, and a later key press still hides it normally.
TEST_F(QuickAskWindow, AShowDuringTheFadeOutLeavesThePanelShown) {
    MotionClock motion;
    quickAsk().show();
    quickAsk().hide();
    quickAsk().show();
    // Well past where the interrupted fade-out would have hidden the panel.
    motion.runFor(QuickAskController::fadeOutMs * 3 / 1000.0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(quickAsk().isVisible());
    EXPECT_TRUE(panelOnScreen());
    pressKey(content().field());
    // Two fade-out lengths give the fade started by the key press time to finish.
    motion.runFor(QuickAskController::fadeOutMs * 2 / 1000.0);
    EXPECT_TRUE(qtWaitUntil([&] { return !panelOnScreen(); }));
}

} // namespace
} // namespace vivirov::test
