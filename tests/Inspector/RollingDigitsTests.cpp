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
