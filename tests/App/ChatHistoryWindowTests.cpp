// Old chats found, renamed and deleted from the sidebar of the real window,
// clicked at screen positions, and checked again over the reopened store.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <thread>

#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/App/Columns/PillarStack.h"
#include "VivirovVizivurad/Views/App/ContentView.h"
#include "VivirovVizivurad/Views/App/Sidebar/NavigationSidebarView.h"
#include "VivirovVizivurad/Views/App/Sidebar/SearchResultRow.h"
#include "VivirovVizivurad/Views/App/Sidebar/SearchResultsView.h"
#include "VivirovVizivurad/Views/App/Sidebar/SessionListView.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "VivirovVizivurad/Views/ChatColumn/TranscriptView.h"
#include "VivirovVizivurad/Views/ChatColumn/VizivuradChatView.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Views/Settings/InstalledModelsTab.h"
#include "VivirovVizivurad/Views/Settings/SettingsVaultView.h"
#include "tests/Chat/FakeServices.h"
#include "tests/support/ClickThrough.h"
#include "tests/support/DetachedWork.h"
#include "tests/support/QtHarness.h"
#include "tests/support/ScopedEnv.h"

namespace vivirov::test {
namespace {

// Three stored chats (Groceries newest), then the real window over them.
class ChatHistoryWindow : public ::testing::Test {
protected:
    // HOME and XDG_CONFIG_HOME point into the temporary directory, so files the app puts under
    // them land there, and the session bus address names a socket path that does not exist; all of
    // this is set before qtApp() is called.
    ChatHistoryWindow() {
        env.set("HOME", dir.path())
            .set("XDG_CONFIG_HOME", dir.file("config"))
            .set("VIVIROV_HW_PROFILE", "16g")
            .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent")
            .set("VIVIROV_PROVIDER", "anthropic")
            .set("VIVIROV_DEFAULT_ASK", std::nullopt);
        qtApp();
        AgentActivityModel::shared();
        VizivuradEngine::shared();
        Appearance::shared().setTheme(ThemeKind::midnight);
        {
            DatabaseManager store(dir.file("vivirov.sqlite"));
            trip = store.createConversation(ConversationKind::chat, "Trip planning");
            // Forty alternating messages, user on even i and assistant on odd, make the transcript
            // tall enough to scroll; i = 6 gives 6 % 2 = 0, a user message holding the one Lisbon
            // sentence, and its id is kept as pastries.
            for (int i = 0; i < 40; ++i) {
                const std::string text = i == 6 ? "The pastries in Lisbon are worth the queue."
                                                : "Day " + std::to_string(i) + " of the itinerary, with trains, "
                                                  "museums and long walks along the river to fill the line.";
                UUID id = store.appendMessage(trip, i % 2 ? "assistant" : "user", text);
                if (i == 6) pastries = id;
            }
            // Created after the trip, with groceries last, so Groceries is newest; the later tests
            // check a newest-first sidebar: Groceries, Build failures, Trip planning.
            build = store.createConversation(ConversationKind::chat, "Build failures");
            store.appendMessage(build, "user", "The linker fails on the vtable again");
            groceries = store.createConversation(ConversationKind::chat, "Groceries");
            store.appendMessage(groceries, "user", "Milk, eggs and flour for the pancakes");
        }
        open();
    }
    ~ChatHistoryWindow() override { close(); }

    // Builds the services, view model, content model and window in that order, each over the one
    // before; close() and open() together act as a restart over the same directory.
    void open() {
        services = std::make_unique<FakeServices>(dir);
        // prepare() runs on its own thread and join() waits for it, so the services are ready
        // before the view model is built over them.
        std::thread([&] { services->prepare(); }).join();
        vm = std::make_unique<QuintoraViewModel>(*services);
        model = std::make_unique<ContentViewModel>(router, swarm);
        // A fixed memory sample keeps the window's reading independent of the machine running the
        // test.
        model->sampleMemory = [] { return 1500.0; };
        view = std::make_unique<ContentView>(*model, settings, [] { return std::nullopt; });
        view->resize(1280, 860);
        view->show();
        model->attachController(*vm);
        // The stored chats may be listed only after attachController, so the fixture waits for at
        // least two rows before any test clicks.
        ASSERT_TRUE(qtWaitUntil([&] { return sidebar().sessionRows().size() >= 2; })) << "the stored chats listed";
    }
    // Detached work settles first, then each object goes before the one it was built over: the
    // view over the model, the model attached to the view model, the view model over the services.
    void close() {
        settleDetachedWork();
        view.reset();
        model.reset();
        vm.reset();
        services.reset();
    }

    NavigationSidebarView& sidebar() { return *view->sidebar(); }
    SessionListView& list() { return *sidebar().sessionList(); }
    VizivuradChatView& chatView() {
        return *qobject_cast<VizivuradChatView*>(view->detail()->pillars()->pillar(AppRoute::chat));
    }
    // Row texts in the order the sidebar shows them, for comparing the whole list after a reopen.
    std::vector<QString> titles() {
        std::vector<QString> out;
        for (SidebarRow* row : sidebar().sessionRows()) out.push_back(row->text());
        return out;
    }
    // Returns the first row with exactly this text, or nullptr, which the tests use to tell that a
    // chat is gone.
    SidebarRow* rowTitled(const QString& title) {
        for (SidebarRow* row : sidebar().sessionRows())
            if (row->text() == title) return row;
        return nullptr;
    }
    // Types as a person does: the keys go to whatever has the focus.
    void type(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }
    // Unlike type(), this sends through the window, as a real key press arrives, so the window's
    // shortcuts get their chance as well as the focused widget.
    void key(Qt::Key pressed, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(view->windowHandle(), pressed, modifiers);
    }
    void search(const QString& text) {
        key(Qt::Key_K, Qt::ControlModifier);
        // Typing waits for the field to take focus; otherwise the letters would go to whatever
        // widget held it before.
        ASSERT_TRUE(qtWaitUntil([&] { return sidebar().searchField()->hasFocus(); })) << "Ctrl+K focuses the field";
        type(text);
    }
    // The right-click menu of a session row; clicks its action `name`.
    void chooseFromMenu(const QString& title, const QString& name) {
        SidebarRow* row = rowTitled(title);
        ASSERT_NE(row, nullptr) << title.toStdString();
        ASSERT_TRUE(clickAtCentre(row, Qt::RightButton)) << coveredBy(row);
        ASSERT_TRUE(qtWaitUntil([&] { return list().contextMenu() && list().contextMenu()->isVisible(); }))
            << "the row's context menu";
        QMenu* menu = list().contextMenu();
        QAction* action = nullptr;
        // There is no break: if two actions share the text, the last one is clicked.
        for (QAction* candidate : menu->actions())
            if (candidate->text() == name) action = candidate;
        ASSERT_NE(action, nullptr) << name.toStdString();
        // actionGeometry is in the menu's own coordinates, so its centre is where a user would
        // click that entry.
        ASSERT_TRUE(clickAtPoint(menu, menu->actionGeometry(action).center())) << coveredBy(menu);
    }
    // Answers the delete question with its button `name`.
    void answerDelete(const QString& name) {
        ASSERT_TRUE(qtWaitUntil([&] { return list().deleteQuestion() && list().deleteQuestion()->isVisible(); }))
            << "the delete question";
        QMessageBox* question = list().deleteQuestion();
        QAbstractButton* button = nullptr;
        for (QAbstractButton* candidate : question->buttons())
            if (candidate->text().remove('&') == name) button = candidate;
        ASSERT_NE(button, nullptr) << name.toStdString();
        // The dialog can be visible before its button takes a click, so the wait checks that the
        // button's centre is reachable.
        ASSERT_TRUE(qtWaitUntil([&] { return takesClicksAtCentre(button); })) << coveredBy(button);
        ASSERT_TRUE(clickAtCentre(button));
        // The question counts as closed once the list no longer holds it.
        ASSERT_TRUE(qtWaitUntil([&] { return !list().deleteQuestion(); })) << "the question closes";
        // The window manager gives the window back its focus (offscreen, nobody does).
        view->activateWindow();
        ASSERT_TRUE(qtWaitUntil([&] { return view->isActiveWindow(); })) << "the window active again";
    }

    ScopedEnv env;
    TempDir dir;
    // Built from dir, which works because dir is declared, and so constructed, before this member.
    QSettings settings{QString::fromStdString(dir.file("app.ini")), QSettings::IniFormat};
    NavigationRouter router;
    // The orchestrator gets no host and a callback that ignores its arguments and returns -1.
    SwarmOrchestrator swarm{nullptr, [](int32_t, int32_t, int32_t, int32_t, int32_t, VMSwarmStats*) { return -1; }};
    std::unique_ptr<FakeServices> services;
    std::unique_ptr<QuintoraViewModel> vm;
    std::unique_ptr<ContentViewModel> model;
    std::unique_ptr<ContentView> view;
    // Filled in by the constructor; pastries is the id of the trip's seventh message, the one the
    // search tests look for.
    UUID trip, build, groceries, pastries;
};

// Checks the search field is clickable at three sizes, ending back at 1280 by 860; then a part
// word finds nothing, completing it finds the one Trip planning message with both words in bold,
// and clicking it opens that chat scrolled to the message.
TEST_F(ChatHistoryWindow, TypedWordsFindAMessageAndAClickOpensItsChatScrolledToIt) {
    for (QSize size : {QSize(1200, 720), QSize(1600, 1000), QSize(1280, 860)}) {
        view->resize(size);
        QCoreApplication::processEvents();
        EXPECT_TRUE(takesClicksAtCentre(sidebar().searchField())) << size.width() << ": " << coveredBy(sidebar().searchField());
    }
    // The newest stored chat is the one active when the window first opens.
    EXPECT_EQ(vm->activeSessionID(), groceries);
    search("Lisbon pastr");
    SearchResultsView* results = sidebar().searchResults();
    ASSERT_TRUE(qtWaitUntil([&] { return results->isVisible() && results->emptyLabel()->isVisible(); }))
        << "a part of a word finds nothing, and says so";
    EXPECT_FALSE(list().isVisible());
    // Appended to the field, so the query becomes "Lisbon pastries".
    type("ies");
    ASSERT_TRUE(qtWaitUntil([&] { return results->rows().size() == 1; })) << "the message with both words";
    SearchResultRow* row = results->rows()[0];
    EXPECT_EQ(row->titleLabel()->text(), "Trip planning");
    EXPECT_TRUE(row->snippetLabel()->text().contains("<b>pastries</b>")) << row->snippetLabel()->text().toStdString();
    EXPECT_TRUE(row->snippetLabel()->text().contains("<b>Lisbon</b>"));
    EXPECT_FALSE(row->timeLabel()->text().isEmpty());

    ASSERT_TRUE(qtWaitUntil([&] { return takesClicksAtCentre(row); })) << coveredBy(row);
    ASSERT_TRUE(clickAtCentre(row));
    TranscriptView* transcript = chatView().transcript();
    // All 40 rows must be loaded before the reading place can point at row 6.
    ASSERT_TRUE(qtWaitUntil([&] { return vm->activeSessionID() == trip && transcript->rowCount() == 40; }))
        << "the chat opens";
    // The reading place must name the message at index 6, the one holding the Lisbon sentence.
    ASSERT_TRUE(qtWaitUntil([&] {
        const auto place = transcript->readingPlace();
        return place.row && *place.row == chatView().transcriptModel().rows()[6].message.id;
    })) << "scrolled to the found message";
    // A value strictly between 0 and the maximum shows the view scrolled into the middle rather
    // than left at either end.
    EXPECT_GT(transcript->verticalScrollBar()->value(), 0);
    EXPECT_LT(transcript->verticalScrollBar()->value(), transcript->verticalScrollBar()->maximum());

    // Return opens the first result; Escape empties the field and the list comes back.
    sidebar().searchField()->setFocus();
    // Selecting first makes the typed word replace the old query instead of being appended to it.
    sidebar().searchField()->selectAll();
    type("vtable");
    ASSERT_TRUE(qtWaitUntil([&] {
        return results->rows().size() == 1 && results->rows()[0]->titleLabel()->text() == "Build failures";
    }));
    key(Qt::Key_Return);
    ASSERT_TRUE(qtWaitUntil([&] { return vm->activeSessionID() == build; })) << "Return opens the result";
    sidebar().searchField()->setFocus();
    key(Qt::Key_Escape);
    EXPECT_TRUE(sidebar().searchField()->text().isEmpty());
    EXPECT_TRUE(qtWaitUntil([&] { return list().isVisible() && !results->isVisible(); }));
}

// At each width, a search hides every route row, puts its first result within 80 pixels under the
// field, and lets a click reach that result rather than a route row beneath it.
TEST_F(ChatHistoryWindow, SearchResultsStandUnderTheFieldWhereNoRouteLies) {
    for (QSize size : {QSize(1200, 720), QSize(1280, 860), QSize(1600, 1000)}) {
        view->resize(size);
        QCoreApplication::processEvents();
        search("vtable");
        SearchResultsView* results = sidebar().searchResults();
        ASSERT_TRUE(qtWaitUntil([&] { return results->isVisible() && results->rows().size() == 1; })) << size.width();
        for (AppRoute route : allRoutes) EXPECT_FALSE(sidebar().routeRow(route)->isVisible()) << size.width();
        SearchResultRow* row = results->rows()[0];
        const QPoint field = sidebar().searchField()->mapTo(view.get(), QPoint(0, sidebar().searchField()->height()));
        const QPoint first = row->mapTo(view.get(), QPoint(0, 0));
        EXPECT_LT(first.y() - field.y(), 80) << size.width() << ": the first result right under the field";
        ASSERT_TRUE(qtWaitUntil([&] { return takesClicksAtCentre(row); })) << size.width() << ": " << coveredBy(row);
        ASSERT_TRUE(clickAtCentre(row));
        ASSERT_TRUE(qtWaitUntil([&] { return vm->activeSessionID() == build; })) << "the result, not a route, took it";
        // Opening a result leaves the router on the chat route.
        EXPECT_EQ(router.currentRoute(), AppRoute::chat);
        sidebar().searchField()->setFocus();
        // Clearing the field brings back the routes and the session list.
        sidebar().searchField()->clear();
        ASSERT_TRUE(qtWaitUntil([&] { return sidebar().routeRow(AppRoute::code)->isVisible(); })) << "the routes come back";
        // Switching back to Groceries makes the next size's wait for build depend on a fresh
        // click, not on the one before.
        ASSERT_TRUE(clickAtCentre(rowTitled("Groceries")));
        ASSERT_TRUE(qtWaitUntil([&] { return vm->activeSessionID() == groceries; }));
    }
}

// At each width, clicking the sidebar's settings entry opens the vault sheet and rejecting the
// sheet closes it; Ctrl+, then opens it from the keyboard.
TEST_F(ChatHistoryWindow, TheSettingsEntryAndCtrlCommaOpenSettingsAndCtrlQClosesTheWindow) {
    for (QSize size : {QSize(1200, 720), QSize(1280, 860), QSize(1600, 1000)}) {
        view->resize(size);
        QCoreApplication::processEvents();
        SidebarRow* entry = sidebar().settingsRow();
        EXPECT_EQ(entry->text(), "Settings & Vault");
        ASSERT_TRUE(qtWaitUntil([&] { return takesClicksAtCentre(entry); })) << size.width() << ": " << coveredBy(entry);
        ASSERT_TRUE(clickAtCentre(entry));
        ASSERT_TRUE(qtWaitUntil([&] { return view->showsVault() && view->vaultSheet()->isVisible(); })) << size.width();
        view->vaultSheet()->reject();
        ASSERT_TRUE(qtWaitUntil([&] { return !view->showsVault(); }));
        // The next size's click and the later Ctrl+, need the window active again.
        view->activateWindow();
        ASSERT_TRUE(qtWaitUntil([&] { return view->isActiveWindow(); }));
    }
    key(Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(qtWaitUntil([&] { return view->showsVault() && view->vaultSheet()->isVisible(); })) << "Ctrl+,";
    // The sheet grows with a drag or a maximise; its usual size is its least.
    SettingsVaultView* sheet = view->vaultSheet();
    sheet->resize(1100, 760);
    ASSERT_TRUE(qtWaitUntil([&] { return sheet->size() == QSize(1100, 760); })) << "the sheet resizes";
    EXPECT_GT(sheet->installedTab()->width(), 780 - 184);
    // Ctrl+Q from the sheet closes the window the way its close button does.
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(qtWaitUntil([&] { return !view->isVisible(); })) << "Ctrl+Q closes the window";
}

// Restarting is close() then open() over the same directory: the chat active at quit comes back
// with all 40 messages, and once it is deleted the newest, Groceries, shows instead.
TEST_F(ChatHistoryWindow, TheChatOpenAtQuitIsTheOneShownAfterARestart) {
    EXPECT_EQ(vm->activeSessionID(), groceries); // the newest, the first time
    ASSERT_TRUE(clickAtCentre(rowTitled("Trip planning")));
    ASSERT_TRUE(qtWaitUntil([&] { return vm->activeSessionID() == trip; }));
    close();
    open();
    ASSERT_TRUE(qtWaitUntil([&] { return vm->activeSessionID() == trip && vm->chatContext().messages().size() == 40; }))
        << "the chat open at quit comes back, not the newest";
    ASSERT_TRUE(qtWaitUntil([&] { return rowTitled("Trip planning") && rowTitled("Trip planning")->isActiveRow(); }));

    // Once that chat is gone, the newest shows.
    services->store().deleteConversation(trip);
    close();
    open();
    EXPECT_TRUE(qtWaitUntil([&] { return vm->activeSessionID() == groceries; }));
}

// Renaming edits the title in place with the old text selected, so typing replaces it and Return
// commits; deleting the active chat asks once and hands activity to the next row; both changes
// must persist through a restart.
TEST_F(ChatHistoryWindow, RenameAndDeleteFromTheContextMenuSurviveReopening) {
    chooseFromMenu("Build failures", SessionListView::kRename);
    ASSERT_TRUE(qtWaitUntil([&] { return list().titleEditor() && list().titleEditor()->hasFocus(); }))
        << "the title is edited in place";
    EXPECT_EQ(list().titleEditor()->selectedText(), "Build failures");
    type("CI breakage");
    key(Qt::Key_Return);
    ASSERT_TRUE(qtWaitUntil([&] { return rowTitled("CI breakage") != nullptr; }));
    // The editor is removed once the new title is committed.
    EXPECT_EQ(list().titleEditor(), nullptr);

    // Deleting the active chat asks once, then the next one becomes active.
    ASSERT_EQ(vm->activeSessionID(), groceries);
    chooseFromMenu("Groceries", SessionListView::kDelete);
    answerDelete(SessionListView::kDelete);
    ASSERT_TRUE(qtWaitUntil([&] { return rowTitled("Groceries") == nullptr; }));
    // Build failures, now CI breakage, was the row below Groceries and becomes active.
    EXPECT_EQ(vm->activeSessionID(), build);
    EXPECT_TRUE(rowTitled("CI breakage")->isActiveRow());

    close();
    open();
    EXPECT_EQ(titles(), (std::vector<QString>{"CI breakage", "Trip planning"}));
    // Milk appears only in the Groceries message, so an empty result shows its messages went with
    // the chat.
    search("milk");
    EXPECT_TRUE(qtWaitUntil([&] { return sidebar().searchResults()->emptyLabel()->isVisible(); }))
        << "the deleted chat's messages are gone";
    // The store itself holds nothing for the deleted id either.
    EXPECT_TRUE(services->store().messages(groceries).empty());
}

// The same actions from keys: F2 opens the title editor, Escape drops the edit and keeps focus on
// the row, Delete asks first, and Cancel keeps the chat.
TEST_F(ChatHistoryWindow, KeysRenameAndDeleteTheFocusedRow) {
    SidebarRow* row = rowTitled("Trip planning");
    ASSERT_TRUE(clickAtCentre(row));
    // Clicking gives the row both the active chat and the keyboard focus that the key presses
    // below act on.
    ASSERT_TRUE(qtWaitUntil([&] { return vm->activeSessionID() == trip && row->hasFocus(); }));

    key(Qt::Key_F2);
    ASSERT_TRUE(qtWaitUntil([&] { return list().titleEditor() != nullptr; })) << "F2 renames";
    type("Lisbon");
    key(Qt::Key_Escape);
    EXPECT_EQ(list().titleEditor(), nullptr);
    EXPECT_EQ(row->text(), "Trip planning") << "Escape keeps the title";
    EXPECT_TRUE(row->hasFocus()) << "the row keeps the keys";

    key(Qt::Key_Delete);
    answerDelete("Cancel");
    EXPECT_NE(rowTitled("Trip planning"), nullptr) << "Cancel keeps the chat";

    // The last chat in the list: the one above it becomes active.
    ASSERT_TRUE(clickAtCentre(rowTitled("Trip planning")));
    key(Qt::Key_Delete);
    answerDelete(SessionListView::kDelete);
    ASSERT_TRUE(qtWaitUntil([&] { return rowTitled("Trip planning") == nullptr; }));
    EXPECT_EQ(vm->activeSessionID(), build);
    close();
    open();
    // Trip planning is gone after the restart; the two remaining chats keep their newest-first
    // order.
    EXPECT_EQ(titles(), (std::vector<QString>{"Groceries", "Build failures"}));
}

} // namespace
} // namespace vivirov::test
