/*
 * Tests the markdown message widgets: MarkdownMessage splits a reply into ProseView and CodeBlock
 * children in its layout, ProseView renders prose into a QTextDocument, and CodeBlock copies its
 * code and shows a timed "Copied" label. The cases check block counts and labels, highlighting of
 * the validation notice, copy feedback under an injected and a real timer, bounds against hostile
 * replies, building a long message over several event-loop turns, and wrapping and style limits in
 * prose.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Markdown/CodeBlock.h"
#include "VivirovVizivurad/Views/Markdown/MarkdownMessage.h"
#include "VivirovVizivurad/Views/Markdown/ProseView.h"
#include "tests/support/QtHarness.h"

using namespace vivirov;

TEST(MarkdownMessage, BuildsProseAndCodeBlocks) {
    test::qtApp();
    // Prose, one json fence, prose: one code block labelled in upper case and two prose views.
    MarkdownMessage message(QStringLiteral("Intro **text**\n```json\n{\"a\": 1}\n```\nOutro"), false);
    const auto blocks = message.findChildren<CodeBlock*>();
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0]->label(), QStringLiteral("JSON"));
    EXPECT_EQ(message.findChildren<ProseView*>().size(), 2);
    message.resize(400, 300);
    message.show();
    // The block's height only grows once layout runs in the event loop, so the test waits for it.
    EXPECT_TRUE(test::qtWaitUntil([&] { return blocks[0]->height() > 40; }));
}

TEST(ProseView, HighlightsOnlyTheFirstExactValidationNotice) {
    test::qtApp();
    QTextDocument doc;
    const QString notice = ProseView::validationNotice;
    ProseView::render(doc, "before " + notice + " and " + notice, false);
    const QTextCursor first = doc.find(notice);
    const QTextCursor second = doc.find(notice, first.selectionEnd());
    QTextCursor inFirst(&doc), inSecond(&doc);
    // Two characters in, so the character read before the cursor is inside the notice.
    inFirst.setPosition(first.selectionStart() + 2);
    inSecond.setPosition(second.selectionStart() + 2);
    EXPECT_EQ(inFirst.charFormat().foreground().color(), ProseView::noticeColor());
    EXPECT_NE(inSecond.charFormat().foreground().color(), ProseView::noticeColor());

    // A text that differs from the exact notice is not highlighted.
    ProseView::render(doc, "[system: Code validation failed after 3 attempts]", false);
    QTextCursor lower(&doc);
    lower.setPosition(3);
    EXPECT_NE(lower.charFormat().foreground().color(), ProseView::noticeColor());
}

TEST(CodeBlock, CopyFeedbackEndsWithTheFirstPressTimer) {
    test::qtApp();
    std::vector<std::pair<int, std::function<void()>>> scheduled;
    // A block with no language is labelled "CODE".
    CodeBlock block(std::nullopt, QStringLiteral("echo hi"));
    // The injected scheduler records each delay and job instead of starting a timer, so the test
    // decides when they run.
    block.setScheduler([&](int ms, std::function<void()> job) { scheduled.emplace_back(ms, std::move(job)); });
    EXPECT_EQ(block.label(), QStringLiteral("CODE"));
    EXPECT_EQ(block.copyText(), QStringLiteral("Copy"));

    block.copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("echo hi"));
    EXPECT_EQ(block.copyText(), QStringLiteral("Copied"));
    block.copyButton()->click();  // a second press, a second second later
    // Each press schedules its own reset, the first after 1600 ms.
    ASSERT_EQ(scheduled.size(), 2u);
    EXPECT_EQ(scheduled[0].first, 1600);

    // Running only the first press's job resets the label although the second job is still
    // pending.
    scheduled[0].second();  // the first press's 1.6 s are over
    EXPECT_EQ(block.copyText(), QStringLiteral("Copy"));
    EXPECT_FALSE(block.copied());
}

TEST(CodeBlock, RealTimerResetsTheLabel) {
    test::qtApp();
    CodeBlock block(QStringLiteral("sh"), QStringLiteral("ls"));
    // With no injected scheduler a real timer resets the label; the wait allows up to 20 seconds.
    block.copy();
    EXPECT_TRUE(block.copied());
    EXPECT_TRUE(test::qtWaitUntil([&] { return !block.copied(); }, 20000));
}

// Replies built to freeze the window (their time and memory are measured by
// the markdown_bombs benchmark): widgets stay bounded, code past the bound is
// still there as text, and a word without spaces wraps anywhere.
TEST(MarkdownMessage, HostileRepliesBuildABoundedView) {
    test::qtApp();
    const struct {
        const char* name;
        QString text;
        int codeWidgets;
    } cases[] = {
        // A run of empty blocks is one of them, not a tall stack of empty boxes.
        {"100,000 backticks", QString(100000, u'`'), 2},
        {"a thousand small blocks", QString("p\n```sh\nls\n```\n").repeated(1000), MarkdownMessage::maxBlocks / 2 - 1},
        {"exactly the bound", QString("```a```").repeated(MarkdownMessage::maxBlocks), MarkdownMessage::maxBlocks},
    };
    for (const auto& c : cases) {
        MarkdownMessage message(c.text, false);
        EXPECT_LE(message.layout()->count(), MarkdownMessage::maxBlocks) << c.name;
        EXPECT_EQ(message.findChildren<CodeBlock*>().size(), c.codeWidgets) << c.name;
    }
    // What follows the last widget is shown, its code as text.
    MarkdownMessage many(QString("p\n```sh\nls\n```\n").repeated(1000) + "the end", false);
    // The last layout item must be the prose view that holds everything after the last widget.
    auto* rest = qobject_cast<ProseView*>(many.layout()->itemAt(many.layout()->count() - 1)->widget());
    ASSERT_NE(rest, nullptr);
    const QString shown = rest->document()->toPlainText();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("ls\n\nthe end"))) << shown.right(40).toStdString();
    // Every "ls" not in a code widget appears once in that view as text.
    EXPECT_EQ(shown.count(QStringLiteral("ls")), 1000 - (MarkdownMessage::maxBlocks / 2 - 1));
}

// A long message shows its start at once and builds the rest over the next
// turns of the event loop; new content dropped in meanwhile replaces it all.
TEST(MarkdownMessage, ALongMessageIsBuiltAFewBlocksATurn) {
    test::qtApp();
    // Twenty sections of prose and code plus a closing line make 20 prose views, 20 code blocks
    // and one more prose view: 41 items.
    QString section = QStringLiteral("A paragraph of the answer. ").repeated(40) + "\n```sh\nls -l\n```\n";
    const QString text = section.repeated(20) + QStringLiteral("the end");
    const auto shownText = [](const MarkdownMessage& message) {
        QString all;
        for (int i = 0; i < message.layout()->count(); ++i) {
            QWidget* block = message.layout()->itemAt(i)->widget();
            if (auto* prose = qobject_cast<ProseView*>(block)) all += prose->document()->toPlainText();
            if (qobject_cast<CodeBlock*>(block)) all += QStringLiteral("[code]");
        }
        return all;
    };
    MarkdownMessage message(text, false);
    // Construction builds only the first part; the rest follows on later event-loop turns.
    EXPECT_FALSE(message.isComplete());
    EXPECT_GE(message.layout()->count(), 1) << "the start shows at once";
    EXPECT_LT(message.layout()->count(), 41);
    ASSERT_TRUE(test::qtWaitUntil([&] { return message.isComplete(); }));
    EXPECT_EQ(message.layout()->count(), 41);
    EXPECT_EQ(message.findChildren<CodeBlock*>().size(), 20);
    EXPECT_TRUE(shownText(message).endsWith(QStringLiteral("the end")));

    // The long build is restarted and at once replaced; the short text completes at once, and the
    // two event-loop turns show no pending work from the long text adds items.
    message.setContent(text, false);
    message.setContent(QStringLiteral("Short now."), false);
    ASSERT_TRUE(message.isComplete());
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(message.layout()->count(), 1) << "nothing of the former content is built after it";
    EXPECT_EQ(shownText(message), QStringLiteral("Short now."));
}

TEST(ProseView, AWordWithoutSpacesWrapsAnywhereAndStylesPerLineAreBounded) {
    test::qtApp();
    // A single 300 KiB word.
    ProseView word(QString(300 * 1024, u'w'), false);
    EXPECT_EQ(word.document()->defaultTextOption().wrapMode(), QTextOption::WrapAnywhere);
    ProseView prose(QStringLiteral("An ordinary sentence with https://example.org/a/long/but/normal/link in it."), false);
    EXPECT_NE(prose.document()->defaultTextOption().wrapMode(), QTextOption::WrapAnywhere);

    // Thousands of styles in one line: the first ones are drawn, the rest
    // of that line is plain, and the next line is styled again.
    ProseView styled(QString("*a* ").repeated(5000) + "\n**b**", false);
    const QTextDocument& doc = *styled.document();
    int italicFragments = 0;
    // Walks the fragments of the first block only.
    for (auto it = doc.begin().begin(); !it.atEnd(); ++it) italicFragments += it.fragment().charFormat().fontItalic();
    EXPECT_GT(italicFragments, 64);
    EXPECT_LE(italicFragments, 128);
    EXPECT_TRUE(doc.lastBlock().begin().fragment().charFormat().fontWeight() == QFont::Bold);
}
