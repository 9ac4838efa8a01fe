/*
 * Tests the streaming markdown renderer by feeding it growing prefixes of a reply and checking the
 * document text, character formats, grabbed pixels, scrollbar state and wrap mode. The helpers
 * build a FastMarkdownInput with a fixed font size and colour, replay a text in fixed-size steps,
 * and scan an image for a colour. Each test calls test::qtApp() before making widgets. The cases
 * cover stepwise updates matching one update, resets on shorter text, the typing-cursor suffix,
 * very long answers and wrapping of unbroken words.
 */
#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <QFontInfo>
#include <QImage>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include "VivirovVizivurad/Views/Markdown/FastMarkdownRenderer.h"
#include "VivirovVizivurad/Core/Markdown/UnbrokenRun.h"
#include "tests/support/QtHarness.h"

using namespace vivirov;


// Every glyph as wide as every other: what a code face must give. (Qt's own
// fixed-pitch flag is wrong for some monospace families fontconfig picks.)
static bool hasFixedAdvance(const QFont& font) {
    // Exact floating-point equality of the advances of 'i' and 'W'; any proportional face gives
    // them different widths.
    QFontMetricsF metrics(font);
    return metrics.horizontalAdvance(QLatin1Char('i')) == metrics.horizontalAdvance(QLatin1Char('W'));
}

namespace {
// Streaming is on unless asked otherwise; size 14 and white text are the same for every test.
FastMarkdownInput input(const QString& text, bool streaming = true) {
    FastMarkdownInput in;
    in.text = text;
    in.isStreaming = streaming;
    in.fontSize = 14;
    in.textColor = Qt::white;
    return in;
}

void stream(FastMarkdownRenderer& view, const QString& text, int step) {
    // The loop runs one step past the end, and the last prefix is clamped to the full text, so the
    // whole text is always delivered last: size 10, step 3 gives prefixes of 3, 6, 9 and 10.
    for (qsizetype end = step; end < text.size() + step; end += step)
        view.updateContent(input(text.left(std::min(end, text.size()))));
}

// Compares rgb() only, so alpha is ignored; the scan visits every pixel.
bool hasColor(const QImage& image, const QColor& color) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == color.rgb()) return true;
    return false;
}

const QString sample = QStringLiteral(
    "Here is **the plan**:\n\nStep one, _quickly_.\n\n```python\nprint('hi')\nx = 2\n```\nDone with `code` "
    "and a [link](https://example.org).");
} // namespace

TEST(FastMarkdownRenderer, StreamedAnswerRendersWithCodeOnDarkBackground) {
    test::qtApp();
    FastMarkdownRenderer view;
    stream(view, sample, 3);
    const QString shown = view.document()->toPlainText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Here is the plan:")));
    // Either a paragraph separator or a newline between the two code lines is accepted.
    EXPECT_TRUE(shown.contains(QStringLiteral("print('hi')\u2029x = 2")) || shown.contains("print('hi')\nx = 2"));
    EXPECT_FALSE(shown.contains(QStringLiteral("```")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Done with code and a link.")));

    // Styles: bold prose, a code line in the fixed colours, a link anchor.
    const QTextDocument* doc = view.document();
    // charFormat reads the character before the cursor position, which for a found selection is
    // the match's last character.
    auto formatAt = [&](const QString& needle) {
        QTextCursor c = doc->find(needle);
        return c.charFormat();
    };
    EXPECT_EQ(formatAt("the plan").fontWeight(), QFont::Bold);
    EXPECT_TRUE(formatAt("quickly").fontItalic());
    EXPECT_EQ(formatAt("print").background().color().rgb(), FastMarkdownRenderer::codeBackground().rgb());
    EXPECT_EQ(formatAt("link").anchorHref(), QStringLiteral("https://example.org"));
    EXPECT_TRUE(hasFixedAdvance(formatAt("code").font()));

    // After resizing to the fitted size for width 400 the scrollbar must stay hidden, so the
    // fitted height holds all the content.
    const QSize size = view.sizeThatFits(400);
    view.resize(size);
    const QImage image = view.grab().toImage();
    EXPECT_TRUE(hasColor(image, FastMarkdownRenderer::codeBackground()));
    EXPECT_FALSE(view.verticalScrollBar()->isVisible());
}

TEST(FastMarkdownRenderer, StreamingInStepsEqualsOneUpdate) {
    test::qtApp();
    FastMarkdownRenderer streamed, whole;
    stream(streamed, sample, 1);
    whole.updateContent(input(sample));
    EXPECT_EQ(streamed.document()->toPlainText(), whole.document()->toPlainText());
    // The committed prefix must not depend on how the text was split into updates.
    EXPECT_EQ(streamed.committedLength(), whole.committedLength());
}

TEST(FastMarkdownRenderer, SameLengthDoesNothingAndShorterResets) {
    test::qtApp();
    FastMarkdownRenderer view;
    view.updateContent(input(QStringLiteral("first answer")));
    // The new text is the same length as the shown one, so it is ignored even though it differs.
    view.updateContent(input(QStringLiteral("other answer")));  // same length: unchanged
    EXPECT_EQ(view.document()->toPlainText(), QStringLiteral("first answer"));

    view.updateContent(input(QStringLiteral("para one\n\nmore")));
    // "para one" is 8 characters plus the blank line's two newlines, 10 in all; the last paragraph
    // "more" stays uncommitted.
    EXPECT_EQ(view.committedLength(), 10);
    // Three characters is shorter than the 10 committed, so the view starts over from nothing.
    view.updateContent(input(QStringLiteral("new")));  // shorter than the committed part
    EXPECT_EQ(view.document()->toPlainText(), QStringLiteral("new"));
    EXPECT_EQ(view.committedLength(), 0);
}

TEST(FastMarkdownRenderer, CursorSuffixIsNeverCommitted) {
    test::qtApp();
    // A line that reaches the hard cut while the typing cursor follows it.
    FastMarkdownRenderer view;
    // The expected text ends in exactly one suffix, so the suffix shown after the first update was
    // not kept as part of the text.
    QString text(2047, u'a');
    FastMarkdownInput in = input(text);
    in.cursorSuffix = QStringLiteral(" \u258c");
    view.updateContent(in);
    in.text += QStringLiteral("bcd");
    view.updateContent(in);
    EXPECT_EQ(view.document()->toPlainText(), text + QStringLiteral("bcd \u258c"));
}

TEST(FastMarkdownRenderer, LongAnswersAreVirtualisedAndFollowTheEnd) {
    test::qtApp();
    FastMarkdownRenderer view;
    QString text;
    while (text.size() <= 40000) text += QStringLiteral("A line of streamed prose that goes on.\n\n");
    // Exactly 40000 characters: the text is still laid out in full, taller than the fixed viewport
    // height and with no scrollbar.
    view.updateContent(input(text.left(40000)));
    const QSize below = view.sizeThatFits(500);
    EXPECT_GT(below.height(), 620);  // laid out in full at the threshold
    EXPECT_EQ(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    view.updateContent(input(text));
    // Past the threshold the fitted size is capped at 500 by 620 whatever the content.
    EXPECT_EQ(view.sizeThatFits(500), QSize(500, 620));
    view.resize(500, 620);
    view.show();
    // An update after showing must leave the scrollbar at its maximum, so the view keeps the end
    // in sight.
    view.updateContent(input(text + QStringLiteral("tail")));
    QScrollBar* bar = view.verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // No width gives 320, and a width of 0 stays 0.
    EXPECT_EQ(view.sizeThatFits(std::nullopt).width(), 320);
    EXPECT_EQ(view.sizeThatFits(0).width(), 0);
}

// A streamed word without spaces switches the view to wrapping anywhere on
// the update that makes it too long; a new text starts over.
TEST(FastMarkdownRenderer, AStreamedWordWithoutSpacesWrapsAnywhere) {
    vivirov::test::qtApp();
    vivirov::FastMarkdownRenderer renderer;
    vivirov::FastMarkdownInput input;
    input.isStreaming = true;
    // A prefix of length end holds end - 3 characters of the run after "ok ", so wrapping anywhere
    // is expected just when end - 3 exceeds tooLong.
    const QString word = "ok " + QString(vivirov::UnbrokenRun::tooLong + 1, u'w');
    for (qsizetype end = 4; end < word.size(); end += 4) {
        input.text = word.left(end);
        renderer.updateContent(input);
        EXPECT_EQ(renderer.wordWrapMode() == QTextOption::WrapAnywhere, end > vivirov::UnbrokenRun::tooLong + 3) << end;
    }
    input.text = word;
    renderer.updateContent(input);
    EXPECT_EQ(renderer.wordWrapMode(), QTextOption::WrapAnywhere);
    // A new, short text clears the switch.
    input.text = QStringLiteral("short");
    renderer.updateContent(input);
    EXPECT_NE(renderer.wordWrapMode(), QTextOption::WrapAnywhere);
}
