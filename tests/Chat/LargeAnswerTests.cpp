// The end of a turn with a large answer: what the paced drain held back
// joins the row whole, and the save copies and checks the answer on its own
// queue while the row goes on changing; the store and a reload end up with
// what the row showed when it was saved.
#include <gtest/gtest.h>

#include "VivirovVizivurad/Core/Chat/ProviderGeneration.h"
#include "VivirovVizivurad/Core/Chat/TurnEnd.h"
#include "VivirovVizivurad/Core/Store/StoredRow.h"
#include "tests/Chat/PillarFixture.h"

namespace vivirov::test {
namespace {

// A text of `bytes` bytes whose every part differs from its neighbours, so a
// misplaced or lost piece shows.
std::string numbered(size_t bytes) {
    std::string text;
    text.reserve(bytes + 16);
    for (size_t line = 0; text.size() < bytes; ++line) text += "line " + std::to_string(line) + " of the answer\n";
    text.resize(bytes);
    return text;
}

class LargeAnswer : public PillarFixture {
protected:
    // The stored answer of the conversation, as a reload shows it.
    ChatMessage storedAnswer(const UUID& conversation) {
        chat->waitForSaves();
        for (const Message& m : stored(conversation))
            if (m.role == "assistant") return storedRow::transcriptRow(m);
        ADD_FAILURE() << "no stored answer";
        return {};
    }
    // A turn in a new conversation that streams `answer` straight into its
    // row, ends, settles and is saved as the app does it; returns its row.
    UUID endAndSaveTurn(const std::string& answer, UUID& conversation) {
        chat->setActiveConversationID(std::nullopt);
        conversation = chat->beginTurnConversation();
        const UUID reply = addTurnRows(*chat);
        chat->startStream(reply);
        chat->append(answer, reply);
        chat->endTurn();
        const turn::SettledAnswer settled = turn::settleAnswer(*chat, reply, {});
        EXPECT_TRUE(settled.checkOnSave);
        EXPECT_EQ(settled.text, answer.substr(0, turn::kHeldAnswerBytes)) << "only the start is kept at hand";
        turn::saveTurn(*chat, reply, conversation, settled.text, settled.checkOnSave);
        return reply;
    }
};

TEST_F(LargeAnswer, WhatTheDrainHeldBackJoinsTheRowWhole) {
    const std::string answer = numbered(3 << 20);
    struct Case {
        const char* name;
        size_t early;  // streamed and shown before the rest arrived
        int ticks;     // paced ticks after the rest arrived
        bool toolRow;  // a tool call came after the early text
    };
    const Case cases[] = {
        {"all held back", 0, 0, false},
        {"a few ticks shown", 0, 3, false},
        {"an early part shown whole, then ticks", 200 * 1024, 3, false},
        {"a long early part, a short rest", answer.size() - 1000, 0, false},
        {"the rest goes below a tool call", 5000, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat->setMessages({});
        chat->beginTurnConversation();
        const UUID reply = addTurnRows(*chat);
        const int epoch = chat->startStream(reply);
        chat->coalescer().append(std::string_view(answer).substr(0, c.early), epoch);
        chat->drain(false);
        if (c.toolRow) {
            chat->appendToolStart("read_file", "a.txt");
            chat->completeTool("read_file", "contents");
        }
        chat->coalescer().append(std::string_view(answer).substr(c.early), epoch);
        for (int i = 0; i < c.ticks; ++i) chat->drain(true);
        chat->endTurn();
        EXPECT_TRUE(chat->coalescer().isEmpty());
        EXPECT_TRUE(chat->answerText(reply) == answer) << "the answer is whole and in order";
        EXPECT_EQ(chat->answerText(reply, 10), answer.substr(0, 10));
        EXPECT_EQ(chat->answerBytes(reply), answer.size());
        EXPECT_EQ(chat->messages().size(), c.toolRow ? 4u : 2u);
    }
}

// The save copies a large text on its queue: the row may change and the
// transcript be replaced before it has, and the store still gets the text
// as it stood when the save was asked for.
TEST_F(LargeAnswer, TheSaveKeepsTheTextAsItWasWhileTheRowChangesAndIsReplaced) {
    const std::string answer = numbered(4 << 20);
    struct Case {
        const char* name;
        std::function<void(PillarContext&, const UUID&)> after;
    };
    const Case cases[] = {
        {"the row grows", [](PillarContext& p, const UUID& id) { p.appendNotice("\nlater", id); }},
        {"the transcript is replaced", [](PillarContext& p, const UUID&) { p.setMessages({}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat->setMessages({});
        UUID conversation;
        const UUID reply = endAndSaveTurn(answer, conversation);
        c.after(*chat, reply);
        EXPECT_TRUE(storedAnswer(conversation).content == answer);
    }
}

// A large answer is checked for catalogue claims as it is saved: the notice
// comes under the row a moment later, and the store has it in the same place.
TEST_F(LargeAnswer, ACatalogueNoticeIsSavedWithALargeAnswerAndComesUnderItsRow) {
    const std::string answer = "The kettle is Rs 40 each, 40 pcs left.\n" + numbered(2 << 20);
    UUID conversation;
    const UUID reply = endAndSaveTurn(answer, conversation);
    const ChatMessage saved = storedAnswer(conversation);
    const std::string note = turn::fabricationNote(answer);
    ASSERT_FALSE(note.empty());
    EXPECT_TRUE(saved.content == answer + note);
    EXPECT_EQ(saved.noticeAt, answer.size());
    const ChatMessage* row = chat->message(reply);
    ASSERT_TRUE(qtWaitUntil([&] { return row->content.size() == saved.content.size(); }));
    EXPECT_TRUE(row->content == saved.content);
    EXPECT_EQ(row->noticeAt, answer.size());
    EXPECT_TRUE(chat->answerText(reply) == answer) << "the notice is the app's, not the model's";
}

} // namespace
} // namespace vivirov::test
