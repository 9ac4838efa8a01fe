#include <gtest/gtest.h>

#include <atomic>

// The key store's headers come before Qt's, whose keywords they use as names.
#include "tests/support/SecretServiceProbe.h"

#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "VivirovKit/Fleet/LocalServerPorts.h"
#include "VivirovKit/Fleet/PortListeners.h"
#include "VivirovKit/Fleet/VivirovModelSwapper.h"
#include "VivirovKit/Providers/WholeAnswer.h"
#include "VivirovVizivurad/Core/Providers/EndpointReachability.h"
#include "VivirovVizivurad/Core/Status/ModelSwapService.h"
#include "VivirovVizivurad/Core/Transcript/BubbleContent.h"
#include "VivirovVizivurad/Views/Appearance/StackStatusStrip.h"
#include "VivirovVizivurad/Views/ChatColumn/MessageBubble.h"
#include "VivirovVizivurad/Views/ChatColumn/TranscriptView.h"
#include "VivirovVizivurad/Views/Settings/StatusDot.h"
#include "tests/Fleet/FakeServerProcess.h"
#include "tests/Settings/ProvidersWindowFixture.h"

namespace vivirov::test {
namespace {

namespace fs = std::filesystem;

std::string sse(const std::vector<std::string>& payloads) {
    std::string out;
    for (const auto& p : payloads) out += "data: " + p + "\n\n";
    return out + "data: [DONE]\n\n";
}
std::string contentChunk(const std::string& text) {
    return json::dump(json::Value{{"choices", json::Value::array({{{"delta", {{"content", text}}}}})}});
}
std::string finishChunk(const std::string& reason) {
    return json::dump(json::Value{{"choices", json::Value::array({{{"delta", json::Value::object()},
                                                                   {"finish_reason", reason}}})}});
}
ScriptedResponse refusal(const char* message) {
    return ScriptedResponse::json(500, json::dump(json::Value{{"error", {{"code", 500}, {"message", message}}}}));
}

// The messages of every chat request the server got.
std::vector<json::Value> sentMessages(const std::vector<json::Value>& chats) {
    std::vector<json::Value> out;
    for (const auto& chat : chats)
        for (const auto& m : chat["messages"]) out.push_back(m);
    return out;
}

class LocalModelsWindow : public ProvidersEndToEnd {
protected:
    void SetUp() override {
        WholeAnswer::forgetRefusals();
        ProvidersEndToEnd::SetUp();
    }
    std::string assistantText() const {
        const auto& rows = vm->chatContext().messages();
        return rows.empty() ? std::string() : rows.back().content;
    }
    bool answered(const std::string& part) {
        return qtWaitUntil([&] {
            return !vm->chatContext().isStreaming() && assistantText().find(part) != std::string::npos;
        }, 30000);
    }
};

// A local server that requires "content" in every message (as llama-server
// does), set up in the window: its card says it answers, and an agent turn
// of two rounds (a call, its result, the answer) passes.
TEST_F(LocalModelsWindow, AStrictServerRunsATwoRoundToolTurn) {
    const std::string notes = dir.file("notes.txt");
    std::ofstream(notes) << "the answer is forty-two\n";
    std::atomic<int> round{0};
    server.setHandler([&](const RecordedRequest& r) {
        if (r.path().find("chat/completions") == std::string::npos) return ScriptedResponse::json(200, "{}");
        const auto body = json::parse(r.body); // outlives the loop over its messages
        if (!body) return refusal("Failed to parse messages");
        for (const auto& m : (*body)["messages"])
            if (!m.contains("content")) return refusal("Failed to parse messages: Expected 'content'");
        if (round++ == 0) {
            const json::Value call{{"index", 0}, {"id", "c1"}, {"type", "function"},
                                   {"function", {{"name", "read_file"}, {"arguments", json::dump(json::Value{{"path", notes}})}}}};
            return ScriptedResponse::sse(sse({json::dump(json::Value{
                                                  {"choices", json::Value::array({{{"delta", {{"tool_calls", json::Value::array({call})}}}}})}}),
                                              finishChunk("tool_calls")}));
        }
        return ScriptedResponse::sse(sse({contentChunk("The notes say forty-two."), finishChunk("stop")}));
    });

    ProvidersSettingsView* providers = openProviders();
    ASSERT_NE(providers, nullptr);
    CustomProviderRow* row = addAndActivate(*providers, "Strict", server.baseURL() + "/v1", "m");
    ASSERT_NE(row, nullptr);
    // Green only once a probe of its address finds it answering.
    ASSERT_TRUE(qtWaitUntil([&] { return row->statusDot()->ready(); }, 20000)) << row->statusDot()->label().toStdString();
    EXPECT_EQ(row->statusDot()->label(), "online");
    closeSheet();

    vm->setAgentMode(AgentMode::agent);
    ask("What do my notes say?");
    ASSERT_TRUE(answered("The notes say forty-two.")) << assistantText();
    EXPECT_EQ(assistantText().find("\xE2\x9A\xA0"), std::string::npos) << "no warning: " << assistantText();

    const auto chats = chatRequests();
    ASSERT_EQ(chats.size(), 2u);
    const auto second = chats[1]["messages"];
    bool sawCall = false, sawResult = false;
    for (const auto& m : second) {
        EXPECT_TRUE(m.contains("content")) << json::dump(m);
        if (m.value("role", "") == "assistant" && m.contains("tool_calls")) {
            sawCall = true;
            EXPECT_EQ(m["content"], "");
        }
        if (m.value("role", "") == "tool") sawResult = m.value("content", "").find("forty-two") != std::string::npos;
    }
    EXPECT_TRUE(sawCall);
    EXPECT_TRUE(sawResult);
}

// llama-server started without --jinja refuses every request that declares
// tools: the turn is asked again without them, answers, and says once how to
// give the server tools; a later turn does not pay for the refusal again.
TEST_F(LocalModelsWindow, AServerWithoutToolsAnswersAndSaysHowToGiveItThem) {
    server.setHandler([&](const RecordedRequest& r) {
        if (r.path().find("chat/completions") == std::string::npos) return ScriptedResponse::json(200, "{}");
        const auto body = json::parse(r.body).value();
        if (body.contains("tools"))
            return refusal(body.value("stream", false) ? "Cannot use tools with stream"
                                                       : "tools param requires --jinja flag");
        return ScriptedResponse::sse(sse({contentChunk("Hi there."), finishChunk("stop")}));
    });
    ProvidersSettingsView* providers = openProviders();
    ASSERT_NE(providers, nullptr);
    ASSERT_NE(addAndActivate(*providers, "Stock", server.baseURL() + "/v1", "m"), nullptr);
    closeSheet();
    vm->setAgentMode(AgentMode::agent);

    ask("Hi");
    ASSERT_TRUE(answered("Hi there.")) << assistantText();
    const std::string first = assistantText();
    EXPECT_EQ(first.find("Hi there."), 0u) << first;
    const std::string where = "Stock at 127.0.0.1:" + std::to_string(server.port()) + " runs no tools";
    EXPECT_NE(first.find(where), std::string::npos) << first;
    EXPECT_NE(first.find("start llama-server with --jinja"), std::string::npos) << first;
    EXPECT_EQ(chatRequests().size(), 3u);

    ask("Again");
    ASSERT_TRUE(qtWaitUntil([&] { return vm->chatContext().messages().size() == 4; }));
    ASSERT_TRUE(answered("Hi there.")) << assistantText();
    EXPECT_EQ(assistantText(), "Hi there.") << "one notice, in the turn that met the refusal";
    EXPECT_EQ(chatRequests().size(), 4u);
    for (const auto& m : sentMessages(chatRequests())) EXPECT_TRUE(m.contains("content")) << json::dump(m);
}

// A server that takes tools only without streaming answers whole: meanwhile
// the answer row says the answer is on its way, and the line under it which
// round waits and how far the server has got, not a bare cursor.
TEST_F(LocalModelsWindow, AWholeAnswerShowsItIsOnItsWay) {
    auto gate = ScriptedResponse::closedGate();
    std::atomic<int> decoded{0};
    server.setHandler([&](const RecordedRequest& r) {
        if (r.path() == "/slots")
            return ScriptedResponse::json(
                200, R"([{"id":0,"is_processing":true,"next_token":{"n_decoded":)" + std::to_string(decoded += 3) + "}}]");
        if (r.path().find("chat/completions") == std::string::npos) return ScriptedResponse::json(200, "{}");
        const auto body = json::parse(r.body).value();
        if (body.value("stream", false) && body.contains("tools")) return refusal("Cannot use tools with stream");
        const std::string whole =
            R"({"choices":[{"message":{"role":"assistant","content":"All in one piece."},"finish_reason":"stop"}]})";
        return ScriptedResponse::json(200, whole).splitAt({1}).holdChunk(1, gate);
    });
    ProvidersSettingsView* providers = openProviders();
    ASSERT_NE(providers, nullptr);
    ASSERT_NE(addAndActivate(*providers, "Whole", server.baseURL() + "/v1", "m"), nullptr);
    closeSheet();
    vm->setAgentMode(AgentMode::agent);

    ask("Hi");
    TranscriptView* transcript = column->findChild<TranscriptView*>();
    ASSERT_NE(transcript, nullptr);
    const auto shownText = [&] {
        MessageBubble* bubble = transcript->bubbleAt(transcript->rowCount() - 1);
        return bubble ? bubble->shownText() : QString();
    };
    const auto footer = [&] { return transcript->footer()->isVisible() ? transcript->footer()->text() : QString(); };
    ASSERT_TRUE(qtWaitUntil([&] {
        return shownText() == BubbleContent::onItsWay && footer().startsWith("Round 1 \u00B7 waiting for the whole answer") &&
               footer().contains("tokens written so far");
    })) << shownText().toStdString() << " / " << footer().toStdString();
    gate->store(true);
    ASSERT_TRUE(answered("All in one piece.")) << assistantText();
    EXPECT_TRUE(qtWaitUntil([&] { return shownText() == "All in one piece."; })) << shownText().toStdString();
    EXPECT_TRUE(qtWaitUntil([&] { return footer().isEmpty(); })) << footer().toStdString();
}

// A stand-in llama-server on PATH, a model file in the app's library, and
// the local provider pointed where the stand-in listens, all before the
// window is made.
class SwapWindow : public LocalModelsWindow {
protected:
    void beforeBuild() override {
        env.set("VIVIROV_RIZERU_BASE_URL", "http://127.0.0.1:" + std::to_string(port))
            .set("XDG_DATA_HOME", dir.file("data"));
        // It records its arguments, knows only some of the swap's options,
        // and answers as the stand-in server does.
        const std::string bin = dir.file("bin");
        fs::create_directories(bin);
        std::ofstream(bin + "/llama-server")
            << "#!/bin/sh\n"
            << "if [ \"$1\" = --help ]; then echo help >> '" << helpCount << "';\n"
            << "  printf '  -m FNAME\\n  --host H\\n  --port P\\n  -ngl N\\n  -c N\\n  -fa, --flash-attn\\n  --jinja\\n"
               "  --alias A\\n  -np N\\n'; exit 0; fi\n"
            << "printf '%s\\n' \"$@\" > '" << argvFile << "'\n"
            << "exec '" << fakeModelServerPath() << "' --port " << port << " --reply 'served from the library file'\n";
        fs::permissions(bin + "/llama-server", fs::perms::owner_all);
        env.set("PATH", bin + ":/usr/bin:/bin");
        const std::string library = VivirovModelSwapper::libraryRoot() + "/org/repo";
        fs::create_directories(library);
        model = library + "/tiny-Q8_0.gguf";
        std::ofstream(model).close();
        fs::resize_file(model, 60'000'000); // sparse: the listing's size floor without the disk use
    }
    void TearDown() override {
        LocalModelsWindow::TearDown();
        // The swap leaves its server running: end whatever holds the port now.
        for (int pid : PortListeners::pids(8080).value_or(std::vector<int>{})) ::killpg(pid, SIGKILL);
        waitUntil([this] { return !acceptsConnections(port); });
    }

    int port = freeLoopbackPort();
    LocalServerPorts::ScopedOverride redirect{std::map<int, int>{{8080, port}}};
    std::string argvFile = dir.file("server-argv.txt"), helpCount = dir.file("help-count.txt"), model;
};

// A model file in the app's library reaches the chat by the swap menu: the
// menu lists it, llama-server is found on PATH and started with only the
// options it knows, and once it answers the local provider answers from it.
TEST_F(SwapWindow, AModelFileReachesTheChatThroughTheSwapMenu) {
    StackStatusStrip* strip = column->statusStrip();
    ASSERT_TRUE(qtWaitUntil([&] { return strip->modelListings() > 0; }));
    // The menu runs a loop of its own while it is open: its entry is clicked from within that loop.
    QMenu* menu = strip->swapMenu();
    QString offered;
    QTimer picker;
    picker.setInterval(20);
    QObject::connect(&picker, &QTimer::timeout, [&] {
        QAction* entry = menu->actions().value(0);
        if (!menu->isVisible() || !entry) return;
        const QPoint at = menu->mapToGlobal(menu->actionGeometry(entry).center());
        if (QApplication::widgetAt(at) != menu) return;
        picker.stop();
        offered = entry->text();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->mapFromGlobal(at));
    });
    picker.start();
    ASSERT_TRUE(clickAtCentre(strip->swapButton()));
    ASSERT_TRUE(qtWaitUntil([&] { return !offered.isEmpty() && !menu->isVisible(); })) << "the menu's entry was clicked";
    EXPECT_EQ(offered, "tiny-Q8_0 \u00b7 Q8_0 \u00b7 0.06 GB");

    ASSERT_TRUE(qtWaitUntil([&] { return ModelSwapService::shared().status().startsWith("ok: "); }, 60000))
        << ModelSwapService::shared().status().toStdString();
    ASSERT_TRUE(qtWaitUntil([&] { return vm->router().activeProviderID() == "rizeru-local"; }));
    std::vector<std::string> argv;
    {
        std::ifstream in(argvFile);
        for (std::string line; std::getline(in, line);) argv.push_back(line);
    }
    EXPECT_EQ(argv, (std::vector<std::string>{"-m", model, "--host", "127.0.0.1", "--port", "8080", "-ngl", "99", "-c",
                                              "65536", "--flash-attn", "--jinja", "--alias", "vivirov-swapped", "-np",
                                              "1"}));
    EXPECT_EQ(TempDir::read(helpCount), "help\n") << "the help is read once";

    // The composer names what the next turn uses, and the turn answers from it.
    StretchableChatBar* bar = column->composer();
    ASSERT_TRUE(clickAtCentre(bar->settingsButton()));
    ASSERT_TRUE(qtWaitUntil([&] { return bar->showsSettings(); }));
    QLabel* name = bar->settingsPopover()->modelLabel();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "tiny-Q8_0.gguf \u00b7 llama-server");
    bar->settingsPopover()->close();
    ask("Hi");
    ASSERT_TRUE(answered("served from the library file")) << assistantText();

    // The strip and the menu name the file served; the menu follows the
    // library as files come.
    EXPECT_EQ(strip->pill("pill-provider")->text(), "tiny-Q8_0.gguf \u00b7 llama-server")
        << "the file served, never the size of another model";
    ASSERT_TRUE(qtWaitUntil([&] { return menu->actions().value(0) && menu->actions().value(0)->isChecked(); }));
    const std::string later = fs::path(model).parent_path().string() + "/later-Q4_K.gguf";
    std::ofstream(later).close();
    fs::resize_file(later, 60'000'000);
    const int listings = strip->modelListings();
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (menu->isVisible() && strip->modelListings() > listings && menu->actions().size() == 2) menu->close();
    });
    closer.start();
    ASSERT_TRUE(clickAtCentre(strip->swapButton()));
    ASSERT_TRUE(qtWaitUntil([&] { return strip->modelListings() > listings && menu->actions().size() == 2; }))
        << "the menu still lists the library as it was";

    // The server the swap started is the app's: quitting stops it.
    ASSERT_TRUE(VivirovModelSwapper::startedServer());
    ASSERT_TRUE(acceptsConnections(port));
    EXPECT_TRUE(VivirovModelSwapper::stopStartedServer());
    EXPECT_FALSE(acceptsConnections(port)) << "the swapped server outlived the app";
}

} // namespace
} // namespace vivirov::test
