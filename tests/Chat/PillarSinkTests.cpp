/*
 * Plays a run's calls to a PillarSink from worker threads and checks the rows the pillar builds on
 * the GUI thread. Plain text becomes answer text, and text that opens with the summary marker
 * becomes a context_summary row. Each ToolCallSlot becomes one toolCall row that fills in from
 * argument fragments, takes the display label once the loop takes the call up, and settles with
 * its result or with an error when the turn ends. The predicate given to makePillarSink decides
 * whether anything still reaches the pillar. toolRows flattens tool rows into strings, and Step
 * scripts a call's events.
 */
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
        // A fresh pillar on each pass, so rows from the previous pass do not count.
        chat = makePillar(ConversationKind::chat);
        const UUID answer = addTurnRows(*chat);
        const int epoch = chat->startStream(answer);
        auto sink = makePillarSink(*chat, epoch, [] { return true; });
        // The run calls from its own threads.
        std::thread([&] {
            sink->surfaceText("Working");
            // Starts with the summary marker, so it becomes its own row rather than part of the
            // answer.
            sink->surfaceText("\n\xF0\x9F\x93\x9D Summarized: older turns\n");
            sink->surfaceToolTakenUp({0, 0}, "Read File", "a.txt");
            sink->surfaceToolFinished({0, 0}, "Read File", "contents");
            if (!rowsShownFirst) sink->surfaceText(" on it.");
        }).join();
        // Four rows exist once the tool row is placed: user, answer, summary and tool. The tool
        // row must also have settled before the rows-first pass sends its text.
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
        EXPECT_EQ(rows[3].toolArgsPreview, "a.txt");
        EXPECT_EQ(rows[3].toolResult, "contents");
        EXPECT_FALSE(rows[3].toolExecuting);
        EXPECT_EQ(rows[4].role, Role::assistant);
        // Text after the tool row opens a new assistant row below it instead of extending row 1.
        EXPECT_EQ(rows[4].content, " on it.");
        // answerText joins the text of both assistant rows and leaves out the summary.
        EXPECT_EQ(chat->answerText(answer), "Working on it.") << "the turn's answer is all its text";
    }
}

// A tool row as "name|args|result" ("…" while it still runs).
std::vector<std::string> toolRows(const PillarContext& pillar) {
    // Missing fields print as empty, and a missing result prints "(none)". A running row shows the
    // ellipsis instead of its result.
    std::vector<std::string> out;
    for (const auto& m : pillar.messages())
        if (m.role == Role::toolCall)
            out.push_back(m.toolName.value_or("") + "|" + m.toolArgsPreview.value_or("") + "|" +
                          (m.toolExecuting ? std::string("\xE2\x80\xA6") : m.toolResult.value_or("(none)")));
    return out;
}

// What the run tells the sink of one call, in order.
struct Step {
    // The order in which the steps are replayed is the order the sink sees them.
    enum Kind { arguments, takenUp, finished } kind;
    // The case names read a slot as round and place: {1, 0} is a new call even after {0, 0} has
    // finished.
    ToolCallSlot slot;
    std::string name, text;
};

TEST_F(PillarSink, EachCallIsOneRowThatFillsInAndSettles) {
    using S = Step;
    // The preview a row shows while its arguments are still arriving and could not be read.
    const std::string assembling = "assembling\xE2\x80\xA6";
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool killed = false;
        std::vector<std::string> rows;
    };
    // Fragments parse as far as they go ("a.md" comes from unclosed JSON), and a later fragment
    // can rename the call. The loop's label replaces the streamed name. Rows keep slot order
    // whatever order the results arrive in. A row never run ends as "not run", and a kill ends it
    // as "stopped".
    const Case cases[] = {
        {"fragments of one call fill one row the loop then takes up",
         {{S::arguments, {0, 0}, "execute_bash", "{\"comm"},
          {S::arguments, {0, 0}, "execute_bash", "{\"command\": \"ls\"}"},
          {S::takenUp, {0, 0}, "Bash", "ls"},
          {S::finished, {0, 0}, "Bash", "ok"}},
         false,
         {"Bash|ls|ok"}},
        {"a call named late keeps its one row",
         {{S::arguments, {0, 0}, "tool", "{"}, {S::arguments, {0, 0}, "read_file", "{\"path\": \"a.md\""}},
         false,
         {"read_file|a.md|error: not run"}},
        {"two calls of one tool, streamed, each keep their arguments and result",
         {{S::arguments, {0, 0}, "execute_bash", "{\"command\": \"echo FIRST-CALL\"}"},
          {S::arguments, {0, 1}, "execute_bash", "{\"command\": \"echo SECOND-CALL\"}"},
          {S::takenUp, {0, 0}, "Bash", "echo FIRST-CALL"},
          {S::takenUp, {0, 1}, "Bash", "echo SECOND-CALL"},
          {S::finished, {0, 0}, "Bash", "FIRST-CALL"},
          {S::finished, {0, 1}, "Bash", "SECOND-CALL"}},
         false,
         {"Bash|echo FIRST-CALL|FIRST-CALL", "Bash|echo SECOND-CALL|SECOND-CALL"}},
        {"four parallel reads whose results come in another order",
         {{S::arguments, {0, 0}, "read_file", "{\"path\": \"one.txt\"}"},
          {S::arguments, {0, 1}, "read_file", "{\"path\": \"two.txt\"}"},
          {S::arguments, {0, 2}, "read_file", "{\"path\": \"three.txt\"}"},
          {S::arguments, {0, 3}, "read_file", "{\"path\": \"four.txt\"}"},
          {S::takenUp, {0, 0}, "Read File", "one.txt"},
          {S::takenUp, {0, 1}, "Read File", "two.txt"},
          {S::takenUp, {0, 2}, "Read File", "three.txt"},
          {S::takenUp, {0, 3}, "Read File", "four.txt"},
          {S::finished, {0, 1}, "Read File", "error: the user denied this tool call."},
          {S::finished, {0, 3}, "Read File", "4"},
          {S::finished, {0, 0}, "Read File", "1"},
          {S::finished, {0, 2}, "Read File", "3"}},
         false,
         {"Read File|one.txt|1", "Read File|two.txt|error: the user denied this tool call.", "Read File|three.txt|3",
          "Read File|four.txt|4"}},
        {"the same place in the next round is another call",
         {{S::takenUp, {0, 0}, "Read File", "a"}, {S::finished, {0, 0}, "Read File", "A"},
          {S::arguments, {1, 0}, "read_file", "{\"path\": \"b\"}"}, {S::takenUp, {1, 0}, "Read File", "b"},
          {S::finished, {1, 0}, "Read File", "B"}},
         false,
         {"Read File|a|A", "Read File|b|B"}},
        {"a call that streamed nothing gets its row when taken up",
         {{S::takenUp, {0, 0}, "Bash", "make"}, {S::finished, {0, 0}, "Bash", "error: the user denied this tool call."}},
         false,
         {"Bash|make|error: the user denied this tool call."}},
        {"a streamed call the loop never ran settles at the end",
         {{S::arguments, {0, 0}, "execute_bash", "{}"}}, false, {"execute_bash|" + assembling + "|error: not run"}},
        {"the kill switch ends a waiting call", {{S::takenUp, {0, 0}, "Bash", "sleep 9"}}, true,
         {"Bash|sleep 9|error: stopped before it finished"}},
    };
    for (const auto& c : cases) {
        chat->setMessages({});
        const UUID answer = addTurnRows(*chat);
        const int epoch = chat->startStream(answer);
        auto sink = makePillarSink(*chat, epoch, [] { return true; });
        // Counts finished steps, so the wait below also requires that many rows to have settled.
        size_t results = 0;
        std::thread([&] {
            for (const Step& step : c.steps) {
                if (step.kind == S::arguments) sink->surfaceToolArguments(step.slot, step.name, step.text);
                if (step.kind == S::takenUp) sink->surfaceToolTakenUp(step.slot, step.name, step.text);
                // The comma operator counts the result in the same statement as the call.
                if (step.kind == S::finished) sink->surfaceToolFinished(step.slot, step.name, step.text), ++results;
            }
        }).join();
        const size_t expected = c.rows.size();
        ASSERT_TRUE(qtWaitUntil([&] {
            auto rows = toolRows(*chat);
            size_t done = 0;
            // A row still running ends in "|" followed by the ellipsis. Every other row has
            // settled.
            for (const auto& r : rows) done += !r.ends_with("|\xE2\x80\xA6");
            return rows.size() == expected && done >= results;
        })) << c.what << ::testing::PrintToString(toolRows(*chat));
        // The kill case ends with voidTurn, which settles a waiting row differently from endTurn.
        if (c.killed) chat->voidTurn();
        else chat->endTurn();
        EXPECT_EQ(toolRows(*chat), c.rows) << c.what;
    }
}

TEST_F(PillarSink, TheBadgeSaysExecutingOnlyOnceTheVerdictLetsTheCallRun) {
    const UUID answer = addTurnRows(*chat);
    const int epoch = chat->startStream(answer);
    auto sink = makePillarSink(*chat, epoch, [] { return true; });
    // pillarToolRunning gives the callback the run uses once a verdict lets a call run.
    auto running = pillarToolRunning(*chat, [] { return true; });
    sink->surfaceToolTakenUp({0, 0}, "Bash", "make");
    ASSERT_TRUE(qtWaitUntil([&] { return toolRows(*chat).size() == 1; }));
    // Taking a call up places its row but does not yet mark the transaction as executing.
    EXPECT_NE(chat->transactionState().kind, TransactionState::Kind::executingTool) << "waiting for the verdict";
    std::thread([&] { running("Bash"); }).join();
    // Calling the callback from another thread reaches the pillar only through the event loop,
    // hence the wait.
    EXPECT_TRUE(qtWaitUntil([&] { return chat->transactionState() == TransactionState::executingTool("Bash"); }));
    chat->endTurn();
}

TEST_F(PillarSink, NothingReachesThePillarOnceItsOwnerIsGone) {
    const UUID answer = addTurnRows(*chat);
    const int epoch = chat->startStream(answer);
    // The predicate reports the owner gone, so the sink must not touch the pillar.
    auto sink = makePillarSink(*chat, epoch, [] { return false; });
    sink->surfaceToolTakenUp({0, 0}, "Bash", "make");
    sink->surfaceText("\xF0\x9F\x93\x9D Summarized: x");
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // After two rounds of events, only the user row and the empty answer row remain: neither the
    // tool row nor the summary row was added.
    EXPECT_EQ(chat->messages().size(), 2u);
}

} // namespace
} // namespace vivirov::test
