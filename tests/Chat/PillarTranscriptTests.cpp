/*
 * Tests a pillar's transcript through PillarFixture: streaming into a target row, saving rows to
 * the store, voiding a turn, matching tool results to rows, and loading stored conversations. Text
 * streamed into a row goes through the coalescer, tagged with the epoch that startStream returns,
 * and flushTick moves it into the row. Saves are queued, so checks on what stored() reads back
 * come only after waitForSaves. Loads finish later through a callback, which the tests wait for
 * with qtWaitUntil before they check messages or the active conversation.
 */
#include "VivirovVizivurad/Core/Store/SqliteConnection.h"
#include "tests/Chat/PillarFixture.h"
#include "tests/support/StderrCapture.h"

namespace vivirov::test {
namespace {

using Transcript = PillarFixture;
using Kind = TransactionState::Kind;

// Turns stored rows into "role:content" strings so a whole transcript is compared in one
// EXPECT_EQ; a row {role "user", content "q"} becomes "user:q".
std::vector<std::string> contents(const std::vector<Message>& rows) {
    std::vector<std::string> out;
    for (const auto& m : rows) out.push_back(m.role + ":" + m.content);
    return out;
}

TEST_F(Transcript, ATurnStreamsIntoItsRowAndBothRowsAreStored) {
    UUID conversation = chat->beginTurnConversation();
    UUID target = addTurnRows(*chat, "question");
    chat->persist(Role::user, "question");
    int epoch = chat->startStream(target);
    std::string answer(1000, 'x');
    // The producer appends 100 chunks of 10 characters from its own thread while the test thread
    // runs the flush ticks, so appends and flushes overlap.
    std::thread producer([&] {
        for (size_t i = 0; i < answer.size(); i += 10) chat->coalescer().append(answer.substr(i, 10), epoch);
    });
    for (int i = 0; i < 5; ++i) chat->flushTick();
    producer.join();
    // While the producer runs, the five ticks may move at most 20 characters into the row. The row
    // holds all 1000 characters only after endTurn.
    EXPECT_LE(chat->message(target)->content.size(), 20u);
    chat->endTurn();
    // The assistant row is saved to the turn's conversation, passed in explicitly, with the text
    // the row now holds.
    chat->persist(Role::assistant, chat->message(target)->content, conversation);
    chat->waitForSaves();

    EXPECT_EQ(chat->message(target)->content, answer);
    EXPECT_EQ(contents(stored(conversation)), (std::vector<std::string>{"user:question", "assistant:" + answer}));
    // Saving rows leaves the conversation's title empty.
    EXPECT_EQ(db->conversations(ConversationKind::chat).at(0).title, "");
}

// Forty saves issued back to back, alternating user and assistant, must reload in issue order and
// with strictly increasing createdAt. Saves therefore may not be reordered or share a timestamp.
TEST_F(Transcript, RowsSavedInQuickSuccessionReloadInTheirOrder) {
    UUID conversation = chat->beginTurnConversation();
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        Role role = i % 2 ? Role::assistant : Role::user;
        chat->persist(role, std::to_string(i));
        expected.push_back(std::string(databaseRoleText(role)) + ":" + std::to_string(i));
    }
    chat->waitForSaves();
    auto rows = stored(conversation);
    EXPECT_EQ(contents(rows), expected);
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].createdAt, rows[i].createdAt);
}

TEST_F(Transcript, VoidTurnSavesTheStreamingAnswerAsItStandsMarkedAsStopped) {
    const std::string stopMark = PillarContext::stopNotice(PillarContext::StopCause::stopped);
    struct Case {
        const char* name;
        bool start;         // a turn was streaming
        const char* buffered;
        std::vector<std::string> saved;
    };
    // The cases cover a stream just started with nothing buffered, a stream with eight buffered
    // characters of which only "abcd" is expected in the saved row, and an idle pillar.
    const Case cases[] = {
        {"just started: an empty answer is saved, marked", true, "", {"assistant:" + stopMark}},
        {"four more characters, the rest dropped", true, "abcdefgh", {"assistant:abcd" + stopMark}},
        {"idle pillar saves nothing", false, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pillar = makePillar(ConversationKind::chat);
        UUID conversation = pillar->beginTurnConversation();
        UUID target = addTurnRows(*pillar);
        int before = pillar->turnEpoch();
        // A stream starts only for the streaming cases. The buffered text is tagged with the new
        // epoch so it belongs to this turn.
        if (c.start) pillar->coalescer().append(c.buffered, pillar->startStream(target));
        const int epochBeforeVoid = pillar->turnEpoch();
        pillar->voidTurn();
        pillar->waitForSaves();

        // voidTurn raises the epoch by exactly one, even on an idle pillar, so text still tagged
        // with an older epoch no longer matches.
        EXPECT_EQ(pillar->turnEpoch(), epochBeforeVoid + 1);
        EXPECT_GT(pillar->turnEpoch(), before);
        // The coalescer is fully reset: epoch 0, no target, nothing buffered. The pillar also
        // returns to idle.
        EXPECT_EQ(pillar->coalescer().epoch(), 0);
        EXPECT_FALSE(pillar->coalescer().target());
        EXPECT_TRUE(pillar->coalescer().isEmpty());
        EXPECT_FALSE(pillar->isStreaming());
        EXPECT_EQ(pillar->transactionState().kind, Kind::idle);
        EXPECT_EQ(contents(stored(conversation)), c.saved);
    }
}

TEST_F(Transcript, CompleteToolFindsTheRowItBelongsTo) {
    struct Case {
        const char* name;
        std::vector<std::string> executing; // tool rows, oldest first ("" = a row without a name)
        std::string completed;
        int filled; // index into executing, -1 for none
    };
    // The cases fix the matching rule. The newest executing row with the given name wins. With no
    // row of that name, or an empty name, the newest executing row wins. A nameless row counts
    // only for an empty name, so with rows "" and "b" the name "x" fills "b". With no executing
    // row nothing is filled.
    const Case cases[] = {
        {"the later of two rows of that name", {"read_file", "read_file"}, "read_file", 1},
        {"no row of that name: the latest executing row", {"a", "b"}, "read_file", 1},
        {"empty name: the latest executing row", {"a", "b", "c"}, "", 2},
        {"a nameless row answers only to an empty name", {"", "b"}, "x", 1},
        {"no executing row", {}, "read_file", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pillar = makePillar(ConversationKind::chat);
        std::vector<UUID> ids;
        for (const auto& name : c.executing) {
            ids.push_back(pillar->appendToolStart(name, "args"));
            if (name.empty()) {
                // Build a row that really has no tool name.
                auto rows = pillar->messages();
                // appendToolStart always sets a name, so the name is cleared on a copy of the
                // list, and setMessages writes the whole list back.
                rows.back().toolName.reset();
                pillar->setMessages(rows);
            }
        }
        if (!ids.empty()) EXPECT_EQ(pillar->transactionState().kind, Kind::executingTool);
        pillar->completeTool(c.completed, "result");
        for (size_t i = 0; i < ids.size(); ++i) {
            const ChatMessage* m = pillar->message(ids[i]);
            // Exactly one row, at index c.filled, gets the result and stops executing; every other
            // row keeps running with no result.
            const bool filled = int(i) == c.filled;
            EXPECT_EQ(m->toolExecuting, !filled) << i;
            EXPECT_EQ(m->toolResult, filled ? std::optional<std::string>("result") : std::nullopt) << i;
        }
        // After completeTool the state is decodingProse in every case, including when no row
        // matched.
        EXPECT_EQ(pillar->transactionState().kind, Kind::decodingProse);
    }
}

TEST_F(Transcript, AppendToAnUnknownRowChangesAndPublishesNothing) {
    addTurnRows(*chat);
    auto before = chat->messages();
    int published = 0;
    // Counts changed signals, so the test can show that appending to an unknown id publishes
    // nothing as well as leaving the rows untouched.
    QObject::connect(chat.get(), &PillarContext::changed, [&] { ++published; });
    chat->append("text", UUID::random());
    EXPECT_EQ(published, 0);
    EXPECT_EQ(chat->messages().back().content, before.back().content);
}

TEST_F(Transcript, PersistWithoutAConversationBeginsOne) {
    EXPECT_FALSE(chat->activeConversationID());
    // Saving with no active conversation creates one, and it becomes both the active and the turn
    // conversation.
    chat->persist(Role::user, "first");
    ASSERT_TRUE(chat->activeConversationID());
    EXPECT_EQ(chat->turnConversationID(), chat->activeConversationID());
    chat->waitForSaves();
    EXPECT_EQ(contents(stored(*chat->activeConversationID())), (std::vector<std::string>{"user:first"}));
}

TEST_F(Transcript, AFailedSaveIsReportedOnOneLine) {
    // With the message table dropped, every save fails, which sends the failure report to stderr.
    db->pool()->write([](store::SqliteConnection& c) { c.execute("DROP TABLE message"); });
    StderrCapture err;
    cowork->persist(Role::toolCall, "x", UUID::random());
    cowork->waitForSaves();
    const std::string text = err.text();
    EXPECT_EQ(text.rfind("[vivirov] [pillar:cowork] persist FAILED (role=toolCall): ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(Transcript, LoadingShowsStoredRowsWithFreshIdsAndToolRowsAsAnswers) {
    UUID older = db->createConversation(ConversationKind::chat, "old");
    db->appendMessage(older, "user", "old");
    UUID newest = db->createConversation(ConversationKind::chat, "new");
    UUID storedID = db->appendMessage(newest, "user", "q");
    db->appendMessage(newest, "tool", "ran");
    db->appendMessage(newest, "assistant", "a");

    bool done = false;
    // Loading shows the newest chat conversation. Its rows get new ids, unlike storedID. A stored
    // "tool" row is shown with the assistant role. The turn conversation is cleared.
    chat->loadFromDatabase([&] { done = true; });
    ASSERT_TRUE(qtWaitUntil([&] { return done; }));
    EXPECT_EQ(chat->activeConversationID(), newest);
    ASSERT_EQ(chat->messages().size(), 3u);
    EXPECT_NE(chat->messages()[0].id, storedID);
    const Role roles[] = {Role::user, Role::assistant, Role::assistant};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(chat->messages()[i].role, roles[i]) << i;
    EXPECT_TRUE(chat->turnConversationID() == std::nullopt);

    // No co-work conversation is stored: the co-work pillar stays as it was.
    done = false;
    // With no co-work conversation stored, the co-work pillar keeps no active conversation and no
    // rows.
    cowork->loadFromDatabase([&] { done = true; });
    ASSERT_TRUE(qtWaitUntil([&] { return done; }));
    EXPECT_FALSE(cowork->activeConversationID());
    EXPECT_TRUE(cowork->messages().empty());
}

TEST_F(Transcript, OnlyTheLastChosenConversationIsShown) {
    UUID a = db->createConversation(ConversationKind::chat, "a");
    db->appendMessage(a, "user", "from a");
    UUID b = db->createConversation(ConversationKind::chat, "b");
    db->appendMessage(b, "user", "from b");

    for (int round = 0; round < 10; ++round) { // either read may finish first
        int finished = 0;
        chat->load(a, [&] { ++finished; });
        chat->load(b, [&] { ++finished; });
        // Both callbacks run, the superseded load's included, yet only b's rows and id are
        // applied.
        ASSERT_TRUE(qtWaitUntil([&] { return finished == 2; }));
        ASSERT_EQ(chat->messages().size(), 1u);
        EXPECT_EQ(chat->messages()[0].content, "from b");
        EXPECT_EQ(chat->activeConversationID(), b);
    }
}

TEST_F(Transcript, AFailedLoadEmptiesTheChosenConversation) {
    addTurnRows(*chat);
    db->pool()->write([](store::SqliteConnection& c) { c.execute("DROP TABLE message"); });
    bool done = false;
    // Loading a random id after the table is dropped fails, and the failure clears the rows
    // addTurnRows had added instead of keeping them.
    chat->load(UUID::random(), [&] { done = true; });
    ASSERT_TRUE(qtWaitUntil([&] { return done; }));
    EXPECT_TRUE(chat->messages().empty());
}

} // namespace
} // namespace vivirov::test
