// The code screen in the real window over the real chat controller: a
// temporary data folder, temporary settings and a temporary git repository,
// with the folder chooser answered by the test.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QSplitter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "VivirovKit/Support/ProcessRunner.h"
#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/App/Columns/PillarStack.h"
#include "VivirovVizivurad/Views/App/ContentView.h"
#include "VivirovVizivurad/Views/App/Columns/InspectorReveal.h"
#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Views/App/Sidebar/NavigationSidebarView.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Views/Code/CodeDiffView.h"
#include "VivirovVizivurad/Views/Code/CodeDock.h"
#include "VivirovVizivurad/Views/Code/CodeEditorNotice.h"
#include "VivirovVizivurad/Views/Code/CodeEditorToolbar.h"
#include "VivirovVizivurad/Views/Code/CodeEditorView.h"
#include "VivirovVizivurad/Views/Code/CodeEmptyState.h"
#include "VivirovVizivurad/Views/Code/CodeFileNavigator.h"
#include "VivirovVizivurad/Views/Code/CodeHomePage.h"
#include "VivirovVizivurad/Core/Code/CodeLayoutState.h"
#include "VivirovVizivurad/Core/Code/CodeTextFile.h"
#include "VivirovVizivurad/Core/Models/Fmt.h"
#include "VivirovVizivurad/Views/Code/CodeNavigatorRows.h"
#include "VivirovVizivurad/Views/Code/CodeSplitHandle.h"
#include "VivirovVizivurad/Views/Code/CodeTextView.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"
#include "VivirovVizivurad/Views/Code/DiffViewer.h"
#include "VivirovVizivurad/Views/Code/VizivuradCodeView.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "VivirovVizivurad/Core/HostTools/ShellQuote.h"
#include "tests/Chat/FakeServices.h"
#include "tests/support/ClickAt.h"
#include "tests/support/DesktopScreen.h"
#include "tests/support/DetachedWork.h"
#include "tests/support/QtHarness.h"
#include "tests/support/ScopedEnv.h"

namespace vivirov::test {
namespace {

namespace fs = std::filesystem;

const char* kSource = "let one = 1\nlet two = 2\nlet three = 3\nlet four = 4\nlet five = 5\nlet six = 6\n";

// Fixture running the whole window over a temporary home, config folder and settings file, with a
// git repository holding a committed a.swift and an untracked bad.txt.
class CodeScreenWindow : public ::testing::Test {
protected:
    CodeScreenWindow() {
        // HOME and XDG_CONFIG_HOME point into the temporary folder, and the git variables give
        // commits a fixed identity without any system git config. All of this is set before the
        // app and the shared singletons start.
        env.set("HOME", dir.path())
            .set("XDG_CONFIG_HOME", dir.file("config"))
            .set("VIVIROV_HW_PROFILE", "16g")
            .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent")
            .set("VIVIROV_PROVIDER", "anthropic")
            .set("GIT_CONFIG_NOSYSTEM", "1")
            .set("GIT_AUTHOR_NAME", "T")
            .set("GIT_AUTHOR_EMAIL", "t@example.invalid")
            .set("GIT_COMMITTER_NAME", "T")
            .set("GIT_COMMITTER_EMAIL", "t@example.invalid");
        qtApp();
        AgentActivityModel::shared();
        VizivuradEngine::shared();
        // A fixed theme, so colour checks such as the gold save tint start from the same palette.
        Appearance::shared().setTheme(ThemeKind::midnight);
        repo = dir.file("repo");
        fs::create_directories(repo);
        std::ofstream(repo + "/a.swift") << kSource;
        // These two bytes are not valid UTF-8, so opening bad.txt is refused with "Not UTF-8
        // text".
        std::ofstream(repo + "/bad.txt", std::ios::binary) << "\xC3\x28";
        ProcessRegistry git;
        // Only a.swift is committed, so bad.txt remains untracked, except where a test adds it.
        const auto made = git.runBash("cd " + shellQuoted(repo) +
                                          " && git init -q -b main && git add a.swift && git commit -qm init",
                                      30);
        EXPECT_EQ(made.exit, 0) << made.err;
        QStringList recents;
        // Seven recent roots are stored, and the home page is expected to show only 5 of them.
        for (int i = 1; i <= 7; ++i) recents << QString::fromStdString(dir.file("old" + std::to_string(i)));
        settings.setValue(CodeWorkspaceModel::kRecentRootsKey, recents);

        // prepare() runs on a separate thread and is joined, so it has finished before the view
        // model is built.
        std::thread([&] { services.prepare(); }).join();
        vm = std::make_unique<QuintoraViewModel>(services);
        model = std::make_unique<ContentViewModel>(router, swarm);
        model->sampleMemory = [] { return 1500.0; };
        // The folder chooser is answered with the repository path every time, so "Open Folder"
        // always opens repo.
        view = std::make_unique<ContentView>(*model, settings,
                                             [this] { return std::optional<QString>(QString::fromStdString(repo)); });
        // Records the name of each background task under a lock, since tasks may report from other
        // threads. The first test expects no entries until the code route is opened.
        view->codeWorkspace().setBackgroundProbe([this](const std::string& what) {
            std::lock_guard lock(probeMutex);
            probes.push_back(what);
        });
        view->resize(1400, 900);
        view->show();
        model->attachController(*vm);
        QCoreApplication::processEvents();
    }
    // Waits for detached background work first, then destroys the view before the view model it
    // was attached to.
    ~CodeScreenWindow() override {
        settleDetachedWork();
        view.reset();
        vm.reset();
    }

    CodeWorkspaceModel& code() { return view->codeWorkspace(); }
    VizivuradCodeView* screen() {
        return qobject_cast<VizivuradCodeView*>(view->detail()->pillars()->pillar(AppRoute::code));
    }
    void settle() {
        // An empty sync task returns only after everything queued before it on the model's queue
        // has run. Five rounds of events then deliver those results to the widgets.
        code().bgQueue().sync([] {});
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    bool waitFor(const std::function<bool()>& done) {
        return qtWaitUntil([&] {
            settle();
            return done();
        });
    }
    size_t probeCount() {
        std::lock_guard lock(probeMutex);
        return probes.size();
    }
    QString storedLayout() { return settings.value(CodeLayoutState::kKey).toString(); }
    void mouse(QWidget* target, QEvent::Type type, QPointF global) {
        QMouseEvent event(type, target->mapFromGlobal(global), global, Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
    // Finds the row whose entry url equals `path` and clicks the centre of its rect. A missing row
    // is reported as a failure, not a crash.
    void clickRow(CodeFileNavigator* navigator, const std::string& path) {
        for (int i = 0; i < navigator->rows()->rowCount(); ++i)
            if (navigator->rows()->row(i).entry.url == path) {
                QListView* list = navigator->list();
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                  list->visualRect(list->model()->index(i, 0)).center());
                return;
            }
        ADD_FAILURE() << "no row for " << path;
    }
    // Opens the repository and a.swift, as the user would.
    void openRepositoryAndFile() {
        QTest::mouseClick(view->sidebar()->routeRow(AppRoute::code), Qt::LeftButton);
        QTest::mouseClick(screen()->homePage()->openFolderButton(), Qt::LeftButton);
        // Two rows are a.swift and bad.txt. The .git folder is not listed.
        ASSERT_TRUE(waitFor([&] { return screen()->navigator()->rows()->rowCount() == 2; }));
        clickRow(screen()->navigator(), repo + "/a.swift");
        ASSERT_TRUE(waitFor([&] { return code().openFile().has_value(); }));
    }

    ScopedEnv env;
    TempDir dir;
    FakeServices services{dir};
    QSettings settings{QString::fromStdString(dir.file("app.ini")), QSettings::IniFormat};
    NavigationRouter router;
    SwarmOrchestrator swarm;
    std::unique_ptr<QuintoraViewModel> vm;
    std::unique_ptr<ContentViewModel> model;
    std::unique_ptr<ContentView> view;
    std::string repo;
    std::mutex probeMutex;
    std::vector<std::string> probes;
};

TEST_F(CodeScreenWindow, FromHomePageToSavedDiffAndAskAboutSelection) {
    // Starting on chat builds the screen but runs nothing.
    ASSERT_NE(screen(), nullptr);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // Building the screen while on the chat route must neither activate the workspace nor start
    // any background task.
    EXPECT_FALSE(code().activated());
    EXPECT_EQ(probeCount(), 0u);

    QTest::mouseClick(view->sidebar()->routeRow(AppRoute::code), Qt::LeftButton);
    EXPECT_TRUE(screen()->isVisible());
    EXPECT_TRUE(code().activated());
    CodeHomePage* home = screen()->homePage();
    EXPECT_TRUE(home->isVisible());
    // 5 of the 7 stored recent roots are shown.
    EXPECT_EQ(home->recentRows().size(), 5u);
    EXPECT_EQ(home->openFolderButton()->text(), "Open Folder");

    QTest::mouseClick(home->openFolderButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return screen()->navigator()->rows()->rowCount() == 2; }));
    EXPECT_FALSE(home->isVisible());
    EXPECT_TRUE(screen()->navigator()->isVisible());
    EXPECT_TRUE(screen()->toolbar()->isVisible());
    EXPECT_TRUE(screen()->dock()->isVisible());
    EXPECT_EQ(screen()->toolbar()->nameLabel()->text(), "No file open");
    EXPECT_TRUE(screen()->emptyEditor()->isVisible());

    // A refused file leaves the empty editor and says why in the toolbar.
    clickRow(screen()->navigator(), repo + "/bad.txt");
    // The refusal shows up as an editor status while no file opens.
    ASSERT_TRUE(waitFor([&] { return !code().editorStatus().empty(); }));
    EXPECT_FALSE(code().openFile().has_value());
    EXPECT_EQ(screen()->toolbar()->statusLabel()->text(), QString("Not UTF-8 text \u2014 bad.txt"));

    clickRow(screen()->navigator(), repo + "/a.swift");
    ASSERT_TRUE(waitFor([&] { return code().openFile().has_value(); }));
    CodeTextView* text = screen()->editor()->textView();
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->toPlainText(), QString(kSource));
    CodeEditorToolbar* bar = screen()->toolbar();
    EXPECT_EQ(bar->nameLabel()->text(), "a.swift");
    EXPECT_EQ(bar->languageLabel()->text(), "swift");
    EXPECT_FALSE(bar->unsavedDot()->isVisible());
    EXPECT_FALSE(bar->saveButton()->isEnabled());

    // Typing marks the file unsaved; Ctrl+S saves it.
    text->setFocus();
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, "// seven");
    // One typed character makes the file dirty: the unsaved dot shows and Save is enabled with a
    // gold tint.
    EXPECT_TRUE(bar->unsavedDot()->isVisible());
    EXPECT_TRUE(bar->saveButton()->isEnabled());
    EXPECT_EQ(bar->saveButton()->tint(), ThemeSnapshot::palette.gold);
    QTest::keyClick(text, Qt::Key_S, Qt::ControlModifier);
    // Ctrl+S saves in the background, so the test waits until the file is no longer dirty.
    ASSERT_TRUE(waitFor([&] { return !code().openFile()->isDirty(); }));
    EXPECT_FALSE(bar->unsavedDot()->isVisible());
    EXPECT_FALSE(bar->saveButton()->isEnabled());

    // The Diff tab shows the saved change, and the file git does not track
    // yet, each named for what it is rather than for a review.
    CodeDock* dock = screen()->dock();
    QTest::mouseClick(dock->tabButton(CodeDockTab::diff), Qt::LeftButton);
    EXPECT_TRUE(dock->isTabActive(CodeDockTab::diff));
    // The diff loads after the Diff tab is activated. The test waits until there are hunks and
    // loading has stopped.
    ASSERT_TRUE(waitFor([&] { return !code().diffHunks().empty() && !code().diffLoading(); }));
    const auto cards = dock->diffPane()->findChildren<DiffViewer*>();
    // Two cards: the saved change to a.swift and the untracked bad.txt.
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0]->accessibleName(), "Diff of a.swift, modified \u00B7 unstaged");
    EXPECT_EQ(cards[1]->accessibleName(), "Diff of bad.txt, untracked");
    // Working-tree diffs have no accept or reject pills.
    EXPECT_EQ(cards[0]->acceptButton(), nullptr);
    bool numbered = false;
    for (DiffLineView* line : cards[0]->findChildren<DiffLineView*>())
        if (line->line().kind == DiffLine::Kind::addition && line->line().newLineNumber) numbered = true;
    EXPECT_TRUE(numbered);

    // Handles hold their ranges and store the layout only when a drag ends.
    const QString before = storedLayout();
    QWidget* navStrip = screen()->navigatorHandle()->hitArea();
    QPointF at = navStrip->mapToGlobal(QPointF(3, 100));
    mouse(navStrip, QEvent::MouseButtonPress, at);
    // Dragging 600 px right stops at the navigator's maximum width of 420. The widget follows the
    // model at once.
    mouse(navStrip, QEvent::MouseMove, at + QPointF(600, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(code().navigatorWidth(), 420);
    EXPECT_EQ(screen()->navigator()->width(), 420);
    mouse(navStrip, QEvent::MouseMove, at + QPointF(-600, 0));
    // Dragging back past the start stops at the minimum width of 176.
    EXPECT_EQ(code().navigatorWidth(), 176);
    // Nothing is written to settings while the drag is still going.
    EXPECT_EQ(storedLayout(), before);
    mouse(navStrip, QEvent::MouseButtonRelease, at + QPointF(-600, 0));
    EXPECT_NE(storedLayout(), before);
    EXPECT_EQ(CodeLayoutState::load(settings).navigatorWidth, 176);

    QWidget* dockStrip = screen()->dockHandle()->hitArea();
    at = dockStrip->mapToGlobal(QPointF(100, 3));
    mouse(dockStrip, QEvent::MouseButtonPress, at);
    // For the dock, up means taller: 1000 px up stops at 520 and 1000 px down stops at 140.
    mouse(dockStrip, QEvent::MouseMove, at + QPointF(0, -1000));
    EXPECT_EQ(code().dockHeight(), 520);
    mouse(dockStrip, QEvent::MouseMove, at + QPointF(0, 1000));
    EXPECT_EQ(code().dockHeight(), 140);
    // Until release, the stored dock height is still the 220 held before the drag.
    EXPECT_EQ(CodeLayoutState::load(settings).dockHeight, 220);
    mouse(dockStrip, QEvent::MouseButtonRelease, at + QPointF(0, 1000));
    EXPECT_EQ(CodeLayoutState::load(settings).dockHeight, 140);
    QCoreApplication::processEvents();
    EXPECT_EQ(dock->height(), 140);

    // Collapsed the dock is 34 high; a tab expands it and is stored.
    QTest::mouseClick(dock->collapseButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    // A collapsed dock is 34 px high and has no active tab. The collapsed state is stored at once.
    EXPECT_EQ(dock->height(), 34);
    EXPECT_FALSE(dock->isTabActive(CodeDockTab::diff));
    EXPECT_EQ(dock->collapseButton()->toolTip(), "Expand dock");
    EXPECT_TRUE(CodeLayoutState::load(settings).dockCollapsed);
    // Clicking a tab while collapsed expands the dock to its last height (140) and stores the tab
    // name "Terminal".
    QTest::mouseClick(dock->tabButton(CodeDockTab::terminal), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(dock->height(), 140);
    EXPECT_TRUE(dock->isTabActive(CodeDockTab::terminal));
    EXPECT_FALSE(CodeLayoutState::load(settings).dockCollapsed);
    EXPECT_EQ(CodeLayoutState::load(settings).dockTab, "Terminal");

    // "Ask about selection" over lines 3 to 5 fills the chat composer.
    vm->chatContext().setInput("typed before");
    QTextCursor cursor(text->document()->findBlockByNumber(2));
    cursor.setPosition(text->document()->findBlockByNumber(4).position() + 5, QTextCursor::KeepAnchor);
    text->setTextCursor(cursor);
    // Emitting aboutToShow lets the menu update its action's enabled state without the menu being
    // opened.
    emit bar->askMenu()->aboutToShow();
    ASSERT_TRUE(bar->askSelectionAction()->isEnabled());
    bar->askSelectionAction()->trigger();
    EXPECT_EQ(router.currentRoute(), AppRoute::chat);
    EXPECT_EQ(QString::fromStdString(vm->input()),
              QString("Looking at `a.swift` (lines 3\u20135):\n```swift\nlet three = 3\nlet four = 4\nlet f\n```\n\n"));
    // The controller reads the attached file off the GUI thread.
    EXPECT_TRUE(qtWaitUntil([&] { return vm->attachments().size() == 1; }));
    // The quote is placed in the composer but not sent: no chat message exists.
    EXPECT_EQ(vm->chatContext().messages().size(), 0u);
}

TEST_F(CodeScreenWindow, HiddenFoldersOddNamesAndEveryKindOfChangeShowInTheTreeAndTheDiff) {
    auto put = [&](const std::string& name, const std::string& content) {
        fs::create_directories(fs::path(repo + "/" + name).parent_path());
        std::ofstream(repo + "/" + name, std::ios::binary) << content;
    };
    auto git = [&](const std::string& args) {
        ProcessRegistry shell;
        const auto result = shell.runBash("cd " + shellQuoted(repo) + " && git " + args, 30);
        EXPECT_EQ(result.exit, 0) << args << "\n" << result.err;
    };
    put(".github/workflows/ci.yml", "on: push\n");
    put("staged.txt", "one\n");
    put("gone.txt", "bye\n");
    put("removed.txt", "soon gone\n");
    std::string huge;
    while (huge.size() <= size_t(CodeWorkspaceModel::kHighlightLimit)) huge += "int f() { return 1; } // a line\n";
    put("huge.cpp", huge);
    // `add -A` also commits bad.txt, .github and huge.cpp. None of them shows in this test's diff.
    git("add -A && git commit -qm more");
    put("a.swift", std::string(kSource) + "let seven = 7\n");  // unstaged
    put("staged.txt", "two\n");
    git("add staged.txt");                                     // staged
    git("rm -q gone.txt");                                     // a staged deletion
    fs::remove(repo + "/removed.txt");                         // an unstaged one
    const std::string override = "invoice\xE2\x80\xAEtxt.exe"; // shows as "invoiceexe.txt" when not escaped
    put(override, "MZ");
    // A file name with a newline in it.
    put("two\nlines.txt", "x\n");

    view->resize(1280, 860);
    clickAtCentre(view->sidebar()->routeRow(AppRoute::code));
    clickAtCentre(screen()->homePage()->openFolderButton());
    CodeNavigatorRows* rows = screen()->navigator()->rows();
    auto shown = [&] {
        std::map<QString, CodeFileEntry> out;
        for (int i = 0; i < rows->rowCount(); ++i)
            out[rows->data(rows->index(i), Qt::DisplayRole).toString()] = rows->row(i).entry;
        return out;
    };
    // The tree is filled in the background, so the test waits for the hidden folder's row.
    ASSERT_TRUE(waitFor([&] { return shown().count(".github"); })) << "the hidden folder is in the tree";
    const auto names = shown();
    // .github is listed and marked hidden, while .git itself is never shown.
    EXPECT_FALSE(names.count(".git"));
    EXPECT_TRUE(names.at(".github").isHidden());
    EXPECT_FALSE(names.at("a.swift").isHidden());
    // The names appear in escaped form, so the map is keyed by those strings.
    EXPECT_TRUE(names.count("invoice\\u{202E}txt.exe")) << "the override is shown, not obeyed";
    EXPECT_TRUE(names.count("two\\nlines.txt")) << "both lines of the name";

    // The large file keeps one limit: no colours, and the toolbar says so in words.
    clickRow(screen()->navigator(), repo + "/huge.cpp");
    ASSERT_TRUE(waitFor([&] { return code().openFile() && code().openFile()->url == repo + "/huge.cpp"; }));
    CodeEditorToolbar* bar = screen()->toolbar();
    EXPECT_EQ(bar->languageLabel()->text(), "cpp");
    EXPECT_FALSE(bar->languageLabel()->toolTip().isEmpty());
    // The limit is explained in words at the end of the status tooltip.
    EXPECT_TRUE(bar->statusLabel()->toolTip().endsWith("highlighting off (large file)"))
        << bar->statusLabel()->toolTip().toStdString();
    EXPECT_FALSE(screen()->editor()->grammarRunning());
    // No highlighting is running and the first line has no formats, so the large file is shown
    // uncoloured.
    EXPECT_TRUE(screen()->editor()->textView()->document()->firstBlock().layout()->formats().isEmpty());

    CodeDock* dock = screen()->dock();
    clickAtCentre(dock->tabButton(CodeDockTab::diff));
    // Six hunks: a.swift (unstaged), staged.txt (staged), gone.txt (staged deletion), removed.txt
    // (unstaged deletion) and the two untracked odd names.
    ASSERT_TRUE(waitFor([&] { return code().diffHunks().size() == 6 && !code().diffLoading(); }))
        << code().diffHunks().size() << " " << code().diffSummary();
    std::set<QString> cards;
    for (DiffViewer* card : dock->diffPane()->findChildren<DiffViewer*>()) {
        cards.insert(card->accessibleName());
        EXPECT_EQ(card->acceptButton(), nullptr);
        // Every card, whatever its change, has the same badge tooltip.
        EXPECT_EQ(card->badge()->toolTip(), CodeDiffView::kChangeHelp);
    }
    const QString dot = QStringLiteral(" \u00B7 ");
    EXPECT_EQ(cards, (std::set<QString>{"Diff of a.swift, modified" + dot + "unstaged",
                                        "Diff of staged.txt, modified" + dot + "staged",
                                        "Diff of gone.txt, deleted" + dot + "staged",
                                        "Diff of removed.txt, deleted" + dot + "unstaged",
                                        "Diff of invoice\\u{202E}txt.exe, untracked",
                                        "Diff of two\\nlines.txt, untracked"}));
    // The summary counts files, and these six files each have one hunk.
    EXPECT_EQ(code().diffSummary(), "6 files changed");
}

TEST_F(CodeScreenWindow, WindowAnswersWhileGitHoldsTheModelsQueue) {
    openRepositoryAndFile();
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    // Blocks the model's background queue on `held` until release. The status refresh is queued
    // behind it, so git work stays stuck while the window is driven.
    code().bgQueue().async([held] { held.wait(); }); // a git run that takes its time
    code().refreshGitStatus();

    CodeDock* dock = screen()->dock();
    QTest::mouseClick(dock->tabButton(CodeDockTab::preview), Qt::LeftButton);
    // Switching tabs and typing must succeed while the queue is still held.
    EXPECT_TRUE(dock->isTabActive(CodeDockTab::preview));
    CodeTextView* text = screen()->editor()->textView();
    text->setFocus();
    text->moveCursor(QTextCursor::Start);
    QTest::keyClicks(text, "// ");
    // The text reaches the model's open file at once, not through the held queue.
    EXPECT_TRUE(code().openFile()->text.startsWith("// let one"));
    EXPECT_TRUE(screen()->toolbar()->unsavedDot()->isVisible());
    // The queue is released before settle, because settle's sync would otherwise wait forever on
    // the held task.
    release.set_value();
    settle();
}

TEST_F(CodeScreenWindow, AnUnsavedEditOutlivesThemeChangesOnItsScreenAndElsewhere) {
    openRepositoryAndFile();
    CodeTextView* text = screen()->editor()->textView();
    text->setFocus();
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, "// draft");
    const QString edited = code().openFile()->text;
    ASSERT_TRUE(edited.endsWith("// draft"));
    auto shownUnsaved = [&] {
        EXPECT_TRUE(screen()->isVisible());
        EXPECT_EQ(screen()->editor()->textView()->toPlainText(), edited);
        EXPECT_TRUE(screen()->toolbar()->unsavedDot()->isVisible());
        EXPECT_TRUE(code().openFile()->isDirty());
    };

    // On its own screen the screen is rebuilt at once.
    Appearance::shared().setTheme(ThemeKind::solar);
    settle();
    shownUnsaved();
    // The rebuilt screen keeps the unsaved state, including the save button's gold tint.
    EXPECT_EQ(screen()->toolbar()->saveButton()->tint(), ThemeSnapshot::palette.gold);

    // Changed from another route, the screen is rebuilt when opened again.
    QTest::mouseClick(view->sidebar()->routeRow(AppRoute::chat), Qt::LeftButton);
    // Held in a QPointer so the test can tell whether this screen object gets destroyed.
    QPointer<VizivuradCodeView> before = screen();
    Appearance::shared().setTheme(ThemeKind::midnight);
    settle();
    QTest::mouseClick(view->sidebar()->routeRow(AppRoute::code), Qt::LeftButton);
    settle();
    // A null pointer shows the old screen was destroyed and a new one built when the code route
    // was opened again.
    EXPECT_TRUE(before.isNull());
    shownUnsaved();
    EXPECT_EQ(screen()->toolbar()->saveButton()->tint(), ThemeSnapshot::palette.gold);
}

// On the smallest window the editor's header keeps "Ask Vivirov" (symbol and
// title) and Save whole, for a short file name and a long one; the name
// keeps what room is left: a short one whole, a long one cut in the middle.
TEST_F(CodeScreenWindow, TheHeaderKeepsItsControlsWholeOnTheSmallestWindow) {
    view->resize(1200, 720);
    openRepositoryAndFile();
    // With the app's sidebar shown, the header's tightest case.
    code().setSidebarFolded(false);
    const std::string names[] = {"main.py", "pricing_table_component.swift"};
    for (const std::string& name : names) std::ofstream(repo + "/" + name) << kSource;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Each file is opened through the recent-file path, not through the tree.
        code().openRecentFile(repo + "/" + name);
        ASSERT_TRUE(waitFor([&] { return code().openFile() && code().openFile()->url == repo + "/" + name; }));
        CodeEditorToolbar* bar = screen()->toolbar();
        PillButton* ask = bar->askButton();
        PillButton* save = bar->saveButton();
        ASSERT_TRUE(waitFor([&] { return ask->isVisible() && save->isVisible(); }));
        QLabel* label = bar->nameLabel();
        EXPECT_EQ(label->text().toStdString(), name);
        // The name as it would be drawn in the label's current width, elided in the middle.
        auto shownName = [&] { return label->fontMetrics().elidedText(label->text(), Qt::ElideMiddle, label->width()); };
        // The header lays itself out again once the new name is in.
        waitFor([&] {
            return (name != "main.py" || shownName().toStdString() == name) && label->geometry().right() <= ask->x() &&
                   ask->geometry().right() <= save->x();
        });
        const QString shown = shownName();
        if (name == "main.py") EXPECT_EQ(shown.toStdString(), name);
        else EXPECT_TRUE(shown.contains(u'\u2026') && shown.startsWith("pr") && shown.endsWith("ft")) << shown.toStdString();
        EXPECT_GE(ask->width(), ask->sizeHint().width());
        EXPECT_GE(save->width(), save->sizeHint().width());
        EXPECT_LE(label->geometry().right(), ask->x());
        EXPECT_LE(ask->geometry().right(), save->x());
        // The recent button stays within the bar's contents.
        EXPECT_LE(bar->recentButton()->geometry().right(), bar->contentsRect().right());
    }
}

// The Diff tab follows the work as the user does it, with no Refresh: a save
// in the editor, then a stage made in another program. Staged and unstaged
// changes carry different marks in the tree and on the cards, a card shows
// all its lines in the pane's one scroll, and the pane can be made tall.
TEST_F(CodeScreenWindow, TheDiffFollowsTheWorkAndStagedChangesLookStaged) {
    view->resize(1280, 860);
    clickAtCentre(view->sidebar()->routeRow(AppRoute::code));
    clickAtCentre(screen()->homePage()->openFolderButton());
    ASSERT_TRUE(waitFor([&] { return screen()->navigator()->rows()->rowCount() == 2; }));
    clickRow(screen()->navigator(), repo + "/a.swift");
    ASSERT_TRUE(waitFor([&] { return code().openFile().has_value(); }));
    CodeDock* dock = screen()->dock();
    clickAtCentre(dock->tabButton(CodeDockTab::diff));
    // Before any edit, only the untracked bad.txt is changed.
    ASSERT_TRUE(waitFor([&] { return code().diffSummary() == "1 file changed"; })) << code().diffSummary();

    CodeTextView* text = screen()->editor()->textView();
    clickAtCentre(text);
    text->moveCursor(QTextCursor::End);
    // 60 new lines make the a.swift hunk far taller than a card's usual line limit.
    for (int i = 0; i < 60; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClicks(QApplication::focusWidget(), QString("let more%1 = 0").arg(i));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    // The save alone brings a.swift into the diff without any Refresh: a.swift and bad.txt.
    ASSERT_TRUE(waitFor([&] { return code().diffSummary() == "2 files changed"; })) << code().diffSummary();
    auto card = [&](const std::string& path) -> DiffViewer* {
        for (DiffViewer* c : dock->diffPane()->findChildren<DiffViewer*>())
            if (c->hunk().filePath == path) return c;
        return nullptr;
    };
    ASSERT_TRUE(waitFor([&] { return card("a.swift") != nullptr; }));
    EXPECT_EQ(card("a.swift")->accessibleName(), "Diff of a.swift, modified \u00B7 unstaged");

    ProcessRegistry shell;
    ASSERT_EQ(shell.runBash("cd " + shellQuoted(repo) + " && git add a.swift", 30).exit, 0);
    ASSERT_TRUE(waitFor([&] {
        // A stage made outside the app turns the card from unstaged to staged.
        return card("a.swift") && card("a.swift")->accessibleName() == "Diff of a.swift, modified \u00B7 staged";
    }));
    CodeNavigatorRows* rows = screen()->navigator()->rows();
    auto tip = [&](const std::string& path) {
        for (int i = 0; i < rows->rowCount(); ++i)
            if (rows->row(i).entry.url == path) return rows->data(rows->index(i), Qt::ToolTipRole).toString();
        return QString();
    };
    // The tree row's tooltip follows the same staged state.
    ASSERT_TRUE(waitFor([&] { return tip(repo + "/a.swift") == "git: modified \u00B7 staged"; }))
        << tip(repo + "/a.swift").toStdString();
    EXPECT_EQ(tip(repo + "/bad.txt"), "git: untracked");

    // Filled when staged, a ring when not: the mark's centre tells them apart.
    auto centre = [](DiffViewer* c) {
        const QImage mark = c->findChild<QLabel*>("diff-stage-mark")->pixmap().toImage();
        // The alpha at the mark's centre: high for a filled dot, 0 for a ring.
        return mark.pixelColor(mark.width() / 2, mark.height() / 2).alpha();
    };
    EXPECT_GT(centre(card("a.swift")), 128);
    EXPECT_EQ(centre(card("bad.txt")), 0);

    // Every line of the card is laid out in the card; only the pane scrolls.
    DiffViewer* staged = card("a.swift");
    EXPECT_GT(staged->hunk().lines.size(), 60u);
    // The card shows all its lines, taller than kMaxLinesHeight, with no scroll bar of its own.
    // Only the pane scrolls.
    EXPECT_FALSE(staged->linesArea()->verticalScrollBar()->isVisible());
    EXPECT_GE(staged->linesArea()->height(), staged->linesArea()->widget()->sizeHint().height());
    EXPECT_GT(staged->linesArea()->height(), DiffViewer::kMaxLinesHeight);

    // The pane made tall and back, from its own header.
    const double before = code().dockHeight();
    QToolButton* tall = dock->diffPane()->tallButton();
    clickAtCentre(tall);
    QCoreApplication::processEvents();
    // The tall button sets the dock to kDockMax, both in the model and on the widget, and stores
    // it in settings.
    EXPECT_EQ(code().dockHeight(), VizivuradCodeView::kDockMax);
    EXPECT_EQ(dock->height(), int(VizivuradCodeView::kDockMax));
    EXPECT_TRUE(tall->isChecked());
    EXPECT_EQ(CodeLayoutState::load(settings).dockHeight, VizivuradCodeView::kDockMax);
    clickAtCentre(tall);
    QCoreApplication::processEvents();
    EXPECT_EQ(code().dockHeight(), before);
    EXPECT_FALSE(tall->isChecked());

    // A commit made elsewhere empties the pane.
    ASSERT_EQ(shell.runBash("cd " + shellQuoted(repo) + " && git commit -qm more", 30).exit, 0);
    // After the commit, only the untracked bad.txt remains.
    ASSERT_TRUE(waitFor([&] { return code().diffSummary() == "1 file changed"; })) << code().diffSummary();
}

// The pane's header keeps its controls whole and reachable at every window size.
TEST_F(CodeScreenWindow, TheDiffHeaderFitsAtEveryWindowSize) {
    clickAtCentre(view->sidebar()->routeRow(AppRoute::code));
    clickAtCentre(screen()->homePage()->openFolderButton());
    ASSERT_TRUE(waitFor([&] { return screen()->navigator()->rows()->rowCount() == 2; }));
    CodeDock* dock = screen()->dock();
    clickAtCentre(dock->tabButton(CodeDockTab::diff));
    // The test waits until the diff has loaded once, so the header is in its final form.
    ASSERT_TRUE(waitFor([&] { return code().diffLoadedOnce(); }));
    for (const QSize size : {QSize(1200, 720), QSize(1280, 860), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        view->resize(size);
        QCoreApplication::processEvents();
        CodeDiffView* pane = dock->diffPane();
        // Both controls must be full width, and the widget at each one's centre must be the
        // control itself, so nothing covers them.
        for (QWidget* control : {static_cast<QWidget*>(pane->refreshButton()), static_cast<QWidget*>(pane->tallButton())}) {
            EXPECT_GE(control->width(), control->sizeHint().width());
            const QPoint centre = control->mapToGlobal(control->rect().center());
            EXPECT_EQ(QApplication::widgetAt(centre), control);
        }
        // Refresh ends before the tall button begins, so the two never overlap.
        EXPECT_LE(pane->refreshButton()->geometry().right(), pane->tallButton()->x());
    }
}

} // namespace
} // namespace vivirov::test

namespace vivirov::test {
namespace {

// How many columns of the block's first row the editor shows: characters
// whose right edge lies inside the viewport.
int visibleColumns(CodeTextView* text, const QTextBlock& block) {
    // Moves a cursor through the block. The left edge of the cursor at position `at` is the right
    // edge of the character before it, so `at` characters are fully visible. The scan stops at the
    // first edge past the viewport.
    int columns = 0;
    for (int at = 1; at < block.length(); ++at) {
        QTextCursor cursor(block);
        cursor.setPosition(block.position() + at);
        if (text->cursorRect(cursor).left() > text->viewport()->width()) break;
        columns = at;
    }
    return columns;
}

// The code takes most of the window: the inspector and the app's sidebar
// give way on the code route, long lines stay whole and scroll sideways,
// and the file list folds away (remembered) when the window is at its
// smallest.
TEST_F(CodeScreenWindow, TheCodeHasTheRoomAtEveryWindowSize) {
    // A 120-character line: "// " plus 117 x's.
    const std::string wide = "// " + std::string(117, 'x');
    ASSERT_EQ(wide.size(), 120u);
    std::ofstream(repo + "/wide.txt") << wide << "\nshort\n";
    view->resize(1280, 860);
    clickAtCentre(view->sidebar()->routeRow(AppRoute::code));
    clickAtCentre(screen()->homePage()->openFolderButton());
    // Three rows: a.swift, bad.txt and wide.txt.
    ASSERT_TRUE(waitFor([&] { return screen()->navigator()->rows()->rowCount() == 3; }));
    clickRow(screen()->navigator(), repo + "/wide.txt");
    ASSERT_TRUE(waitFor([&] { return code().openFile().has_value(); }));
    // The test waits until the inspector has stopped animating before checking that its splitter
    // share is 0.
    ASSERT_TRUE(qtWaitUntil([&] { return !view->inspectorReveal().isMoving(); }));
    EXPECT_FALSE(model->isInspectorPresented()) << "the inspector gives way on the code route";
    EXPECT_EQ(view->splitter()->sizes().value(2), 0);
    EXPECT_FALSE(view->sidebar()->isVisible()) << "the sidebar gives way once a folder is open";
    EXPECT_EQ(view->splitter()->sizes().value(0), 0);

    CodeTextView* text = screen()->editor()->textView();
    const QTextBlock line = text->document()->firstBlock();
    struct Size {
        int width, height;
        bool fold;
        int columns;
    };
    // The line must show 100 columns at the two larger sizes. At 1200 by 720 the file list is
    // folded and 80 columns must show.
    for (const Size size : {Size{1600, 1000, false, 100}, Size{1280, 860, false, 100}, Size{1200, 720, true, 80}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        view->resize(size.width, size.height);
        // The files button is clicked only when the fold state differs from the one wanted, since
        // each click toggles it.
        if (size.fold != code().navigatorFolded()) clickAtCentre(screen()->toolbar()->filesButton());
        settle();
        EXPECT_EQ(screen()->navigator()->isVisible(), !size.fold);
        // At every size the 120-character line stays one layout line.
        EXPECT_EQ(line.layout()->lineCount(), 1) << "the 120-character line is not wrapped";
        EXPECT_GE(visibleColumns(text, line), size.columns);
    }
    EXPECT_TRUE(settings.value(CodeWorkspaceModel::kNavigatorFoldedKey).toBool()) << "the fold is remembered";
    // Where the line is longer than the view it scrolls sideways.
    view->resize(1200, 720);
    clickAtCentre(screen()->toolbar()->filesButton());
    settle();
    EXPECT_TRUE(screen()->navigator()->isVisible());
    // With the list back at the smallest size, the line is wider than the view and scrolls
    // sideways.
    EXPECT_GT(text->horizontalScrollBar()->maximum(), 0);

    // Wrapping is the user's choice: then at the editor's width, and remembered.
    clickAtCentre(screen()->toolbar()->wrapButton());
    settle();
    // With wrapping on, the line breaks into several rows at the editor's width and sideways
    // scrolling ends. The choice is stored.
    EXPECT_GT(line.layout()->lineCount(), 1);
    EXPECT_EQ(text->horizontalScrollBar()->maximum(), 0);
    EXPECT_TRUE(settings.value(CodeWorkspaceModel::kWrapLinesKey).toBool());
    clickAtCentre(screen()->toolbar()->wrapButton());
    settle();
    EXPECT_EQ(line.layout()->lineCount(), 1);

    // The sidebar comes back at the width it had, and stays while
    // the user wants it; the code keeps its 80 columns at the smallest
    // window with the file list folded.
    clickAtCentre(screen()->toolbar()->sidebarButton());
    settle();
    EXPECT_TRUE(view->sidebar()->isVisible());
    // The sidebar returns at 280 px, and its unfolded state is stored.
    EXPECT_EQ(view->splitter()->sizes().value(0), 280);
    EXPECT_FALSE(settings.value(CodeWorkspaceModel::kSidebarFoldedKey).toBool());
    clickAtCentre(screen()->toolbar()->filesButton());
    settle();
    // With the sidebar shown and the file list folded again, the smallest window still shows 80
    // columns.
    EXPECT_GE(visibleColumns(text, line), 80);

    // The inspector is the chat's again on the way back, and the code
    // route's own choice holds when the user asks for it there.
    clickAtCentre(view->sidebar()->routeRow(AppRoute::chat));
    // Going back to chat shows the inspector again. Returning to code hides it until the user asks
    // for it there.
    EXPECT_TRUE(model->isInspectorPresented());
    clickAtCentre(view->sidebar()->routeRow(AppRoute::code));
    EXPECT_FALSE(model->isInspectorPresented());
    model->toggleInspector();
    EXPECT_TRUE(model->isInspectorPresented());
    clickAtCentre(view->sidebar()->routeRow(AppRoute::chat));
    EXPECT_EQ(router.currentRoute(), AppRoute::chat);
    clickAtCentre(view->sidebar()->routeRow(AppRoute::code));
    EXPECT_EQ(router.currentRoute(), AppRoute::code);
    // Once toggled on while on the code route, the inspector stays presented when the user comes
    // back to code.
    EXPECT_TRUE(model->isInspectorPresented());
}

// A click on a file that does not open says why in the editor pane, over
// whatever file stays open, until another opens.
TEST_F(CodeScreenWindow, EveryClickOnAFileAnswersInTheEditorPane) {
    view->resize(1280, 860);
    openRepositoryAndFile();
    std::string big;
    while (big.size() < 3 * 1024 * 1024) big += "int f() { return 1; } // a line of a large file\n";
    std::ofstream(repo + "/big.c") << big;
    std::string large;
    while (large.size() <= size_t(CodeWorkspaceModel::kHighlightLimit)) large += "int f() { return 1; }\n";
    std::ofstream(repo + "/large.c") << large;
    code().refreshTree();
    // Four rows after the refresh: a.swift, bad.txt, big.c and large.c.
    ASSERT_TRUE(waitFor([&] { return screen()->navigator()->rows()->rowCount() == 4; }));
    CodeEditorNotice* notice = screen()->notice();
    EXPECT_FALSE(notice->isVisible());

    struct Refused {
        std::string name, reason;
    };
    // Each refused file with the exact reason expected in the notice. The size text is built with
    // Fmt::bytes, as the notice does.
    const Refused refused[] = {
        {"big.c", "big.c is " + Fmt::bytes(int64_t(big.size())) + " \u2014 over the " +
                      Fmt::bytes(CodeTextFile::kEditorCap) + " editor cap"},
        {"bad.txt", "Not UTF-8 text \u2014 bad.txt"},
    };
    for (const Refused& file : refused) {
        SCOPED_TRACE(file.name);
        clickRow(screen()->navigator(), repo + "/" + file.name);
        ASSERT_TRUE(waitFor([&] { return notice->isVisible() && notice->text().toStdString() == file.reason; }))
            << notice->text().toStdString();
        // It lies where the user looks, over the editor, and nothing covers it.
        const QPoint centre = notice->textLabel()->mapToGlobal(notice->textLabel()->rect().center());
        // The widget under the label's centre is the label itself, so nothing covers the notice.
        EXPECT_EQ(QApplication::widgetAt(centre), notice->textLabel());
        // A refused file leaves a.swift open.
        EXPECT_EQ(code().openFile()->url, repo + "/a.swift") << "the open file stays";
    }
    clickAtCentre(notice->dismissButton());
    EXPECT_FALSE(notice->isVisible());

    // Past the colouring limit the toolbar says so in words, without a hover.
    clickRow(screen()->navigator(), repo + "/big.c");
    ASSERT_TRUE(waitFor([&] { return notice->isVisible(); }));
    clickRow(screen()->navigator(), repo + "/large.c");
    ASSERT_TRUE(waitFor([&] { return code().openFile()->url == repo + "/large.c"; }));
    EXPECT_FALSE(notice->isVisible()) << "a file that opens takes the reason away";
    QLabel* off = screen()->toolbar()->colouringOffLabel();
    // The words "highlighting off (large file)" are shown on the toolbar in full width, not only
    // in a tooltip.
    EXPECT_TRUE(off->isVisible());
    EXPECT_EQ(off->text(), "highlighting off (large file)");
    EXPECT_GE(off->width(), off->sizeHint().width()) << "whole, not cut";
    EXPECT_TRUE(screen()->editor()->textView()->document()->firstBlock().layout()->formats().isEmpty());
    clickRow(screen()->navigator(), repo + "/a.swift");
    ASSERT_TRUE(waitFor([&] { return code().openFile()->url == repo + "/a.swift"; }));
    // Opening the small a.swift hides the label again.
    EXPECT_FALSE(off->isVisible());
}

} // namespace
} // namespace vivirov::test
