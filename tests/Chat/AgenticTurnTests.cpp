#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "VivirovKit/Tools/ToolRegistry.h"
#include "VivirovVizivurad/Core/Chat/ProviderGeneration.h"
#include "tests/Chat/TurnFixture.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/WaitUntil.h"

namespace vivirov::test {
namespace {

class Agentic : public TurnFixture {
protected:
    Agentic() { env.set("VIVIROV_PROVIDER", "openai-compat"); }

    // Two rounds of tool calls, then the answer; every round reports usage.
    void scriptTwoToolRounds(const std::string& path) {
        enqueue(sseStream({sseToolCall(0, "c1", "read_file", json::dump(json::Value{{"path", path}})),
                           sseFinish("tool_calls", 10, 2)}));
        enqueue(sseStream(
            {sseToolCall(0, "c2", "execute_bash", R"({"command":"echo hi"})"), sseFinish("tool_calls", 20, 3)}));
        enqueue(sseStream({sseContent("All done."), sseFinish("stop", 30, 4)}));
    }
};

TEST_F(Agentic, ToolRoundsShowAsRowsAndTheAnswerIsGuardedCountedSavedAndLogged) {
    for (auto mode : {QuintoraViewModel::PermissionMode::accept, QuintoraViewModel::PermissionMode::ask}) {
        SCOPED_TRACE(mode == QuintoraViewModel::PermissionMode::ask ? "ask" : "accept");
        this->vm.reset();
        auto& vm = build();
        vm.setAgentMode(AgentMode::ask); // a cloud provider takes the agentic path even in plain Ask
        vm.setPermissionMode(mode);
        const std::string path = dir.file("notes.txt");
        std::ofstream(path) << "the notes";
        scriptTwoToolRounds(path);
        vm.setInput("hi");

        const size_t requestsBefore = chatRequests().size();
        StderrCapture err;
        vm.send();
        auto& chat = vm.chatContext();
        // In ask mode the shell call waits on the card; the test approves it.
        std::vector<std::string> cards;
        ASSERT_TRUE(qtWaitUntil([&] {
            if (const auto& card = vm.pendingCommand()) {
                cards.push_back(card->command);
                vm.resolvePermission(card->id, true);
            }
            return !chat.isStreaming();
        }));
        EXPECT_EQ(cards.empty(), mode == QuintoraViewModel::PermissionMode::accept);
        for (const auto& card : cards)
            EXPECT_EQ(card, "echo hi") << "read_file passes without a card";
        ASSERT_TRUE(qtWaitUntil([&] { return chatRequests().size() == requestsBefore + 3; }));

        const auto rows = rowTexts(chat);
        ASSERT_GE(rows.size(), 4u) << ::testing::PrintToString(rows);
        EXPECT_EQ(rows[0], "user:hi");
        // Rows in the order of events: the calls, then the answer written after them.
        EXPECT_EQ(rows.back(), "assistant:All done.") << ::testing::PrintToString(rows);
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& r) { return r.starts_with("assistant:"); }), 1);
        auto toolRow = [&](const std::string& needle) {
            return std::any_of(rows.begin() + 1, rows.end() - 1, [&](const std::string& r) {
                return r.starts_with("tool:") && r.find(needle) != std::string::npos;
            });
        };
        EXPECT_TRUE(toolRow("the notes")) << ::testing::PrintToString(rows);
        EXPECT_TRUE(toolRow("=exit_code: 0")) << ::testing::PrintToString(rows);
        // One row per call, its header naming what the call acted on.
        std::vector<std::string> previews;
        for (const auto& m : chat.messages())
            if (m.role == Role::toolCall && !m.toolExecuting) previews.push_back(m.toolArgsPreview.value_or(""));
        EXPECT_EQ(previews, (std::vector<std::string>{path, "echo hi"}));

        EXPECT_TRUE(chat.lastStats().starts_with("OpenAI-Compatible \xC2\xB7 3 iters \xC2\xB7 2 tools \xC2\xB7 "))
            << chat.lastStats();
        EXPECT_EQ(vm.router().accumulatedUsage().at("openai-compat"), (TokenUsage{60, 9}));
        // Every row is saved in its order: the calls (tool rows keep their text empty), then the answer.
        EXPECT_EQ(stored(chat), (std::vector<std::string>{"user:hi", "tool:", "tool:", "assistant:All done."}));
        EXPECT_EQ(services->graph->queries(), (std::vector<std::string>{"hi|2|24"}));

        // The model reads the user's text once, as the objective.
        int userTurns = 0;
        const auto requests = chatRequests();
        for (const auto& m : requests[requestsBefore]["messages"])
            if (m["role"] == "user" && m["content"] == "hi")
                ++userTurns;
        EXPECT_EQ(userTurns, 1);

        const std::string log = err.text();
        EXPECT_NE(log.find("[vivirov] agentic turn via openai-compat [pillar:chat]: 2 tools, 3 iters, "),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("[vivirov] FINAL[pillar:chat/openai-compat]: All done.\n"), std::string::npos) << log;
    }
}

// A failed turn is saved with its error under what the model said, so a
// reloaded session still shows that the turn failed; a row that is the error
// alone comes back as the app's notice and is not sent to the model as its words.
TEST_F(Agentic, AFailedTurnKeepsItsErrorAfterAReload) {
    const std::string warning = "\n\xE2\x9A\xA0\xEF\xB8\x8F ";
    const std::string error = "http 500: boom";
    const struct {
        const char* what;
        std::vector<ScriptedResponse> script;
        std::vector<std::string> saved;
        std::string logged; // the answer of the FINAL line, notice included
        size_t historyEntries; // what a next turn sends of the reloaded rows
    } cases[] = {
        {"the first round fails",
         {ScriptedResponse::json(500, R"({"error":"boom"})")},
         {"user:go", "assistant:" + warning + error},
         warning + error,
         1},
        {"a round after a tool call fails",
         {sseStream({sseContent("Looking."), sseToolCall(0, "c1", "read_file", R"({"path":"/nonexistent/x"})"),
                     sseFinish("tool_calls", 1, 1)}),
          ScriptedResponse::json(500, R"({"error":"boom"})")},
         {"user:go", "assistant:Looking.", "tool:", "assistant:" + warning + error},
         "Looking." + warning + error,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        this->vm.reset();
        auto& vm = build();
        for (const auto& response : c.script) enqueue(response);
        vm.setInput("go");
        StderrCapture err;
        vm.send();
        auto& chat = vm.chatContext();
        ASSERT_TRUE(turnEnded(chat));
        // The warning names the provider and where it was asked.
        const std::string place = "OpenAI-Compatible (127.0.0.1:" + std::to_string(server.port()) + "): ";
        const auto named = [&](std::string text) {
            text.insert(text.find(warning) + warning.size(), place);
            return text;
        };
        std::vector<std::string> saved = c.saved;
        saved.back() = named(saved.back());
        EXPECT_EQ(stored(chat), saved);
        std::string logged = named(c.logged);
        std::replace(logged.begin(), logged.end(), '\n', ' ');
        EXPECT_NE(err.text().find("FINAL[pillar:chat/openai-compat]: " + logged + "\n"), std::string::npos)
            << err.text();

        const auto shown = chat.messages();
        const UUID convo = *chat.activeConversationID();
        bool loaded = false;
        chat.load(convo, [&] { loaded = true; });
        ASSERT_TRUE(qtWaitUntil([&] { return loaded; }));
        ASSERT_EQ(chat.messages().size(), shown.size());
        EXPECT_EQ(chat.messages().back().content, shown.back().content);
        EXPECT_EQ(chat.messages().back().noticeAt, 0u) << "the warning alone is the app's notice";
        auto next = chat.messages();
        next.push_back(ChatMessage{}); // the next turn's placeholder
        EXPECT_EQ(turn::providerHistory(next).size(), c.historyEntries);
    }
}

TEST_F(Agentic, PlanModeSendsTheWrappedObjectiveAndShowsTheTextAlone) {
    auto& vm = build();
    vm.setAgentMode(AgentMode::plan);
    enqueue(sseStream({sseContent("Plan: nothing to change."), sseFinish("stop", 1, 1)}));
    vm.setInput("tidy");
    vm.send();
    ASSERT_TRUE(turnEnded(vm.chatContext()));
    EXPECT_EQ(vm.chatContext().messages().front().content, "tidy");
    const auto requests = chatRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["messages"].back()["content"],
              "PLAN MODE (read-only): tidy\n\nAnalyze and plan, but do NOT write files or execute state-changing "
              "commands. Use read_file, list_files, and search tools only.");
}

TEST_F(Agentic, ATurnCutByTheQuitIsSavedAsItStoodAndMarked) {
    auto& vm = build();
    const std::string partial = "Half an answer, long enough to leave the tag hold-back";
    const std::string first = "data: " + sseContent(partial) + "\n\n";
    enqueue(sseStream({sseContent(partial), sseContent("never")}).stallAfter(first.size()));
    vm.setInput("wait");
    vm.send();
    auto& chat = vm.chatContext();
    ASSERT_TRUE(
        qtWaitUntil([&] { return chat.messages().size() == 2 && chat.messages()[1].content.starts_with("Half"); }));
    const UUID convo = *chat.activeConversationID();

    this->vm.reset(); // stops and joins the turn, as quitting does
    std::vector<std::string> saved;
    for (const auto& m : services->store().messages(convo))
        saved.push_back(m.role + ":" + m.content);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0], "user:wait");
    EXPECT_TRUE(saved[1].starts_with("assistant:Half")) << saved[1];
    EXPECT_TRUE(saved[1].ends_with(PillarContext::stopNotice(PillarContext::StopCause::quit))) << saved[1];
    EXPECT_TRUE(server.waitForClientCloses(1)) << "the provider stream is cut";
}

// A tool that ignores its stop request: it ends only when the test lets it,
// as a tool stuck in a call without a time-out would.
struct StallingTool {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false, returned = false;

    std::string run() {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        returned = true;
        return "done";
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool is(bool StallingTool::*flag) {
        std::lock_guard lock(mutex);
        return this->*flag;
    }
};

// A stopped turn does not wait for its tool calls; the controller's end does,
// on the process clock and for a bounded time, so no call is left inside
// tools that are gone. A call that outlasts the wait keeps its tools.
TEST_F(Agentic, TheControllersEndWaitsForToolCallsItsStoppedTurnLeftRunning) {
    for (const bool returnsInTime : {true, false}) {
        SCOPED_TRACE(returnsInTime ? "the call returns during the wait" : "the call outlasts the wait");
        this->vm.reset();
        auto& vm = build();
        vm.setPermissionMode(QuintoraViewModel::PermissionMode::accept);
        auto tool = std::make_shared<StallingTool>();
        vm.toolRegistry().registerTool(ToolSchema{"stall_tool", "Waits."},
                                       [tool](const std::map<std::string, std::string>&) { return tool->run(); });
        enqueue(sseStream({sseToolCall(0, "c1", "stall_tool", "{}"), sseFinish("tool_calls", 1, 1)}));
        vm.setInput("stall");
        vm.send();
        ASSERT_TRUE(qtWaitUntil([&] { return tool->is(&StallingTool::entered); }));

        FakeClock clock;
        Clock::setCurrent(&clock);
        bool endWaited = false;
        std::thread helper([&] {
            endWaited = waitUntil([&] { return clock.sleepers() == 1; }, std::chrono::seconds(30));
            if (returnsInTime) tool->release();
            else clock.advance(ToolLease::returnWaitNanos);
        });
        StderrCapture err;
        vm.shutdownForTermination(); // on the GUI thread, as at quit
        helper.join();
        Clock::setCurrent(nullptr);
        EXPECT_TRUE(endWaited);
        EXPECT_EQ(tool->is(&StallingTool::returned), returnsInTime);
        EXPECT_EQ(err.text().find("its tools are kept") != std::string::npos, !returnsInTime) << err.text();

        this->vm.reset();
        tool->release(); // the kept tools are still whole
        EXPECT_TRUE(waitUntil([&] { return tool->is(&StallingTool::returned); }));
    }
}

} // namespace
} // namespace vivirov::test
