// The chat window over the real controller and a loopback model server:
// what a command's row says of it, and the permission mode beside the
// composer.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "VivirovVizivurad/Views/App/Sidebar/NavigationSidebarView.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "VivirovVizivurad/Views/ChatColumn/InlineToolCallView.h"
#include "VivirovVizivurad/Views/ChatColumn/MessageBubble.h"
#include "VivirovVizivurad/Views/ChatColumn/TranscriptView.h"
#include "VivirovVizivurad/Views/CoWork/CoWorkComposer.h"
#include "VivirovVizivurad/Views/Permission/CommandCardOverlay.h"
#include "VivirovVizivurad/Views/Permission/GodModeConfirmation.h"
#include "VivirovVizivurad/Views/Permission/PermissionModePicker.h"
#include "VivirovVizivurad/Views/Permission/VerdictButton.h"
#include "tests/ChatColumn/ChatWindowFixture.h"

namespace vivirov::test {
namespace {

using Mode = QuintoraViewModel::PermissionMode;

class AgentToolRow : public ChatWindowFixture {
protected:
    void open(QSize size = {1280, 860}) { ChatWindowFixture::open(size); }
    // The view of the first tool row of the chat, scrolled into sight.
    InlineToolCallView* toolRow() {
        const auto& rows = vm->chatContext().messages();
        auto tool = std::find_if(rows.begin(), rows.end(), [](const ChatMessage& m) { return m.role == Role::toolCall; });
        if (tool == rows.end()) return nullptr;
        column->transcriptModel().flushNow();
        column->transcript()->scrollToLastRow();
        MessageBubble* bubble = column->transcript()->bubbleAt(int(tool - rows.begin()));
        return bubble ? qobject_cast<InlineToolCallView*>(bubble->contentWidget()) : nullptr;
    }
    Mode chosenIn(PermissionModePicker* picker) {
        for (Mode mode : {Mode::ask, Mode::accept, Mode::god})
            if (static_cast<QAbstractButton*>(picker->segment(mode))->isChecked()) return mode;
        ADD_FAILURE() << "no mode chosen";
        return Mode::ask;
    }
};

// Execute on the card runs the command; it fails, and its row shows the
// failure mark with the exit code (never the green tick), where it ran, and
// the same once the chat is read back from the store by a new session.
TEST_F(AgentToolRow, AFailingCommandShowsItsFailureAndExitCodeAlsoAfterARestart) {
    enqueue(sseStream({sseToolCall(0, "c1", "execute_bash", R"({"command":"ls /no/such/file; exit 3"})"),
                       sseFinish("tool_calls", 1, 1)}));
    enqueue(sseStream({sseContent("It failed."), sseFinish("stop", 1, 1)}));
    open();
    ask("List it");
    auto* card = view->findChild<CommandCardOverlay*>();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(qtWaitUntil([&] { return card->shown().has_value() && card->isArmed(); }));
    clickAtCentre(card->executeButton());
    ASSERT_TRUE(turnOver());

    auto expectFailure = [&](const char* when) {
        SCOPED_TRACE(when);
        InlineToolCallView* row = toolRow();
        ASSERT_NE(row, nullptr) << ::testing::PrintToString(rowTexts(vm->chatContext()));
        EXPECT_TRUE(row->showsFailure());
        EXPECT_FALSE(row->showsCheck());
        EXPECT_TRUE(row->exitLabel()->isVisible());
        EXPECT_EQ(row->exitLabel()->text(), "exit 3");
        const QString placement = row->placementLabel()->text();
        EXPECT_TRUE(row->placementLabel()->isVisible());
        if (vm->toolExecutor().sandbox() && vm->toolExecutor().sandbox()->available())
            EXPECT_TRUE(placement.startsWith(QStringLiteral("contained \u00B7 "))) << placement.toStdString();
        else
            EXPECT_EQ(placement, "outside the sandbox");
    };
    expectFailure("as it ran");

    vm->chatContext().waitForSaves();
    closeWindow();
    open();
    ASSERT_TRUE(qtWaitUntil([&] { return vm->chatContext().messages().size() >= 3; }));
    expectFailure("read back from the store");
}

// The chat shows the mode beside its composer; a click there changes the
// one mode co-work's picker shows too.
TEST_F(AgentToolRow, TheChatsModePickerSharesItsStateWithCoWork) {
    open({1200, 720});
    PermissionModePicker* picker = column->permissionPicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(chosenIn(picker), Mode::ask);
    // Beside the composer: right below it, whole, within the column, at each window size.
    for (QSize size : {QSize(1600, 1000), QSize(1280, 860), QSize(1200, 720)}) {
        view->resize(size);
        ASSERT_TRUE(qtWaitUntil([&] { return view->size() == size; }));
        QCoreApplication::processEvents();
        const QRect composer(column->composer()->mapTo(column, QPoint()), column->composer()->size());
        const QRect shown(picker->mapTo(column, QPoint()), picker->size());
        EXPECT_GE(shown.top(), composer.bottom()) << size.width();
        EXPECT_LE(shown.bottom(), column->height()) << size.width();
        EXPECT_GE(picker->width(), picker->sizeHint().width()) << size.width();
    }

    clickAtCentre(picker->segment(Mode::accept));
    EXPECT_EQ(vm->permissionMode(), Mode::accept);
    EXPECT_EQ(chosenIn(picker), Mode::accept);

    clickAtCentre(view->sidebar()->routeRow(AppRoute::cowork));
    CoWorkComposer* cowork = nullptr;
    ASSERT_TRUE(qtWaitUntil([&] {
        cowork = view->findChild<CoWorkComposer*>();
        return cowork && cowork->isVisible();
    }));
    EXPECT_EQ(chosenIn(cowork->permissionPicker()), Mode::accept);
    clickAtCentre(cowork->permissionPicker()->segment(Mode::ask));
    EXPECT_EQ(chosenIn(picker), Mode::ask) << "the chat's picker follows";
}

// The first switch to God asks and says what it means; Cancel keeps the
// mode, yes switches; later switches in the session do not ask again.
TEST_F(AgentToolRow, GodModeAsksForConfirmationOnceASession) {
    open();
    PermissionModePicker* picker = column->permissionPicker();
    clickAtCentre(picker->segment(Mode::god));
    GodModeConfirmation* question = picker->godConfirmation();
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(question->isVisible());
    EXPECT_TRUE(question->question()->text().contains("without asking you")) << question->question()->text().toStdString();
    EXPECT_TRUE(view->rect().contains(QRect(question->mapTo(view.get(), QPoint()), question->size())))
        << "the question lies whole inside the window";
    EXPECT_EQ(vm->permissionMode(), Mode::ask) << "nothing changes before the answer";
    EXPECT_EQ(chosenIn(picker), Mode::ask);

    clickAtCentre(question->cancelButton());
    EXPECT_FALSE(question->isVisible());
    EXPECT_EQ(vm->permissionMode(), Mode::ask);

    clickAtCentre(picker->segment(Mode::god));
    ASSERT_TRUE(question->isVisible());
    clickAtCentre(question->confirmButton());
    EXPECT_EQ(vm->permissionMode(), Mode::god);
    EXPECT_EQ(chosenIn(picker), Mode::god);

    clickAtCentre(picker->segment(Mode::ask));
    EXPECT_EQ(vm->permissionMode(), Mode::ask);
    clickAtCentre(picker->segment(Mode::god));
    EXPECT_EQ(vm->permissionMode(), Mode::god) << "asked once a session";
    EXPECT_FALSE(question->isVisible());
}

} // namespace
} // namespace vivirov::test
