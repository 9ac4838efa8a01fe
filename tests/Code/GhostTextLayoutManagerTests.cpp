/*
 * Checks that GhostTextLayoutManager draws its ghostSuffix in ghostColor just after the position
 * in ghostRange's first value, moved into the document when it falls outside, and draws nothing
 * extra while the suffix is empty. The fixture paints the two-line document into a white image,
 * either whole through draw or one character range through drawGlyphs. The bounding box of the red
 * pixels is then compared with the caret place and line height taken from the document's own line
 * layout.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "VivirovVizivurad/Views/Code/GhostTextLayoutManager.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

// Two lines drawn by the layout into an image: black text on white, the
// ghost in pure red, so every red pixel is the ghost's.
class GhostText : public ::testing::Test {
protected:
    GhostText() {
        // The Qt application object must exist before any font or text layout is created.
        qtApp();
        QFont font(QStringLiteral("monospace"));
        font.setPixelSize(14);
        doc.setDefaultFont(font);
        doc.setPlainText(QStringLiteral("abc\nde"));
        layout = new GhostTextLayoutManager(&doc);
        doc.setDocumentLayout(layout);
        layout->ghostColor = Qt::red;
    }

    QImage drawn(std::optional<std::pair<int, int>> range = std::nullopt) {
        QImage image(400, 80, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QPalette palette;
        palette.setColor(QPalette::Text, Qt::black);
        if (range) {
            // drawGlyphs takes the range's top-left origin, so the top edge is the document margin
            // plus the heights of every block above the range's first block; for a range starting
            // in "de" that is the margin plus the height of "abc".
            const QTextBlock first = doc.findBlock(range->first);
            qreal top = doc.documentMargin();
            for (QTextBlock b = doc.firstBlock(); b != first; b = b.next()) top += layout->blockBoundingRect(b).height();
            layout->drawGlyphs(&painter, range->first, range->second, QPointF(0, top), palette);
        } else {
            QAbstractTextDocumentLayout::PaintContext context;
            context.palette = palette;
            layout->draw(&painter, context);
        }
        return image;
    }

    // The bounds of the red pixels; empty when there are none.
    static QRect ghostPixels(const QImage& image) {
        QRect bounds;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Black text, white background and the grey antialiased edges of black glyphs have
                // roughly equal channels, so none passes this test; only the ghost's red pixels
                // and their edges do.
                if (c.red() > 200 && c.green() < 80 && c.blue() < 80) bounds |= QRect(x, y, 1, 1);
            }
        return bounds;
    }

    // Where the caret stands before `position`, in the drawing.
    QPointF caretAt(int position) {
        const QTextBlock block = doc.findBlock(position);
        qreal top = doc.documentMargin();
        for (QTextBlock b = doc.firstBlock(); b != block; b = b.next()) top += layout->blockBoundingRect(b).height();
        // Positions are turned into block-relative offsets; caretAt(6) finds block "de" at
        // position 4, offset 2, the x just after "e".
        const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
        return {line.cursorToX(position - block.position()), top + line.y()};
    }

    QTextDocument doc;
    GhostTextLayoutManager* layout;
};

TEST_F(GhostText, TheSuffixShowsAfterItsPositionAndNowhereWithoutOne) {
    EXPECT_TRUE(layout->ghostSuffix.isEmpty());
    EXPECT_TRUE(ghostPixels(drawn()).isEmpty()) << "no suffix: nothing extra";

    struct Case {
        int location;
        int shownAfter; // the position the suffix follows
    };
    // In "abc\nde", 3 is the end of "abc", 0 the start, and 6 the end of the document; 99 is past
    // the end and shows after 6, while -4 is before the start and shows at 0.
    for (const Case c : {Case{3, 3}, Case{0, 0}, Case{6, 6}, Case{99, 6}, Case{-4, 0}}) {
        layout->ghostSuffix = QStringLiteral("XYZ");
        layout->ghostRange = {c.location, 0};
        const QRect ghost = ghostPixels(drawn());
        ASSERT_FALSE(ghost.isEmpty()) << c.location;
        const QPointF caret = caretAt(c.shownAfter);
        const qreal lineHeight = doc.findBlock(c.shownAfter).layout()->lineAt(0).height();
        // The ghost's left edge may sit up to 6 pixels right of the caret, and its pixels must
        // stay within the caret's line.
        EXPECT_GE(ghost.left(), caret.x()) << c.location;
        EXPECT_LE(ghost.left(), caret.x() + 6) << c.location;
        EXPECT_GE(ghost.top(), caret.y()) << c.location;
        EXPECT_LE(ghost.bottom(), caret.y() + lineHeight) << c.location;
    }

    // Drawing only the second line leaves out a suffix of the first.
    layout->ghostRange = {3, 0};
    const QTextBlock second = doc.firstBlock().next();
    // The second block spans 4 to 7, its length including the block separator, and excludes the
    // suffix at 3; the first block spans 0 to 4 and includes it.
    EXPECT_TRUE(ghostPixels(drawn(std::pair{second.position(), second.position() + second.length()})).isEmpty());
    EXPECT_FALSE(ghostPixels(drawn(std::pair{0, doc.firstBlock().length()})).isEmpty());
}

} // namespace
} // namespace vivirov::test
