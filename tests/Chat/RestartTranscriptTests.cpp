#include <gtest/gtest.h>

#include <fstream>

#include "VivirovVizivurad/Core/Chat/ProviderGeneration.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchManager.h"
#include "tests/Chat/TurnFixture.h"

namespace vivirov::test {
namespace {

// A transcript row as the chat column shows it: everything but its id.
struct ShownRow {
    Role role;
    std::string content;
    std::optional<std::string> toolName, toolArgsPreview, toolResult;
    bool toolExecuting;
    std::optional<size_t> noticeAt;
    std::vector<std::string> attachedFiles;
    bool operator==(const ShownRow&) const = default;
};

void PrintTo(const ShownRow& row, std::ostream* out) {
    *out << (row.role == Role::user ? "user" : row.role == Role::assistant ? "assistant" : "tool") << "{"
         << ::testing::PrintToString(row.content) << " " << row.toolName.value_or("") << " "
         << row.toolArgsPreview.value_or("") << " => " << ::testing::PrintToString(row.toolResult.value_or("-"))
         << (row.toolExecuting ? " running" : "") << " notice@" << (row.noticeAt ? int(*row.noticeAt) : -1)
         << " files:" << row.attachedFiles.size() << "}";
}

std::vector<ShownRow> shown(const PillarContext& pillar) {
    std::vector<ShownRow> out;
    for (const auto& m : pillar.messages())
        out.push_back({m.role, m.content, m.toolName, m.toolArgsPreview, m.toolResult, m.toolExecuting, m.noticeAt,
                       m.attachedFiles});
    return out;
}

// What the model is sent of a transcript (the running turn's placeholder aside).
std::vector<std::pair<ProviderRole, std::string>> sentHistory(const PillarContext& pillar) {
    auto rows = pillar.messages();
    rows.push_back(ChatMessage{});
    std::vector<std::pair<ProviderRole, std::string>> out;
    for (const auto& entry : turn::providerHistory(rows)) out.emplace_back(entry.role, entry.content);
    return out;
}

class RestartTranscript : public TurnFixture {
protected:
    void runTurn(const std::string& text, QuintoraViewModel::PermissionMode mode, bool approve = true) {
        vm->setPermissionMode(mode);
        vm->setInput(text);
        vm->send();
        auto& chat = vm->chatContext();
        ASSERT_TRUE(qtWaitUntil([&] {
            if (const auto& card = vm->pendingCommand()) vm->resolvePermission(card->id, approve);
            return !chat.isStreaming();
        })) << "the turn " << text << " ends";
    }
    // Builds a controller on the same files and waits for the chat it shows.
    PillarContext& restart(size_t rows) {
        vm.reset();
        build();
        vm->loadHistory();
        // The session list follows the transcript: a prompt sent before it would title the seed session.
        EXPECT_TRUE(qtWaitUntil([&] {
            return vm->chatContext().messages().size() == rows &&
                   vm->activeSessionID() == vm->chatContext().activeConversationID();
        })) << "the stored chat loads: " << vm->chatContext().messages().size() << " rows";
        return vm->chatContext();
    }
};

// One conversation with a turn of each kind, written through the controller;
// a new controller on the same files shows every row as it was, in its order,
// and would send the model the same history.
TEST_F(RestartTranscript, EveryKindOfTurnReadsBackAsItWasShown) {
    using Mode = QuintoraViewModel::PermissionMode;
    build();
    const auto bash = [](const std::string& id, const std::string& command) {
        return sseToolCall(0, id, "execute_bash", json::dump(json::Value{{"command", command}}));
    };
    // An answer to a prompt that carried a file.
    enqueue(sseStream({sseContent("Noted the file."), sseFinish("stop", 1, 1)}));
    vm->addPendingAttachment({UUID::random(), "notes.txt", "the notes"});
    runTurn("read this", Mode::accept);
    // A command that ran, with text before and after it.
    enqueue(sseStream({sseContent("Running it."), bash("c1", "echo hi"), sseFinish("tool_calls", 1, 1)}));
    enqueue(sseStream({sseContent("It printed hi."), sseFinish("stop", 1, 1)}));
    runTurn("run echo", Mode::accept);
    // A command the user denied on the card.
    enqueue(sseStream({bash("c2", "touch /tmp/never-made"), sseFinish("tool_calls", 1, 1)}));
    enqueue(sseStream({sseContent("Understood, left alone."), sseFinish("stop", 1, 1)}));
    runTurn("make a file", Mode::ask, false);
    // A command the filter refused.
    enqueue(sseStream({bash("c3", "rm -rf /"), sseFinish("tool_calls", 1, 1)}));
    enqueue(sseStream({sseContent("That was refused."), sseFinish("stop", 1, 1)}));
    runTurn("wipe it", Mode::accept);
    // A turn that failed, with its warning.
    enqueue(ScriptedResponse::json(500, R"({"error":"boom"})"));
    runTurn("fail now", Mode::accept);
    // A turn the kill switch cut, with the text that had arrived.
    const std::string partial = "Half an answer, long enough to leave the tag hold-back";
    enqueue(sseStream({sseContent(partial), sseContent("never")}).stallAfter(("data: " + sseContent(partial) + "\n\n").size()));
    vm->setInput("stop me");
    vm->send();
    auto& chat = vm->chatContext();
    // What reached the row stays; text still on its way is dropped by the stop.
    const std::string shownPart = "Half"; // the loop holds back the end while it could open a call
    ASSERT_TRUE(qtWaitUntil([&] { return chat.messages().back().content.starts_with(shownPart); }));
    vm->hardStop();

    const auto before = shown(chat);
    const auto historyBefore = sentHistory(chat);
    // The kinds the table is about are all there.
    auto has = [&](auto predicate) { return std::any_of(before.begin(), before.end(), predicate); };
    EXPECT_TRUE(has([](const ShownRow& r) { return r.attachedFiles == std::vector<std::string>{"notes.txt"}; }));
    for (const char* verdict : {"exit_code: 0", "error: the user denied", "error: command refused by safety filter"})
        EXPECT_TRUE(has([&](const ShownRow& r) { return r.toolResult && r.toolResult->starts_with(verdict); }))
            << verdict << " in " << ::testing::PrintToString(before);
    EXPECT_TRUE(has([](const ShownRow& r) { return r.noticeAt == 0u && r.content.find("http 500") != std::string::npos; }));
    const auto stoppedWith = [&](const ShownRow& row, PillarContext::StopCause cause) {
        const std::string notice = PillarContext::stopNotice(cause);
        return row.content.starts_with(shownPart) && row.content.ends_with(notice) &&
               row.noticeAt == row.content.size() - notice.size();
    };
    EXPECT_TRUE(stoppedWith(before.back(), PillarContext::StopCause::stopped)) << ::testing::PrintToString(before.back());

    PillarContext& reloaded = restart(before.size());
    EXPECT_EQ(shown(reloaded), before);
    EXPECT_EQ(sentHistory(reloaded), historyBefore);

    // A turn the quit cut keeps what arrived and says the quit stopped it.
    enqueue(sseStream({sseContent(partial), sseContent("never")}).stallAfter(("data: " + sseContent(partial) + "\n\n").size()));
    vm->setInput("quit on me");
    vm->send();
    ASSERT_TRUE(qtWaitUntil([&] { return reloaded.messages().back().content.starts_with(shownPart); }));
    PillarContext& afterQuit = restart(before.size() + 2);
    auto rows = shown(afterQuit);
    EXPECT_EQ(std::vector<ShownRow>(rows.begin(), rows.begin() + std::ptrdiff_t(before.size())), before);
    EXPECT_EQ(rows[before.size()].content, "quit on me");
    EXPECT_TRUE(stoppedWith(rows.back(), PillarContext::StopCause::quit)) << ::testing::PrintToString(rows.back());

    // Continued, the chat sends the model its tool calls and its words, and
    // none of the app's notices.
    const size_t sent = chatRequests().size();
    enqueue(sseStream({sseContent("Carrying on."), sseFinish("stop", 1, 1)}));
    runTurn("go on", Mode::accept);
    ASSERT_EQ(chatRequests().size(), sent + 1);
    const std::string body = json::dump(chatRequests().back()["messages"]);
    for (const char* kept : {"[tool Bash] exit_code: 0", "It printed hi.", "Half an"})
        EXPECT_NE(body.find(kept), std::string::npos) << kept;
    for (const char* dropped : {"http 500", "Stopped when Vivirov quit", "Stopped before it finished"})
        EXPECT_EQ(body.find(dropped), std::string::npos) << dropped;
}

} // namespace
} // namespace vivirov::test

namespace vivirov::test {
namespace {

using Status = Dispatch::Status;

// Parallel calls in one answer, two commands and four reads, each get their
// own row with their own header and result, and keep them after a restart.
TEST_F(RestartTranscript, ParallelCallsEachKeepTheirOwnRow) {
    build();
    std::vector<std::string> paths;
    for (const char* name : {"one", "two", "three", "four"}) {
        paths.push_back(dir.file(std::string(name) + ".txt"));
        std::ofstream(paths.back()) << "contents of " << name;
    }
    std::vector<std::string> calls = {
        sseToolCall(0, "c1", "execute_bash", R"({"command":"echo FIRST-CALL"})"),
        sseToolCall(1, "c2", "execute_bash", R"({"command":"echo SECOND-CALL"})"),
    };
    for (size_t i = 0; i < paths.size(); ++i)
        calls.push_back(sseToolCall(int(i) + 2, "r" + std::to_string(i), "read_file",
                                    json::dump(json::Value{{"path", paths[i]}})));
    calls.push_back(sseFinish("tool_calls", 1, 1));
    enqueue(sseStream(calls));
    enqueue(sseStream({sseContent("All read."), sseFinish("stop", 1, 1)}));
    runTurn("read them all", QuintoraViewModel::PermissionMode::accept);

    auto toolRows = [](const PillarContext& pillar) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& m : pillar.messages())
            if (m.role == Role::toolCall) rows.emplace_back(m.toolArgsPreview.value_or(""), m.toolResult.value_or(""));
        return rows;
    };
    const auto rows = toolRows(vm->chatContext());
    ASSERT_EQ(rows.size(), 6u) << ::testing::PrintToString(rows);
    EXPECT_EQ(rows[0].first, "echo FIRST-CALL");
    EXPECT_TRUE(rows[0].second.starts_with("exit_code: 0")) << rows[0].second;
    EXPECT_NE(rows[0].second.find("FIRST-CALL"), std::string::npos) << rows[0].second;
    EXPECT_EQ(rows[1].first, "echo SECOND-CALL");
    EXPECT_NE(rows[1].second.find("SECOND-CALL"), std::string::npos) << rows[1].second;
    const char* names[] = {"one", "two", "three", "four"};
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(rows[i + 2].first, paths[i]);
        EXPECT_NE(rows[i + 2].second.find(std::string("contents of ") + names[i]), std::string::npos) << rows[i + 2].second;
    }
    const auto before = shown(vm->chatContext());
    PillarContext& reloaded = restart(before.size());
    EXPECT_EQ(shown(reloaded), before);
}

// Co-work jobs keep their steps and outcome across a restart: a finished job,
// one stopped on its card and one the quit cut short come back as they ended,
// apart from the jobs that run.
TEST_F(RestartTranscript, CoWorkJobsRunStopAndComeBackAfterARestart) {
    build();
    auto& queue = vm->dispatchManager();
    const auto bash = [](const std::string& id, const std::string& command) {
        return sseToolCall(0, id, "execute_bash", json::dump(json::Value{{"command", command}}));
    };
    const std::string partial = "Thinking about it for a long while. ";
    const auto stall = [&] {
        enqueue(sseStream({sseContent(partial), sseContent("never")})
                    .stallAfter(("data: " + sseContent(partial) + "\n\n").size()));
    };
    auto job = [&](size_t newestFirst) { return queue.dispatches().at(newestFirst); };

    // A job whose command waits on the card says so, then runs it once approved.
    vm->setPermissionMode(QuintoraViewModel::PermissionMode::ask);
    enqueue(sseStream({bash("c1", "echo hi"), sseFinish("tool_calls", 1, 1)}));
    enqueue(sseStream({sseContent("The command printed hi."), sseFinish("stop", 1, 1)}));
    queue.enqueue("say hi");
    ASSERT_TRUE(qtWaitUntil([&] { return vm->pendingCommand().has_value(); }));
    ASSERT_TRUE(qtWaitUntil([&] { return job(0).isAwaitingApproval(); })) << job(0).activity;
    EXPECT_EQ(job(0).activity, Dispatch::awaitingApproval("Bash"));
    ASSERT_EQ(job(0).steps.size(), 1u);
    EXPECT_FALSE(job(0).steps[0].result.has_value());
    vm->resolvePermission(vm->pendingCommand()->id, true);
    ASSERT_TRUE(qtWaitUntil([&] { return job(0).status == Status::completed; }));
    ASSERT_EQ(job(0).steps.size(), 1u);
    EXPECT_TRUE(job(0).steps[0].result->starts_with("exit_code: 0")) << *job(0).steps[0].result;

    // A job stopped from its card.
    vm->setPermissionMode(QuintoraViewModel::PermissionMode::accept);
    stall();
    queue.enqueue("stop this one");
    ASSERT_TRUE(qtWaitUntil([&] { return job(0).status == Status::running && job(0).activity == "Reasoning"; }));
    queue.cancel(job(0).id);
    ASSERT_TRUE(qtWaitUntil([&] { return job(0).status == Status::cancelled; }));

    // A job running when the app quits.
    stall();
    queue.enqueue("cut by the quit");
    ASSERT_TRUE(qtWaitUntil([&] { return job(0).status == Status::running && job(0).activity == "Reasoning"; }));
    const std::vector<Dispatch> before(queue.dispatches());

    vm.reset();
    build();
    auto& restored = vm->dispatchManager();
    ASSERT_TRUE(qtWaitUntil([&] { return restored.dispatches().size() == 3; }));
    EXPECT_TRUE(restored.active().empty()) << "nothing is run again after a restart";
    const auto history = restored.history();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].objective, "cut by the quit");
    EXPECT_EQ(history[0].status, Status::cancelled);
    EXPECT_EQ(history[0].summary, Dispatch::stoppedAtQuit);
    for (size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(before[i].objective);
        Dispatch expected = before[i];
        EXPECT_EQ(history[i], expected) << "as it ended";
    }
    EXPECT_EQ(history[2].steps, before[2].steps);
    EXPECT_EQ(history[2].fullResponse, "The command printed hi.");
}

} // namespace
} // namespace vivirov::test
