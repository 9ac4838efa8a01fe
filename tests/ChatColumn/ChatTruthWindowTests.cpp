// The chat window over the real controller and a loopback model server:
// what it shows of a turn is what happened to it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QTextEdit>

#include <fstream>

#include "VivirovKit/Providers/WholeAnswer.h"
#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/App/Columns/PillarStack.h"
#include "VivirovVizivurad/Views/ChatColumn/VizivuradChatView.h"
#include "VivirovVizivurad/Views/ChatColumn/ComposerTextEdit.h"
#include "VivirovVizivurad/Views/ChatColumn/InlineToolCallView.h"
#include "VivirovVizivurad/Views/ChatColumn/MessageBubble.h"
#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"
#include "VivirovVizivurad/Views/ChatColumn/StretchableChatBar.h"
#include "VivirovVizivurad/Views/ChatColumn/TranscriptView.h"
#include "VivirovVizivurad/Views/Markdown/FastMarkdownRenderer.h"
#include "VivirovVizivurad/Views/Permission/KillSwitchButton.h"
#include "tests/ChatColumn/ChatWindowFixture.h"
#include "tests/support/ClickAt.h"

namespace vivirov::test {
namespace {

const std::string kWarn = "\xE2\x9A\xA0\xEF\xB8\x8F ";

std::string completion(const std::string& text) {
    return json::dump(json::Value{{"choices", json::Value::array({json::Value{
                                                  {"message", {{"role", "assistant"}, {"content", text}}},
                                                  {"finish_reason", "stop"}}})}});
}

class ChatTruth : public ChatWindowFixture {
protected:
    // Small enough for the offscreen screen (800 × 600), where clicks find their widget.
    void open() { ChatWindowFixture::open({790, 590}); }
    // What the transcript shows of row `index`: the rendered text of a
    // message bubble, or "tool" for a tool call's view.
    std::string shown(int index) {
        column->transcriptModel().flushNow();
        column->transcript()->scrollToLastRow();
        MessageBubble* bubble = column->transcript()->bubbleAt(index);
        if (!bubble) return "(none)";
        QWidget* content = bubble->contentWidget();
        if (qobject_cast<InlineToolCallView*>(content)) return "tool";
        if (auto* text = qobject_cast<QTextEdit*>(content)) return text->toPlainText().trimmed().toStdString();
        QString all;
        for (auto* text : content->findChildren<QTextEdit*>()) all += text->toPlainText();
        for (auto* label : content->findChildren<QLabel*>()) all += label->text();
        return all.trimmed().toStdString();
    }
    int lastRow() { return int(vm->chatContext().messages().size()) - 1; }
    // Queues the pieces as one streamed reply of which all but the last
    // megabyte goes out at once; the rest waits for the returned gate.
    ScriptedResponse::Gate enqueueHoldingTheLastMegabyte(const std::vector<std::string>& pieces) {
        ScriptedResponse reply = sseStream(pieces);
        const size_t sent = reply.body().size();
        auto rest = ScriptedResponse::closedGate();
        reply.splitEvery(1 << 20).holdChunk(sent / (1 << 20) - 1, rest);
        enqueue(std::move(reply));
        return rest;
    }
};

TEST_F(ChatTruth, AFailedTurnShowsWhatArrivedAndTheError) {
    const std::string partial = "Partial answer, long enough to pass the hold-back of tool tags.";
    const std::string first = "data: " + sseContent(partial) + "\n\n";
    struct Case {
        const char* name;
        std::optional<ScriptedResponse> answer; // none: nothing listens at the base
        std::string shownStart, error;
    };
    const Case cases[] = {
        {"http error", ScriptedResponse::json(500, R"({"error":{"message":"model exploded"}})"), "",
         "http 500: model exploded"},
        {"bad key", ScriptedResponse::json(401, R"({"error":{"message":"invalid api key"}})"), "",
         "http 401: invalid api key"},
        {"cut mid-answer", sseStream({sseContent(partial), sseContent("never")}).closeAfter(first.size()),
         "Partial answer, long enough", ""},
        {"refused", std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        closeWindow();
        if (c.answer) enqueue(*c.answer);
        // Port 9 (discard) does not listen on these machines: the connection is refused.
        ScopedEnv base("VIVIROV_COMPAT_BASE_URL", c.answer ? server.baseURL() + "/v1" : "http://127.0.0.1:9/v1");
        open();
        ask("Answer me");
        ASSERT_TRUE(turnOver());
        const std::string text = shown(lastRow());
        const size_t warning = text.find(kWarn);
        ASSERT_NE(warning, std::string::npos) << text;
        EXPECT_TRUE(text.starts_with(c.shownStart)) << text;
        EXPECT_GT(text.size(), warning + kWarn.size()) << "the error is named";
        if (!c.error.empty()) {
            // The warning names the provider and where it was asked.
            EXPECT_EQ(text.substr(warning + kWarn.size()),
                      "OpenAI-Compatible (127.0.0.1:" + std::to_string(server.port()) + "): " + c.error);
        }
    }
}

TEST_F(ChatTruth, AServerRefusingStreamedToolsIsAskedAgainWholeAndRememberedForTheSession) {
    WholeAnswer::forgetRefusals();
    enqueue(ScriptedResponse::json(500, R"({"message":"Cannot use tools with stream"})"));
    enqueue(ScriptedResponse::json(200, completion("Hello from a stock server.")));
    enqueue(ScriptedResponse::json(200, completion("Second answer.")));
    open();

    ask("Hello?");
    ASSERT_TRUE(turnOver());
    EXPECT_EQ(shown(lastRow()), "Hello from a stock server.");
    ask("Again?");
    ASSERT_TRUE(qtWaitUntil([&] { return vm->chatContext().messages().size() >= 4; }));
    ASSERT_TRUE(turnOver());
    EXPECT_EQ(shown(lastRow()), "Second answer.");

    std::vector<bool> streamed;
    for (const auto& body : chatRequests()) streamed.push_back(body.value("stream", true));
    EXPECT_EQ(streamed, (std::vector<bool>{true, false, false})) << "the failed try is paid once";
}

TEST_F(ChatTruth, TextAfterAToolCallStandsBelowItsRowAndATextFormRowSettles) {
    const std::string path = dir.file("notes.txt");
    std::ofstream(path) << "hello notes";
    const std::string call =
        "<tool_call>" + json::dump(json::Value{{"tool", "read_file"}, {"args", {{"path", path}}}}) + "</tool_call>";
    enqueue(sseStream({sseContent(call), sseFinish("stop", 1, 1)}));
    enqueue(sseStream({sseContent("The file says hello notes."), sseFinish("stop", 1, 1)}));
    open();

    ask("What do my notes say?");
    ASSERT_TRUE(turnOver());
    const auto& rows = vm->chatContext().messages();
    auto tool = std::find_if(rows.begin(), rows.end(), [](const ChatMessage& m) { return m.role == Role::toolCall; });
    ASSERT_NE(tool, rows.end()) << ::testing::PrintToString(rowTexts(vm->chatContext()));
    EXPECT_FALSE(tool->toolExecuting);
    EXPECT_EQ(tool->toolResult.value_or("").find("hello notes") != std::string::npos, true);
    EXPECT_NE(tool->toolArgsPreview.value_or(""), "assembling\xE2\x80\xA6") << "a settled row names its arguments";
    EXPECT_NE(tool->toolArgsPreview.value_or("").find("notes.txt"), std::string::npos);

    const int toolIndex = int(tool - rows.begin());
    EXPECT_EQ(shown(toolIndex), "tool");
    EXPECT_GT(lastRow(), toolIndex) << ::testing::PrintToString(rowTexts(vm->chatContext()));
    EXPECT_EQ(shown(lastRow()), "The file says hello notes.") << "the answer stands below the call it read";
}

TEST_F(ChatTruth, TheKillSwitchEndsTheTurnsActivityRows) {
    enqueue(sseStream({sseToolCall(0, "c1", "execute_bash", R"({"command":"sleep 30"})"), sseFinish("tool_calls", 1, 1)}));
    open();
    vm->setPermissionMode(QuintoraViewModel::PermissionMode::accept);
    ask("Run it");
    // The command runs: so does its activity row.
    auto running = [] {
        for (const auto& entry : AgentActivityModel::shared().entries())
            if (auto* row = std::get_if<AgentActivityModel::ToolRow>(&entry.content))
                if (std::holds_alternative<AgentActivityModel::ToolRow::Running>(row->state)) return true;
        return false;
    };
    ASSERT_TRUE(qtWaitUntil(running));
    auto* stop = view->findChild<KillSwitchButton*>();
    ASSERT_TRUE(qtWaitUntil([&] { return stop && stop->isVisible(); }));
    clickAtCentre(stop);
    ASSERT_TRUE(turnOver());
    EXPECT_TRUE(qtWaitUntil([&] { return !running(); })) << "no row spins after the turn is stopped";
    EXPECT_FALSE(AgentActivityModel::shared().isRunning());
}

// Forty megabytes through a loopback server take a while on a loaded
// machine; only a stuck run reaches this limit.
constexpr int kBigStreamLimitMs = 300000;

// A runaway answer streams while the window stays in use: the stop button
// takes a click as a person gives it and ends the turn, with the rest of the
// answer still on its way.
TEST_F(ChatTruth, TheStopButtonWorksWhileARunawayAnswerStreams) {
    std::string words;
    while (words.size() < 64 * 1024) words += "runaway words without end ";
    std::vector<std::string> pieces(640, sseContent(words)); // about 40 MB of text
    auto rest = enqueueHoldingTheLastMegabyte(pieces);
    open();
    ask("Write forever");
    const auto& rows = vm->chatContext().messages();
    auto* stop = view->findChild<KillSwitchButton*>();
    ASSERT_TRUE(qtWaitUntil([&] {
        return stop && stop->isVisible() && rows.size() >= 2 && !rows.back().content.empty();
    }, kBigStreamLimitMs));
    ASSERT_TRUE(vm->chatContext().isStreaming());
    clickAtCentre(stop);
    ASSERT_TRUE(turnOver());
    rest->store(true);
    EXPECT_NE(rows.back().content.find("Stopped before it finished."), std::string::npos);
    EXPECT_LT(rows.back().content.size(), size_t(1) << 20) << "what had not been shown is dropped";
}

// A 40 MB picture pasted into the answer as a data: URI: while it streams
// and after it lands whole at the turn's end, the window takes clicks and
// typing, the settled row shows the answer's start and its size, and the
// store holds it whole.
TEST_F(ChatTruth, AnAnswerWithAFortyMegabyteDataImageLeavesTheWindowInUse) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string base64(64 * 1024, 'A');
    for (size_t i = 0; i < base64.size(); ++i) base64[i] = alphabet[i * 7919 % 64];
    std::vector<std::string> pieces{sseContent("Here is the chart:\n\n![chart](data:image/png;base64,")};
    pieces.insert(pieces.end(), 640, sseContent(base64));
    pieces.push_back(sseContent(")\n\nIt shows the trend."));
    auto rest = enqueueHoldingTheLastMegabyte(pieces);
    open();
    ask("Draw the chart");
    const auto& rows = vm->chatContext().messages();
    ASSERT_TRUE(qtWaitUntil([&] { return rows.size() >= 2 && !rows.back().content.empty(); }, kBigStreamLimitMs));
    ASSERT_TRUE(vm->chatContext().isStreaming());
    QWidget* field = column->composer()->textField();
    clickAtCentre(field);
    ASSERT_TRUE(qtWaitUntil([&] { return field->hasFocus(); }));
    rest->store(true);
    ASSERT_TRUE(qtWaitUntil([&] { return !vm->chatContext().isStreaming(); }, kBigStreamLimitMs));
    EXPECT_GT(rows.back().content.size(), size_t(40) << 20) << "the answer is kept whole";
    const std::string row = shown(lastRow());
    EXPECT_EQ(row.rfind("Here is the chart:", 0), 0u) << row.substr(0, 80);
    EXPECT_NE(row.find("shown in part: 40.0 MB in all"), std::string::npos);
    field->clearFocus();
    clickAtCentre(field);
    EXPECT_TRUE(qtWaitUntil([&] { return field->hasFocus(); })) << "the window answers a click after the turn";
    // The answer is saved whole (the save copies it on its own queue): a restart shows what the row holds.
    vm->chatContext().waitForSaves();
    const auto stored = vm->chatContext().database().messages(*vm->chatContext().activeConversationID());
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.back().role, "assistant");
    EXPECT_TRUE(stored.back().content == rows.back().content) << stored.back().content.size();
}

} // namespace
} // namespace vivirov::test
