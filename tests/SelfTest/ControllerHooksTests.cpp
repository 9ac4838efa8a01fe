// The controller's start-up hooks and checks in process, over the real
// controller and a clock the test moves.
#include <gtest/gtest.h>

#include "VivirovKit/Scheduler/TaskStore.h"
#include "VivirovVizivurad/Core/Dispatch/TaskBoardModel.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/SelfTest/StubAgenticProvider.h"
#include "tests/SelfTest/HookFixture.h"
#include "tests/support/StderrCapture.h"

namespace vivirov::test {
namespace {

class ControllerHooks : public HookFixture {
protected:
    // Whether the engine host was asked to swap to that file.
    bool swapAsked(const std::string& path) {
        // Matches the whole log entry, so a swap to any other path does not count.
        for (const auto& entry : services.log->snapshot())
            if (entry == "inproc.swap(" + path + ")") return true;
        return false;
    }
};

TEST_F(ControllerHooks, KillDuringTheRecallStoresTheQuestionWithItsAnswerRow) {
    // Created before build so the hook's report, printed while the controller starts, is captured.
    StderrCapture err;
    build({{"VIVIROV_KILLRACE_E2E", "1"}});
    // The recall stays open: the kill lands while the turn is still recalling.
    services.graph->hold();
    // Waits up to 5 clock seconds for the hook's verdict line; the checks below read the counts
    // and PASS text it prints.
    ASSERT_TRUE(drive([&] { return err.text().find("KILLRACE_E2E: ") != std::string::npos; }, 5));
    const std::string out = err.text();
    EXPECT_NE(out.find(" u=1 a=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[vivirov] KILLRACE_E2E: PASS (kill mid-recall"), std::string::npos) << out;
    // The user's provider choice is not the stand-in's.
    EXPECT_EQ(vm->router().settings().value(ProviderRouter::kActiveProviderKey).toString().toStdString() ==
                  "stub-agentic",
              false);
}

TEST_F(ControllerHooks, AgenticCheckFailsWhenNoAnswerReachesThePillar) {
    StderrCapture err;
    build({{"VIVIROV_AGENTIC_E2E", "1"}});
    services.graph->hold(); // the turn never gets past its recall
    ASSERT_TRUE(drive([&] { return err.text().find("AGENTIC_PILLAR_E2E convo=") != std::string::npos; }, 62, 0.025));
    // A minute of polls 25 ms apart, then 400 ms more.
    EXPECT_NEAR(elapsed, 60.4, 0.03);
    // The summary line follows the convo line and is awaited with qtWaitUntil instead of by moving
    // the test clock further.
    ASSERT_TRUE(qtWaitUntil([&] { return err.text().find("AGENTIC_PILLAR_E2E: ") != std::string::npos; }));
    // The stored turn has the question and an empty assistant text, since the held recall let no
    // answer through.
    EXPECT_NE(err.text().find(" user=[E2E: what is Zarnik jewelry?] assistant=[]\n"), std::string::npos) << err.text();
    EXPECT_NE(err.text().find("[vivirov] AGENTIC_PILLAR_E2E: FAIL\n"), std::string::npos) << err.text();
}

TEST_F(ControllerHooks, RehydrateCheckFailsWhenThePillarShowsAnotherConversation) {
    build({});
    // Two conversations with one user message each, so history loads as two sessions.
    for (int i = 0; i < 2; ++i) {
        const UUID id = services.store().createConversation(ConversationKind::chat, "c");
        services.store().appendMessage(id, "user", "q");
    }
    vm->loadHistory();
    // loadHistory completes in the background; wait until both sessions are listed.
    ASSERT_TRUE(qtWaitUntil([&] { return vm->sessions().size() == 2; }));
    // Points the pillar at a conversation that is in no session, so the launch step reports
    // ok=false.
    vm->chatContext().setActiveConversationID(UUID::random());
    // Captured only from here, so the output holds just this check's lines.
    StderrCapture err;
    // Built directly with only VIVIROV_RECENT_E2E, so the check runs against the history already
    // loaded.
    ControllerSelfTests check(HookEnvironment(HookEnvironment::Values{{"VIVIROV_RECENT_E2E", "1"}}), timer);
    check.runRecentE2EIfRequested(*vm);
    ASSERT_TRUE(drive([&] { return err.text().find("RECENT_E2E: ") != std::string::npos; }, 5, 0.02));
    EXPECT_NE(err.text().find("RECENT_E2E launch: sessions=2 "), std::string::npos) << err.text();
    EXPECT_NE(err.text().find(" ok=false\n"), std::string::npos) << err.text();
    // The later steps still run.
    EXPECT_NE(err.text().find("RECENT_E2E newChat: sessions=3 pillarMsgs=0 topIsActive=true ok=true"),
              std::string::npos)
        << err.text();
    EXPECT_NE(err.text().find("[vivirov] RECENT_E2E: FAIL\n"), std::string::npos);
}

TEST_F(ControllerHooks, AKillAfterAFinishedTurnSavesNothingOfThatTurnAgain) {
    build({});
    auto stub = StubAgenticProvider::withReply("first answer");
    // The stub answers at once, so the first turn completes and is saved before newChat.
    vm->router().installTestProvider(stub);
    vm->setInput("first question");
    vm->send();
    const auto first = vm->chatContext().turnConversationID();
    // Waits until the first turn has stopped streaming, so its rows are final before newChat.
    ASSERT_TRUE(qtWaitUntil([&] { return !vm->chatContext().isStreaming(); }));
    vm->newChat(); // nothing streams: nothing to save
    services.graph->hold();
    vm->setInput("second question");
    vm->send();
    // Read right after send, while the second turn is held in its recall.
    const auto second = vm->chatContext().turnConversationID();
    vm->newChat(); // the second turn is still recalling
    // Releasing after newChat lets the interrupted turn run its stop path; waitForSaves then waits
    // for the queued saves.
    services.graph->release();
    vm->chatContext().waitForSaves();
    // Joins each stored row as role:content| in store order, so one string compares a whole
    // conversation.
    auto roles = [&](const std::optional<UUID>& id) {
        std::string text;
        for (const auto& row : services.store().messages(*id)) text += row.role + ":" + row.content + "|";
        return text;
    };
    EXPECT_EQ(roles(first), "user:first question|assistant:first answer|");
    // The interrupted turn keeps its question and gets the stop notice for StopCause::stopped as
    // its answer, while the first conversation holds its two rows just once.
    EXPECT_EQ(roles(second), "user:second question|assistant:" +
                                 PillarContext::stopNotice(PillarContext::StopCause::stopped) + "|");
}

TEST_F(ControllerHooks, TaskBoardDemoFillsOnlyAnEmptyStore) {
    build({{"VIVIROV_TASKBOARD", "1"}});
    // With no tasks file yet the demo fills the store; list() order is the order checked below.
    const auto rows = vm->taskStore()->list();
    ASSERT_EQ(rows.size(), 4u);
    struct Expect {
        const char* title;
        TaskStatus status;
        uint32_t attempts;
    };
    // Titles, statuses and attempt counts of the four demo tasks, in list order.
    const Expect expected[] = {{"Refactor auth flow", TaskStatus::todo, 0},
                               {"Add unit tests for parser", TaskStatus::verifying, 3},
                               {"Wire telemetry stream", TaskStatus::done, 0},
                               {"Document the .tkg format", TaskStatus::failed, 10}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].title, expected[i].title);
        EXPECT_EQ(rows[i].status, expected[i].status) << rows[i].title;
        EXPECT_EQ(rows[i].attempts, expected[i].attempts) << rows[i].title;
    }
    EXPECT_EQ(rows[3].criteria, "test -f docs/tkg.md");
    // The board shows them (its listing runs in the background).
    EXPECT_TRUE(qtWaitUntil([&] { return vm->taskBoard().rows().size() == 4; }));
}

TEST_F(ControllerHooks, TaskBoardDemoLeavesAUsersTasksAlone) {
    // Seeds the tasks.tkg file in the fixture folder that the controller opens, with one user task
    // whose criteria is true.
    TaskStore::open(dir.file("tasks.tkg"))->add("mine", "true");
    build({{"VIVIROV_TASKBOARD", "1"}});
    // The demo finds a non-empty store and adds nothing.
    ASSERT_EQ(vm->taskStore()->count(), 1);
    EXPECT_EQ(vm->taskStore()->list()[0].title, "mine");
}

TEST_F(ControllerHooks, AutoSwapWaitsThirtySecondsForAnEngineThatNeverComes) {
    // A cloud provider is active: the local engine never reports ready.
    build({{"VIVIROV_AUTOSWAP", "/models/other.gguf"}});
    // The swap starts on the clock's last check; the engine hears of it once
    // the stopped tasks are joined in the background, on real time, while
    // the clock would go on.
    ASSERT_TRUE(drive([&] { return vm->isSwapping(); }, 40, 0.2));
    // Within one 0.2 s step of 30 s: the swap starts on the check that ends the thirty-second
    // wait.
    EXPECT_NEAR(elapsed, 30.0, 0.21);
    EXPECT_TRUE(qtWaitUntil([&] { return swapAsked("/models/other.gguf"); }));
}

TEST_F(ControllerHooks, AutoSwapGoesAtOnceWhenTheEngineIsReady) {
    // The local engine is the active brain; its host reports ready.
    env.set("VIVIROV_PROVIDER", "derevududuv").set("VIVIROV_SHOW_LEGACY_ENGINES", "1");
    // build reads the provider values set in env, so the local engine is active and its host can
    // report ready.
    build({});
    ASSERT_TRUE(qtWaitUntil([&] { return vm->engineStatus() == "ready"; }));
    // The autoswap value goes only to this second hooks object, applied after the engine is ready,
    // so the first look at the engine succeeds.
    ControllerSelfTests hooks(HookEnvironment(HookEnvironment::Values{{"VIVIROV_AUTOSWAP", "/models/other.gguf"}}),
                              timer);
    hooks.applyVerifyHooks(*vm);
    // The clock stands still: the first look at the engine finds it ready.
    EXPECT_TRUE(qtWaitUntil([&] { return swapAsked("/models/other.gguf"); }));
}

TEST_F(ControllerHooks, VerifyHooksTakeOnlyTheirOwnValues) {
    // VIVIROV_WEB=true is not taken as on; only 1 is, as the second build shows.
    build({{"VIVIROV_ROUTE", "settings"}, {"VIVIROV_WEB", "true"}});
    EXPECT_EQ(vm->route(), QuintoraViewModel::Route::settings);
    EXPECT_FALSE(vm->webSearchEnabled());
    // Destroys the first controller before the second build, so the second starts fresh.
    vm.reset();
    build({{"VIVIROV_ROUTE", "chat"}, {"VIVIROV_WEB", "1"}});
    EXPECT_EQ(vm->route(), QuintoraViewModel::Route::chat);
    EXPECT_TRUE(vm->webSearchEnabled());
}

TEST_F(ControllerHooks, FabricationGuardProofPassesThroughTheRealSave) {
    StderrCapture err;
    build({{"VIVIROV_FABGUARD_E2E", "1"}});
    // Checked right after build, with no wait, so the hook finishes during build.
    EXPECT_NE(err.text().find("[vivirov] FABGUARD_E2E: PASS (disclaimer appended in the real persist path)\n"),
              std::string::npos)
        << err.text();
    // The proof leaves exactly one message in the chat.
    ASSERT_EQ(vm->messages().size(), 1u);
    vm.reset(); // the archive's queued save is written
    // The disclaimer must be in the written history file, not only in memory.
    EXPECT_NE(TempDir::read(dir.file("chat-history.json")).find("Unverified catalogue data"), std::string::npos);
}

TEST_F(ControllerHooks, ProviderProofReportsAProviderThatCannotStream) {
    StderrCapture err;
    // An empty VIVIROV_VM_PROMPT reaches the proof as an empty prompt; with the router's own
    // provider the proof reports that it could not stream.
    build({{"VIVIROV_VM_PROVIDER_PROOF", "1"}, {"VIVIROV_VM_PROMPT", ""}});
    ASSERT_TRUE(qtWaitUntil([&] { return err.text().find("[vm-provider-proof] FAILED: ") != std::string::npos; }))
        << err.text();
    EXPECT_NE(err.text().find("[vivirov] [vm-provider-proof] router.current = anthropic ("), std::string::npos);
    EXPECT_NE(err.text().find("; streaming \"\" through stream()\xE2\x80\xA6\n"), std::string::npos) << err.text();
}

TEST_F(ControllerHooks, ProviderProofCountsTheStreamedText) {
    StderrCapture err;
    build({});
    // The stub answers "hi there", which the proof counts below as one delta of 8 characters.
    vm->router().installTestProvider(StubAgenticProvider::withReply("hi there"));
    ControllerSelfTests proof(HookEnvironment(HookEnvironment::Values{{"VIVIROV_VM_PROVIDER_PROOF", "1"}}), timer);
    // Run after build, so the stub is in place when the proof streams.
    proof.runDerevududuvProviderProofIfRequested(*vm);
    ASSERT_TRUE(qtWaitUntil([&] { return err.text().find("[vm-provider-proof] OK") != std::string::npos; }));
    EXPECT_NE(err.text().find("[vm-provider-proof] STREAMED via router.current (stub-agentic): \"Hello\" -> hi there\n"),
              std::string::npos)
        << err.text();
    EXPECT_NE(err.text().find("[vm-provider-proof] OK \xE2\x80\x94 1 deltas, 8 chars, provider=stub-agentic, zero "
                              "llama.cpp\n"),
              std::string::npos)
        << err.text();
}

TEST_F(ControllerHooks, UIChatProofTimesOutWhenTheEngineNeverComes) {
    StderrCapture err;
    build({});
    services.graph->hold(); // the turn never gets past its recall: no answer comes
    // The third argument always returns false, and the expected 240 s includes the full 90 s
    // engine wait.
    ControllerSelfTests proof(HookEnvironment(HookEnvironment::Values{{"VIVIROV_UI_CHAT_PROOF", "1"}}), timer,
                              [] { return false; });
    proof.runUIChatProofIfRequested(*vm);
    // Up to 300 s in 0.25 s steps; the timeout must come within about one step of 240 s.
    ASSERT_TRUE(drive([&] { return err.text().find("[ui-chat-proof] TIMEOUT") != std::string::npos; }, 300, 0.25))
        << elapsed << "\n" << err.text();
    // 90 s for the engine, then 150 s for an answer.
    EXPECT_NEAR(elapsed, 240.0, 0.3);
    // No text arrived and the turn was still streaming when the proof gave up.
    EXPECT_NE(err.text().find("[ui-chat-proof] TIMEOUT last=\"\" streaming=true\n"), std::string::npos) << err.text();
    EXPECT_NE(err.text().find("[ui-chat-proof] send() prompt=\"Say hello in one short English sentence.\" provider="),
              std::string::npos);
}

TEST_F(ControllerHooks, DemoSendsItsSecondTurnOnlyAfterTheFirstEnds) {
    services.values = {};
    build({});
    services.graph->hold();
    ControllerSelfTests demo(HookEnvironment(HookEnvironment::Values{{"VIVIROV_DEMO", "1"}}), timer);
    demo.runDemoIfRequested(*vm);
    // Counts user rows in the chat, one for each turn the demo has sent.
    auto userRows = [&] {
        int n = 0;
        for (const auto& row : vm->chatContext().messages()) n += row.role == Role::user;
        return n;
    };
    // The engine never reads ready: the first turn goes after 30 s.
    ASSERT_TRUE(drive([&] { return userRows() == 1; }, 31, 0.2));
    // Sixty more clock seconds in 1 s steps with the recall still held must not bring a second
    // user row.
    EXPECT_FALSE(drive([&] { return userRows() == 2; }, 60, 1.0)) << "sent while the first still streams";
    services.graph->release();
    // Once the recall is released the first turn ends and the second is sent within 5 clock
    // seconds.
    ASSERT_TRUE(drive([&] { return userRows() == 2; }, 5, 0.1));
    // The chat ends with an assistant row after the second user row.
    EXPECT_EQ(vm->chatContext().messages().back().role, Role::assistant);
}

} // namespace
} // namespace vivirov::test
