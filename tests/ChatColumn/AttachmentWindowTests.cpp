// Attaching through the paperclip in the real window, over the real
// controller and a loopback model server: the pending file shows as a chip
// that can be removed, and the files sent stand with their message.
#include "tests/support/DesktopScreen.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QTest>

#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/App/Columns/PillarStack.h"
#include "VivirovVizivurad/Views/ChatColumn/AttachmentChip.h"
#include "VivirovVizivurad/Views/ChatColumn/AttachmentPills.h"
#include "VivirovVizivurad/Views/ChatColumn/ChatIconButton.h"
#include "VivirovVizivurad/Views/ChatColumn/ComposerTextEdit.h"
#include "VivirovVizivurad/Views/ChatColumn/MessageBubble.h"
#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"
#include "VivirovVizivurad/Views/ChatColumn/StretchableChatBar.h"
#include "VivirovVizivurad/Core/Transcript/TranscriptModel.h"
#include "VivirovVizivurad/Views/ChatColumn/TranscriptView.h"
#include "VivirovVizivurad/Views/ChatColumn/VizivuradChatView.h"
#include "tests/ChatColumn/ChatWindowFixture.h"
#include "tests/support/ClickAt.h"

namespace vivirov::test {
namespace {

// Adds two helpers to the shared chat-window fixture: one attaches a file through the real file
// dialog, and one tells whether a click could actually reach a widget.
class AttachmentWindow : public ChatWindowFixture {
protected:
    // Clicks the paperclip and picks `path` in the open panel it shows.
    void pick(const std::string& path) {
        clickAtCentre(column->composer()->attachButton());
        QFileDialog* panel = nullptr;
        // The dialog opens modally, so it is found as the application's active modal widget.
        // Waiting until it is visible keeps selectFile from acting on a panel that is not shown
        // yet.
        ASSERT_TRUE(qtWaitUntil([&] {
            panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            return panel && panel->isVisible();
        })) << "the paperclip opens the panel";
        EXPECT_EQ(panel->windowTitle(), "Attach code, text, or image files to the next prompt");
        panel->selectFile(QString::fromStdString(path));
        static_cast<QDialog*>(panel)->accept(); // the panel's Open
        // Waiting until no modal widget remains makes sure the dialog has closed before the test
        // reads the pills.
        EXPECT_TRUE(qtWaitUntil([&] { return !QApplication::activeModalWidget(); }));
    }

    // Whether a click at the widget's centre would land on it: shown, in the
    // window and not covered.
    static bool onScreen(QWidget* widget) {
        if (!widget || !widget->isVisible()) return false;
        // widgetAt returns the topmost widget under the centre point, so a covered widget fails
        // the check; a hit on one of the widget's own children still counts.
        QWidget* at = QApplication::widgetAt(widget->mapToGlobal(widget->rect().center()));
        return at && (at == widget || widget->isAncestorOf(at));
    }
};

TEST_F(AttachmentWindow, APickedFileIsAChipToRemoveAndThenStandsWithItsMessage) {
    const std::string notes = dir.write("notes.md", "the notes say hello");
    // The scenario runs once for each window size. Each pass closes the window and queues its own
    // scripted answer, so it starts from a freshly opened window.
    for (QSize size : {QSize(1200, 720), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        closeWindow();
        enqueue(sseStream({sseContent("They say hello."), sseFinish("stop", 1, 1)}));
        open(size);
        // Counting the requests made so far lets the last check expect exactly one more request,
        // the one the send makes, whatever was requested before it.
        const size_t asked = chatRequests().size();
        AttachmentPills* pills = column->attachmentPills();

        pick(notes);
        ASSERT_TRUE(qtWaitUntil([&] { return pills->labels() == QStringList{"notes.md"}; }));
        // The chip is reached as the parent of its remove button, which is the handle the pills
        // strip gives for each index.
        auto* chip = qobject_cast<AttachmentChip*>(pills->removeButton(0)->parentWidget());
        ASSERT_TRUE(qtWaitUntil([&] { return onScreen(chip); })) << "the chip shows in the composer";
        EXPECT_GE(pills->height(), chip->height()) << "the strip holds the whole chip";

        clickAtCentre(pills->removeButton(0));
        // Removal empties the view model's pending list first and the strip hides afterwards, so
        // the test waits for each of these separately.
        ASSERT_TRUE(qtWaitUntil([&] { return vm->attachments().empty(); }));
        EXPECT_TRUE(qtWaitUntil([&] { return pills->isHidden(); }));

        pick(notes);
        ASSERT_TRUE(qtWaitUntil([&] { return vm->attachments().size() == 1; }));
        QWidget* field = column->composer()->textField();
        field->setFocus();
        QTest::keyClicks(field, "What do my notes say?");
        clickAtCentre(column->composer()->sendButton());
        // Two rows mean the user message was appended. The strip must already be hidden at that
        // point, not only once the answer arrives.
        ASSERT_TRUE(qtWaitUntil([&] { return vm->chatContext().messages().size() >= 2; }));
        EXPECT_TRUE(pills->isHidden()) << "the chip leaves the composer with the send";
        ASSERT_TRUE(qtWaitUntil([&] { return !vm->chatContext().isStreaming(); }));

        column->transcriptModel().flushNow();
        column->transcript()->scrollToLastRow();
        // The user row stands above the answer (a window opened again shows the stored rows before it).
        const int userRow = int(vm->chatContext().messages().size()) - 2;
        // The stored message holds only the typed text; the file's contents go into the model
        // request instead.
        ASSERT_EQ(vm->chatContext().messages()[size_t(userRow)].content, "What do my notes say?");
        MessageBubble* sent = nullptr;
        ASSERT_TRUE(qtWaitUntil([&] { return (sent = column->transcript()->bubbleAt(userRow)) && sent->attachedFiles(); }));
        auto* shown = sent->attachedFiles()->findChild<AttachmentChip*>();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->label(), "notes.md");
        EXPECT_TRUE(qtWaitUntil([&] { return onScreen(shown); })) << "the sent chip shows";
        // The 5-pixel slack lets the sent chip overlap the bubble's bottom edge slightly and still
        // count as lying under it.
        EXPECT_GE(shown->mapTo(column, QPoint()).y(), sent->bubbleFrame()->mapTo(column, QPoint()).y() +
                                                          sent->bubbleFrame()->height() - 5)
            << "under the bubble";

        const auto requests = chatRequests();
        ASSERT_EQ(requests.size(), asked + 1);
        // The model receives the file first, as a labelled fenced block, then a blank line, then
        // the typed question.
        EXPECT_EQ(requests.back()["messages"].back()["content"],
                  "Attached file notes.md:\n```\nthe notes say hello\n```\n\nWhat do my notes say?");
    }
}

} // namespace
} // namespace vivirov::test
