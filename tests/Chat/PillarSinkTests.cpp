#include <gtest/gtest.h>

#include <thread>

#include "VivirovVizivurad/Core/Chat/PillarSink.h"
#include "tests/Chat/PillarFixture.h"

namespace vivirov::test {
namespace {

using PillarSink = PillarFixture;

TEST_F(PillarSink, TextStreamsSummariesAndToolsBecomeRowsInTheRunsOrder) {
    // The next round's text comes once the rows are shown, or while they are
    // still on their way to the GUI thread (a quick tool, a busy GUI): either
    // way it stands below them.
    for (const bool rowsShownFirst : {true, false}) {
        SCOPED_TRACE(rowsShownFirst ? "text after the rows are shown" : "text before the rows are placed");
        chat = makePillar(ConversationKind::chat);
        const UUID answer = addTurnRows(*chat);
        const int epoch = chat->startStream(answer);
        auto sink = makePillarSink(*chat, epoch, [] { return true; });
        // The run calls from its own threads.
        std::thread([&] {
            sink->surfaceText("Working");
            sink->surfaceText("\n\xF0\x9F\x93\x9D Summarized: older turns\n");
            sink->surfaceToolStart("Read File");
            sink->surfaceToolResult("Read File", "contents");
            if (!rowsShownFirst) sink->surfaceText(" on it.");
        }).join();
        ASSERT_TRUE(qtWaitUntil([&] { return chat->messages().size() >= 4 && !chat->messages()[3].toolExecuting; }));
        if (rowsShownFirst) std::thread([&] { sink->surfaceText(" on it."); }).join();
        chat->endTurn();

        // Rows in the order of the run: text written after the rows stands below them.
        const auto& rows = chat->messages();
        ASSERT_EQ(rows.size(), 5u);
        EXPECT_EQ(rows[1].content, "Working") << "the summary stays out of the answer";
        EXPECT_EQ(rows[2].toolName, "context_summary");
        EXPECT_EQ(rows[2].toolArgsPreview, "compacted");
        EXPECT_EQ(rows[2].content, "\n\xF0\x9F\x93\x9D Summarized: older turns\n");
        EXPECT_EQ(rows[2].toolResult, "\xF0\x9F\x93\x9D Summarized: older turns");
        EXPECT_EQ(rows[3].toolName, "Read File");
        EXPECT_EQ(rows[3].toolArgsPreview, "assembling\xE2\x80\xA6");
        EXPECT_EQ(rows[3].toolResult, "contents");
        EXPECT_FALSE(rows[3].toolExecuting);
        EXPECT_EQ(rows[4].role, Role::assistant);
        EXPECT_EQ(rows[4].content, " on it.");
        EXPECT_EQ(chat->answerText(answer), "Working on it.") << "the turn's answer is all its text";
    }
}

// A tool row as "name|args|result" ("…" while it still runs).
std::vector<std::string> toolRows(const PillarContext& pillar) {
    std::vector<std::string> out;
    for (const auto& m : pillar.messages())
        if (m.role == Role::toolCall)
            out.push_back(m.toolName.value_or("") + "|" + m.toolArgsPreview.value_or("") + "|" +
                          (m.toolExecuting ? std::string("\xE2\x80\xA6") : m.toolResult.value_or("(none)")));
    return out;
}

TEST_F(PillarSink, EachCallIsOneRowThatFillsInAndSettles) {
    const std::string running = "\xE2\x80\xA6";
    struct Case {
        const char* what;
        std::vector<std::string> starts; // labels the run shows, in order
        std::vector<std::pair<std::string, std::string>> results;
        bool killed = false;
        std::vector<std::string> rows;
    };
    const std::string dot = " \xC2\xB7 ";
    const Case cases[] = {
        {"fragments of one call fill one row the loop then takes up",
         {"execute_bash" + dot + "{\"comm", "execute_bash" + dot + "{\"command\": \"ls\"}", "Bash"},
         {{"Bash", "ok"}},
         false,
         {"Bash|{\"command\": \"ls\"}|ok"}},
        {"a call named late keeps its one row", {"tool" + dot + "{", "read_file" + dot + "{\"path\"", "Read File"},
         {{"Read File", "text"}}, false, {"Read File|{\"path\"|text"}},
        {"two calls of two tools get a row each",
         {"read_file" + dot + "{}", "web_search" + dot + "{}", "Read File", "Web Search"},
         {{"Read File", "a"}, {"Web Search", "b"}},
         false,
         {"Read File|{}|a", "Web Search|{}|b"}},
        {"two calls of one tool get their results in call order", {"Read File", "Read File"},
         {{"Read File", "a"}, {"Read File", "b"}}, false,
         {"Read File|assembling\xE2\x80\xA6|a", "Read File|assembling\xE2\x80\xA6|b"}},
        {"a text-form call has no streamed row", {"Bash"}, {{"Bash", "error: the user denied this tool call."}}, false,
         {"Bash|assembling\xE2\x80\xA6|error: the user denied this tool call."}},
        {"a streamed call the loop never ran settles at the end", {"execute_bash" + dot + "{}"}, {}, false,
         {"execute_bash|{}|error: not run"}},
        {"the kill switch ends a waiting call", {"Bash"}, {}, true, {"Bash|assembling\xE2\x80\xA6|error: stopped before it finished"}},
    };
    for (const auto& c : cases) {
        chat->setMessages({});
        const UUID answer = addTurnRows(*chat);
        const int epoch = chat->startStream(answer);
        auto sink = makePillarSink(*chat, epoch, [] { return true; });
        std::thread([&] {
            for (const auto& label : c.starts) sink->surfaceToolStart(label);
            for (const auto& [name, result] : c.results) sink->surfaceToolResult(name, result);
        }).join();
        const size_t expected = c.rows.size();
        ASSERT_TRUE(qtWaitUntil([&] {
            auto rows = toolRows(*chat);
            size_t done = 0;
            for (const auto& r : rows) done += r.find("|" + running) == std::string::npos;
            return rows.size() == expected && done == c.results.size();
        })) << c.what << ::testing::PrintToString(toolRows(*chat));
        if (c.killed) chat->voidTurn();
        else chat->endTurn();
        EXPECT_EQ(toolRows(*chat), c.rows) << c.what;
    }
}

TEST_F(PillarSink, TheBadgeSaysExecutingOnlyOnceTheVerdictLetsTheCallRun) {
    const UUID answer = addTurnRows(*chat);
    const int epoch = chat->startStream(answer);
    auto sink = makePillarSink(*chat, epoch, [] { return true; });
    auto running = pillarToolRunning(*chat, [] { return true; });
    sink->surfaceToolStart("Bash");
    ASSERT_TRUE(qtWaitUntil([&] { return toolRows(*chat).size() == 1; }));
    EXPECT_NE(chat->transactionState().kind, TransactionState::Kind::executingTool) << "waiting for the verdict";
    std::thread([&] { running("Bash"); }).join();
    EXPECT_TRUE(qtWaitUntil([&] { return chat->transactionState() == TransactionState::executingTool("Bash"); }));
    chat->endTurn();
}

TEST_F(PillarSink, NothingReachesThePillarOnceItsOwnerIsGone) {
    const UUID answer = addTurnRows(*chat);
    const int epoch = chat->startStream(answer);
    auto sink = makePillarSink(*chat, epoch, [] { return false; });
    sink->surfaceToolStart("Bash");
    sink->surfaceText("\xF0\x9F\x93\x9D Summarized: x");
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(chat->messages().size(), 2u);
}

} // namespace
} // namespace vivirov::test
