// A turn's rows reach the store as each settles, so a process killed in the
// middle of a turn leaves them behind; the turn's final save takes their
// place, so a finished turn is stored once.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <utility>

#include "VivirovVizivurad/Core/Store/StoredRow.h"
#include "tests/Chat/PillarFixture.h"
#include "tests/support/ChildTest.h"

namespace vivirov::test {
namespace {

class SettledRows : public PillarFixture {
protected:
    // A turn in the middle of its work: an answer, a finished tool call,
    // more answer, then a tool call still running and text still streaming.
    // Returns the turn's answer row.
    // A stored question and the stream of its answer row begun.
    static std::pair<UUID, int> startTurn(PillarContext& pillar) {
        pillar.beginTurnConversation();
        ChatMessage question = row(Role::user, "question");
        ChatMessage answer = row(Role::assistant, "");
        pillar.appendMessage(question);
        pillar.appendMessage(answer);
        pillar.persist(Role::user, "question");
        return {answer.id, pillar.startStream(answer.id)};
    }

    static UUID playTurnUntilTheSecondCall(PillarContext& pillar) {
        const auto [answer, epoch] = startTurn(pillar);
        pillar.coalescer().append("Let me look.", epoch);
        pillar.appendToolStart("read_file", "a.txt");
        pillar.completeTool("read_file", "contents of a");
        pillar.coalescer().append("Now the other.", epoch);
        pillar.drain(false);
        pillar.appendToolStart("read_file", "b.txt");
        pillar.coalescer().append("Still streaming", epoch);
        pillar.drain(false);
        return answer;
    }

    // Each stored row as the transcript shows it after a reload.
    static std::vector<std::string> reloaded(DatabaseManager& store) {
        std::vector<std::string> out;
        const auto conversations = store.conversations(ConversationKind::chat);
        if (conversations.size() != 1) {
            ADD_FAILURE() << conversations.size() << " conversations";
            return out;
        }
        for (const auto& stored : store.messages(conversations[0].uuid())) {
            const ChatMessage shown = storedRow::transcriptRow(stored);
            out.push_back(shown.role == Role::toolCall
                              ? "tool " + shown.toolName.value_or("") + "(" + shown.toolArgsPreview.value_or("") +
                                    ") => " + shown.toolResult.value_or("-")
                              : stored.role + ":" + shown.content);
        }
        return out;
    }
};

TEST_F(SettledRows, AProcessKilledMidTurnLeavesEverySettledRowStored) {
    const std::string name = "SettledRows.AProcessKilledMidTurnLeavesEverySettledRowStored";
    if (isChildTest(name)) {
        DatabaseManager store(std::getenv("VIVIROV_TURN_STORE"));
        PillarContext pillar(ConversationKind::chat, store, &swarm, &activity);
        playTurnUntilTheSecondCall(pillar);
        pillar.waitForSaves();
        std::raise(SIGKILL); // mid-turn: nothing after this runs
        return;
    }
    const std::string file = dir.file("killed.sqlite");
    const ProcessRunResult child = runChildTest(name, {{"VIVIROV_TURN_STORE", file}, {"HOME", dir.path()}});
    ASSERT_TRUE(child.started) << child.startError;
    ASSERT_TRUE(child.signaled) << child.stdoutData << child.stderrData;
    EXPECT_EQ(child.exitStatus, SIGKILL);

    DatabaseManager store(file);
    EXPECT_EQ(reloaded(store), (std::vector<std::string>{"user:question", "assistant:Let me look.",
                                                         "tool read_file(a.txt) => contents of a",
                                                         "assistant:Now the other."}));
}

// The model wrote a line, called a tool that finished, and the next round is
// slow to answer: the line and the call are stored although no text came after them.
TEST_F(SettledRows, AKillWhileTheNextRoundIsAwaitedKeepsTheFinishedCall) {
    const std::string name = "SettledRows.AKillWhileTheNextRoundIsAwaitedKeepsTheFinishedCall";
    if (isChildTest(name)) {
        DatabaseManager store(std::getenv("VIVIROV_TURN_STORE"));
        PillarContext pillar(ConversationKind::chat, store, &swarm, &activity);
        const int epoch = startTurn(pillar).second;
        pillar.coalescer().append("I will run a command.", epoch);
        pillar.appendToolStart("execute_bash", "touch x");
        pillar.completeTool("execute_bash", "exit_code: 0");
        pillar.waitForSaves();
        std::raise(SIGKILL);
        return;
    }
    const std::string file = dir.file("awaiting.sqlite");
    const ProcessRunResult child = runChildTest(name, {{"VIVIROV_TURN_STORE", file}, {"HOME", dir.path()}});
    ASSERT_TRUE(child.started) << child.startError;
    ASSERT_TRUE(child.signaled) << child.stdoutData << child.stderrData;
    DatabaseManager store(file);
    EXPECT_EQ(reloaded(store), (std::vector<std::string>{"user:question", "assistant:I will run a command.",
                                                         "tool execute_bash(touch x) => exit_code: 0"}));
}

TEST_F(SettledRows, AFinishedTurnIsStoredOnceWithItsRowsAsTheyEnded) {
    const UUID answer = playTurnUntilTheSecondCall(*chat);
    chat->completeTool("read_file", "contents of b");
    chat->endTurn();
    chat->persistTurn(answer, *chat->turnConversationID());
    chat->waitForSaves();
    EXPECT_EQ(reloaded(*db), (std::vector<std::string>{"user:question", "assistant:Let me look.",
                                                       "tool read_file(a.txt) => contents of a",
                                                       "assistant:Now the other.",
                                                       "tool read_file(b.txt) => contents of b",
                                                       "assistant:Still streaming"}));
}

} // namespace
} // namespace vivirov::test
