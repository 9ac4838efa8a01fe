/*
 * Runs whole chat turns end to end: a real window over the real view model, whose model replies
 * are scripted SSE streams queued on a loopback server, one stream per model request. The
 * ChatRoute fixture forces reduced motion, opens the window in ask mode and seeds 24 earlier
 * messages, so the user's question lands at row 24 and the answer at row 25. Tests type into the
 * composer, wait for the command card, give a verdict, and then check the stored messages, the
 * tool row's marks and the card's state. Helpers find the newest tool message and its rendered
 * row.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>

#include <filesystem>

#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/App/Columns/PillarStack.h"
#include "VivirovVizivurad/Views/App/ContentView.h"
#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/AgentModeBar.h"
#include "VivirovVizivurad/Views/ChatColumn/VizivuradChatView.h"
#include "VivirovVizivurad/Views/CoWork/CoWorkComposer.h"
#include "VivirovVizivurad/Views/Permission/GodModeConfirmation.h"
#include "VivirovVizivurad/Views/Permission/VerdictButton.h"
#include "VivirovVizivurad/Views/Permission/PermissionModePicker.h"
#include "VivirovVizivurad/Views/App/Sidebar/NavigationSidebarView.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "VivirovVizivurad/Views/ChatColumn/InlineToolCallView.h"
#include "VivirovVizivurad/Views/ChatColumn/MessageBubble.h"
#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"
#include "VivirovVizivurad/Views/ChatColumn/StretchableChatBar.h"
#include "VivirovVizivurad/Views/ChatColumn/ComposerTextEdit.h"
#include "VivirovVizivurad/Views/ChatColumn/TranscriptView.h"
#include "VivirovVizivurad/Views/Markdown/FastMarkdownRenderer.h"
#include "VivirovVizivurad/Views/Permission/CommandCardOverlay.h"
#include "VivirovVizivurad/Views/Permission/VerdictButton.h"
#include "tests/Chat/WindowFixture.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {
namespace {

// The real window over the real controller in ask mode, whose model is an
// OpenAI-style stream from a loopback server.
class ChatRoute : public WindowFixture {
protected:
    // Reduced motion is forced before the window is built; the destructor sets it back to nullopt
    // once the window is closed.
    ChatRoute() {
        ReduceMotion::force(true);
        build();
        vm->setAgentMode(AgentMode::ask);
        // The stored history loads first; the test's earlier messages come after it.
        openWindow(swarm);
        // Earlier messages, so the list has to scroll to follow the answer.
        std::vector<ChatMessage> history;
        // Builds 24 rows that alternate between user (even indexes) and assistant, which is why
        // the new question becomes row 24.
        for (int i = 0; i < 24; ++i) {
            ChatMessage m;
            m.id = UUID::random();
            m.role = i % 2 ? Role::assistant : Role::user;
            m.content = "earlier message " + std::to_string(i);
            history.push_back(m);
        }
        vm->chatContext().setMessages(history);
        QCoreApplication::processEvents();
        // The chat column and the command card are looked up once here, and each test that uses
        // them first asserts they are non-null.
        column = qobject_cast<VizivuradChatView*>(view->detail()->pillars()->pillar(AppRoute::chat));
        card = view->findChild<CommandCardOverlay*>();
    }
    ~ChatRoute() override {
        closeWindow();
        ReduceMotion::force(std::nullopt);
    }

    // A first round that says a few words, waits, then asks for the shell.
    void scriptShellRound(const std::string& command) {
        // Long enough to pass the loop's hold-back of a possible tool tag.
        const std::string opening = "Let me look at what this folder holds before answering. ";
        // first is the exact SSE framing of the opening chunk, so its byte length marks where the
        // round is cut.
        const std::string first = "data: " + sseContent(opening) + "\n\n";
        auto round = sseStream({sseContent(opening), sseContent("One moment."),
                                sseToolCall(0, "c1", "execute_bash", json::dump(json::Value{{"command", command}})),
                                sseFinish("tool_calls", 5, 5)});
        // The round is cut after the opening chunk and the rest is held back for 1.5 s, so the
        // answer is visibly streaming before the tool call arrives. The second queued stream
        // answers the request sent after the tool's result.
        enqueue(round.splitAt({first.size()}, std::chrono::milliseconds(1500)));
        enqueue(sseStream({sseContent("All done."), sseFinish("stop", 5, 5)}));
    }
    void ask(const char* question) {
        QWidget* field = column->composer()->textField();
        field->setFocus();
        QTest::keyClicks(field, question);
        // Return in the text field sends the typed question.
        QTest::keyClick(field, Qt::Key_Return);
    }
    TranscriptView& list() { return *column->transcript(); }
    // Searches from the end, so when there are several tool calls the newest one is returned;
    // returns null when there is none.
    const ChatMessage* lastTool() {
        const auto& rows = vm->chatContext().messages();
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            if (it->role == Role::toolCall) return &*it;
        return nullptr;
    }
    InlineToolCallView* toolView() {
        const auto& rows = vm->chatContext().messages();
        for (int i = int(rows.size()) - 1; i >= 0; --i)
            if (rows[size_t(i)].role == Role::toolCall) {
                // Pending transcript updates are flushed and the list is scrolled to its end
                // before the bubble is looked up. A null bubble makes this return null.
                column->transcriptModel().flushNow();
                list().scrollToLastRow();
                MessageBubble* bubble = list().bubbleAt(i);
                return bubble ? qobject_cast<InlineToolCallView*>(bubble->contentWidget()) : nullptr;
            }
        return nullptr;
    }

    // The co-work screen starts the swarm diagnostic: a stand-in that fails at once.
    SwarmOrchestrator swarm{nullptr, [](int32_t, int32_t, int32_t, int32_t, int32_t, VMSwarmStats*) { return -1; }};
    VizivuradChatView* column = nullptr;
    CommandCardOverlay* card = nullptr;
};

TEST_F(ChatRoute, AQuestionStreamsRunsTheApprovedCommandAndSettles) {
    ASSERT_NE(column, nullptr) << "the chat route shows the chat column";
    ASSERT_NE(card, nullptr);
    scriptShellRound("echo hi");
    ask("What is here?");

    // The question: right-aligned in the cyan bubble, clear of the floating buttons' column.
    const int question = 24, answer = 25;
    // 26 rows means the 24 seeded rows, the question, and the first answer row.
    ASSERT_TRUE(qtWaitUntil([&] { return vm->chatContext().messages().size() >= 26; }));
    column->transcriptModel().flushNow();
    MessageBubble* asked = list().bubbleAt(question);
    ASSERT_NE(asked, nullptr);
    EXPECT_TRUE(asked->isUser());
    QWidget* frame = asked->bubbleFrame();
    const int right = frame->mapTo(list().viewport(), QPoint(frame->width(), 0)).x();
    // The bubble's right edge must sit at the viewport width, less the side padding and the room
    // kept for the floating buttons, within 2 pixels.
    EXPECT_NEAR(right, list().viewport()->width() - TranscriptView::sidePadding - list().sideRoom(), 2);
    const QImage shot = frame->grab().toImage();
    // The pixel 12 in from the frame's top-left corner is compared on green and blue only, with a
    // summed tolerance of 40.
    const QColor corner = shot.pixelColor(12, 12), cyan = ThemeSnapshot::palette.cyan;
    EXPECT_LT(std::abs(corner.green() - cyan.green()) + std::abs(corner.blue() - cyan.blue()), 40);

    // The answer streams into a left bubble with the cursor, the list at its end.
    FastMarkdownRenderer* renderer = nullptr;
    ASSERT_TRUE(qtWaitUntil([&] {
        column->transcriptModel().flushNow();
        MessageBubble* b = list().bubbleAt(answer);
        renderer = b ? qobject_cast<FastMarkdownRenderer*>(b->contentWidget()) : nullptr;
        return renderer && renderer->toPlainText().startsWith("Let me");
    })) << ::testing::PrintToString(rowTexts(vm->chatContext()));
    // While the answer streams, its text ends with a space and the cursor glyph.
    EXPECT_TRUE(renderer->toPlainText().endsWith(QString::fromUtf8(" \xE2\x96\x8C")));
    EXPECT_FALSE(list().bubbleAt(answer)->isUser());
    MessageBubble* streaming = list().bubbleAt(answer);
    // The bubble's bottom must equal the viewport height minus endRoom exactly, which shows the
    // list follows the stream to its end.
    EXPECT_EQ(streaming->mapTo(list().viewport(), QPoint(0, streaming->height())).y(),
              list().viewport()->height() - list().endRoom())
        << "the answer's row sits on the bottom edge, above the room kept clear of the floating buttons";

    // The shell call waits on the card: the tool's badge and the coloured command.
    ASSERT_TRUE(qtWaitUntil([&] { return card->shown().has_value(); }, 15000));
    EXPECT_FALSE(card->isHidden());
    EXPECT_EQ(card->toolLabel()->text(), "Bash");
    EXPECT_TRUE(card->findChild<QLabel*>() != nullptr);
    bool headed = false;
    for (QLabel* label : card->findChildren<QLabel*>()) headed |= label->text() == "Permission requested";
    EXPECT_TRUE(headed);
    EXPECT_EQ(card->commandText()->toPlainText(), "echo hi");
    QTextCursor first(card->commandText()->document());
    first.setPosition(1);
    // Position 1 lies inside the first word, so the character format there carries the colour for
    // command words.
    EXPECT_EQ(first.charFormat().foreground().color(), ThemeSnapshot::palette.crimson) << "echo is a command word";

    // The call waits for its verdict: its row spins, but nothing says it executes yet.
    InlineToolCallView* waiting = toolView();
    ASSERT_NE(waiting, nullptr);
    EXPECT_TRUE(waiting->showsSpinner());
    // No badge row appears while the call is only waiting for its verdict.
    EXPECT_EQ(column->transcriptModel().badge().kind, TranscriptRules::BadgeRow::Kind::none);

    // One click on Execute runs the command; no second card follows.
    int laterCards = 0;
    // Connected after the first card is already showing, so this counts only later pending
    // commands. One Execute must leave it at zero, meaning no second card appears.
    QObject::connect(vm.get(), &QuintoraViewModel::pendingCommandChanged, column, [&] {
        if (vm->pendingCommand()) ++laterCards;
    });
    // A fresh card takes no verdict for a moment after it appears.
    ASSERT_TRUE(qtWaitUntil([&] { return card->isArmed(); }));
    QTest::mouseClick(card->executeButton(), Qt::LeftButton);
    ASSERT_TRUE(qtWaitUntil([&] {
        const ChatMessage* tool = lastTool();
        // toolResult is set only once the command has finished, so this waits for the run itself,
        // not just the click.
        return tool && tool->toolResult.has_value();
    }, 15000));
    EXPECT_EQ(laterCards, 0);
    ASSERT_TRUE(qtWaitUntil([&] {
        InlineToolCallView* done = toolView();
        return done && done->showsCheck();
    }));
    InlineToolCallView* done = toolView();
    EXPECT_FALSE(done->showsSpinner());
    // The tool row's preview carries the result text, including the exit code of echo.
    EXPECT_TRUE(done->previewLabel()->text().contains("exit_code: 0")) << done->previewLabel()->text().toStdString();

    // The answer settles without the cursor.
    ASSERT_TRUE(turnEnded(vm->chatContext()));
    column->transcriptModel().flushNow();
    MessageBubble* settled = list().bubbleAt(answer);
    list().verticalScrollBar()->setValue(0);
    ASSERT_NE(settled, nullptr);
    // Once the turn ends, the bubble is no longer drawn by the streaming renderer, and the stored
    // text holds no cursor glyph.
    EXPECT_NE(settled->renderer(), BubbleContent::Renderer::streaming);
    EXPECT_EQ(vm->chatContext().messages()[size_t(answer)].content.find("\xE2\x96\x8C"), std::string::npos);
    EXPECT_TRUE(card->isHidden());
}

TEST_F(ChatRoute, DenyLeavesTheCommandUnrunWithTheLoopsRefusal) {
    // After Deny the marker file must not exist, which proves the touch never ran.
    const std::string marker = workFile("ran");
    scriptShellRound("touch " + marker);
    ask("Make a file");
    // Waits up to 15 s, which covers the 1.5 s hold on the first round.
    ASSERT_TRUE(qtWaitUntil([&] { return card->shown().has_value(); }, 15000));
    ASSERT_TRUE(qtWaitUntil([&] { return card->isArmed(); }));
    QTest::mouseClick(card->denyButton(), Qt::LeftButton);
    ASSERT_TRUE(turnEnded(vm->chatContext()));
    EXPECT_FALSE(std::filesystem::exists(marker));
    const ChatMessage* tool = lastTool();
    ASSERT_NE(tool, nullptr);
    // The denial text is what gets stored as the tool's result, and the row's preview starts with
    // it.
    EXPECT_EQ(tool->toolResult, "error: the user denied this tool call.");
    InlineToolCallView* row = toolView();
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->showsDenied());
    EXPECT_FALSE(row->showsCheck());
    EXPECT_FALSE(row->showsSpinner());
    EXPECT_TRUE(row->previewLabel()->text().startsWith("error: the user denied"));
}

TEST_F(ChatRoute, OneExecuteRunsTheCommandOnce) {
    const std::string marker = workFile("ran");
    scriptShellRound("echo x >> " + marker);
    ask("Make a file");
    ASSERT_TRUE(qtWaitUntil([&] { return card->shown().has_value(); }, 15000));
    // A fresh card takes no verdict for a moment after it appears.
    ASSERT_TRUE(qtWaitUntil([&] { return card->isArmed(); }));
    QTest::mouseClick(card->executeButton(), Qt::LeftButton);
    ASSERT_TRUE(turnEnded(vm->chatContext()));
    // Because >> appends, a second run would leave two lines; exactly one line proves the command
    // ran once.
    EXPECT_EQ(TempDir::read(marker), "x\n");
    EXPECT_FALSE(vm->pendingCommand());
}

// Only the arguments of a call's later stream fragments.
std::string sseToolArguments(int index, const std::string& args) {
    // Builds a chunk whose tool_calls delta carries only an index and an arguments fragment, with
    // no id or name. json::dump quotes the fragment as a JSON string.
    return R"({"choices":[{"delta":{"tool_calls":[{"index":)" + std::to_string(index) +
           R"(,"function":{"arguments":)" + json::dump(args) + "}}]}}]}";
}

// Returns pointers into the pillar's message list, which stay valid only while that list is
// unchanged.
std::vector<const ChatMessage*> toolRows(PillarContext& pillar) {
    std::vector<const ChatMessage*> rows;
    for (const auto& m : pillar.messages())
        if (m.role == Role::toolCall) rows.push_back(&m);
    return rows;
}

TEST_F(ChatRoute, StreamedArgumentsFillOneRowThatSettles) {
    // Accept mode runs the command without a card, so the turn completes with no verdict given.
    vm->setPermissionMode(QuintoraViewModel::PermissionMode::accept);
    const std::string args = json::dump(json::Value{{"command", "echo streamed"}});
    std::vector<std::string> round{sseToolCall(0, "c1", "execute_bash", args.substr(0, 5))};
    // The first chunk carries the first 5 characters of the arguments and the rest follow 4 at a
    // time. The row is therefore built from many fragments and must still settle as a single row.
    for (size_t at = 5; at < args.size(); at += 4) round.push_back(sseToolArguments(0, args.substr(at, 4)));
    round.push_back(sseFinish("tool_calls", 5, 5));
    enqueue(sseStream(round));
    enqueue(sseStream({sseContent("It printed streamed."), sseFinish("stop", 5, 5)}));
    ask("Print something");
    ASSERT_TRUE(turnEnded(vm->chatContext()));
    const auto rows = toolRows(vm->chatContext());
    ASSERT_EQ(rows.size(), 1u) << ::testing::PrintToString(rowTexts(vm->chatContext()));
    EXPECT_FALSE(rows[0]->toolExecuting);
    // The result contains the echoed word, which shows the fragments were joined into the full
    // command.
    EXPECT_NE(rows[0]->toolResult.value_or("").find("streamed"), std::string::npos);
    InlineToolCallView* row = toolView();
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->showsCheck());
    EXPECT_FALSE(row->showsSpinner());
}

TEST_F(ChatRoute, AKilledTurnLeavesNoSpinner) {
    scriptShellRound("echo never");
    ask("Wait for me");
    ASSERT_TRUE(qtWaitUntil([&] { return card->shown().has_value(); }, 15000));
    // hardStop ends the turn while the card is still waiting. Afterwards no tool message may still
    // be executing, and the row shows neither a spinner nor a tick.
    vm->hardStop();
    ASSERT_TRUE(turnEnded(vm->chatContext()));
    for (const ChatMessage* tool : toolRows(vm->chatContext())) EXPECT_FALSE(tool->toolExecuting);
    InlineToolCallView* row = toolView();
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->showsSpinner());
    EXPECT_FALSE(row->showsCheck());
    EXPECT_TRUE(qtWaitUntil([&] { return card->isHidden(); }));
}

TEST_F(ChatRoute, ATextFormCallNeverShowsRawAndItsAnswerStreamsLiveAndReadsBack) {
    vm->setPermissionMode(QuintoraViewModel::PermissionMode::accept);
    const std::string marker = workFile("made");
    // The call is written in the answer text as a tool_call tag rather than as a structured call.
    const std::string call =
        R"(<tool_call>{"tool":"execute_bash","args":{"command":"touch )" + marker + R"("}}</tool_call>)";
    // The tag is split after 20 characters, so it spans two chunks and must still never show raw.
    enqueue(sseStream({sseContent("Making it now. "), sseContent(call.substr(0, 20)), sseContent(call.substr(20)),
                       sseFinish("stop", 5, 5)}));
    // The answer after the result arrives, then the stream holds its end until
    // the test has seen the words (the stream keeps a short tail back until it
    // knows no tag begins there).
    const std::string words = "The file is there now, made by the shell as asked.";
    const std::string answer = "data: " + sseContent(words) + "\n\n";
    auto closing = sseStream({sseContent(words), sseFinish("stop", 5, 5)});
    const auto ending = ScriptedResponse::closedGate();
    // The closing stream is cut after the answer chunk and its remainder is held behind a closed
    // gate. The turn keeps running while the test reads the words; ending->store(true) opens the
    // gate later.
    enqueue(closing.splitAt({answer.size()}).holdChunk(1, ending));
    ask("Make the file");

    // The answer written after the call stands in the last row, below the call's row.
    // While the turn runs that row is drawn by the streaming renderer, once it
    // ends by the Markdown one: both are text edits, so either is read.
    auto bubbleText = [&](int row = -1) {
        column->transcriptModel().flushNow();
        // A negative row means the last row of the chat.
        MessageBubble* b = list().bubbleAt(row >= 0 ? row : int(vm->chatContext().messages().size()) - 1);
        auto* text = b ? b->findChild<QTextEdit*>() : nullptr;
        return text ? text->toPlainText() : QString();
    };
    QString seen;
    ASSERT_TRUE(qtWaitUntil([&] {
        const QString now = bubbleText();
        // Checks both the last row and row 25, the first answer row, and keeps any text that ever
        // showed the tag, so seen must stay empty.
        for (const QString& shown : {now, bubbleText(25)})
            if (shown.contains("tool_call")) seen = shown;
        return now.contains("The file is there now");
    }, 15000)) << bubbleText().toStdString();
    EXPECT_TRUE(vm->chatContext().isStreaming()) << "the answer shows while the turn still runs";
    EXPECT_TRUE(seen.isEmpty()) << seen.toStdString();
    // Opening the gate lets the held stream finish so the turn can end.
    ending->store(true);
    ASSERT_TRUE(turnEnded(vm->chatContext()));
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_FALSE(bubbleText().contains("tool_call"));
    // The call written in the text produces exactly one tool row.
    EXPECT_EQ(toolRows(vm->chatContext()).size(), 1u);

    // Read back: the stored answer shows the same words, without the call.
    const UUID session = *vm->activeSessionID();
    // Switching to a new chat and back reloads the session from the store, so the checks below
    // read stored content.
    vm->newChat();
    vm->selectSession(session);
    ASSERT_TRUE(qtWaitUntil([&] { return vm->chatContext().messages().size() >= 2; }));
    column->transcriptModel().flushNow();
    const auto& rows = vm->chatContext().messages();
    MessageBubble* reread = list().bubbleAt(int(rows.size()) - 1);
    ASSERT_NE(reread, nullptr);
    // The reloaded answer row is looked up as a QTextBrowser and must contain the words but not
    // the tag.
    auto* text = reread->findChild<QTextBrowser*>();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->toPlainText().contains(QString::fromStdString(words))) << text->toPlainText().toStdString();
    EXPECT_FALSE(text->toPlainText().contains("tool_call"));
}

TEST_F(ChatRoute, TheModePickersInTheWindowSteerTheNextTurn) {
    // Both pickers sit on the co-work screen, and each click writes straight to the view model's
    // mode.
    QTest::mouseClick(view->sidebar()->routeRow(AppRoute::cowork), Qt::LeftButton);
    auto* controls = view->findChild<CoWorkComposer*>();
    ASSERT_NE(controls, nullptr);
    ASSERT_TRUE(qtWaitUntil([&] { return controls->isVisible(); }));

    QTest::mouseClick(controls->agentModeBar()->segment(AgentMode::plan), Qt::LeftButton);
    EXPECT_EQ(vm->agentMode(), AgentMode::plan);
    QTest::mouseClick(controls->agentModeBar()->segment(AgentMode::agent), Qt::LeftButton);
    EXPECT_EQ(vm->agentMode(), AgentMode::agent);

    using Mode = QuintoraViewModel::PermissionMode;
    // The god-mode chrome is found by its object name and is expected to be visible only while God
    // mode is on.
    QWidget* chrome = view->findChild<QWidget*>(QStringLiteral("god-mode-chrome"));
    ASSERT_NE(chrome, nullptr);
    QTest::mouseClick(controls->permissionPicker()->segment(Mode::god), Qt::LeftButton);
    // Clicking God opens the confirmation first; the mode changes only after the confirm button is
    // clicked.
    ASSERT_NE(controls->permissionPicker()->godConfirmation(), nullptr) << "God asks first";
    QTest::mouseClick(controls->permissionPicker()->godConfirmation()->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(vm->permissionMode(), Mode::god);
    EXPECT_TRUE(qtWaitUntil([&] { return chrome->isVisible(); }));
    QTest::mouseClick(controls->permissionPicker()->segment(Mode::accept), Qt::LeftButton);
    EXPECT_EQ(vm->permissionMode(), Mode::accept);
    EXPECT_TRUE(qtWaitUntil([&] { return !chrome->isVisible(); }));

    // Accept: the next chat turn runs its command without a card.
    QTest::mouseClick(view->sidebar()->routeRow(AppRoute::chat), Qt::LeftButton);
    const std::string marker = workFile("accepted");
    scriptShellRound("touch " + marker);
    int cards = 0;
    // Counts every change to the pending command; in accept mode there must be none.
    QObject::connect(vm.get(), &QuintoraViewModel::pendingCommandChanged, column, [&] { ++cards; });
    ask("Make the file");
    ASSERT_TRUE(turnEnded(vm->chatContext()));
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(cards, 0);
}

TEST(CoWorkDispatchText, IsTheTrimmedComposerText) {
    // Surrounding whitespace is trimmed; text that is empty or all whitespace gives no objective.
    EXPECT_EQ(CoWorkComposer::dispatchObjective("  x\n"), "x");
    EXPECT_EQ(CoWorkComposer::dispatchObjective(" \t\n "), std::nullopt);
    EXPECT_EQ(CoWorkComposer::dispatchObjective(""), std::nullopt);
}

} // namespace
} // namespace vivirov::test
