/*
 * Drives the full window content over the real chat controller, with fake services, a temporary
 * home and settings kept in an ini file. It checks what a person sees: the three-column splitter,
 * route switching from the sidebar, per-route drafts, new chats, theme changes, the loading toast,
 * the inspector edge and the workspace panel. The fixture sets the environment first, prepares the
 * services on a separate thread, then builds the controller, the content view model and the view,
 * and captures stderr while it attaches the controller, so the startup line can be checked. Memory
 * sampling is pinned to 1500 MB. Tests act through mouse and key clicks or through the router, and
 * read back both model state and pixels.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <QSettings>
#include <QSignalSpy>
#include <QPointer>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>

#include <thread>

#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/App/Columns/LeadingHairline.h"
#include "VivirovVizivurad/Views/App/Columns/PillarStack.h"
#include "VivirovVizivurad/Views/ChatColumn/Spinner.h"
#include "VivirovVizivurad/Views/App/ContentView.h"
#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Views/App/RoutePlaceholder.h"
#include "VivirovVizivurad/Views/App/Sidebar/NavigationSidebarView.h"
#include "VivirovVizivurad/Views/App/LoadingToast.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Views/Appearance/AppearanceSettingsView.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Look/WindowPalette.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Views/ChatColumn/VizivuradChatView.h"
#include "VivirovVizivurad/Views/ChatColumn/StretchableChatBar.h"
#include "VivirovVizivurad/Views/ChatColumn/ComposerTextEdit.h"
#include "VivirovVizivurad/Views/ChatColumn/TranscriptView.h"
#include "VivirovVizivurad/Views/CoWork/VizivuradCoWorkView.h"
#include "VivirovVizivurad/Views/Code/VizivuradCodeView.h"
#include "VivirovVizivurad/Views/Inspector/InspectorColumn.h"
#include "VivirovVizivurad/Views/Workspace/WorkspaceScannerView.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"
#include "VivirovVizivurad/Views/Settings/PluginCardView.h"
#include "VivirovVizivurad/Views/Settings/VizivuradEcosystemView.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "tests/Chat/ChatRows.h"
#include "tests/Chat/FakeServices.h"
#include "tests/support/DetachedWork.h"
#include "tests/support/MotionClock.h"
#include "tests/support/QtHarness.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StderrCapture.h"

namespace vivirov::test {
namespace {

// The real window content over the real controller, a temporary data
// folder and temporary settings, shown offscreen.
class ShellWindow : public ::testing::Test {
protected:
    ShellWindow() {
        // The environment is set before the application and the shared singletons are first
        // touched. Passing nullopt unsets a variable, and the session bus address points at a path
        // that is not there.
        env.set("HOME", dir.path())
            .set("XDG_CONFIG_HOME", dir.file("config"))
            .set("VIVIROV_HW_PROFILE", "16g")
            .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent")
            .set("VIVIROV_PROVIDER", "anthropic")
            .set("VIVIROV_SHOW_LEGACY_ENGINES", std::nullopt)
            .set("VIVIROV_DEFAULT_ASK", std::nullopt);
        qtApp();
        AgentActivityModel::shared();
        VizivuradEngine::shared();
        // Each test starts from the midnight palette, which the pixel checks compare against.
        Appearance::shared().setTheme(ThemeKind::midnight);
        // The services are prepared on a separate thread and joined at once, so they are ready
        // before the controller is built on them.
        std::thread([&] { services.prepare(); }).join();
        vm = std::make_unique<QuintoraViewModel>(services);
        model = std::make_unique<ContentViewModel>(router, swarm);
        // A fixed sample of 1500.0, which the startup test reads back through swarm.ramMB().
        model->sampleMemory = [] { return 1500.0; };
        view = std::make_unique<ContentView>(*model, settings, [] { return std::nullopt; });
        view->resize(1280, 832);
        view->show();
        // The capture covers only the attach call, so startupLog holds just what attaching
        // printed.
        StderrCapture capture;
        model->attachController(*vm);
        startupLog = capture.text();
        QCoreApplication::processEvents();
    }
    ~ShellWindow() override {
        // Detached work is settled before the view and then the controller are destroyed.
        settleDetachedWork();
        view.reset();
        vm.reset();
    }

    NavigationSidebarView& sidebar() { return *view->sidebar(); }
    // Samples the leftmost pixel at half the row's height, from what the screen shows, which is
    // where the active bar is drawn.
    QRgb barPixel(SidebarRow* row) { return shownOnScreen(row).pixel(0, row->height() / 2); }
    // Read from the current snapshot, so after a theme change it gives that theme's cyan.
    static QRgb cyan() { return ThemeSnapshot::palette.cyan.rgb(); }
    // Maps the type of the current route's pillar back to a route title. A placeholder gives its
    // own title, and a hidden pillar or an unknown type gives an empty string.
    QString shownTitle() {
        QWidget* shown = view->detail()->pillars()->pillar(router.currentRoute());
        if (!shown->isVisible()) return QString();
        if (auto* placeholder = qobject_cast<RoutePlaceholder*>(shown)) return placeholder->title();
        if (qobject_cast<VizivuradEcosystemView*>(shown)) return routeTitle(AppRoute::nexus);
        if (qobject_cast<VizivuradCoWorkView*>(shown)) return routeTitle(AppRoute::cowork);
        if (qobject_cast<VizivuradCodeView*>(shown)) return routeTitle(AppRoute::code);
        return qobject_cast<VizivuradChatView*>(shown) ? routeTitle(AppRoute::chat) : QString();
    }

    // Declared before the controller, the model and the view, so they are destroyed after those
    // three. services and settings are built on dir, which must therefore come first.
    ScopedEnv env;
    TempDir dir;
    FakeServices services{dir};
    QSettings settings{QString::fromStdString(dir.file("app.ini")), QSettings::IniFormat};
    NavigationRouter router;
    // The co-work screen starts the swarm diagnostic: a stand-in that fails at once.
    SwarmOrchestrator swarm{nullptr, [](int32_t, int32_t, int32_t, int32_t, int32_t, VMSwarmStats*) { return -1; }};
    std::unique_ptr<QuintoraViewModel> vm;
    std::unique_ptr<ContentViewModel> model;
    std::unique_ptr<ContentView> view;
    std::string startupLog;
};

TEST_F(ShellWindow, ThreeColumnsFromTheTopAndAZeroWidthHiddenInspector) {
    // Under the window manager's title bar no empty band is held above the columns.
    EXPECT_EQ(view->splitter()->geometry().top(), 0);
    ASSERT_EQ(view->splitter()->count(), 3);
    const QList<int> sizes = view->splitter()->sizes();
    EXPECT_GE(sizes[0], 240);
    EXPECT_LE(sizes[0], 360);
    EXPECT_GE(sizes[1], 480);
    EXPECT_GE(sizes[2], 260);
    EXPECT_LE(sizes[2], 360);

    QTest::keyClick(view.get(), Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(model->isInspectorPresented());
    EXPECT_EQ(view->splitter()->count(), 3);
    EXPECT_TRUE(qtWaitUntil([&] { return view->splitter()->widget(2)->width() == 0; })) << "it closes on its spring";
    QTest::keyClick(view.get(), Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(model->isInspectorPresented());
    EXPECT_TRUE(qtWaitUntil([&] { return view->splitter()->sizes()[2] >= 260; }));
}

TEST_F(ShellWindow, StartupSamplesMemoryMirrorsTheRouteAndPrintsTheSkipLine) {
    EXPECT_EQ(swarm.ramMB(), 1500.0);
    EXPECT_EQ(vm->activeRoute(), AppRoute::chat);
    // The line is built from the display name of the current provider, which the fixture sets
    // through VIVIROV_PROVIDER.
    EXPECT_EQ(startupLog, "[vizivurad-engine] bootstrap SKIPPED \xE2\x80\x94 " + vm->router().current()->displayName() +
                              " answers chats, so the in-process engine is not loaded\n");
}

TEST_F(ShellWindow, EachRouteShowsItsScreenAndTheActiveRowIgnoresClicks) {
    EXPECT_EQ(shownTitle(), "Vizivurad Chat");
    // The loop ends on chat, so the later click is on the row that is already active.
    for (AppRoute route : {AppRoute::cowork, AppRoute::code, AppRoute::nexus, AppRoute::chat}) {
        QTest::mouseClick(sidebar().routeRow(route), Qt::LeftButton);
        EXPECT_EQ(router.currentRoute(), route);
        EXPECT_EQ(shownTitle(), routeTitle(route));
        EXPECT_EQ(vm->activeRoute(), route);
    }
    QSignalSpy changes(&router, &NavigationRouter::currentRouteChanged);
    vm->setInput("kept");
    // Clicking the active row emits no route change and leaves the draft as it is.
    QTest::mouseClick(sidebar().routeRow(AppRoute::chat), Qt::LeftButton);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(vm->input(), "kept"); // no draft swap either
    EXPECT_EQ(sidebar().routeRow(AppRoute::code)->accessibleDescription(), "Switches to the Vivirov Code page.");
}

TEST_F(ShellWindow, DraftIsKeptPerRoute) {
    // Chat and co-work each keep their own draft. Typing "code note" on the code route and leaving
    // it still gives an empty input on the way back.
    vm->setInput("half a thought");
    router.setCurrentRoute(AppRoute::cowork);
    EXPECT_EQ(vm->input(), "");
    EXPECT_EQ(vm->activeRoute(), AppRoute::cowork);
    vm->setInput("cowork note");
    router.setCurrentRoute(AppRoute::chat);
    EXPECT_EQ(vm->input(), "half a thought");
    router.setCurrentRoute(AppRoute::cowork);
    EXPECT_EQ(vm->input(), "cowork note");
    // The code route keeps no draft of its own.
    router.setCurrentRoute(AppRoute::code);
    vm->setInput("code note");
    router.setCurrentRoute(AppRoute::chat);
    router.setCurrentRoute(AppRoute::code);
    EXPECT_EQ(vm->input(), "");
}

TEST_F(ShellWindow, NewChatPutsAnActiveUntitledRowOnTopAndShowsChat) {
    EXPECT_EQ(sidebar().newChatRow()->toolTip(), "Start a new chat (Ctrl+N)");
    EXPECT_EQ(sidebar().appearanceRow()->toolTip(), "Theme & font options");
    EXPECT_TRUE(sidebar().recentHeader()->isVisible());
    router.setCurrentRoute(AppRoute::code);
    const size_t before = vm->sessions().size();

    // A new chat opened from the code route switches to chat and adds exactly one session. Its row
    // is put on top, active, with the cyan bar, while the next row has no bar.
    QTest::mouseClick(sidebar().newChatRow(), Qt::LeftButton);
    EXPECT_EQ(router.currentRoute(), AppRoute::chat);
    ASSERT_EQ(vm->sessions().size(), before + 1);
    QCoreApplication::processEvents();
    SidebarRow* top = sidebar().sessionRows().front();
    EXPECT_EQ(top->text(), "New chat");
    EXPECT_EQ(top->toolTip(), "New chat");
    EXPECT_TRUE(top->isActiveRow());
    EXPECT_EQ(barPixel(top), cyan());
    EXPECT_NE(barPixel(sidebar().sessionRows()[1]), cyan());

    // The window is activated so that the Ctrl+N shortcut reaches it; the second new chat becomes
    // the active top row in place of the first.
    view->activateWindow();
    QTest::keyClick(view.get(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(vm->sessions().size(), before + 2);
    EXPECT_EQ(sidebar().sessionRows().size(), before + 2);
    EXPECT_TRUE(sidebar().sessionRows().front()->isActiveRow());
    EXPECT_FALSE(sidebar().sessionRows()[1]->isActiveRow());

    // A session row selects its session and returns to chat.
    router.setCurrentRoute(AppRoute::nexus);
    // Row 1 selects session 1, so the rows follow the order of the sessions.
    QTest::mouseClick(sidebar().sessionRows()[1], Qt::LeftButton);
    EXPECT_EQ(vm->activeSessionID(), vm->sessions()[1].id);
    EXPECT_EQ(router.currentRoute(), AppRoute::chat);
}

// On the integrations page every card fills a cell of one width between
// 280 and 340, so the cards of a row match and the columns line up.
TEST_F(ShellWindow, IntegrationCardsShareOneWidthAndLineUp) {
    router.setCurrentRoute(AppRoute::nexus);
    for (QSize size : {QSize(1200, 720), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        view->resize(size);
        auto* page = qobject_cast<VizivuradEcosystemView*>(view->detail()->pillars()->pillar(AppRoute::nexus));
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(qtWaitUntil([&] { return page->isVisible() && page->cards().front()->isVisible(); }));
        QCoreApplication::processEvents();
        const auto& cards = page->cards();
        // std::map orders the rows by their y, so the first entry is the top row, which the other
        // rows' columns are compared against.
        std::map<int, std::vector<PluginCardView*>> rows;
        for (PluginCardView* card : cards) rows[card->y()].push_back(card);
        // At 1600 px the top row must hold more than one card.
        if (size.width() == 1600) ASSERT_GT(rows.begin()->second.size(), 1u) << "one card a row";
        const int width = cards.front()->width();
        EXPECT_GE(width, 280);
        EXPECT_LE(width, 340);
        const auto& first = rows.begin()->second;
        for (const auto& [y, row] : rows)
            for (size_t i = 0; i < row.size(); ++i) {
                EXPECT_EQ(row[i]->width(), width) << "row at " << y << ", card " << i;
                EXPECT_EQ(row[i]->x(), first[i]->x()) << "row at " << y << ", card " << i;
            }
    }
}

TEST_F(ShellWindow, ThemeChangeRecoloursTheBarAndKeepsTheInspectorState) {
    router.setCurrentRoute(AppRoute::code);
    // The inspector is hidden and its tab changed before the theme changes, to show the theme
    // change leaves both as they are.
    model->setInspectorPresented(false);
    ASSERT_TRUE(qtWaitUntil([&] { return view->splitter()->widget(2)->width() == 0; }));
    model->setInspectorTab(ContentViewModel::InspectorTab::neuro);
    const QRgb before = barPixel(sidebar().routeRow(AppRoute::code));
    EXPECT_EQ(before, cyan());

    Appearance::shared().setTheme(ThemeKind::solar);
    QCoreApplication::processEvents();
    const QRgb after = barPixel(sidebar().routeRow(AppRoute::code));
    // The bar follows the new theme's cyan, which differs from midnight's.
    EXPECT_EQ(after, cyan());
    EXPECT_NE(after, before);
    EXPECT_FALSE(model->isInspectorPresented());
    EXPECT_EQ(model->inspectorTab(), ContentViewModel::InspectorTab::neuro);
    EXPECT_EQ(view->splitter()->widget(2)->width(), 0);
    EXPECT_EQ(shownTitle(), "Vivirov Code");
}

TEST_F(ShellWindow, ThemeChangeRestylesTheChatInPlaceAndBuildsHiddenScreensWhenOpened) {
    vm->chatContext().setMessages(conversation(60, "A message with enough words to take a line of its own"));
    vm->setInput("half a thought");
    // The column is looked up each time, so a rebuild would show up as a different pointer.
    auto column = [&] { return qobject_cast<VizivuradChatView*>(view->detail()->pillars()->pillar(AppRoute::chat)); };
    QScrollBar* scroll = column()->transcript()->verticalScrollBar();
    ASSERT_TRUE(qtWaitUntil([&] { return scroll->maximum() > 0; }));
    // Scrolling to a third of the way down gives a reading place inside the transcript, which must
    // survive both theme changes.
    scroll->setValue(scroll->maximum() / 3);
    const TranscriptView::ReadingPlace reading = column()->transcript()->readingPlace();
    ASSERT_TRUE(reading.row.has_value());
    // QPointer turns null when the widget is deleted, which tells a rebuilt screen from a restyled
    // one.
    QPointer<QWidget> cowork = view->detail()->pillars()->pillar(AppRoute::cowork);
    QPointer<VizivuradChatView> chat = column();

    Appearance::shared().setTheme(ThemeKind::solar);
    QCoreApplication::processEvents();
    EXPECT_EQ(column(), chat.data()) << "the chat column is restyled, not rebuilt";
    ASSERT_TRUE(qtWaitUntil([&] { return column()->transcript()->verticalScrollBar()->maximum() > 0; }));
    EXPECT_EQ(column()->transcript()->rowCount(), 60);
    EXPECT_EQ(column()->composer()->textField()->toPlainText(), "half a thought");
    // The same message sits at the top of the list, as far scrolled into.
    const TranscriptView::ReadingPlace kept = column()->transcript()->readingPlace();
    EXPECT_EQ(kept.row, reading.row);
    EXPECT_EQ(kept.offset, reading.offset);

    // The hidden co-work screen waits in its old look and is built afresh
    // before it is seen.
    EXPECT_FALSE(cowork.isNull());
    QTest::mouseClick(sidebar().routeRow(AppRoute::cowork), Qt::LeftButton);
    // Opening co-work after the theme change deletes the old widget, and a new one takes its
    // place.
    EXPECT_TRUE(cowork.isNull());
    EXPECT_EQ(shownTitle(), "Co-Work Workspace");

    // The chat, restyled while hidden, still keeps the reader's place.
    Appearance::shared().setTheme(ThemeKind::midnight);
    QCoreApplication::processEvents();
    QTest::mouseClick(sidebar().routeRow(AppRoute::chat), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(column()->transcript()->readingPlace().row, reading.row);
    EXPECT_EQ(column()->transcript()->readingPlace().offset, reading.offset);
}

TEST_F(ShellWindow, DeepReadShortcutFlipsTheControllerEachTime) {
    // The shortcut flips the controller's flag on each press: on, then off.
    QTest::keyClick(view.get(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(vm->deepReadMode());
    QTest::keyClick(view.get(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(vm->deepReadMode());
}

TEST_F(ShellWindow, LoadingToastShowsExactlyWhileTheEngineReportsAStatus) {
    MotionClock motion;
    VizivuradEngine::shared().setLoadingStatus(QStringLiteral("Loading local model"));
    EXPECT_TRUE(view->loadingToast()->isVisible());
    EXPECT_EQ(view->loadingToast()->text(), "Loading local model");
    VizivuradEngine::shared().setLoadingStatus(QString());
    // An empty status removes the toast at once, but it stays visible with its last words until
    // the motion clock has run for a second.
    EXPECT_FALSE(view->loadingToast()->isPresent());
    EXPECT_EQ(view->loadingToast()->text(), "Loading local model") << "keeps its words while it fades";
    motion.runFor(1);
    EXPECT_FALSE(view->loadingToast()->isVisible());
}

TEST_F(ShellWindow, TheLoadingToastTurnsItsSpinnerBesideTheStatus) {
    MotionClock motion;
    LoadingToast* toast = view->loadingToast();
    VizivuradEngine::shared().setLoadingStatus(QStringLiteral("Loading local model"));
    motion.runFor(0.5);
    ASSERT_TRUE(toast->spinner()->isVisible());
    // The spinner's right edge must lie to the left of the label's left edge.
    EXPECT_LT(toast->spinner()->geometry().right(), toast->findChild<QLabel*>()->geometry().left());
    const double before = toast->spinner()->angle();
    // With 100 ms of motion the spinner's angle must change.
    motion.advanceMs(100);
    EXPECT_NE(toast->spinner()->angle(), before);
    // The status is cleared and the clock run, so the toast has faded before teardown.
    VizivuradEngine::shared().setLoadingStatus(QString());
    motion.runFor(1);
}

TEST_F(ShellWindow, TheInspectorHasAFaintCyanHairlineDownItsLeadingEdge) {
    QWidget* column = view->splitter()->widget(2);
    LeadingHairline* edge = view->inspectorEdge();
    ASSERT_TRUE(edge->isVisible());
    // The edge is one pixel wide and runs the full height at the column's left, so column x = 0 at
    // half its height is sampled with and without it.
    EXPECT_EQ(edge->geometry(), QRect(0, 0, 1, column->height()));
    const int y = column->height() / 2;
    const QColor with = column->grab().toImage().pixelColor(0, y);
    edge->hide();
    const QColor without = column->grab().toImage().pixelColor(0, y);
    edge->show();
    // Colour distance is the sum of the absolute red, green and blue gaps.
    auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    const QColor cyan = ThemeSnapshot::palette.cyan;
    // The tolerance of 9 allows rounding when blending 12 % cyan over the colour seen without the
    // edge.
    EXPECT_LT(distance(with, cyan), distance(without, cyan)) << "the edge leans toward cyan";
    // Cyan at 12 % over whatever surface the theme gives the column.
    EXPECT_LE(distance(with, WindowPalette::over(cyan, 0.12, without)), 9) << "faintly";
}

TEST_F(ShellWindow, TheInspectorKeepsSixteenPointsBelowItsContent) {
    InspectorColumn* inspector = view->inspector();
    QWidget* pages = inspector->currentTab()->parentWidget();
    // bottom() is the last pixel row, hence the +1; a height of 832 with the pages ending at row
    // 815 leaves 832 - 816 = 16.
    EXPECT_EQ(inspector->height() - (pages->geometry().bottom() + 1), 16);
}

// A folder opened in the code screen is the project the panel lists, while
// the panel has none of its own; a folder chosen in the panel stays.
TEST_F(ShellWindow, TheWorkspacePanelListsTheFolderOpenInCodeWhileItHasNoneOfItsOwn) {
    WorkspaceScannerView* scanner = view->scanner();
    // Before any folder is chosen, the panel shows its hint.
    EXPECT_TRUE(scanner->hint()->isVisible());
    const std::string project = dir.file("project"), other = dir.file("other");
    std::filesystem::create_directories(project);
    std::filesystem::create_directories(other);
    std::ofstream(project + "/README.md") << "hi";

    // Opening a folder in the code screen gives the panel that project: the hint goes and the one
    // file is listed.
    view->codeWorkspace().openRecentRoot(project);
    EXPECT_FALSE(scanner->hint()->isVisible()) << "the panel still asks for a folder";
    EXPECT_EQ(scanner->folderLabel()->text(), "project");
    ASSERT_EQ(scanner->list()->count(), 1);
    EXPECT_EQ(scanner->list()->item(0)->text(), "README.md");

    // Once the panel lists a folder, a later folder opened in code does not replace it.
    view->codeWorkspace().openRecentRoot(other);
    EXPECT_EQ(scanner->folderLabel()->text(), "project");
}

TEST_F(ShellWindow, TheAppearanceSheetReThemesTheWindowAndStaysOpen) {
    router.setCurrentRoute(AppRoute::code);
    QTest::mouseClick(sidebar().appearanceRow(), Qt::LeftButton);
    QDialog* sheet = sidebar().appearanceSheet();
    ASSERT_NE(sheet, nullptr);
    auto* settings = sheet->findChild<AppearanceSettingsView*>();
    ASSERT_NE(settings, nullptr);
    const QRgb before = barPixel(sidebar().routeRow(AppRoute::code));

    // Choosing a swatch restyles the window around the open sheet. The sheet keeps its pointer,
    // and there is still one dialog and one sidebar.
    QTest::mouseClick(settings->swatch(ThemeKind::solar), Qt::LeftButton);
    QCoreApplication::processEvents();
    // The window was restyled around the one open sheet.
    EXPECT_EQ(sidebar().appearanceSheet(), sheet);
    EXPECT_EQ(view->findChildren<QDialog*>().size(), 1);
    EXPECT_EQ(view->findChildren<NavigationSidebarView*>().size(), 1);
    EXPECT_TRUE(sheet->isVisible());
    const QRgb after = barPixel(sidebar().routeRow(AppRoute::code));
    EXPECT_NE(after, before);
    // The bar takes solar's cyan straight from its palette.
    EXPECT_EQ(after, ThemePalette::of(ThemeKind::solar).cyan.rgb());

    // The test expects slider position 7 to be stored as a font scale of 1.15, which is read back
    // below.
    settings->slider()->setValue(7);
    QTest::mouseClick(sidebar().appearanceRow(), Qt::LeftButton); // a second click opens no second sheet
    EXPECT_EQ(view->findChildren<QDialog*>().size(), 1);

    // The choice holds for the next launch.
    Appearance next(std::make_unique<QSettings>(), QProcessEnvironment());
    EXPECT_EQ(next.theme(), ThemeKind::solar);
    EXPECT_DOUBLE_EQ(next.fontScale(), 1.15);
    // The shared appearance is reset for the other tests, and the deferred deletes are flushed so
    // the sheet is really gone before showsAppearance is read.
    Appearance::shared().reset();
    sheet->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sidebar().showsAppearance());
}

} // namespace
} // namespace vivirov::test
