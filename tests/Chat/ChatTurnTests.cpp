/*
 * Drives whole chat turns through the controller against scripted streamed responses. Each test
 * checks what ends up in the rows, in the store, in the request bodies, in the emitted agent
 * events and on stderr. The cases cover refused sends, a normal local-server reply, a stream cut
 * partway, replies made only of reasoning, providers that are not ready, recall results published
 * to the pillar, and session titling. Several tests rebuild the controller per case: they reset
 * the fixture's member vm and bind a local reference of the same name to the new one.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/Chat/ProviderGeneration.h"
#include "VivirovVizivurad/Core/Providers/ProviderAddress.h"
#include "tests/Chat/TurnFixture.h"
#include "tests/support/StderrCapture.h"

namespace vivirov::test {
namespace {

// The lead that starts an app warning inside an assistant row; tests search for it to split
// streamed text from the warning and prepend it to expected notices.
const std::string kWarn = "\n\xE2\x9A\xA0\xEF\xB8\x8F ";


using Chat = TurnFixture;

TEST_F(Chat, BlankInputOrARunningTurnLeavesEverythingAsItWas) {
    auto& vm = build();
    vm.setInput(" \n\t ");
    // Whitespace-only input sends nothing and leaves the input field as typed.
    vm.send();
    EXPECT_TRUE(vm.chatContext().messages().empty());
    EXPECT_EQ(vm.input(), " \n\t ");

    for (PillarContext* busy : {&vm.chatContext(), &vm.coworkContext()}) {
        // A turn streaming on either pillar blocks a chat send, even when only the co-work pillar
        // is busy; the flag is cleared after each pass so the next pass starts idle.
        busy->setStreaming(true);
        vm.setInput("hello");
        vm.send();
        EXPECT_TRUE(vm.chatContext().messages().empty());
        EXPECT_TRUE(vm.coworkContext().messages().empty());
        EXPECT_EQ(vm.input(), "hello");
        busy->setStreaming(false);
    }

    // Quick Ask: blanks change nothing, a padded text goes to the chat route trimmed.
    vm.setActiveRoute(AppRoute::cowork);
    // A blank Quick Ask must move neither the active route nor the window route away from these.
    vm.setRoute(QuintoraViewModel::Route::settings);
    vm.submitQuickAsk("   \n");
    EXPECT_EQ(vm.activeRoute(), AppRoute::cowork);
    EXPECT_EQ(vm.route(), QuintoraViewModel::Route::settings);
    // A real Quick Ask switches both routes to chat, sends the trimmed text there and clears the
    // input.
    vm.submitQuickAsk("  what now?  ");
    EXPECT_EQ(vm.activeRoute(), AppRoute::chat);
    EXPECT_EQ(vm.route(), QuintoraViewModel::Route::chat);
    ASSERT_FALSE(vm.chatContext().messages().empty());
    EXPECT_EQ(vm.chatContext().messages().front().content, "what now?");
    EXPECT_TRUE(vm.coworkContext().messages().empty());
    EXPECT_EQ(vm.input(), "");
    EXPECT_TRUE(turnEnded(vm.chatContext()));
}

TEST_F(Chat, LocalServerAskStreamsOneReplyIntoTheRowAndSavesBothRows) {
    env.set("VIVIROV_PROVIDER", "rizeru-local");
    auto& vm = build();
    vm.setAgentMode(AgentMode::ask);
    // Reasoning, two content pieces that join into Hello and world across a newline, then a finish
    // with token counts; the reasoning does not reach the row.
    enqueue(sseStream({sseReasoning("pondering"), sseContent("Hel"), sseContent("lo\nworld"), sseFinish("stop", 3, 2)}));
    vm.addPendingAttachment({UUID::random(), "a.txt", "x"});
    vm.addPendingAttachment({UUID::random(), "b.md", "y"});
    ImageAttachment image;
    image.rgb = {1, 2, 3};
    image.width = image.height = 1;
    // A one-pixel image that this local-server path does not send, which must raise the notice
    // checked below.
    vm.addPendingImage(image);
    vm.setInput("hi");

    std::vector<std::optional<std::string>> notices;
    // Records every notice value in order, since the notice later clears itself and its final
    // value would hide the first one.
    QObject::connect(&vm, &QuintoraViewModel::attachNoticeChanged, [&] { notices.push_back(vm.attachNotice()); });
    StderrCapture err;
    vm.send();
    auto& chat = vm.chatContext();
    ASSERT_TRUE(turnEnded(chat));

    EXPECT_EQ(rowTexts(chat), (std::vector<std::string>{"user:hi", "assistant:Hello\nworld"}));
    EXPECT_EQ(chat.lastStats(), "Vivirov Vizivurad \xC2\xB7 27B \xC2\xB7 native \xC2\xB7 pillar");
    EXPECT_EQ(stored(chat), (std::vector<std::string>{"user:hi", "assistant:Hello\nworld"}));
    EXPECT_TRUE(vm.attachments().empty());
    EXPECT_TRUE(vm.imageAttachments().empty());
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.front(), "Images are not sent to the model \xE2\x80\x94 only the text of this prompt was sent.")
        << "a dropped image must not look sent";
    EXPECT_TRUE(qtWaitUntil([&] { return !vm.attachNotice().has_value(); }, 8000)) << "the notice clears itself";
    EXPECT_TRUE(services->graph->queries().empty()) << "the local-server path has no recall";

    // The model reads the attachments in front of the text; the row shows the text alone.
    auto requests = chatRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The attachment blocks precede the text in the request even though the row holds just hi.
    EXPECT_EQ(requests[0]["messages"].back()["content"],
              "Attached file a.txt:\n```\nx\n```\n\nAttached file b.md:\n```\ny\n```\n\nhi");

    // Events arrive asynchronously, so the test waits for the single finish before comparing the
    // whole list.
    EXPECT_TRUE(qtWaitUntil([&] {
        return std::count(events.begin(), events.end(), AgentEvent::turnFinished("native")) == 1;
    }));
    std::vector<AgentEvent> expected = {{AgentEvent::TurnStarted{"Vivirov Vizivurad \xC2\xB7 27B", "Chat"}},
                                        AgentEvent::thinking("Drafting\xE2\x80\xA6"),
                                        AgentEvent::turnFinished("native")};
    EXPECT_EQ(events, expected);
    // The final-answer log line prints the reply on one line, its newline replaced by a space.
    EXPECT_EQ(countOf(err.text(), "[vivirov] FINAL[pillar:chat/rizeru-local]: Hello world\n"), 1u);
}

TEST_F(Chat, AFailedReplyShowsAndSavesItsTextAndWarningAndKeepsTheWarningOutOfHistory) {
    env.set("VIVIROV_PROVIDER", "rizeru-rozazu");
    auto& vm = build();
    vm.setAgentMode(AgentMode::ask);
    const std::string partial = "Partial answer, long enough to leave the tag hold-back";
    const std::string first = "data: " + sseContent(partial) + "\n\n";
    // The server closes after the bytes of the first event, so the turn fails with the partial
    // text already streamed and the second piece never arrives.
    enqueue(sseStream({sseContent(partial), sseContent("never")}).closeAfter(first.size()));
    vm.setInput("go");

    StderrCapture err;
    vm.send();
    auto& chat = vm.chatContext();
    ASSERT_TRUE(turnEnded(chat));

    const std::string row = chat.messages().back().content;
    // The warning follows the streamed text in the same row; its position splits the two.
    const size_t warning = row.find(kWarn);
    ASSERT_NE(warning, std::string::npos) << row;
    EXPECT_TRUE(row.starts_with("Partial answer")) << "the streamed text stays: " << row;
    // The warning names the provider and where it was asked, then the failure.
    const std::string place = vm.router().current()->displayName() + " (127.0.0.1:" +
                              std::to_string(server.port()) + "): ";
    ASSERT_TRUE(row.substr(warning + kWarn.size()).starts_with(place)) << row;
    // What follows the provider and address is the failure reason, which the turnFailed event and
    // the stderr line must carry word for word.
    const std::string reason = row.substr(warning + kWarn.size() + place.size());
    EXPECT_FALSE(reason.empty());
    // Saved as shown, so a reload still tells the failure; but the warning
    // is the app's, not the model's, and is not sent back.
    const std::string text = row.substr(0, warning);
    EXPECT_EQ(stored(chat), (std::vector<std::string>{"user:go", "assistant:" + row}));
    // The last event is the failure with that same reason, not a finish.
    EXPECT_TRUE(qtWaitUntil([&] { return !events.empty() && events.back() == AgentEvent::turnFailed(reason); }));
    EXPECT_EQ(countOf(err.text(), "[vivirov] pillar generation failed (rizeru-rozazu): " + reason + "\n"), 1u);
    // A failed turn logs no final answer.
    EXPECT_EQ(countOf(err.text(), "FINAL["), 0u);
    EXPECT_TRUE(services->graph->queries().empty());

    enqueue(sseStream({sseContent("Fine."), sseFinish("stop", 1, 1)}));
    vm.setInput("again");
    vm.send();
    ASSERT_TRUE(turnEnded(chat));
    const auto sent = chatRequests().back()["messages"];
    ASSERT_GE(sent.size(), 3u);
    // In the second request, the message before the new prompt is the earlier reply without its
    // warning.
    EXPECT_EQ(sent[sent.size() - 2]["content"], text);
}

// Nothing streamed as answer text: the reply is what the response returned
// (with thinking kept, the reasoning comes back wrapped as the content).
TEST_F(Chat, AReplyOnlyReturnedAsContentFillsTheRow) {
    env.set("VIVIROV_PROVIDER", "rizeru-local").set("VIVIROV_THINKING", "1");
    auto& vm = build();
    vm.setAgentMode(AgentMode::ask);
    // Only reasoning and a finish, no content piece at all.
    enqueue(sseStream({sseReasoning("only thoughts"), sseFinish("stop", 2, 2)}));
    vm.setInput("think");
    vm.send();
    auto& chat = vm.chatContext();
    ASSERT_TRUE(turnEnded(chat));
    // With thinking shown, the reasoning comes back wrapped in think tags on their own lines and
    // becomes the row.
    const std::string returned = "<think>\nonly thoughts\n</think>";
    EXPECT_EQ(rowTexts(chat), (std::vector<std::string>{"user:think", "assistant:" + returned}));
    EXPECT_EQ(stored(chat), (std::vector<std::string>{"user:think", "assistant:" + returned}));
}

// Without thinking shown, reasoning that never closed is never the answer,
// tag and all (an OpenAI-style server returns it wrapped as the content).
TEST_F(Chat, ReasoningThatNeverClosedIsNotShownAsTheAnswer) {
    env.set("VIVIROV_PROVIDER", "openai-compat").set("VIVIROV_THINKING", "0");
    auto& vm = build();
    vm.setAgentMode(AgentMode::ask);
    // An opening think tag, then 200000 bytes that never close it, then the finish.
    enqueue(sseStream({sseContent("<think>"), sseContent(std::string(200000, 'r')), sseFinish("stop", 2, 2)}));
    vm.setInput("think");
    vm.send();
    auto& chat = vm.chatContext();
    ASSERT_TRUE(turnEnded(chat));
    const auto rows = rowTexts(chat);
    ASSERT_EQ(rows.size(), 2u);
    // Neither the tag nor any of the reasoning may show.
    EXPECT_EQ(rows[1].find("<think>"), std::string::npos) << rows[1].substr(0, 80);
    EXPECT_EQ(rows[1].find("rrrr"), std::string::npos) << rows[1].substr(0, 80);
    // Not a bare "…": the row says why there is nothing to show, and keeps saying it after a reload.
    const std::string notice = kWarn + "The model gave only its reasoning and no answer.";
    EXPECT_EQ(rows[1], "assistant:" + notice);
    EXPECT_EQ(stored(chat), (std::vector<std::string>{"user:think", "assistant:" + notice}));
}

TEST_F(Chat, TheInProcessEngineInPlainAskRecallsThenFindsItsModelMissingBeforeAsking) {
    env.set("VIVIROV_PROVIDER", "derevududuv").set("VIVIROV_VM_MODEL", dir.file("missing.gguf"));
    auto& vm = build({"loading"});
    vm.setAgentMode(AgentMode::ask);
    vm.setInput("hi");
    StderrCapture err;
    vm.send();
    ASSERT_TRUE(turnEnded(vm.chatContext()));
    // Recall runs with the prompt before the engine's model file is checked, so one query is
    // logged even though nothing is generated.
    EXPECT_EQ(services->graph->queries(), (std::vector<std::string>{"hi|2|24"}));
    // The missing model is told before any engine is asked.
    EXPECT_EQ(vm.chatContext().lastStats(), "provider not ready");
    EXPECT_TRUE(vm.chatContext().messages().back().content.ends_with(
        "no model file at " + dir.file("missing.gguf") + "; load one in Settings & Vault \xE2\x86\x92 Installed."));
    // Not being ready is not logged as a generation failure.
    EXPECT_EQ(countOf(err.text(), "[vivirov] pillar generation failed"), 0u) << err.text();
}

TEST_F(Chat, NotReadyProvidersAnswerAtOnceWithTheirMessage) {
    env.set("VIVIROV_VM_MODEL", dir.file("missing.gguf"));
    const std::string keyMessage = [] {
        return kWarn + "Anthropic \xC2\xB7 Claude isn't ready";
    }();
    struct Case {
        const char* provider;
        AgentMode mode;
        bool web;
        std::string expectedStart;
        std::string expectedEnd;
    } cases[] = {
        {"derevududuv", AgentMode::agent, false, "\n\xE2\x8F\xB3 Engine is starting \xE2\x80\x94 retry in a moment.", ""},
        {"derevududuv", AgentMode::plan, false, "\n\xE2\x8F\xB3 Engine is starting \xE2\x80\x94 retry in a moment.", ""},
        // The in-process engine takes no key: its model file is what is missing.
        {"derevududuv", AgentMode::ask, true, kWarn,
         " isn't ready \xE2\x80\x94 no model file at " + dir.file("missing.gguf") +
             "; load one in Settings & Vault \xE2\x86\x92 Installed."},
        // A keyed provider is told where its key goes, by the window's real path.
        {"anthropic", AgentMode::agent, false, kWarn,
         " isn't ready \xE2\x80\x94 enter its API key on its card in " + std::string(providersSettingsPath) + "."},
        // A keyless local server that does not answer names its address and what to do.
        {"rizeru-local", AgentMode::agent, false, kWarn,
         " isn't ready \xE2\x80\x94 nothing answers at 127.0.0.1:1. Start its server there, or choose another "
         "provider in " + std::string(providersSettingsPath) + "."},
    };
    // Points the local server at port 1, where nothing answers, for the rizeru-local case.
    ScopedEnv deadLocal("VIVIROV_RIZERU_BASE_URL", "http://127.0.0.1:1");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + (c.web ? " web" : ""));
        ScopedEnv provider("VIVIROV_PROVIDER", c.provider);
        // A fresh controller per case, so each case sees only its own rows, requests and recall
        // queries.
        auto& vm = build({"loading"});
        vm.setAgentMode(c.mode);
        vm.setWebSearchEnabled(c.web);
        vm.setInput("hi");
        vm.send();
        auto& chat = vm.chatContext();
        ASSERT_TRUE(turnEnded(chat));
        const std::string row = chat.messages().back().content;
        EXPECT_TRUE(row.starts_with(c.expectedStart)) << row;
        EXPECT_TRUE(row.ends_with(c.expectedEnd)) << row;
        // Every case gets this same stats line, whatever the mode or provider.
        EXPECT_EQ(chat.lastStats(), "provider not ready");
        // The notice is saved, so the session tells it after a reload, but
        // it is no answer: it is not sent back to the model.
        EXPECT_EQ(stored(chat), (std::vector<std::string>{"user:hi", "assistant:" + row}));
        auto next = chat.messages();
        // With the placeholder appended, the history built for a next turn holds one message: the
        // notice row is left out.
        next.push_back(ChatMessage{}); // the next turn's placeholder
        EXPECT_EQ(turn::providerHistory(next).size(), 1u) << "only the question";
        EXPECT_EQ(services->graph->queries(), (std::vector<std::string>{"hi|2|24"})) << "the agentic path recalls";
        // No case reaches the scripted server: every notice is given before any request.
        EXPECT_TRUE(chatRequests().empty());
        vm.chatContext().waitForSaves();
        // Drops this case's controller so the next build starts over.
        this->vm.reset();
    }
}

TEST_F(Chat, RecallPublishesAllIdsAndTitlesOfTheSecondToNinth) {
    env.set("VIVIROV_PROVIDER", "anthropic");
    // With 12 ids only the second to ninth get titles, and id 4 has none, which leaves seven; a
    // single id gives none at all.
    struct Case {
        std::vector<uint32_t> ids;
        AppRoute route;
        std::vector<std::string> titles;
    } cases[] = {
        {{7}, AppRoute::chat, {}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, AppRoute::chat, {"t2", "t3", "t5", "t6", "t7", "t8", "t9"}},
        {{1, 2, 3}, AppRoute::cowork, {"t2", "t3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids.size());
        auto& vm = build();
        // The fake graph returns these ids for the recall query.
        services->graph->ids = c.ids;
        // Ids 10 to 12 have titles too, so their absence from the expected list shows that titles
        // past the ninth are not taken.
        for (uint32_t id = 1; id <= 12; ++id)
            if (id != 4) services->graph->titles[id] = "t" + std::to_string(id);
        vm.setActiveRoute(c.route);
        vm.setInput("find it");
        vm.send();
        auto& pillar = vm.activePillar();
        ASSERT_TRUE(turnEnded(pillar));
        // The pillar keeps every id, also the first and those past the ninth.
        EXPECT_EQ(pillar.synapticRecallIDs(), c.ids);
        EXPECT_EQ(pillar.synapticRecall(), c.titles);
        // Only the chat pillar's recall is copied onto the controller; on co-work the controller's
        // lists stay empty.
        const bool mirrored = c.route == AppRoute::chat;
        EXPECT_EQ(vm.synapticRecallIDs(), mirrored ? c.ids : std::vector<uint32_t>{});
        EXPECT_EQ(vm.synapticRecall(), mirrored ? c.titles : std::vector<std::string>{});
        this->vm.reset();
    }
}

TEST_F(Chat, TheFirstChatPromptTitlesTheSessionWithItsFirst40Characters) {
    env.set("VIVIROV_PROVIDER", "anthropic");
    auto& vm = build();
    const std::string prompt = "\xC3\xA9" + std::string(49, 'a'); // 50 characters, the first of two bytes
    vm.setInput(prompt);
    vm.send();
    ASSERT_TRUE(turnEnded(vm.chatContext()));
    // The expected title is cut by characters, not bytes, so the two-byte first character counts
    // as one.
    const std::string title = text::graphemePrefix(prompt, 40);
    EXPECT_EQ(vm.sessions().front().title, title);
    // A later prompt leaves the title alone.
    vm.setInput("second prompt");
    vm.send();
    ASSERT_TRUE(turnEnded(vm.chatContext()));
    EXPECT_EQ(vm.sessions().front().title, title);
    vm.chatContext().waitForSaves();
    auto saved = services->store().conversations(ConversationKind::chat);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].title, title);
    // The stored conversation is the active session itself, not a second one.
    EXPECT_EQ(saved[0].uuid(), *vm.activeSessionID());

    // On the co-work route the chat session stays untitled.
    this->vm.reset();
    auto& other = build();
    // A first prompt on the co-work route leaves the chat session's title empty.
    other.setActiveRoute(AppRoute::cowork);
    other.setInput("cowork prompt");
    other.send();
    ASSERT_TRUE(turnEnded(other.coworkContext()));
    EXPECT_EQ(other.sessions().front().title, "");
}

} // namespace
} // namespace vivirov::test
