/*
 * These tests drive the real application window at the co-work route, with scripted model streams
 * queued through enqueue and a swarm whose diagnostic waits on StandInDiagnostic. CoWorkRoute
 * forces Reduce Motion, opens the window and finds the co-work pillar. Its helpers click through
 * the window, so a covered widget fails instead of taking the click. Each test then checks the
 * navigator, stage, composer, dispatch queue and history against one another. Some runs start real
 * bash commands and find them in /proc to see that stopping ends them. Teardown releases the
 * diagnostic and waits for the swarm to stop before the window closes.
 */
#include <gtest/gtest.h>

#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>

#include "VivirovVizivurad/Core/Composer/ComposerModel.h"
#include "VivirovVizivurad/Core/Dictation/SpeechDictation.h"
#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/App/Columns/KillSwitchLayer.h"
#include "VivirovVizivurad/Views/App/Columns/PillarStack.h"
#include "VivirovVizivurad/Views/App/ContentView.h"
#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Views/App/Sidebar/NavigationSidebarView.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Artifacts/ArtifactView.h"
#include "VivirovVizivurad/Views/ChatColumn/ComposerTextEdit.h"
#include "VivirovVizivurad/Core/Look/Theme.h"
#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"
#include "VivirovVizivurad/Views/ChatColumn/StretchableChatBar.h"
#include "VivirovVizivurad/Views/ChatColumn/TranscriptView.h"
#include "VivirovVizivurad/Views/CoWork/ArtifactFocusOverlay.h"
#include "VivirovVizivurad/Views/CoWork/CoWorkComposer.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchManager.h"
#include "VivirovVizivurad/Core/Transcript/ToolOutcome.h"
#include "VivirovVizivurad/Views/CoWork/DispatchResultView.h"
#include "VivirovVizivurad/Views/CoWork/DotGridBackground.h"
#include "VivirovVizivurad/Views/CoWork/NavigatorRows.h"
#include "VivirovVizivurad/Views/CoWork/SuggestionCard.h"
#include "VivirovVizivurad/Views/CoWork/TelemetryPill.h"
#include "VivirovVizivurad/Views/CoWork/VizivuradCoWorkView.h"
#include "VivirovVizivurad/Views/CoWork/VizivuradNavigator.h"
#include "VivirovVizivurad/Views/CoWork/VizivuradStage.h"
#include "VivirovVizivurad/Views/ChatColumn/InlineToolCallView.h"
#include "VivirovVizivurad/Views/Markdown/MarkdownMessage.h"
#include "VivirovVizivurad/Views/Permission/CommandCardOverlay.h"
#include "tests/Chat/WindowFixture.h"
#include "tests/support/ClickThrough.h"
#include "tests/support/DesktopScreen.h"
#include "tests/support/MotionClock.h"
#include "tests/support/WebEngineApp.h"

namespace vivirov::test {
namespace {

using Status = Dispatch::Status;

// Result views hold web views: WebEngine's settings go in before any test
// of this binary makes the application.
const bool webEngineReady = [] {
    // These run during static initialisation, before any test makes the application.
    // AA_ShareOpenGLContexts has to be set before the application object exists.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();

// A swarm diagnostic that waits for the test, then reports `rc`.
struct StandInDiagnostic {
    // The mutex guards open, which the runner waits on through opened.
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int32_t rc = 0;
    // The runner counts here and the test reads the count, so the counter is atomic.
    std::atomic<int> runs{0};

    SwarmOrchestrator::DiagnosticRunner runner() {
        // The five integer arguments are ignored. Each call counts itself, blocks until release,
        // and then fills stats. ok is true only when rc is 0, and 3 of 12 slots at 37.6% I/O is
        // what later shows as "3/12 slots · 38% I/O".
        return [this](int32_t, int32_t, int32_t, int32_t, int32_t, VMSwarmStats* stats) {
            ++runs;
            std::unique_lock lock(mutex);
            opened.wait(lock, [this] { return open; });
            stats->ok = rc == 0;
            stats->n_agents = 12;
            stats->resident_slots = 3;
            stats->io_wait_pct = 37.6;
            return rc;
        };
    }
    // The flag is set under the lock and the wait checks it as a predicate, so a release that
    // comes before the wait is not lost. A second release, from the destructor, only sets true
    // again.
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

// Whether a process whose command line is exactly `line` is alive (not a zombie).
// Processes come and go while /proc is read, so the walk never throws and
// starts again when an entry vanishes under it.
bool sleeping(const std::string& line) {
    for (;;) {
        std::error_code error;
        bool found = false;
        // The walk goes through every /proc entry. An error from the iterator ends it instead of
        // throwing.
        for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
            std::ifstream in(it->path() / "cmdline", std::ios::binary);
            std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // cmdline separates arguments with NULs and ends with one. After the swap, "sleep
            // 30.5" reads "sleep 30.5 ", which is why the comparison adds a space.
            std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
            if (cmdline != line + " ") continue;
            std::ifstream stat(it->path() / "stat");
            std::string pid, name, state;
            // The third field of stat is the state letter. "Z" marks a zombie, which is not
            // counted as alive.
            stat >> pid >> name >> state;
            if (state != "Z") found = true;
        }
        // The result stands if the walk finished without error or a live match was seen before it
        // broke. Otherwise the walk starts again.
        if (!error || found) return found;
    }
}

// The real window over the real controller, its model an OpenAI-style
// stream from a loopback server, the swarm's diagnostic a stand-in.
class CoWorkRoute : public WindowFixture {
protected:
    CoWorkRoute() {
        webApp();
        // Reduce Motion is forced before the window is built, so the grid's frame clock stays
        // stopped unless a test drives motion itself.
        ReduceMotion::force(true);
        build();
        vm->setAgentMode(AgentMode::ask);
        openWindow(swarm, {1400, 900}, false);
        // The result is null if the pillar is not a co-work view. Some tests assert on it before
        // use.
        screen = qobject_cast<VizivuradCoWorkView*>(view->detail()->pillars()->pillar(AppRoute::cowork));
        // A fixed 1500 MB sample makes the swarm's ramMB predictable in the checks.
        if (screen) screen->navigator()->sampleMemory = [] { return 1500.0; };
    }
    ~CoWorkRoute() override {
        // The diagnostic must be released first, otherwise the runner stays blocked and isRunning
        // never turns false.
        diagnostic.release();
        EXPECT_TRUE(qtWaitUntil([&] { return !swarm.isRunning(); })) << "the swarm still ran at teardown";
        closeWindow();
        ReduceMotion::force(std::nullopt);
    }

    void openCoWork() {
        click(view->sidebar()->routeRow(AppRoute::cowork));
        // startTasks rising above zero shows the navigator has begun its work on being shown,
        // which the checks that follow rely on.
        ASSERT_TRUE(qtWaitUntil([&] { return screen->isVisible() && navigator().startTasks() > 0; }));
    }
    VizivuradNavigator& navigator() { return *screen->navigator(); }
    // Clicks the widget's centre through the window once it lies there (a
    // row just added lies there after the next layout).
    void click(QWidget* widget) {
        // On failure the widget on top is named and no click is sent.
        if (!qtWaitUntil([&] { return widget->isVisible() && takesClicksAtCentre(widget); }))
            ADD_FAILURE() << "covered by " << coveredBy(widget);
        else clickAtCentre(widget);
    }
    VizivuradStage& stage() { return *screen->stage(); }
    CoWorkComposer& composer() { return *stage().composer(); }
    void type(const char* text) {
        QWidget* field = composer().composer()->textField();
        field->setFocus();
        QTest::keyClicks(field, text);
    }
    DispatchManager& queue() { return vm->dispatchManager(); }
    void answerNextWith(const std::string& text, std::chrono::milliseconds hold = std::chrono::milliseconds(0)) {
        // first is the opening "data:" event with its blank-line end, and its byte length is where
        // the stream is split.
        const std::string first = "data: " + sseContent("Working on it. ") + "\n\n";
        auto round = sseStream({sseContent("Working on it. "), sseContent(text), sseFinish("stop", 5, 5)});
        // With a hold, the first chunk arrives and the rest waits, which keeps the job running
        // long enough to watch.
        if (hold.count() > 0) round.splitAt({first.size()}, hold);
        enqueue(round);
    }
    // One chunk and then a stall, so the job stays running until something cancels it.
    void stallNext() { enqueue(sseStream({sseContent("Thinking about it for a long while. ")}).stallAfter(60)); }

    StandInDiagnostic diagnostic;
    // swarm is declared after diagnostic, so it is built with a runner over a live diagnostic and
    // destroyed before it.
    SwarmOrchestrator swarm{nullptr, diagnostic.runner()};
    VizivuradCoWorkView* screen = nullptr;
};

TEST_F(CoWorkRoute, TheRowShowsNavigatorHairlineAndHeroWhileTheDiagnosticRunsBehindIt) {
    ASSERT_NE(screen, nullptr);
    openCoWork();
    EXPECT_EQ(navigator().width(), VizivuradCoWorkView::navWidth);
    EXPECT_TRUE(screen->hairline()->isVisible());
    EXPECT_EQ(stage().content(), StageModel::Content::hero);
    ASSERT_EQ(stage().suggestionCards().size(), 4u);
    for (auto* card : stage().suggestionCards()) EXPECT_TRUE(card->isVisible());
    EXPECT_TRUE(navigator().dispatchHint()->isVisible());
    EXPECT_FALSE(stage().dotGrid()->frameClockRunning()) << "under Reduce Motion the grid stands still";
    // Its microphone is the speech recogniser, as the chat composer's is.
    EXPECT_NE(qobject_cast<SpeechDictation*>(&composer().composer()->model().dictation()), nullptr);

    // The diagnostic is still held, and the window answers all the same.
    EXPECT_TRUE(swarm.isRunning());
    // The diagnostic is still held, so the pill reads warming.
    EXPECT_EQ(navigator().pill()->shownText(), QString::fromUtf8("engine warming\u2026"));
    EXPECT_EQ(swarm.ramMB(), 1500.0);
    type("something else");
    // A suggestion replaces what was typed and only fills the input.
    click(stage().suggestionCards()[2]);
    EXPECT_EQ(vm->input(), "Write a bash script that summarizes disk usage of my home directory, then run it.");
    EXPECT_TRUE(queue().dispatches().empty()); // nothing sent or queued

    diagnostic.release();
    ASSERT_TRUE(qtWaitUntil([&] { return swarm.diagnosticRan(); }));
    // 37.6% rounds to 38%. With no rate yet, the dot is gold.
    EXPECT_EQ(navigator().pill()->shownText(), QString::fromUtf8("paging test 3/12 slots \u00B7 38% I/O"));
    EXPECT_EQ(navigator().pill()->dotTone(), TelemetryPillModel::DotTone::gold);

    // Hiding and showing again samples memory but starts no second diagnostic.
    const int starts = navigator().startTasks();
    click(navigator().hideButton());
    EXPECT_FALSE(navigator().isVisible());
    EXPECT_FALSE(screen->hairline()->isVisible());
    ASSERT_TRUE(stage().revealButton()->isVisible());
    // The value is spoiled here, so the 1500 read after the reveal shows memory was sampled again.
    swarm.setRamMB(1);
    click(stage().revealButton());
    ASSERT_TRUE(qtWaitUntil([&] { return navigator().startTasks() > starts; }));
    EXPECT_TRUE(navigator().isVisible());
    EXPECT_FALSE(stage().revealBar()->isVisible());
    EXPECT_EQ(swarm.ramMB(), 1500.0);
    // The navigator's second start ran no second diagnostic.
    EXPECT_EQ(diagnostic.runs.load(), 1);

    click(navigator().vaultRow());
    EXPECT_TRUE(vm->showVault());
    EXPECT_TRUE(qtWaitUntil([&] { return view->showsVault(); }));
    // The new-project row is disabled, so this click must change nothing.
    clickAtCentre(navigator().newProjectRow()); // disabled: nothing happens
}

// At the smallest, the default and a large window the navigator stands
// beside the stage at its full width, and the stage's hero and composer fit
// beside it: the composer's controls wrap rather than squeeze their labels.
TEST_F(CoWorkRoute, TheNavigatorStaysBesideAWholeStageAtEveryWindowSize) {
    ASSERT_NE(screen, nullptr);
    openCoWork();
    // The inner widget's rectangle, mapped into the outer one's coordinates, must lie wholly
    // inside it.
    auto inside = [](QWidget* outer, QWidget* inner) {
        return QRect(QPoint(0, 0), outer->size()).contains(QRect(inner->mapTo(outer, QPoint(0, 0)), inner->size()));
    };
    auto* title = stage().findChild<QLabel*>(QStringLiteral("cowork-hero-title"));
    ASSERT_NE(title, nullptr);
    for (QSize size : {QSize(1200, 720), QSize(1280, 860), QSize(1600, 1000)}) {
        view->resize(size);
        QCoreApplication::processEvents();
        const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
        ASSERT_TRUE(qtWaitUntil([&] { return navigator().isVisible(); })) << at;
        EXPECT_EQ(navigator().width(), VizivuradCoWorkView::navWidth) << at;
        EXPECT_FALSE(stage().revealButton()->isVisible()) << at;
        // The hero may scroll on a short stage, but nothing is cut at the sides.
        auto across = [](QWidget* outer, QWidget* inner) {
            // Only the horizontal extent is checked, because the hero may scroll vertically.
            const int left = inner->mapTo(outer, QPoint(0, 0)).x();
            return left >= 0 && left + inner->width() <= outer->width();
        };
        EXPECT_TRUE(qtWaitUntil([&] {
            bool whole = across(&stage(), title) && inside(&stage(), &composer());
            for (auto* card : stage().suggestionCards())
                whole = whole && across(&stage(), card) && card->width() >= 230;
            return whole;
        })) << at;
        // Every label of the two pickers shows whole, and the field keeps room to type.
        for (QAbstractButton* segment : composer().findChildren<QAbstractButton*>()) {
            if (!segment->isVisible() || segment->text().isEmpty()) continue;
            EXPECT_GE(segment->width(), segment->sizeHint().width()) << at << " " << segment->text().toStdString();
            EXPECT_TRUE(inside(&composer(), segment)) << at << " " << segment->text().toStdString();
        }
        EXPECT_GE(composer().composer()->textField()->width(), 200) << at;
        // The navigator takes clicks where it shows, not the room kept for it.
        EXPECT_TRUE(takesClicksAtCentre(navigator().vaultRow())) << at << " " << coveredBy(navigator().vaultRow());
        EXPECT_TRUE(takesClicksAtCentre(navigator().hideButton())) << at << " " << coveredBy(navigator().hideButton());
    }
    ASSERT_TRUE(clickAtCentre(navigator().vaultRow()));
    EXPECT_TRUE(vm->showVault());
}

// Squeezed below any window size (a wide inspector on a narrow window), the
// navigator steps aside so that nothing on the stage is cut off, comes back
// when there is room again, and stays when the user asks.
TEST_F(CoWorkRoute, ATooNarrowScreenHidesTheNavigatorUntilItWidensOrTheUserBringsItBack) {
    ASSERT_NE(screen, nullptr);
    openCoWork();
    ASSERT_TRUE(navigator().isVisible());
    // At 1000 wide the stage cannot fit beside the navigator, so the navigator hides and the
    // reveal button appears.
    view->resize(1000, 720);
    ASSERT_TRUE(qtWaitUntil([&] { return !navigator().isVisible(); }));
    EXPECT_TRUE(stage().revealButton()->isVisible());

    // Width alone brings it back; the user did nothing.
    view->resize(1600, 900);
    EXPECT_TRUE(qtWaitUntil([&] { return navigator().isVisible(); }));

    // Brought back on a narrow screen, it stays; hidden by the user, it stays hidden.
    view->resize(1000, 720);
    ASSERT_TRUE(qtWaitUntil([&] { return stage().revealButton()->isVisible(); }));
    // Once the user brings it back, it stays at a narrow width. A user hide then lasts even at
    // 1600 wide.
    ASSERT_TRUE(clickAtCentre(stage().revealButton()));
    EXPECT_TRUE(navigator().isVisible());
    view->resize(1010, 720);
    QCoreApplication::processEvents();
    EXPECT_TRUE(navigator().isVisible());
    ASSERT_TRUE(qtWaitUntil([&] { return takesClicksAtCentre(navigator().hideButton()); }));
    ASSERT_TRUE(clickAtCentre(navigator().hideButton()));
    view->resize(1600, 900);
    QCoreApplication::processEvents();
    EXPECT_FALSE(navigator().isVisible());
}

// The stop square of a running job, clicked through the window, ends the run
// and the command it was running, process group and all.
TEST_F(CoWorkRoute, StopOnARunningCardEndsItsRunAndItsCommand) {
    openCoWork();
    // God mode lets the command run without an approval card.
    vm->setPermissionMode(QuintoraViewModel::PermissionMode::god);
    // The command leaves one sleep in the background and one in the foreground. Their distinct
    // durations make their command lines distinct for sleeping.
    const std::string command = "sleep 30.5 & sleep 30.25; wait";
    enqueue(sseStream({sseToolCall(0, "c1", "execute_bash", json::dump(json::Value{{"command", command}})),
                       sseFinish("tool_calls", 5, 5)}));
    vm->setInput("wait a while");
    ASSERT_TRUE(clickAtCentre(composer().dispatchButton()));
    // Both sleeps must be alive before the stop, so their later absence is caused by the stop.
    ASSERT_TRUE(qtWaitUntil([&] { return sleeping("sleep 30.5") && sleeping("sleep 30.25"); }, 30000));
    ASSERT_EQ(navigator().cards().size(), 1u);
    DispatchCard* card = navigator().cards()[0];
    click(card->stopButton());
    ASSERT_TRUE(qtWaitUntil([&] { return queue().dispatches()[0].status == Status::cancelled; }, 30000));
    EXPECT_TRUE(qtWaitUntil([&] { return !sleeping("sleep 30.5") && !sleeping("sleep 30.25"); }, 30000))
        << "the command's whole group ends";
    ASSERT_EQ(navigator().historyRows().size(), 1u);
    // Cancelled with no text, it still opens, because it has a step.
    EXPECT_EQ(navigator().historyRows()[0]->toolTip(), "Open this dispatch's result on the canvas")
        << "the command it ran is worth opening";
    EXPECT_TRUE(navigator().cards().empty());
}

// Hidden, the navigator slides out to the leading edge while fading, and the
// stage widens with it, on the window's spring; then it goes.
TEST_F(CoWorkRoute, TheNavigatorSlidesOutOnTheSpringAsTheStageWidens) {
    openCoWork();
    MotionClock motion;
    click(navigator().hideButton());
    EXPECT_TRUE(navigator().isVisible()) << "it stays while it slides";
    // After 96 ms the reveal is one minus the spring's value at 0.096 s. The navigator sits that
    // far left of its place, and its fade's opacity equals the reveal.
    motion.advanceMs(96);
    const double reveal = 1 - Theme::springModel.value(0.096);
    EXPECT_NEAR(screen->navigatorReveal(), reveal, 1e-9);
    const int share = int(std::lround(VizivuradCoWorkView::navWidth * reveal));
    EXPECT_EQ(navigator().x(), share - VizivuradCoWorkView::navWidth);
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(navigator().graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_NEAR(fade->opacity(), reveal, 1e-9);
    QCoreApplication::processEvents();
    // The stage starts one pixel past the navigator's remaining share.
    EXPECT_EQ(stage().x(), share + 1) << "the stage takes what the navigator leaves";

    // Once the spring settles, the navigator is hidden, its opacity effect is removed and the
    // stage starts at 0.
    motion.runFor(Theme::springModel.settleSeconds());
    EXPECT_FALSE(navigator().isVisible());
    EXPECT_EQ(navigator().graphicsEffect(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(stage().x(), 0);
}

TEST_F(CoWorkRoute, AFailedDiagnosticEndsWarmingWithItsReason) {
    openCoWork();
    // A non-zero rc ends the diagnostic as a failure. The pill goes back to idle instead of
    // staying on warming.
    diagnostic.rc = -1;
    diagnostic.release();
    ASSERT_TRUE(qtWaitUntil([&] { return !swarm.isRunning(); }));
    EXPECT_FALSE(swarm.diagnosticRan());
    EXPECT_TRUE(swarm.status().startsWith("diagnostic failed"));
    EXPECT_EQ(navigator().pill()->shownText(), "telemetry idle");
}

TEST_F(CoWorkRoute, ADispatchGoesFromAGoldCardToACyanOneToAHistoryRowThatOpensItsResult) {
    openCoWork();
    // The 800 ms hold keeps the job running long enough to see its cyan card.
    answerNextWith("The disk report is ready.", std::chrono::milliseconds(800));
    // The objective is stored trimmed of the surrounding spaces and newline.
    vm->setInput("  Summarize the logs\n");
    click(composer().dispatchButton());
    EXPECT_EQ(vm->input(), "");
    ASSERT_EQ(navigator().cards().size(), 1u);
    DispatchCard* card = navigator().cards()[0];
    // Queued, gold, until the worker takes it up a turn later (the click's own turn may be that one).
    if (queue().dispatches()[0].status == Status::queued) {
        EXPECT_EQ(card->activityLabel()->text(), "Queued");
        EXPECT_EQ(card->tint(), ThemeSnapshot::palette.gold);
    }
    EXPECT_EQ(queue().dispatches()[0].objective, "Summarize the logs");
    EXPECT_FALSE(navigator().dispatchHint()->isVisible());
    // A dispatch does not touch the co-work transcript.
    EXPECT_TRUE(vm->coworkContext().messages().empty()); // the transcript is untouched

    ASSERT_TRUE(qtWaitUntil([&] { return queue().dispatches()[0].status == Status::running; }));
    ASSERT_EQ(navigator().cards().size(), 1u);
    // The card pointer is the same one, so the card is updated in place and not rebuilt.
    EXPECT_EQ(navigator().cards()[0], card); // the same card, updated
    EXPECT_EQ(card->tint(), ThemeSnapshot::palette.cyan);
    EXPECT_NE(card->activityLabel()->text(), "Queued");

    ASSERT_TRUE(qtWaitUntil([&] { return queue().dispatches()[0].status == Status::completed; }));
    EXPECT_TRUE(navigator().cards().empty());
    ASSERT_EQ(navigator().historyRows().size(), 1u);
    DispatchHistoryRow* row = navigator().historyRows()[0];
    EXPECT_EQ(row->look().symbol, "checkmark.circle.fill");

    click(row);
    ASSERT_EQ(stage().content(), StageModel::Content::result);
    ASSERT_NE(stage().resultView(), nullptr);
    EXPECT_TRUE(stage().resultView()->isVisible());
    ASSERT_NE(stage().resultView()->response(), nullptr);
    EXPECT_TRUE(stage().resultView()->response()->content().contains("The disk report is ready."));
    EXPECT_TRUE(composer().isVisible()); // the composer stays in every state

    // Closing clears the focused dispatch, and the stage falls back to the hero.
    click(stage().resultView()->closeButton());
    EXPECT_FALSE(vm->focusedDispatch().has_value());
    EXPECT_EQ(stage().content(), StageModel::Content::hero);
    EXPECT_TRUE(stage().hero()->isVisible());
}

TEST_F(CoWorkRoute, AQueuedCardStopsAtOnceAndTheKillSwitchEndsTheRunningOne) {
    openCoWork();
    // The first job stalls and stays running, so the second stays queued behind it.
    stallNext();
    vm->setInput("first job");
    click(composer().dispatchButton());
    ASSERT_TRUE(qtWaitUntil([&] { return queue().dispatches()[0].status == Status::running; }));
    vm->setInput("second job");
    click(composer().dispatchButton());
    ASSERT_EQ(navigator().cards().size(), 2u);
    DispatchCard* queued = navigator().cards()[0]; // the newer on top
    EXPECT_EQ(queued->dispatch().objective, "second job");

    click(queued->stopButton());
    // dispatches() lists newest first here: index 0 is the stopped second job, and index 1 is the
    // running first.
    EXPECT_EQ(queue().dispatches()[0].status, Status::cancelled);
    ASSERT_EQ(navigator().historyRows().size(), 1u);
    EXPECT_EQ(navigator().historyRows()[0]->look().symbol, "xmark.circle.fill");
    EXPECT_EQ(navigator().historyRows()[0]->toolTip(), "cancelled");
    ASSERT_EQ(navigator().cards().size(), 1u);

    // God mode shows the kill switch; it ends the running job as cancelled.
    vm->setPermissionMode(QuintoraViewModel::PermissionMode::god);
    ASSERT_TRUE(qtWaitUntil([&] { return view->detail()->killSwitch()->isPresent(); }));
    // This click goes straight to the kill switch button, not through the window.
    QTest::mouseClick(view->detail()->killSwitch()->button(), Qt::LeftButton);
    ASSERT_TRUE(qtWaitUntil([&] { return queue().dispatches()[1].status == Status::cancelled; }));
    EXPECT_TRUE(navigator().cards().empty());
    EXPECT_EQ(navigator().historyRows().size(), 2u);
}

// Every finished job has its row under Past Dispatches: the navigator
// scrolls down to the oldest, which then takes a click where it shows.
TEST_F(CoWorkRoute, PastDispatchesListsEveryFinishedJobAndScrollsToTheOldest) {
    openCoWork();
    // At 1200 × 720, thirteen rows are more than the column shows.
    view->resize(1200, 720);
    stallNext();
    // The first job stalls and the rest queue behind it. cancelAll ends them all, so thirteen
    // reach history.
    for (int i = 1; i <= 13; ++i) queue().enqueue("job " + std::to_string(i));
    queue().cancelAll();
    ASSERT_TRUE(qtWaitUntil([&] { return queue().history().size() == 13u && queue().active().empty(); }));
    ASSERT_TRUE(qtWaitUntil([&] { return navigator().historyRows().size() == 13u; }));
    DispatchHistoryRow* oldest = navigator().historyRows().back();
    EXPECT_EQ(oldest->dispatch().objective, "job 1");
    QScrollArea* column = nullptr;
    // Walks up from the row to the nearest scroll area holding it.
    for (QWidget* w = oldest->parentWidget(); w && !column; w = w->parentWidget()) column = qobject_cast<QScrollArea*>(w);
    ASSERT_NE(column, nullptr);
    QCoreApplication::processEvents();
    QScrollBar* bar = column->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the column scrolls";
    EXPECT_FALSE(takesClicksAtCentre(oldest)) << "the oldest lies below the view at first";
    bar->setValue(bar->maximum());
    EXPECT_TRUE(qtWaitUntil([&] { return takesClicksAtCentre(oldest); })) << coveredBy(oldest);
}

TEST_F(CoWorkRoute, SendStartsACoWorkTurnWhoseTranscriptReplacesTheHero) {
    openCoWork();
    answerNextWith("Here is the plan.");
    type("Plan the launch");
    // Return sends a co-work turn, not a dispatch, so the transcript replaces the hero.
    QTest::keyClick(composer().composer()->textField(), Qt::Key_Return);
    ASSERT_TRUE(qtWaitUntil([&] { return !vm->coworkContext().messages().empty(); }));
    EXPECT_EQ(stage().content(), StageModel::Content::transcript);
    EXPECT_TRUE(stage().transcript()->isVisible());
    // The chat pillar did not receive the message.
    EXPECT_TRUE(vm->chatContext().messages().empty() || vm->chatContext().messages().back().content != "Plan the launch");
    ASSERT_TRUE(turnEnded(vm->coworkContext()));
    // The assistant row joins both streamed chunks.
    EXPECT_EQ(rowTexts(vm->coworkContext()).back(), "assistant:Working on it. Here is the plan.");

    // The badge row follows the co-work pillar, not the chat one.
    vm->coworkContext().setTransactionState(TransactionState::executingTool("bash"));
    ASSERT_TRUE(qtWaitUntil([&] { return stage().transcript()->badgeKey() == "tool-indicator"; }));
    vm->coworkContext().setTransactionState(TransactionState::idle());
    ASSERT_TRUE(qtWaitUntil([&] { return stage().transcript()->badgeKey().isEmpty(); }));
    vm->chatContext().setTransactionState(TransactionState::validating("svg"));
    QCoreApplication::processEvents();
    // A chat-side state leaves the co-work badge empty.
    EXPECT_TRUE(stage().transcript()->badgeKey().isEmpty());
    vm->chatContext().setTransactionState(TransactionState::idle());
}

// Finds a header button by its tooltip and returns null when none matches.
QToolButton* headerButton(ArtifactView* view, const QString& tooltip) {
    for (QToolButton* button : view->headerButtons())
        if (button->toolTip() == tooltip) return button;
    return nullptr;
}

TEST_F(CoWorkRoute, TheTurnsArtifactShowsAboveTheTranscriptAndInTheNavigatorUntilClosed) {
    openCoWork();
    // A fenced mermaid block makes the turn's artifact, which the navigator labels DIAGRAM.
    answerNextWith("```mermaid\ngraph TD; A-->B\n```");
    type("Draw the flow");
    QTest::keyClick(composer().composer()->textField(), Qt::Key_Return);
    ASSERT_TRUE(turnEnded(vm->coworkContext()));
    ASSERT_TRUE(qtWaitUntil([&] { return navigator().artifactRow() && stage().artifactRow(); }));
    EXPECT_EQ(navigator().artifactRow()->symbol(), "point.topleft.down.curvedto.point.bottomright.up");
    EXPECT_EQ(navigator().artifactRow()->label(), "DIAGRAM");
    EXPECT_FALSE(navigator().artifactHint()->isVisible());

    // Focus opens the overlay; a click on its backdrop closes it again.
    QToolButton* focus = headerButton(stage().artifactRow(), QStringLiteral("Focus (full screen)"));
    ASSERT_NE(focus, nullptr);
    QTest::mouseClick(focus, Qt::LeftButton);
    ASSERT_NE(stage().focusOverlay(), nullptr);
    // Point (5, 5) lies on the overlay's backdrop, not on its content.
    QTest::mouseClick(stage().focusOverlay(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(stage().focusOverlay(), nullptr);

    QToolButton* close = headerButton(stage().artifactRow(), QStringLiteral("Close artifact"));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(vm->coworkContext().currentArtifact().has_value());
    EXPECT_EQ(navigator().artifactRow(), nullptr);
    EXPECT_TRUE(navigator().artifactHint()->isVisible());
}

TEST_F(CoWorkRoute, AHugeObjectiveStaysShortAndABrokenArtifactStillShowsTheResponse) {
    openCoWork();
    // Held behind a busy engine, so the test writes the outcome itself.
    queue().setEngineBusy([] { return true; });
    const std::string huge(100000, 'w');
    vm->setInput(huge);
    QTest::mouseClick(composer().dispatchButton(), Qt::LeftButton);
    ASSERT_EQ(navigator().cards().size(), 1u);
    QLabel* objective = navigator().cards()[0]->objectiveLabel();
    QCoreApplication::processEvents();
    // 100,000 characters still fit in at most two lines of the card.
    EXPECT_LE(objective->height(), 2 * objective->fontMetrics().lineSpacing());

    const UUID id = queue().dispatches()[0].id;
    // A broken react artifact next to a response: the result view must still show the response.
    queue().update(id, [&](Dispatch& d) {
        d.status = Status::completed;
        d.fullResponse = "The response survives.";
        d.iterations = 2;
        d.toolCalls = 1;
        Artifact broken;
        broken.kind = ArtifactKind::react;
        broken.title = "Broken";
        broken.content = "export default function ( { <<<";
        d.artifact = broken;
    });
    ASSERT_EQ(navigator().historyRows().size(), 1u);
    EXPECT_EQ(navigator().historyRows()[0]->look().symbol, "square.on.square.dashed");
    click(navigator().historyRows()[0]);
    DispatchResultView* result = stage().resultView();
    ASSERT_NE(result, nullptr);
    EXPECT_NE(result->artifactView(), nullptr);
    ASSERT_NE(result->response(), nullptr);
    EXPECT_EQ(result->response()->content(), "The response survives.");
    // In the result view the objective stays under two lines and no wider than the stage.
    EXPECT_LT(result->objectiveLabel()->height(), 2 * result->objectiveLabel()->fontMetrics().lineSpacing());
    EXPECT_LE(result->objectiveLabel()->width(), stage().width());
    EXPECT_EQ(result->countsLabel()->text(), QString::fromUtf8("2 it \u00B7 1 tools"));

    // The open view follows its job, in place.
    queue().update(id, [](Dispatch& d) { d.fullResponse = "changed"; });
    EXPECT_EQ(stage().resultView(), result);
    ASSERT_NE(result->response(), nullptr);
    EXPECT_EQ(result->response()->content(), "changed");
}

// A running job opens from its card: its view says where it stands, and its
// steps arrive in it as the run makes them; past jobs stand apart.
TEST_F(CoWorkRoute, ARunningJobOpensFromItsCardAndItsStepsArriveAsItRuns) {
    openCoWork();
    vm->setPermissionMode(QuintoraViewModel::PermissionMode::ask);
    // The first reply asks for one bash call. The stalled second reply then keeps the job
    // reasoning until it is stopped.
    enqueue(sseStream({sseToolCall(0, "c1", "execute_bash", R"({"command":"echo live"})"),
                       sseFinish("tool_calls", 5, 5)}));
    stallNext();
    vm->setInput("watch me work");
    click(composer().dispatchButton());
    ASSERT_TRUE(qtWaitUntil([&] { return vm->pendingCommand().has_value(); }));
    ASSERT_TRUE(qtWaitUntil([&] { return queue().dispatches()[0].isAwaitingApproval(); }));
    EXPECT_FALSE(navigator().pastSection()->isVisible()) << "no job has ended yet";
    EXPECT_FALSE(navigator().dispatchHint()->isVisible());
    ASSERT_EQ(navigator().cards().size(), 1u);

    click(navigator().cards()[0]);
    ASSERT_EQ(stage().content(), StageModel::Content::result);
    DispatchResultView* result = stage().resultView();
    ASSERT_NE(result, nullptr);
    // While approval is pending, the state names the tool.
    EXPECT_EQ(result->stateLabel()->text(), "Waiting for your approval \u00B7 Bash");
    ASSERT_EQ(result->stepViews().size(), 1u);
    EXPECT_EQ(result->stepWordLabels()[0]->text(), "waiting for your approval");
    EXPECT_TRUE(result->stepViews()[0]->showsSpinner());

    // Approving runs the echo, and the same step row turns into the exit-code text with a check
    // mark.
    vm->resolvePermission(vm->pendingCommand()->id, true);
    ASSERT_TRUE(qtWaitUntil([&] { return result->stepWordLabels()[0]->text() == "ran \u00B7 exit code 0"; }))
        << result->stepWordLabels()[0]->text().toStdString();
    EXPECT_EQ(stage().resultView(), result) << "the open view took the step in place";
    EXPECT_TRUE(result->stepViews()[0]->showsCheck());
    ASSERT_TRUE(qtWaitUntil([&] { return result->stateLabel()->text() == "Reasoning"; }));

    click(navigator().cards()[0]->stopButton());
    // Stopping shows Cancelled, brings the past section up and brings the hint back.
    ASSERT_TRUE(qtWaitUntil([&] { return result->stateLabel()->text() == "Cancelled"; }));
    EXPECT_TRUE(qtWaitUntil([&] { return navigator().pastSection()->isVisible(); }));
    EXPECT_TRUE(navigator().dispatchHint()->isVisible()) << "nothing runs any more";
    ASSERT_EQ(navigator().historyRows().size(), 1u);
    EXPECT_TRUE(navigator().historyRows()[0]->look().openable) << "its steps are worth opening";
}

// A job's call comes up for approval while the user goes on typing the next
// task: at every window size the card comes up clear of the composer (and of
// the pointer resting on it) and names the job, so a click where the composer
// was lands in the composer and approves nothing.
TEST_F(CoWorkRoute, APermissionCardNeverCoversTheComposerAndAClickThereApprovesNothing) {
    openCoWork();
    vm->setPermissionMode(QuintoraViewModel::PermissionMode::ask);
    // The command card is a layer of the detail pane, cast to read its card and asker label.
    auto* overlay = static_cast<CommandCardOverlay*>(view->detail()->overlay(DetailPane::Layer::commandCard));
    ASSERT_NE(overlay, nullptr);
    int jobs = 0;
    for (const QSize size : {QSize(1200, 720), QSize(1280, 860), QSize(1600, 1000)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        view->resize(size);
        QCoreApplication::processEvents();
        // Each round queues one tool call and then a final answer, which is used after the denial.
        enqueue(sseStream({sseToolCall(0, "c1", "execute_bash", R"({"command":"echo not meant"})"),
                           sseFinish("tool_calls", 5, 5)}));
        answerNextWith("Nothing ran.");
        vm->setInput("list the files");
        click(composer().dispatchButton());
        ++jobs;
        QWidget* field = composer().composer()->textField();
        ASSERT_TRUE(qtWaitUntil([&] { return field->isVisible() && takesClicksAtCentre(field); }));
        // The pointer rests on the field's centre, where the card must not come up.
        const QPoint typing = field->mapToGlobal(field->rect().center());
        // The user heads back to the composer to type the next task.
        QCursor::setPos(typing);
        field->setFocus();
        ASSERT_TRUE(qtWaitUntil([&] { return vm->pendingCommand().has_value() && overlay->card()->isVisible(); }));
        EXPECT_EQ(overlay->askerLabel()->text(), QString::fromUtf8("Asked by the co-work job \u201Clist the files\u201D"));

        const QRect card(overlay->card()->mapToGlobal(QPoint(0, 0)), overlay->card()->size());
        const QRect composerBox(composer().mapToGlobal(QPoint(0, 0)), composer().size());
        // The card's rectangle is shrunk by 4 at each side, 2 at the top and 6 at the bottom, so
        // only real overlap with the composer counts.
        EXPECT_FALSE(card.adjusted(4, 2, -4, -6).intersects(composerBox)) << "the card lies over the composer";
        EXPECT_FALSE(card.contains(QCursor::pos())) << "the card came up under the pointer";
        ASSERT_TRUE(takesClicksAtCentre(field)) << "covered by " << coveredBy(field);
        clickAtCentre(field);
        // The keys go to the focused widget, which must be the field for the text check below.
        QTest::keyClicks(QApplication::focusWidget(), "next task");
        QCoreApplication::processEvents();
        EXPECT_TRUE(vm->pendingCommand().has_value()) << "the click approved the command";
        EXPECT_TRUE(static_cast<QPlainTextEdit*>(field)->toPlainText().contains("next task")) << "the typing went elsewhere";
        static_cast<QPlainTextEdit*>(field)->clear();

        vm->resolvePermission(vm->pendingCommand()->id, false);
        ASSERT_TRUE(qtWaitUntil([&] {
            // History grows by one per round, so the count matches the jobs dispatched so far.
            return queue().history().size() == size_t(jobs) && !vm->pendingCommand().has_value();
        }, 30000));
        EXPECT_EQ(queue().history().front().steps.size(), 1u);
        // The newest job's single step carries the denial result.
        EXPECT_TRUE(ToolOutcome::isDenial(queue().history().front().steps[0].result.value_or("")));
    }
}

} // namespace
} // namespace vivirov::test
