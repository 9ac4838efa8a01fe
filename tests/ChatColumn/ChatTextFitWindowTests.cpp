// Text that has to fit the chat column of the real window: a streaming
// answer wraps at its bubble's width at every moment, every row keeps the
// height of its text however the list grows and scrolls, and the composer's
// field shows one to five whole lines, scrolling only beyond, without
// covering the transcript above it.
#include "tests/support/DesktopScreen.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <cmath>

#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"
#include "VivirovVizivurad/Core/Transcript/TranscriptModel.h"
#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/App/Columns/PillarStack.h"
#include "VivirovVizivurad/Views/ChatColumn/ComposerTextEdit.h"
#include "VivirovVizivurad/Views/ChatColumn/MessageBubble.h"
#include "VivirovVizivurad/Views/ChatColumn/StretchableChatBar.h"
#include "VivirovVizivurad/Views/ChatColumn/TranscriptView.h"
#include "VivirovVizivurad/Views/ChatColumn/VizivuradChatView.h"
#include "VivirovVizivurad/Views/Markdown/FastMarkdownRenderer.h"
#include "tests/Chat/ChatRows.h"
#include "tests/Chat/WindowFixture.h"
#include "tests/support/ClickAt.h"
#include "tests/support/MotionClock.h"

namespace vivirov::test {
namespace {

class ChatTextFit : public WindowFixture {
protected:
    ChatTextFit() { ReduceMotion::force(true); }
    ~ChatTextFit() override {
        closeWindow();
        ReduceMotion::force(std::nullopt);
    }

    void open(QSize size) {
        closeWindow();
        build();
        openWindow(swarm, size);
        column = qobject_cast<VizivuradChatView*>(view->detail()->pillars()->pillar(AppRoute::chat));
        ASSERT_NE(column, nullptr);
    }
    PillarContext& pillar() { return vm->chatContext(); }
    TranscriptView& list() { return *column->transcript(); }
    // Turns the event loop until the layouts' posted requests, which climb
    // one parent per turn, have all been served.
    static void settleLayouts() {
        for (int turn = 0; turn < 8; ++turn) QCoreApplication::processEvents();
    }
    // The list takes the pillar's changes now, as at its next frame.
    void settle() {
        column->transcriptModel().flushNow();
        QCoreApplication::processEvents();
    }
    // A short history: every row built, the list not yet scrolling.
    void fillHistory() {
        std::vector<ChatMessage> rows;
        for (int i = 0; i < 4; ++i)
            rows.push_back(chatRow(i % 2 ? Role::assistant : Role::user,
                                   "earlier message " + std::to_string(i) + "\nwith\nfour\nlines"));
        pillar().setMessages(rows);
        settle();
        ASSERT_EQ(list().builtRowCount(), 4);
        ASSERT_EQ(list().verticalScrollBar()->maximum(), 0);
    }
    // The last row's bubble lies wholly inside the list, above the composer.
    void expectLastAnswerInView(const char* when) {
        MessageBubble* last = list().bubbleAt(list().rowCount() - 1);
        ASSERT_NE(last, nullptr);
        QWidget* frame = last->bubbleFrame();
        const int frameTop = frame->mapTo(view.get(), QPoint(0, 0)).y();
        const int frameBottom = frameTop + frame->height();
        const int listTop = list().viewport()->mapTo(view.get(), QPoint(0, 0)).y();
        const int listBottom = listTop + list().viewport()->height();
        const int boxTop = column->composer()->inputBox()->mapTo(view.get(), QPoint(0, 0)).y();
        EXPECT_GE(frameTop, listTop) << when;
        EXPECT_LE(frameBottom, listBottom) << "the last answer is pushed out of the list " << when;
        EXPECT_LE(listBottom, boxTop) << "the list ends above the composer " << when;
        EXPECT_TRUE(qtWaitUntil([&] {
            QWidget* at = QApplication::widgetAt(frame->mapToGlobal(frame->rect().center()));
            return at && (at == frame || frame->isAncestorOf(at));
        })) << "the last answer can be seen and clicked " << when;
    }

    SwarmOrchestrator swarm{nullptr, [](int32_t, int32_t, int32_t, int32_t, int32_t, VMSwarmStats*) { return -1; }};
    VizivuradChatView* column = nullptr;
};

// The widest line the renderer has laid out, from its own left edge.
double widestLine(const QTextEdit& text) {
    double widest = 0;
    for (QTextBlock block = text.document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            widest = std::max(widest, layout->position().x() + line.x() + line.naturalTextWidth());
        }
    }
    return widest;
}

TEST_F(ChatTextFit, AStreamingAnswerWrapsAtItsBubbleAtEveryStep) {
    const QString words = QStringLiteral(
        "Hello! This is the loopback server streaming an answer word by word. Paris is the capital of France, "
        "and this sentence goes on long enough to wrap more than once in the widest column the window offers, "
        "so that every line of it has to break at the bubble's edge while it still arrives.");
    for (QSize size : {QSize(1280, 860), QSize(1200, 720), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        open(size);
        const ChatMessage question = chatRow(Role::user, "plain words please");
        const ChatMessage answer = chatRow(Role::assistant);
        pillar().setMessages({question, answer});
        pillar().setStreaming(true);
        settle();
        MessageBubble* bubble = list().bubbleAt(1);
        ASSERT_NE(bubble, nullptr);
        auto* renderer = qobject_cast<FastMarkdownRenderer*>(bubble->contentWidget());
        ASSERT_NE(renderer, nullptr);

        int wrapped = 0;
        for (const QString& word : words.split(QLatin1Char(' '))) {
            pillar().append((word + QLatin1Char(' ')).toStdString(), answer.id);
            settle();
            const int room = renderer->viewport()->width();
            ASSERT_LE(renderer->geometry().right(), bubble->bubbleFrame()->width()) << "the text stays in its bubble";
            ASSERT_LE(widestLine(*renderer), room + 0.5)
                << "a line runs past the bubble after \"" << word.toStdString() << "\"";
            // The height is that of the lines shown: no empty line below them.
            const int laidOut = int(std::ceil(renderer->document()->documentLayout()->documentSize().height()));
            ASSERT_EQ(renderer->height(), laidOut) << "after \"" << word.toStdString() << "\"";
            wrapped = renderer->document()->documentLayout()->documentSize().height() >
                      2 * renderer->fontMetrics().lineSpacing();
        }
        EXPECT_TRUE(wrapped) << "the answer is long enough to wrap";
        pillar().setStreaming(false);
        settle();
    }
}

// Each built row's texts, laid out at the width they are shown at, fit
// their own height, and no widget of the row cuts them.
void expectRowsHoldTheirText(TranscriptView& list, const char* when) {
    int checked = 0;
    for (int i = 0; i < list.rowCount(); ++i) {
        MessageBubble* bubble = list.bubbleAt(i);
        if (!bubble) continue;
        QWidget* row = list.rowAt(i);
        for (QTextEdit* text : bubble->findChildren<QTextEdit*>()) {
            if (!text->isVisible()) continue;
            const int laidOut = int(std::ceil(text->document()->documentLayout()->documentSize().height()));
            EXPECT_GE(text->viewport()->height(), laidOut) << "row " << i << " cuts its text " << when;
            // Every widget between the text and the row shows it whole.
            for (QWidget* holder = text->parentWidget(); holder && holder != row->parentWidget();
                 holder = holder->parentWidget()) {
                const QRect within(text->mapTo(holder, QPoint(0, 0)), text->size());
                EXPECT_TRUE(holder->rect().contains(within))
                    << "row " << i << ": a " << holder->metaObject()->className() << " " << holder->height()
                    << " high cuts its text, which reaches " << within.bottom() << " " << when;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0) << when;
}

TEST_F(ChatTextFit, EveryRowKeepsTheHeightOfItsTextAsTheListGrowsAndScrolls) {
    const QStringList words = QStringLiteral(
        "Hello! This is the fake loopback server streaming an answer word by word. Paris is the capital of France.")
                                  .split(QLatin1Char(' '));
    // Rows slide in as they do for a user.
    MotionClock clock;
    for (QSize size : {QSize(1280, 860), QSize(1200, 720), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        open(size);
        auto frame = [&] {
            settle();
            clock.advanceMs(16);
        };
        std::vector<ChatMessage> rows;
        // Questions and streamed two-line answers, more than the list shows,
        // a frame after each change.
        for (int turn = 1; turn <= 9; ++turn) {
            rows.push_back(chatRow(Role::user, "question number " + std::to_string(turn) + " please answer"));
            pillar().setMessages(rows);
            frame();
            const ChatMessage answer = chatRow(Role::assistant);
            rows.push_back(answer);
            pillar().setMessages(rows);
            pillar().setStreaming(true);
            frame();
            for (const QString& word : words) {
                pillar().append((word + QLatin1Char(' ')).toStdString(), answer.id);
                frame();
            }
            pillar().setStreaming(false);
            rows = pillar().messages();
            frame();
            clock.runFor(0.4);
            settleLayouts();
            expectRowsHoldTheirText(list(), ("after answer " + std::to_string(turn)).c_str());
        }
        QScrollBar* bar = list().verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << "the list scrolls";
        EXPECT_EQ(bar->value(), bar->maximum()) << "the list follows the end";
        // Up to the top half a page at a time, building the rows met on the way.
        while (bar->value() > 0) {
            bar->setValue(bar->value() - list().viewport()->height() / 2);
            settleLayouts();
            expectRowsHoldTheirText(list(), ("scrolled to " + std::to_string(bar->value())).c_str());
        }
        EXPECT_EQ(list().builtRowCount(), list().rowCount());
    }
}

// The composer's field, read from its own layout: the lines wholly inside
// its viewport.
int wholeLinesShown(ComposerTextEdit& field) {
    const QRect view = field.viewport()->rect();
    int shown = 0;
    for (QTextBlock block = field.document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            QTextCursor start(block);
            start.setPosition(block.position() + layout->lineAt(i).textStart());
            const QRect line = field.cursorRect(start);
            shown += line.top() >= view.top() && line.bottom() <= view.bottom();
        }
    }
    return shown;
}

TEST_F(ChatTextFit, TheComposerShowsOneToFiveWholeLinesAndKeepsTheAnswerInView) {
    for (QSize size : {QSize(1200, 720), QSize(1280, 860)}) {
        SCOPED_TRACE(size.width());
        open(size);
        fillHistory();
        ComposerTextEdit* field = column->composer()->textField();
        EXPECT_EQ(wholeLinesShown(*field), 1) << "the empty field is one line: its placeholder";
        EXPECT_FALSE(field->verticalScrollBar()->isVisible()) << "nothing to scroll yet";
        const int oneLine = field->height();

        clickAtCentre(field);
        ASSERT_TRUE(qtWaitUntil([&] { return field->hasFocus(); }));
        QTest::keyClicks(QApplication::focusWidget(), "line 1");
        for (int lines = 2; lines <= 7; ++lines) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ShiftModifier);
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("line %1").arg(lines));
            QCoreApplication::processEvents();
            EXPECT_EQ(wholeLinesShown(*field), std::min(lines, ComposerTextEdit::maxLines)) << lines << " lines";
            EXPECT_EQ(field->verticalScrollBar()->isVisible(), lines > ComposerTextEdit::maxLines) << lines << " lines";
        }
        EXPECT_EQ(vm->input(), "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7");

        vm->setInput("");
        settleLayouts();
        EXPECT_EQ(field->height(), oneLine);

        // An answer streams in, long enough to make the list scroll, and
        // ends; the list follows it by itself.
        std::vector<ChatMessage> rows = pillar().messages();
        const ChatMessage answer = chatRow(Role::assistant);
        rows.push_back(answer);
        pillar().setMessages(rows);
        pillar().setStreaming(true);
        for (int line = 1; line <= 16; ++line) {
            pillar().append("line " + std::to_string(line) + " of a long answer\n", answer.id);
            settle();
        }
        pillar().setStreaming(false);
        settle();
        settleLayouts();
        ASSERT_GT(list().verticalScrollBar()->maximum(), 0);
        expectLastAnswerInView("once it has ended");

        // A pasted wall of text: five lines and a scroll bar, and the list's
        // last answer still whole above the grown box.
        QString wall;
        for (int i = 0; i < 10000; ++i) wall += QStringLiteral("Line %1: the quick brown fox\n").arg(i, 5, 10, QLatin1Char('0'));
        QApplication::clipboard()->setText(wall);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
        settleLayouts();
        EXPECT_EQ(wholeLinesShown(*field), ComposerTextEdit::maxLines);
        EXPECT_TRUE(field->verticalScrollBar()->isVisible());
        expectLastAnswerInView("under the grown composer");
        vm->setInput("");
    }
}

} // namespace
} // namespace vivirov::test
