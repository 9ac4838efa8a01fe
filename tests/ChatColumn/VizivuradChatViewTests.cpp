/*
 * Widget tests of the whole chat column, VizivuradChatView, built over the fixture's pillar. State
 * is set on the pillar, and the view's transcript model holds changes until they are flushed. The
 * fixture's settle() forces that flush and lets Qt lay out. Together the tests check streaming in
 * place, bubble sides and pixels, restyling after a theme change, building only rows near the
 * view, following the end after a stop, the activity badge, drops, attachment pills, the recall
 * strip switch and how much one streaming flush redraws.
 */
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <fstream>

#include "VivirovVizivurad/Views/ChatColumn/ActivityBadge.h"
#include "VivirovVizivurad/Views/ChatColumn/AttachmentPills.h"
#include "VivirovVizivurad/Views/ChatColumn/VizivuradChatView.h"
#include "VivirovVizivurad/Views/ChatColumn/MessageBubble.h"
#include "VivirovVizivurad/Views/ChatColumn/StretchableChatBar.h"
#include "VivirovVizivurad/Views/ChatColumn/SynapticRecallStrip.h"
#include "VivirovVizivurad/Core/Transcript/TranscriptModel.h"
#include "VivirovVizivurad/Views/ChatColumn/TranscriptView.h"
#include "VivirovVizivurad/Views/Markdown/FastMarkdownRenderer.h"
#include "tests/Chat/ColumnFixture.h"

namespace vivirov::test {
namespace {

using Renderer = BubbleContent::Renderer;

// Most tests set the pillar's state before open(), so the column is built with it from the start.
class Column : public ColumnFixture {
protected:
    // Each call builds a new column and replaces the old one, so a view built later sees settings
    // made in between, such as an environment variable.
    void open() {
        view = std::make_unique<VizivuradChatView>(*vm);
        view->resize(880, 700);
        view->show();
        QCoreApplication::processEvents();
    }
    // Lets the list take the pillar's changes now.
    void settle() {
        // flushNow pushes the model's held changes to the list at once, and processEvents then
        // runs the layouts and repaints they queue.
        view->transcriptModel().flushNow();
        QCoreApplication::processEvents();
    }
    TranscriptView& list() { return *view->transcript(); }
    // Maps a bubble's frame into the column's coordinates, so it can be compared with the column's
    // width and padding.
    QRect frameIn(int row) {
        QWidget* frame = list().bubbleAt(row)->bubbleFrame();
        return QRect(frame->mapTo(view.get(), QPoint(0, 0)), frame->size());
    }

    std::unique_ptr<VizivuradChatView> view;
};

TEST_F(Column, TheStreamingAnswerGrowsInPlaceAndSettlesInTheSameRow) {
    const ChatMessage question = chatRow(Role::user, "What is in the notes?");
    const ChatMessage answer = chatRow(Role::assistant);
    pillar().setMessages({question, answer});
    pillar().setStreaming(true);
    open();
    settle();
    MessageBubble* bubble = list().bubbleAt(1);
    ASSERT_NE(bubble, nullptr);
    // While the pillar streams, the answer's bubble uses the streaming renderer, a
    // FastMarkdownRenderer.
    EXPECT_EQ(bubble->renderer(), Renderer::streaming);
    auto* renderer = qobject_cast<FastMarkdownRenderer*>(bubble->contentWidget());
    ASSERT_NE(renderer, nullptr);

    // Each piece is flushed on its own, so the same bubble and renderer must survive every append.
    for (const char* piece : {"The notes ", "say hello."}) {
        pillar().append(piece, answer.id);
        settle();
    }
    EXPECT_EQ(list().bubbleAt(1), bubble) << "the row is kept, not rebuilt";
    EXPECT_EQ(bubble->contentWidget(), renderer);
    // The shown text is the appended pieces followed by a space and a streaming mark.
    EXPECT_EQ(renderer->toPlainText(), QString::fromUtf8("The notes say hello. \xE2\x96\x8C"));

    // Ending the stream switches the same bubble to the markdown renderer, and a non-null grab
    // shows it still paints.
    pillar().setStreaming(false);
    settle();
    EXPECT_EQ(list().bubbleAt(1), bubble);
    EXPECT_EQ(bubble->renderer(), Renderer::markdown);
    EXPECT_FALSE(bubble->grab().isNull());

    // User bubbles hug the right edge, answers the left, each 70 points clear
    // of the other side (within the list's 22-point padding).
    const QRect user = frameIn(0), assistant = frameIn(1);
    // Layout checks allow 2 pixels of rounding at the edge each bubble hugs. The opposite side
    // only has to stay at least the gap clear.
    EXPECT_GE(user.left(), TranscriptView::sidePadding + BubbleContent::oppositeGap);
    EXPECT_NEAR(user.right() + 1, view->width() - TranscriptView::sidePadding, 2);
    EXPECT_NEAR(assistant.left(), TranscriptView::sidePadding, 2);
    EXPECT_LE(assistant.right() + 1, view->width() - TranscriptView::sidePadding - BubbleContent::oppositeGap);
}

// The user bubble's corner must be within a total channel difference of 40 of the theme's cyan.
// The answer's corner must differ from the user's by more than 80.
TEST_F(Column, BubblePixelsShowTheirSides) {
    pillar().setMessages({chatRow(Role::user, "Hi"), chatRow(Role::assistant, "Hello there")});
    open();
    settle();
    const QImage shot = view->grab().toImage();
    const QRect user = frameIn(0), assistant = frameIn(1);
    // The user bubble is the cyan gradient at its top-left, the answer is not.
    const QColor userCorner = shot.pixelColor(user.left() + 10, user.top() + 10);
    const QColor cyan = ThemeSnapshot::palette.cyan;
    EXPECT_LT(std::abs(userCorner.red() - cyan.red()) + std::abs(userCorner.green() - cyan.green()) +
                  std::abs(userCorner.blue() - cyan.blue()),
              40);
    const QColor answerCorner = shot.pixelColor(assistant.left() + 10, assistant.top() + 10);
    EXPECT_GT(std::abs(answerCorner.red() - userCorner.red()) + std::abs(answerCorner.green() - userCorner.green()) +
                  std::abs(answerCorner.blue() - userCorner.blue()),
              80)
        << "the answer is on the material, not the gradient";
    // Beside each bubble, towards the other side: only the background.
    EXPECT_EQ(shot.pixelColor(user.left() - 30, user.center().y()), shot.pixelColor(user.left() - 60, user.center().y()));
    EXPECT_EQ(shot.pixelColor(assistant.right() + 30, assistant.center().y()),
              shot.pixelColor(assistant.right() + 60, assistant.center().y()));
}

TEST_F(Column, AChangeOfLookRestylesTheColumnInPlace) {
    // The column holds a link, a running tool row, a tool badge and typed input, so every kind of
    // widget is on show when the look changes.
    pillar().setMessages({chatRow(Role::user, "Hi"), chatRow(Role::assistant, "See [the notes](https://example.com/n) now"),
                          toolRow("read_file", std::nullopt, true)});
    pillar().setTransactionState(TransactionState::executingTool("web_search"));
    vm->setInput("half a thought");
    open();
    settle();
    // A QPointer turns null if its widget is deleted, so all of them still being set proves the
    // theme change rebuilt nothing.
    const QPointer<QWidget> transcript = view->transcript(), composer = view->composer(),
                            strip = view->statusSlot(), user = list().bubbleAt(0), answer = list().bubbleAt(1),
                            text = list().bubbleAt(1)->contentWidget(), tool = list().bubbleAt(2),
                            badge = list().badgeWidget();
    const QImage oldUser = shownOnScreen(list().bubbleAt(0)), oldComposer = shownOnScreen(view->composer());

    Appearance::shared().setTheme(ThemeKind::solar);
    QCoreApplication::processEvents();
    for (const QPointer<QWidget>& kept : {transcript, composer, strip, user, answer, text, tool, badge})
        ASSERT_FALSE(kept.isNull());
    EXPECT_EQ(list().bubbleAt(0), user);
    EXPECT_EQ(list().bubbleAt(1)->contentWidget(), text);
    EXPECT_EQ(list().badgeWidget(), badge);

    // What it shows is what a column built in the new look shows.
    VizivuradChatView fresh(*vm);
    fresh.resize(view->size());
    fresh.show();
    fresh.transcriptModel().flushNow();
    QCoreApplication::processEvents();
    auto same = [](QWidget* a, QWidget* b) { return a->grab().toImage() == b->grab().toImage(); };
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(same(list().bubbleAt(row), fresh.transcript()->bubbleAt(row))) << "row " << row;
    EXPECT_TRUE(same(view->composer(), fresh.composer()));
    EXPECT_TRUE(same(view->statusSlot(), fresh.statusSlot()));
    EXPECT_TRUE(same(list().badgeWidget(), fresh.transcript()->badgeWidget()));
    // And the window repainted them so: on screen, the bubble and the
    // composer are the fresh column's, no longer the old look.
    const QImage userShown = shownOnScreen(list().bubbleAt(0)), composerShown = shownOnScreen(view->composer());
    EXPECT_TRUE(userShown == shownOnScreen(fresh.transcript()->bubbleAt(0))) << "the bubble on screen is in the new look";
    EXPECT_TRUE(composerShown == shownOnScreen(fresh.composer())) << "the composer on screen is in the new look";
    EXPECT_TRUE(userShown != oldUser) << "the bubble on screen changed";
    EXPECT_TRUE(composerShown != oldComposer) << "the composer on screen changed";
    // And it is not what it showed before.
    const QImage solarUser = list().bubbleAt(0)->grab().toImage();
    Appearance::shared().setTheme(ThemeKind::midnight);
    QCoreApplication::processEvents();
    EXPECT_NE(list().bubbleAt(0)->grab().toImage(), solarUser);
}

TEST_F(Column, ALongTranscriptBuildsOnlyTheRowsNearTheView) {
    std::vector<ChatMessage> rows;
    // Rows alternate user and answer. With 300 rows, fewer than 40 bubbles may exist after the
    // first display.
    for (int i = 0; i < 300; ++i) rows.push_back(chatRow(i % 2 ? Role::assistant : Role::user, "row " + std::to_string(i)));
    pillar().setMessages(rows);
    open();
    settle();
    EXPECT_EQ(list().rowCount(), 300);
    EXPECT_LT(list().builtRowCount(), 40);
    EXPECT_NE(list().bubbleAt(0), nullptr) << "no scroll on first display: the top is shown";
    // The last row has no bubble until the list is scrolled to it. Even after the scroll, fewer
    // than 80 bubbles may exist in all.
    EXPECT_EQ(list().bubbleAt(299), nullptr);
    list().verticalScrollBar()->setValue(list().verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    EXPECT_NE(list().bubbleAt(299), nullptr);
    EXPECT_LT(list().builtRowCount(), 80);
}

// A stopped call adds a line to its row at the end of the list: the list,
// which was following the end, shows that line instead of leaving it below
// the view.
TEST_F(Column, TheListFollowsAToolRowThatEndsAfterAStop) {
    // The same check runs at three window sizes. The view is reset at the end of each pass so the
    // next open() starts clean.
    for (const QSize size : {QSize(1200, 720), QSize(1280, 860), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        std::vector<ChatMessage> rows;
        for (int i = 0; i < 30; ++i)
            rows.push_back(chatRow(i % 2 ? Role::assistant : Role::user, "row " + std::to_string(i)));
        const ChatMessage answer = chatRow(Role::assistant, "I will run a command.");
        rows.push_back(answer);
        // Index 31 is this running tool row: 30 chat rows come first, then the answer at 30.
        rows.push_back(toolRow("execute_bash", std::nullopt, true));
        pillar().setMessages(rows);
        pillar().setStreaming(true);
        open();
        view->resize(size);
        settle();
        pillar().append(" Running it.", answer.id); // the answer grows: the list follows the end
        settle();
        QScrollBar* bar = list().verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        // How far the tool row's bottom lies below the view's bottom edge.
        auto hiddenBelow = [&] {
            QWidget* row = list().bubbleAt(31);
            return row ? row->mapTo(list().viewport(), QPoint(0, row->height())).y() - list().viewport()->height()
                       : 1 << 20;
        };
        ASSERT_LE(hiddenBelow(), 0);
        const int before = bar->maximum();

        // After voidTurn, the pillar sets the last tool row's result to toolStopped. The row grows
        // by a line, and the list must scroll far enough to keep it in view.
        pillar().voidTurn(); // what the kill switch does to the pillar
        settle();
        ASSERT_EQ(pillar().messages().back().toolResult, PillarContext::toolStopped);
        EXPECT_GT(bar->maximum(), before) << "the row grew by its result line";
        EXPECT_LE(hiddenBelow(), 0) << "the result line is in view";
        view.reset();
    }
}

// The badge follows only the transaction state. Adding a user row does not remove it, each state
// has its own key and label, and decoding prose removes the badge widget entirely.
TEST_F(Column, TheBadgeRowFollowsTheTransactionStateEvenAfterAUserRow) {
    open();
    pillar().setTransactionState(TransactionState::executingTool("web_search"));
    settle();
    EXPECT_EQ(list().rowCount(), 0) << "an empty list shows no placeholder";
    ASSERT_EQ(list().badgeKey(), "tool-indicator");
    auto* badge = static_cast<ActivityBadge*>(list().badgeWidget());
    EXPECT_EQ(badge->label(), QString::fromUtf8("Executing web_search\xE2\x80\xA6"));

    pillar().setMessages({chatRow(Role::user, "search it")});
    settle();
    EXPECT_EQ(list().badgeKey(), "tool-indicator");
    pillar().setTransactionState(TransactionState::validating("swift"));
    settle();
    EXPECT_EQ(list().badgeKey(), "synthesizing-indicator");
    EXPECT_EQ(static_cast<ActivityBadge*>(list().badgeWidget())->label(),
              QString::fromUtf8("Synthesizing Architecture\xE2\x80\xA6"));
    pillar().setTransactionState(TransactionState::decodingProse());
    settle();
    EXPECT_EQ(list().badgeKey(), "");
    EXPECT_EQ(list().badgeWidget(), nullptr);
}

TEST_F(Column, DropsTakeFilesAndImagesButNotText) {
    open();
    // Both helpers send a synthetic event straight to the column and report whether it was
    // accepted.
    auto enter = [&](QMimeData& data) {
        QDragEnterEvent event(QPoint(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &event);
        return event.isAccepted();
    };
    auto drop = [&](QMimeData& data) {
        QDropEvent event(QPointF(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &event);
        return event.isAccepted();
    };
    QMimeData text;
    text.setText("just words");
    // Plain text is refused at entry, and the column is never marked as a drop target.
    EXPECT_FALSE(enter(text));
    EXPECT_FALSE(view->dropTargeted());

    QMimeData image;
    image.setImageData(QImage(4, 4, QImage::Format_RGB32));
    EXPECT_TRUE(enter(image));
    EXPECT_TRUE(view->dropTargeted());
    // Image data alone is accepted and clears the target mark, but it adds no attachment.
    EXPECT_TRUE(drop(image)) << "image data alone is taken and adds nothing";
    EXPECT_FALSE(view->dropTargeted());

    QMimeData files;
    QList<QUrl> urls;
    // The three files are written into the fixture's folder so the dropped URLs point at real
    // local files.
    for (const char* name : {"a.txt", "b.md", "c.py"}) {
        std::ofstream(dir.file(name)) << name;
        urls << QUrl::fromLocalFile(QString::fromStdString(dir.file(name)));
    }
    files.setUrls(urls);
    EXPECT_TRUE(enter(files));
    EXPECT_TRUE(drop(files));
    // The attachments arrive asynchronously, so the test waits. None of the text files counts as
    // an image.
    ASSERT_TRUE(qtWaitUntil([&] { return vm->attachments().size() == 3; }));
    EXPECT_TRUE(vm->imageAttachments().empty());
}

TEST_F(Column, PillsListImagesFirstAndRemoveTheirOwnAttachment) {
    open();
    EXPECT_TRUE(view->attachmentPills()->isHidden());
    ImageAttachment image;
    image.id = UUID::random();
    image.name = "a.png";
    image.image = QImage(40, 25, QImage::Format_RGB32);
    image.width = 336;
    image.height = 210;
    // The text attachment is added first, yet the image's pill comes first in the list.
    vm->addPendingAttachment({UUID::random(), "notes.md", "text"});
    vm->addPendingImage(image);
    EXPECT_FALSE(view->attachmentPills()->isHidden());
    // No turn sends images: the image's chip says so from the moment it is picked.
    EXPECT_EQ(view->attachmentPills()->labels(),
              (QStringList{QString::fromUtf8("a.png \xC2\xB7 336\xC3\x97" "210 \xC2\xB7 not sent to the model"),
                           "notes.md"}));
    // The first remove button belongs to the image, and clicking it leaves only the text
    // attachment.
    QTest::mouseClick(view->attachmentPills()->removeButton(0), Qt::LeftButton);
    ASSERT_TRUE(qtWaitUntil([&] { return vm->imageAttachments().empty(); }));
    EXPECT_EQ(vm->attachments().size(), 1u);
    // The pills are rebuilt on the next frame: click the new first pill once it is laid out
    // (a button of no size ignores the click).
    ASSERT_TRUE(qtWaitUntil([&] {
        QWidget* remove = view->attachmentPills()->labels() == QStringList{"notes.md"}
                              ? view->attachmentPills()->removeButton(0)
                              : nullptr;
        return remove && remove->isVisible() && !remove->size().isEmpty();
    }));
    QTest::mouseClick(view->attachmentPills()->removeButton(0), Qt::LeftButton);
    ASSERT_TRUE(qtWaitUntil([&] { return vm->attachments().empty(); }));
    EXPECT_TRUE(view->attachmentPills()->isHidden());
}

// The strip exists only if the variable is set when the column is built, so open() is called again
// after setting it. Even then it stays hidden until something is recalled.
TEST_F(Column, TheRecallStripNeedsItsSwitch) {
    open();
    EXPECT_EQ(view->recallStrip(), nullptr);
    env.set("VIVIROV_SHOW_RECALL", "1");
    open();
    ASSERT_NE(view->recallStrip(), nullptr);
    EXPECT_TRUE(view->recallStrip()->isHidden()) << "nothing recalled yet";
    EXPECT_NE(view->statusSlot(), nullptr);
}

// While a turn streams only the last row, the scroll and the badge change;
// the composer is not redrawn at all.
TEST_F(Column, AStreamingFlushTouchesOnlyTheLastRow) {
    std::vector<ChatMessage> rows;
    for (int i = 0; i < 20; ++i) rows.push_back(chatRow(i % 2 ? Role::assistant : Role::user, "row"));
    const ChatMessage answer = chatRow(Role::assistant);
    rows.push_back(answer);
    pillar().setMessages(rows);
    pillar().setStreaming(true);
    open();
    settle();
    // Starting at the last row means the list follows the end, so every flush that grows the
    // answer scrolls once.
    list().scrollToLastRow();
    const int composerBefore = view->composer()->refreshCount();
    const int scrollsBefore = list().scrollCount();
    const int rowsBefore = list().rowRefreshCount();
    const int updatesBefore = list().updateCount();
    // 60 appends with a settle after every second one make 30 flushes. Each flush must cost
    // exactly one list update, one row refresh and one scroll, and no composer refresh.
    for (int i = 0; i < 60; ++i) {
        pillar().append("word ", answer.id);
        if (i % 2) settle(); // two flushes per frame
    }
    EXPECT_EQ(view->composer()->refreshCount(), composerBefore);
    EXPECT_EQ(list().updateCount() - updatesBefore, 30);
    EXPECT_EQ(list().rowRefreshCount() - rowsBefore, 30) << "one row per frame";
    EXPECT_EQ(list().scrollCount() - scrollsBefore, 30);
}

} // namespace
} // namespace vivirov::test
