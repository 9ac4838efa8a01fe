#include <gtest/gtest.h>

#include <QWidget>

#include "VivirovVizivurad/Appearance/MotionCurve.h"
#include "VivirovVizivurad/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Appearance/Theme.h"
#include "tests/support/MotionClock.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

// Each curve at its start, part-way and at its end: the eases follow their
// cubic shapes, the spring its damped oscillator, and all end exactly at 1.
TEST(MotionCurve, FollowsItsShapeAndEndsAtOne) {
    struct Case {
        MotionCurve curve;
        double elapsed;
        double expected;
    };
    const SpringEasing spring = Theme::springModel;
    const Case cases[] = {
        {MotionCurve::easeInOut(0.2), 0, 0},
        {MotionCurve::easeInOut(0.2), 0.1, 0.5}, // symmetric about its middle
        {MotionCurve::easeInOut(0.2), 0.2, 1},
        {MotionCurve::easeOut(0.18), 0.09, 0.7}, // fast start, slow end
        {MotionCurve::easeIn(0.16), 0.08, 0.3},  // slow start
        {MotionCurve::spring(spring), 0.1, spring.value(0.1)},
        {MotionCurve::spring(spring), 0.3, spring.value(0.3)},
        {MotionCurve::spring(spring), spring.settleSeconds(), 1},
        {MotionCurve::spring(spring), 10, 1},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.curve.at(c.elapsed), c.expected, c.expected == 0.7 || c.expected == 0.3 ? 0.06 : 1e-6)
            << int(c.curve.shape) << " at " << c.elapsed;
    // The window's spring overshoots a little before it settles.
    double peak = 0;
    for (double t = 0; t < spring.settleSeconds(); t += 0.005) peak = std::max(peak, spring.value(t));
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.02);
}

struct Shown {
    Shown() {
        view.resize(40, 40);
        view.show();
    }
    QApplication& app = qtApp();
    QWidget view;
};

TEST(MotionDriver, ValueFollowsItsCurveOnTheFrameClock) {
    MotionClock clock;
    Shown shown;
    MotionDriver driver(&shown.view);
    const auto x = driver.add(0);
    const MotionCurve curve = MotionCurve::easeInOut(0.2);
    driver.animate(x, 100, curve);
    EXPECT_EQ(driver.value(x), 0) << "a change starts where the value stands";
    EXPECT_TRUE(driver.isTicking());

    clock.advanceMs(100);
    EXPECT_NEAR(driver.value(x), 50, 1e-6);
    clock.advanceMs(50);
    EXPECT_NEAR(driver.value(x), 100 * curve.at(0.15), 1e-6);
    clock.advanceMs(50);
    EXPECT_EQ(driver.value(x), 100);
    EXPECT_FALSE(driver.isTicking()) << "settled values stop the frame";
    EXPECT_EQ(driver.framesRequested(), 3) << "one repaint per frame";
}

TEST(MotionDriver, InterruptedAnimationStartsFromWhereItStands) {
    MotionClock clock;
    Shown shown;
    MotionDriver driver(&shown.view);
    const auto x = driver.add(0);
    const MotionCurve curve = MotionCurve::easeInOut(0.2);
    driver.animate(x, 100, curve);
    clock.advanceMs(100);
    ASSERT_NEAR(driver.value(x), 50, 1e-6);

    driver.animate(x, 0, curve);
    EXPECT_NEAR(driver.value(x), 50, 1e-6) << "no jump when turned back";
    clock.advanceMs(100);
    EXPECT_NEAR(driver.value(x), 25, 1e-6);
    clock.advanceMs(100);
    EXPECT_EQ(driver.value(x), 0);

    // Asking again for the target already in flight does not restart it.
    driver.animate(x, 100, curve);
    clock.advanceMs(100);
    driver.animate(x, 100, curve);
    EXPECT_NEAR(driver.value(x), 50, 1e-6);
}

TEST(MotionDriver, HiddenViewStopsTickingAndLandsAtTheEnd) {
    MotionClock clock;
    Shown shown;
    MotionDriver driver(&shown.view);
    const auto x = driver.add(0);
    driver.animate(x, 1, MotionCurve::spring(Theme::springModel));
    clock.advanceMs(50);
    ASSERT_TRUE(driver.isTicking());
    const int frames = driver.framesRequested();

    shown.view.hide();
    EXPECT_FALSE(driver.isTicking());
    EXPECT_EQ(driver.value(x), 1);
    clock.advanceMs(16);
    EXPECT_EQ(driver.framesRequested(), frames) << "no frames for a view off screen";

    // A change made while hidden lands at once and starts no frame.
    driver.animate(x, 0, MotionCurve::easeOut(0.18));
    EXPECT_EQ(driver.value(x), 0);
    EXPECT_FALSE(driver.isTicking());

    // A parent hiding takes its children off screen too.
    QWidget parent;
    auto* child = new QWidget(&parent);
    parent.show();
    MotionDriver inner(child);
    const auto y = inner.add(0);
    inner.animate(y, 1, MotionCurve::easeOut(0.18));
    ASSERT_TRUE(inner.isTicking());
    parent.hide();
    EXPECT_FALSE(inner.isTicking());
    EXPECT_EQ(inner.value(y), 1);
}

TEST(MotionDriver, ReduceMotionLandsAtOnce) {
    MotionClock clock(/*reduceMotion=*/true);
    Shown shown;
    MotionDriver driver(&shown.view);
    const auto x = driver.add(0);
    driver.animate(x, 7, MotionCurve::spring(Theme::springModel));
    EXPECT_EQ(driver.value(x), 7);
    EXPECT_FALSE(driver.isTicking());
    EXPECT_EQ(driver.framesRequested(), 0);
}

} // namespace
} // namespace vivirov::test
