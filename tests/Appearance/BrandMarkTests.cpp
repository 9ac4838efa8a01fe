/*
 * Tests three things about the brand mark: which background pixels stripBackgroundBox makes
 * transparent, the sheen and glint phase values, and when the mark's animation loop runs.
 * `picture` builds an RGBA8888 image from rows of characters. `cleared` turns a result back into
 * rows of 'o' and 'x', so each case compares as text. The animation test raises application-state
 * signals, minimises, hides and shows the window, and forces Reduce Motion. After each step it
 * checks isAnimating.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/App/BrandMark.h"
#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

// A picture from rows of characters: '.' near-white, '#' dark, ' ' clear,
// 'c' (208, 255, 255), 'w' (209, 209, 209), 'f' dark but alpha 9.
QImage picture(const std::vector<std::string>& rows) {
    // The first row sets the width, so every other row must be at least that long, since pixels
    // are read as rows[y][x].
    QImage image(int(rows.front().size()), int(rows.size()), QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QColor colour;
            switch (rows[size_t(y)][size_t(x)]) {
            case '.': colour = QColor(250, 250, 250); break;
            case '#': colour = QColor(20, 30, 40); break;
            // A clear pixel already reads as 'o' in `cleared`, whether or not the strip touches
            // it.
            case ' ': colour = QColor(255, 255, 255, 0); break;
            case 'c': colour = QColor(208, 255, 255); break;
            case 'w': colour = QColor(209, 209, 209); break;
            case 'f': colour = QColor(10, 10, 10, 9); break;
            }
            image.setPixelColor(x, y, colour);
        }
    return image;
}

// Which pixels came out clear ('o') and which kept their alpha ('x').
std::vector<std::string> cleared(const QImage& image) {
    std::vector<std::string> rows;
    for (int y = 0; y < image.height(); ++y) {
        std::string row;
        for (int x = 0; x < image.width(); ++x) row += qAlpha(image.pixel(x, y)) == 0 ? 'o' : 'x';
        rows.push_back(row);
    }
    return rows;
}

// In the ring case the light centre is walled off by dark pixels and not joined to the edge, so it
// keeps its alpha. In the transparent case the '.' at (1,1) is reached only through the clear
// pixel at (0,1) on the edge.
TEST(BrandMark, StripBackgroundBoxClearsOnlyTheLightBoxTouchingTheEdge) {
    const struct {
        const char* name;
        std::vector<std::string> in, out;
    } cases[] = {
        {"box around a ring with a light centre",
         {".....", ".###.", ".#.#.", ".###.", "....."},
         {"ooooo", "oxxxo", "oxxxo", "oxxxo", "ooooo"}},
        {"a barely coloured pixel stops the fill", {"..c..", "..c..", "..c.."}, {"ooxoo", "ooxoo", "ooxoo"}},
        {"209 grey is light enough", {"www", "w#w", "www"}, {"ooo", "oxo", "ooo"}},
        {"the fill passes transparent pixels", {"#####", " . ##", "#####"}, {"xxxxx", "oooxx", "xxxxx"}},
        {"one pixel", {"."}, {"o"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is an optional; a null image gives none, as the last check shows.
        const std::optional<QImage> result = BrandMark::stripBackgroundBox(picture(c.in));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->format(), QImage::Format_RGBA8888);
        EXPECT_EQ(cleared(*result), c.out);
    }
    // A cleared pixel keeps its colour bytes; a faint dark one keeps everything.
    const QImage faint = *BrandMark::stripBackgroundBox(picture({".f."}));
    // Twelve bytes are three RGBA pixels. The cleared light pixels keep their 250 colour bytes and
    // get alpha 0. The faint dark 'f' keeps all four bytes, alpha 9 included.
    const uchar* bytes = faint.constScanLine(0);
    EXPECT_EQ(std::vector<int>(bytes, bytes + 12), (std::vector<int>{250, 250, 250, 0, 10, 10, 10, 9, 250, 250, 250, 0}));
    EXPECT_FALSE(BrandMark::stripBackgroundBox(QImage()));
}

// Every one of the 4,194,304 pixels is light and joined to the edge, so a fill that recursed once
// per pixel would nest that deep.
TEST(BrandMark, AWhite2048SquareIsClearedWithoutRecursion) {
    QImage white(2048, 2048, QImage::Format_RGBA8888);
    white.fill(Qt::white);
    const std::optional<QImage> result = BrandMark::stripBackgroundBox(white);
    ASSERT_TRUE(result);
    for (QPoint p : {QPoint(0, 0), QPoint(1024, 1024), QPoint(2047, 2047)}) EXPECT_EQ(qAlpha(result->pixel(p)), 0);
}

// Each phase is computed from elapsed seconds and a flag alone, so exact values are checked
// without a clock.
TEST(BrandMark, SheenAndGlintPhases) {
    EXPECT_DOUBLE_EQ(BrandMark::sheenAngle(2.5, true), 180.0);
    EXPECT_DOUBLE_EQ(BrandMark::sheenAngle(2.5, false), 100.0);
    EXPECT_NEAR(BrandMark::glintPhase(2.5, true), 0.8 / 1.7, 1e-12);
    EXPECT_NEAR(BrandMark::glintPhase(3.6, false), 0.0, 1e-12);
}

TEST(BrandMark, TheVectorBirdsTurnWithTheSheenAndAnimateOnlyWhileSeen) {
    qtApp();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* mark = new BrandMark(true, 30, &window);
    layout->addWidget(mark);
    // The sheen at a quarter turn apart colours the birds differently.
    const QImage early = mark->render(0.0, 60), later = mark->render(2.5, 60);
    EXPECT_GT(early.pixelColor(30, 30).alpha(), 0); // the birds are drawn
    EXPECT_NE(early, later);

    // The application is made active before the window shows, so only the missing window keeps the
    // loop from running.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(mark->isAnimating());
    window.show();
    EXPECT_TRUE(mark->isAnimating());
    // Waiting for three rendered frames shows that the loop really ticks, not just that it is
    // marked as animating.
    ASSERT_TRUE(qtWaitUntil([&] { return mark->frames() >= 3; }));
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(mark->isAnimating());
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(mark->isAnimating());
    // Minimised, the window cannot be seen: the loop rests until it is restored.
    window.setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(mark->isAnimating());
    window.setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(mark->isAnimating());
    mark->hide();
    EXPECT_FALSE(mark->isAnimating());
    mark->show();
    // The mark is shown again while its window is hidden, so it is still off screen and must stay
    // still.
    window.hide();
    EXPECT_FALSE(mark->isAnimating());

    // Under Reduce Motion the mark shows a still frame.
    ReduceMotion::force(true);
    window.show();
    EXPECT_FALSE(mark->isAnimating());
    window.hide();
    // Clearing the forced setting keeps Reduce Motion from carrying into later tests.
    ReduceMotion::force(std::nullopt);
}

} // namespace
} // namespace vivirov::test
