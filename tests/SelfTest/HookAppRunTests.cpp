// The start-up checks and window hooks as a script runs them: the real app,
// offscreen, in a private home. Checks that let the app run on are stopped
// at their verdict line; the screenshot and probes end the app themselves.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>

#include "VivirovVizivurad/Core/Store/DatabaseManager.h"
#include "tests/SelfTest/HookAppRun.h"
#include "tests/support/HttpTestServer.h"
#include "tests/VMEngine/QwenModel.h"

namespace vivirov::test {
namespace {

// Lines that end a check: its PASS or FAIL verdict.
std::function<bool(const std::string&)> verdictOf(const std::string& tag) {
    // The lambda captures the tag by value because the returned function is kept and called after
    // this call returns. A tag "X" stops the run on any line that contains "X: PASS" or "X: FAIL"
    // anywhere, so a line with a "[vivirov] " prefix also counts.
    return [tag](const std::string& line) {
        return line.find(tag + ": PASS") != std::string::npos || line.find(tag + ": FAIL") != std::string::npos;
    };
}

// Each test gets a fresh TempDir as the app's home. app_ is declared after home_, and members are
// built in declaration order, so HookApp receives a reference to a folder that already exists.
class HookAppRunTest : public ::testing::Test {
protected:
    // The caller's variables are followed by the provider, and HookApp then appends its own home,
    // XDG and Qt settings before it starts the app.
    HookRun check(AppEnv env, const std::string& tag) {
        env.emplace_back("VIVIROV_PROVIDER", "anthropic");
        return app_.run(std::move(env), verdictOf(tag));
    }
    // Runs until the app ends by itself.
    HookRun toExit(AppEnv env) {
        env.emplace_back("VIVIROV_PROVIDER", "anthropic");
        // With a null verdict, HookApp never sets verdictSeen, so the read loop ends only when the
        // app closes its output or the 180 s bound passes. The tests that use this expect exited
        // to be true.
        return app_.run(std::move(env), nullptr);
    }
    // Chat conversations of one question and answer each, in the app's store.
    void seedConversations(int count) {
        // The folder must exist before DatabaseManager opens the file. It lies under home_/data,
        // which HookApp passes as XDG_DATA_HOME, so the app reads the same store.
        std::filesystem::create_directories(home_.file("data/com.dudive.vivirov"));
        DatabaseManager db(home_.file("data/com.dudive.vivirov/vivirov.sqlite"));
        // For a count of 3, this writes conversations "seeded 0" to "seeded 2", each holding one
        // user row and one assistant row. For a count of 0, it writes none.
        for (int i = 0; i < count; ++i) {
            const UUID id = db.createConversation(ConversationKind::chat, "seeded " + std::to_string(i));
            db.appendMessage(id, "user", "question " + std::to_string(i));
            db.appendMessage(id, "assistant", "answer " + std::to_string(i));
        }
    }

    TempDir home_;
    HookApp app_{home_};
};

TEST_F(HookAppRunTest, AgenticTurnRendersInThePillarAndIsStoredOnce) {
    const HookRun run = check({{"VIVIROV_AGENTIC_E2E", "1"}}, "AGENTIC_PILLAR_E2E");
    ASSERT_TRUE(run.verdictSeen) << run.text();
    const std::string detail = run.line("AGENTIC_PILLAR_E2E convo=");
    // The detail line has to carry both the user's question and the start of the assistant's
    // answer as the chat view rendered them.
    EXPECT_NE(detail.find(" user=[E2E: what is Zarnik jewelry?] assistant=[Zarnik is a traditional"), std::string::npos)
        << run.text();
    // Exactly one user row and one assistant row are stored, which shows that the turn was saved
    // under a single conversation and was not saved twice.
    EXPECT_EQ(run.line("AGENTIC_PILLAR_E2E stored"), "AGENTIC_PILLAR_E2E stored u=1 a=1") << run.text();
    EXPECT_EQ(run.line("AGENTIC_PILLAR_E2E: "),
              "AGENTIC_PILLAR_E2E: PASS (agentic turn rendered in chatContext + persisted under one conversation)")
        << run.text();
}

TEST_F(HookAppRunTest, KillMidRecallLeavesOneQuestionAndOneAnswer) {
    const HookRun run = check({{"VIVIROV_KILLRACE_E2E", "1"}}, "KILLRACE_E2E");
    ASSERT_TRUE(run.verdictSeen) << run.text();
    const std::string counts = run.line("KILLRACE_E2E convo=");
    // Even with the kill in the middle of recall, the conversation must still hold one question
    // and one answer. The absence of "convo=nil" shows that a conversation was found at all.
    EXPECT_NE(counts.find(" u=1 a=1"), std::string::npos) << run.text();
    EXPECT_EQ(counts.find("convo=nil"), std::string::npos) << counts;
    EXPECT_NE(run.line("KILLRACE_E2E: ").find("KILLRACE_E2E: PASS (kill mid-recall"), std::string::npos) << run.text();
}

// selects marks the cases with enough stored conversations for the app to run its select and
// newChat steps. With fewer than two, the app only launches.
TEST_F(HookAppRunTest, RehydrateCheckOverStoresOfNoneOneAndThreeConversations) {
    struct Case {
        int stored;
        std::string verdict;
        bool selects;
    };
    const Case cases[] = {
        {0, "RECENT_E2E: PASS (launch only; <2 convos to exercise select)", false},
        {1, "RECENT_E2E: PASS (launch only; <2 convos to exercise select)", false},
        {3, "RECENT_E2E: PASS (launch rehydrate + selectSession\xE2\x86\x92pillar + newChat clean)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // home_ is shared by all three cases, so the previous case's store is removed first. Each
        // launch then sees exactly c.stored seeded conversations.
        std::filesystem::remove_all(home_.file("data"));
        seedConversations(c.stored);
        const HookRun run = check({{"VIVIROV_RECENT_E2E", "1"}}, "RECENT_E2E");
        ASSERT_TRUE(run.verdictSeen) << run.text();
        const std::string launch = run.line("RECENT_E2E launch:");
        // With nothing stored, the app still reports one session, hence max(stored, 1). For 0 or 1
        // stored, the text looked for is " sessions=1 "; for 3, it is " sessions=3 ". The
        // surrounding spaces keep "sessions=1" from matching "sessions=10".
        EXPECT_NE(launch.find(" sessions=" + std::to_string(std::max(c.stored, 1)) + " "), std::string::npos) << launch;
        EXPECT_NE(launch.find(" ok=true"), std::string::npos) << launch;
        if (c.selects) {
            // The selected conversation shows its two stored rows.
            EXPECT_NE(run.line("RECENT_E2E select:").find(" pillarMsgs=2 ok=true"), std::string::npos) << run.text();
            // The three seeded conversations plus the new chat give four sessions. The new one
            // shows no messages and sits at the top as the active one.
            EXPECT_NE(run.line("RECENT_E2E newChat:").find("sessions=4 pillarMsgs=0 topIsActive=true ok=true"),
                      std::string::npos)
                << run.text();
        } else {
            // line() returns "" when no line starts with the prefix, so this checks that the
            // select step never printed anything.
            EXPECT_EQ(run.line("RECENT_E2E select:"), "") << run.text();
        }
        EXPECT_EQ(run.line("RECENT_E2E: "), c.verdict) << run.text();
    }
}

TEST_F(HookAppRunTest, FabricationGuardAppendsItsNoticeInTheRealSave) {
    const HookRun run = check({{"VIVIROV_FABGUARD_E2E", "1"}}, "FABGUARD_E2E");
    ASSERT_TRUE(run.verdictSeen) << run.text();
    // The saved final text must keep the answer's own claim and also carry the appended notice.
    const std::string final = run.line("FABGUARD_E2E final=");
    EXPECT_NE(final.find("5 units in stock"), std::string::npos) << final;
    EXPECT_NE(final.find("Unverified catalogue data"), std::string::npos) << final;
    EXPECT_EQ(run.line("FABGUARD_E2E: "), "FABGUARD_E2E: PASS (disclaimer appended in the real persist path)");
}

TEST_F(HookAppRunTest, ScreenshotWritesTheWindowAndNamesTheTheme) {
    std::vector<QImage> images;
    // Each theme writes its own file, so the comparison at the end is made between two separate
    // captures.
    for (const std::string theme : {"midnight", "daylight"}) {
        SCOPED_TRACE(theme);
        const std::string path = home_.file("shot-" + theme + ".png");
        const HookRun run = toExit({{"VIVIROV_SHOT", path},
                                    {"VIVIROV_SHOT_EXIT", "1"},
                                    {"VIVIROV_SHOT_DELAY", "0.5"},
                                    {"VIVIROV_THEME", theme}});
        // exited is false both when the app was stopped by a signal and when HookApp killed it at
        // the bound. Only an app that ended by itself passes this check.
        ASSERT_TRUE(run.exited) << run.text();
        EXPECT_EQ(run.exitStatus, 0) << run.text();
        EXPECT_EQ(run.line("SHOT_SAVED"), "SHOT_SAVED " + path) << run.text();
        const std::string probe = run.line("THEME_PROBE");
        // rfind(prefix, 0) == 0 is a starts-with test: the probe line must start with the theme
        // name and the palette's first entry.
        EXPECT_EQ(probe.rfind("THEME_PROBE theme=" + theme + " palette=ThemePalette(cyan: #", 0), 0u) << probe;
        EXPECT_NE(probe.find(", crimsonDeep: #"), std::string::npos) << probe;
        QImage image(QString::fromStdString(path));
        ASSERT_FALSE(image.isNull());
        // The main window's own size (a window-sized picture, not a part of it).
        EXPECT_EQ(image.size(), QSize(1280, 860));
        images.push_back(image);
    }
    // A blank or stale capture would look the same under both themes.
    EXPECT_NE(images[0], images[1]);
}

TEST_F(HookAppRunTest, ScreenshotThatCannotBeWrittenEndsAsAFailure) {
    // The "missing/folder" parents are never created, so the write fails. The app must then exit
    // with status 1 and print no SHOT_SAVED, while the theme probe still prints.
    const std::string path = home_.file("missing/folder/shot.png");
    const HookRun run = toExit({{"VIVIROV_SHOT", path}, {"VIVIROV_SHOT_EXIT", "1"}, {"VIVIROV_SHOT_DELAY", "0.5"}});
    ASSERT_TRUE(run.exited) << run.text();
    EXPECT_EQ(run.exitStatus, 1) << run.text();
    EXPECT_EQ(run.line("SHOT_FAIL write ").rfind("SHOT_FAIL write ", 0), 0u) << run.text();
    EXPECT_EQ(run.line("SHOT_SAVED"), "");
    EXPECT_NE(run.line("THEME_PROBE"), "");
}

TEST_F(HookAppRunTest, WebFetchOfALoopbackHostIsRefusedAndFails) {
    // The expected verdict is a refusal of the host itself, so the outcome does not depend on
    // anything listening at that port.
    const HookRun run = toExit({{"VIVIROV_WEBFETCH", "http://127.0.0.1:9/"}});
    ASSERT_TRUE(run.exited) << run.text();
    EXPECT_EQ(run.exitStatus, 1) << run.text();
    EXPECT_EQ(run.line("WEBFETCH_E2E: ").rfind("WEBFETCH_E2E: FAIL \xE2\x80\x94 error: web_fetch refused host", 0), 0u)
        << run.text();
}

TEST_F(HookAppRunTest, BrowserProofRendersThePageAndReadsItBack) {
    const HookRun run = check({{"VIVIROV_BROWSER_E2E", "1"}}, "BROWSER_E2E");
    ASSERT_TRUE(run.verdictSeen) << run.text();
    EXPECT_EQ(run.line("BROWSER_E2E write=").rfind("BROWSER_E2E write=[ok", 0), 0u) << run.text();
    EXPECT_NE(run.line("BROWSER_E2E extract=").find("VIVIROV_GLASS_OK_7421"), std::string::npos) << run.text();
    EXPECT_EQ(run.line("BROWSER_E2E: "), "BROWSER_E2E: PASS (marker rendered in-app + read back via DOM)")
        << run.text();
    // The page went into the app's scratch folder, which God mode writes
    // without a card.
    EXPECT_NE(run.line("BROWSER_E2E write=").find(home_.path() + "/data/com.dudive.vivirov/scratch/"), std::string::npos)
        << run.text();
}

TEST_F(HookAppRunTest, ProviderProofStreamsFromTheActiveProvider) {
    HttpTestServer server;
    // Each streamed chunk shares this prefix. The first response sends "Hel" and then "lo!",
    // followed by the end marker, so the streamed text is "Hello!", six characters.
    const std::string delta = "data: {\"choices\":[{\"delta\":{\"content\":\"";
    server.enqueue(ScriptedResponse::sse(delta + "Hel\"}}]}\n\n" + delta + "lo!\"}}]}\n\ndata: [DONE]\n\n"));
    // Responses are served in the order they were queued. The first app run gets the stream, and
    // the second gets the 500 error.
    server.enqueue(ScriptedResponse::json(500, R"({"error":"down"})"));
    // The proof prints "OK" or "FAILED" rather than "TAG: PASS", so it needs its own verdict. It
    // also bypasses check(), which lets the provider be the compatible one pointed at the test
    // server.
    auto proof = [&] {
        return app_.run({{"VIVIROV_VM_PROVIDER_PROOF", "1"},
                         {"VIVIROV_PROVIDER", "openai-compat"},
                         {"VIVIROV_COMPAT_BASE_URL", server.baseURL() + "/v1"}},
                        [](const std::string& line) {
                            return line.find("[vm-provider-proof] OK") != std::string::npos ||
                                   line.find("[vm-provider-proof] FAILED") != std::string::npos;
                        });
    };
    HookRun run = proof();
    ASSERT_TRUE(run.verdictSeen) << run.text();
    EXPECT_EQ(run.line("[vm-provider-proof] router.current"),
              "[vm-provider-proof] router.current = openai-compat (OpenAI-Compatible); isReady=true; streaming "
              "\"Hello\" through stream()\xE2\x80\xA6")
        << run.text();
    EXPECT_EQ(run.line("[vm-provider-proof] STREAMED"),
              "[vm-provider-proof] STREAMED via router.current (openai-compat): \"Hello\" -> Hello!");
    // The client may hand both chunks over as one delta: the count is the client's, the text is fixed.
    const std::string ok = run.line("[vm-provider-proof] OK");
    EXPECT_EQ(ok.rfind("[vm-provider-proof] OK \xE2\x80\x94 ", 0), 0u) << ok;
    // "6 chars" is the length of "Hello!". Only the delta count in front of it is left unchecked.
    EXPECT_NE(ok.find(" deltas, 6 chars, provider=openai-compat, zero llama.cpp"), std::string::npos) << ok;

    // The second run meets the 500 response. It must end in FAILED and must print no OK line.
    run = proof();
    ASSERT_TRUE(run.verdictSeen) << run.text();
    EXPECT_EQ(run.line("[vm-provider-proof] FAILED: ").rfind("[vm-provider-proof] FAILED: ", 0), 0u) << run.text();
    EXPECT_EQ(run.line("[vm-provider-proof] OK"), "");
}

TEST_F(HookAppRunTest, GraphBenchmarkRunsAloneAndEndsTheRun) {
    const std::string shot = home_.file("never.png");
    // A shot is requested with no delay, yet the benchmark is expected to end the run first. So no
    // SHOT_ line and no file may appear.
    const HookRun run = toExit({{"VIVIROV_GRAPH_BENCH", "1"}, {"VIVIROV_SHOT", shot}, {"VIVIROV_SHOT_DELAY", "0"}});
    ASSERT_TRUE(run.exited) << run.text();
    EXPECT_EQ(run.exitStatus, 0);
    // Offscreen there is no OpenGL 4.3 device: one line says so, and nothing is timed.
    const std::string text = run.text();
    size_t lines = 0;
    // This counts every occurrence of the tag in the whole output. Starting each search at at + 1
    // moves past the match just found, so "exactly one" also catches a second occurrence on the
    // same line.
    for (size_t at = text.find("[graph-bench]"); at != std::string::npos; at = text.find("[graph-bench]", at + 1))
        ++lines;
    EXPECT_EQ(run.line("[graph-bench]"), "[graph-bench] no OpenGL 4.3 device") << text;
    EXPECT_EQ(lines, 1u) << text;
    // The prefix "SHOT_" matches both SHOT_SAVED and SHOT_FAIL, so neither may appear.
    EXPECT_EQ(run.line("SHOT_"), "");
    EXPECT_FALSE(std::filesystem::exists(shot));
}

TEST_F(HookAppRunTest, UIChatProofIsAnsweredByTheInProcessEngine) {
    QwenShape shape;
    shape.scale = 0.5f;
    // write() returns the path of the model file it wrote into the private home. The same path is
    // then handed to the app under both model variables.
    const std::string model = QwenModel(shape).writer().write(home_.file("qwen.gguf"));
    const HookRun run = app_.run({{"VIVIROV_UI_CHAT_PROOF", "1"},
                                  {"VIVIROV_SHOW_LEGACY_ENGINES", "1"},
                                  {"VIVIROV_PROVIDER", "derevududuv"},
                                  {"VIVIROV_VM_MODEL", model},
                                  {"QUINTORA_MODEL_PATH", model},
                                  {"VIVIROV_VM_NPREDICT", "12"},
                                  {"VIVIROV_VM_MLOCK", "0"}},
                                 [](const std::string& line) {
                                     // A TIMEOUT line also stops the run and sets verdictSeen, so
                                     // the OK line is checked separately below.
                                     return line.find("[ui-chat-proof] OK") != std::string::npos ||
                                            line.find("[ui-chat-proof] TIMEOUT") != std::string::npos;
                                 });
    ASSERT_TRUE(run.verdictSeen) << run.text();
    EXPECT_EQ(run.line("[ui-chat-proof] send()"),
              "[ui-chat-proof] send() prompt=\"Say hello in one short English sentence.\" provider=derevududuv")
        << run.text();
    // line() gives "" when there is no OK line, so this passes only if the app printed an OK with
    // an assistant reply.
    EXPECT_EQ(run.line("[ui-chat-proof] OK assistant=\"").empty(), false) << run.text();
}

} // namespace
} // namespace vivirov::test
