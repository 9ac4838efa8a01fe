#include <gtest/gtest.h>

#include <QFontMetrics>

#include "VivirovVizivurad/Views/Appearance/RollingText.h"
#include "VivirovVizivurad/Core/Look/Theme.h"
#include "VivirovVizivurad/Views/Inspector/StatCell.h"
#include "tests/support/MotionClock.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

// The columns [from, to) of an image, as a comparable copy.
QImage columns(const QImage& image, int from, int to) { return image.copy(from, 0, to - from, image.height()); }

// A changed figure rolls its changed digits on the window spring, while the
// unchanged ones stand still; the first figure just appears.
TEST(RollingDigits, ChangedDigitsRollOnTheSpring) {
    qtApp();
    MotionClock clock;
    StatCell cell(QStringLiteral("SG HIT"));
    cell.resize(120, 50);
    cell.show();
    RollingText* text = cell.valueView();
    cell.setValue(QStringLiteral("12"));
    EXPECT_EQ(text->roll(), 1) << "nothing to roll from";
    EXPECT_FALSE(text->motion().isTicking());
    const QImage before = text->grab().toImage();

    cell.setValue(QStringLiteral("13"));
    EXPECT_EQ(cell.value(), "13");
    EXPECT_EQ(text->roll(), 0);
    clock.advanceMs(80);
    const SpringEasing spring = Theme::springModel;
    EXPECT_NEAR(text->roll(), spring.value(0.08), 1e-9);
    const QImage mid = text->grab().toImage();
    clock.runFor(spring.settleSeconds());
    EXPECT_EQ(text->roll(), 1);
    EXPECT_FALSE(text->motion().isTicking());
    const QImage after = text->grab().toImage();

    const int digit = QFontMetrics(text->font()).horizontalAdvance(QLatin1Char('1')) * text->devicePixelRatio();
    EXPECT_EQ(columns(mid, 0, digit), columns(before, 0, digit)) << "the unchanged 1 stands still";
    EXPECT_NE(columns(mid, digit, 2 * digit), columns(before, digit, 2 * digit)) << "the 2 rolls out";
    EXPECT_NE(columns(mid, digit, 2 * digit), columns(after, digit, 2 * digit)) << "the 3 is still rolling in";
}

// Whether any pixel of the image's row `y` is drawn.
bool rowInked(const QImage& image, int y) {
    for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, y)) > 0) return true;
    return false;
}

// A rate fed every 50 ms, faster than a roll ends: no frame cuts a digit at
// the widget's edges, each roll runs to its end before the next begins, and
// the last figure is the one left standing.
TEST(RollingDigits, AFastFeedDrawsEveryFigureWholeAndEndsOnTheLast) {
    qtApp();
    MotionClock clock;
    RollingText text;
    text.setFont(QFont(QStringLiteral("monospace"), 10));
    text.setText(QStringLiteral("10 tok/s"));
    text.resize(text.sizeHint());
    text.show();
    int rolls = 0;
    for (int tick = 0; tick < 40; ++tick) {
        const bool rolling = text.motion().isTicking();
        const QString shown = text.shownText();
        text.setText(QStringLiteral("%1 tok/s").arg(11 + tick % 9));
        if (rolling) EXPECT_EQ(text.shownText(), shown) << "a roll under way is not cut short";
        for (int frame = 0; frame < 3; ++frame) {
            const QString before = text.shownText();
            clock.advanceMs(50.0 / 3);
            rolls += text.shownText() != before;
            text.resize(text.sizeHint());
            const QImage image = text.grab().toImage();
            ASSERT_FALSE(rowInked(image, 0)) << "a digit is cut at the top at tick " << tick;
            ASSERT_FALSE(rowInked(image, image.height() - 1)) << "a digit is cut at the bottom at tick " << tick;
        }
    }
    EXPECT_GT(rolls, 1) << "waiting figures roll in after the roll before";
    clock.runFor(Theme::springModel.settleSeconds() * 3);
    EXPECT_EQ(text.shownText(), QStringLiteral("%1 tok/s").arg(11 + 39 % 9));
    EXPECT_EQ(text.roll(), 1);
}

TEST(RollingDigits, ReduceMotionShowsTheNewFigureAtOnce) {
    qtApp();
    MotionClock clock(/*reduceMotion=*/true);
    StatCell cell(QStringLiteral("RAM MB"));
    cell.show();
    cell.setValue(QStringLiteral("1"));
    cell.setValue(QStringLiteral("2"));
    EXPECT_EQ(cell.valueView()->roll(), 1);
    EXPECT_FALSE(cell.valueView()->motion().isTicking());
}

} // namespace
} // namespace vivirov::test
