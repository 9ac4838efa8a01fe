/*
 * Tests the controller's session list. History is read from the store into sessions, newest first,
 * and the newest chat is shown. The tests also cover selecting a session or starting a new chat,
 * how these affect a streaming turn and queued co-work work, and how drafts follow routes.
 * BuiltController supplies vm and services. A wait on a condition that never holds, for 300 ms,
 * lets late asynchronous steps run before the test checks that nothing changed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchManager.h"
#include "VivirovVizivurad/Core/Store/DatabaseManager.h"
#include "tests/Chat/BuiltController.h"

namespace vivirov::test {
namespace {

using Sessions = BuiltController;

std::vector<std::string> titles(const QuintoraViewModel& vm) {
    std::vector<std::string> out;
    for (const auto& s : vm.sessions()) out.push_back(s.title);
    return out;
}

// Creates a chat conversation whose rows are all stored with the role "user", and returns its id.
UUID storedChat(DatabaseManager& db, const std::string& title, const std::vector<std::string>& rows) {
    const UUID id = db.createConversation(ConversationKind::chat, title);
    for (const auto& row : rows) db.appendMessage(id, "user", row);
    // Creation times order the list; keep them apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return id;
}

// On an empty store, loading twice keeps exactly one untitled session. That session is the seed
// created with the controller and also the chat pillar's conversation, and no conversation row is
// written.
TEST_F(Sessions, AnEmptyStoreGivesOneUntitledSessionThatIsThePillarsConversation) {
    const UUID seed = *vm->activeSessionID();
    vm->loadHistory();
    vm->loadHistory();
    ASSERT_TRUE(qtWaitUntil([&] { return vm->chatContext().activeConversationID().has_value(); }));
    // Let every step of the load run.
    qtWaitUntil([&] { return false; }, 300);
    ASSERT_EQ(vm->sessions().size(), 1u);
    EXPECT_EQ(vm->sessions()[0].title, "");
    EXPECT_EQ(vm->sessions()[0].id, *vm->chatContext().activeConversationID());
    EXPECT_EQ(vm->activeSessionID(), vm->chatContext().activeConversationID());
    EXPECT_EQ(vm->sessions()[0].id, seed) << "the seed conversation is kept";
    EXPECT_TRUE(services.store().conversations(ConversationKind::chat).empty()) << "no row is written";
}

TEST_F(Sessions, StoredChatsListNewestFirstAndTheNewestShows) {
    auto& db = services.store();
    storedChat(db, "oldest", {"a"});
    storedChat(db, "middle", {"b"});
    const UUID newest = storedChat(db, "newest", {"c1", "c2"});
    // A co-work conversation is left out, so only the three chats are listed.
    db.createConversation(ConversationKind::cowork, "not a chat");

    vm->loadHistory();
    ASSERT_TRUE(qtWaitUntil([&] { return vm->sessions().size() == 3; }));
    EXPECT_EQ(titles(*vm), (std::vector<std::string>{"newest", "middle", "oldest"}));
    EXPECT_EQ(vm->activeSessionID(), newest);
    EXPECT_EQ(vm->chatContext().activeConversationID(), newest);
    ASSERT_EQ(vm->chatContext().messages().size(), 2u);
    EXPECT_EQ(vm->chatContext().messages()[1].content, "c2");

    // A second call does not rebuild the list.
    vm->newChat();
    vm->loadHistory();
    qtWaitUntil([&] { return false; }, 300);
    // The fourth session is the unsaved chat made by newChat. It is still listed after the second
    // loadHistory.
    EXPECT_EQ(vm->sessions().size(), 4u);
}

TEST_F(Sessions, SelectingShowsThatChatAndOnlyTheLastOfQuickSelections) {
    auto& db = services.store();
    const UUID first = storedChat(db, "first", {"one"});
    const UUID second = storedChat(db, "second", {"two", "two b"});
    vm->loadHistory();
    ASSERT_TRUE(qtWaitUntil([&] { return vm->sessions().size() == 2; }));

    vm->setRoute(QuintoraViewModel::Route::settings);
    // Selecting a session switches to the chat route and sets the active id at once. Only the rows
    // arrive later, and only those of the last selection.
    vm->selectSession(first);
    vm->selectSession(second);
    EXPECT_EQ(vm->route(), QuintoraViewModel::Route::chat);
    EXPECT_EQ(vm->activeSessionID(), second);
    ASSERT_TRUE(qtWaitUntil([&] { return vm->chatContext().messages().size() == 2; }));
    qtWaitUntil([&] { return false; }, 300); // a late first load would show now
    ASSERT_EQ(vm->chatContext().messages().size(), 2u);
    EXPECT_EQ(vm->chatContext().messages()[0].content, "two");
}

TEST_F(Sessions, OnlyAnotherSessionOrANewChatStopsAStreamingChatTurn) {
    auto& chat = vm->chatContext();
    auto& cowork = vm->coworkContext();
    const UUID active = *vm->activeSessionID();
    chat.setStreaming(true);
    vm->setRoute(QuintoraViewModel::Route::models);
    // Selecting the session that is already active leaves the streaming turn running but still
    // switches to the chat route.
    vm->selectSession(active);
    EXPECT_TRUE(chat.isStreaming()) << "the active session changes nothing";
    EXPECT_EQ(vm->route(), QuintoraViewModel::Route::chat);

    // A co-work turn and queued co-work work go on across a new chat.
    cowork.setStreaming(true);
    // With the engine reported busy, the enqueued job stays in active(), so the test can check
    // that newChat leaves it there.
    vm->dispatchManager().setEngineBusy([] { return true; });
    vm->dispatchManager().enqueue("background job");
    chat.appendMessage({UUID::random(), Role::user, "old question"});
    vm->setInput("draft");
    vm->newChat();
    EXPECT_FALSE(chat.isStreaming());
    EXPECT_TRUE(cowork.isStreaming());
    EXPECT_EQ(vm->dispatchManager().active().size(), 1u);
    EXPECT_TRUE(chat.messages().empty());
    ASSERT_EQ(vm->sessions().size(), 2u);
    EXPECT_EQ(vm->sessions()[0].title, "");
    EXPECT_EQ(vm->activeSessionID(), vm->sessions()[0].id);
    EXPECT_EQ(chat.activeConversationID(), vm->sessions()[0].id);
    // newChat keeps the typed draft, adds an untitled session at the front and makes it active for
    // the controller and the pillar.
    EXPECT_EQ(vm->input(), "draft");
    // newChat ends the turn without the kill switch's stats line.
    EXPECT_NE(vm->lastStats(), "\xE2\x96\xA0 hard-stopped (kill switch)");

    chat.setStreaming(true);
    vm->selectSession(active);
    EXPECT_FALSE(chat.isStreaming());
    EXPECT_TRUE(cowork.isStreaming());
    EXPECT_EQ(vm->activeSessionID(), active);
    cowork.setStreaming(false);
    vm->dispatchManager().cancelAll();
}

TEST_F(Sessions, DraftsFollowTheChatAndCoworkRoutesOnly) {
    struct Step {
        AppRoute from, to;
        std::string typed, shown;
    };
    // Chat and co-work each keep their own draft. Leaving either for code or nexus shows an empty
    // input, and text typed on code or nexus is dropped on return. Going from co-work to chat
    // stores "cowork draft" and shows "chat draft 2".
    const Step steps[] = {
        {AppRoute::chat, AppRoute::code, "chat draft", ""},
        {AppRoute::code, AppRoute::chat, "typed on code", "chat draft"},
        {AppRoute::chat, AppRoute::cowork, "chat draft 2", ""},
        {AppRoute::cowork, AppRoute::nexus, "cowork draft", ""},
        {AppRoute::nexus, AppRoute::cowork, "typed on nexus", "cowork draft"},
        {AppRoute::cowork, AppRoute::chat, "cowork draft", "chat draft 2"},
    };
    for (const auto& step : steps) {
        vm->setInput(step.typed);
        vm->swapDraft(step.from, step.to);
        EXPECT_EQ(vm->input(), step.shown) << step.typed;
    }
}

} // namespace
} // namespace vivirov::test
