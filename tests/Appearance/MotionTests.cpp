#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QWidget>

#include <vector>

#include "VivirovVizivurad/Core/Motion/MotionCurve.h"
#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Core/Look/Theme.h"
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

// A driver over a widget on screen, with one channel at 0, on a fake clock.
struct Driven {
    explicit Driven(bool reduceMotion = false) : clock(reduceMotion) {
        view.resize(40, 40);
        view.show();
    }
    MotionClock clock;
    QApplication& app = qtApp();
    QWidget view;
    MotionDriver driver{&view};
    const MotionDriver::Channel x = driver.add(0);
};

TEST(MotionDriver, ValueFollowsItsCurveOnTheFrameClock) {
    Driven d;
    const MotionCurve curve = MotionCurve::easeInOut(0.2);
    d.driver.animate(d.x, 100, curve);
    EXPECT_EQ(d.driver.value(d.x), 0) << "a change starts where the value stands";
    EXPECT_TRUE(d.driver.isTicking());

    d.clock.advanceMs(100);
    EXPECT_NEAR(d.driver.value(d.x), 50, 1e-6);
    d.clock.advanceMs(50);
    EXPECT_NEAR(d.driver.value(d.x), 100 * curve.at(0.15), 1e-6);
    d.clock.advanceMs(50);
    EXPECT_EQ(d.driver.value(d.x), 100);
    EXPECT_FALSE(d.driver.isTicking()) << "settled values stop the frame";
    EXPECT_EQ(d.driver.framesRequested(), 3) << "one repaint per frame";
}

TEST(MotionDriver, InterruptedAnimationStartsFromWhereItStands) {
    Driven d;
    const MotionCurve curve = MotionCurve::easeInOut(0.2);
    d.driver.animate(d.x, 100, curve);
    d.clock.advanceMs(100);
    ASSERT_NEAR(d.driver.value(d.x), 50, 1e-6);

    d.driver.animate(d.x, 0, curve);
    EXPECT_NEAR(d.driver.value(d.x), 50, 1e-6) << "no jump when turned back";
    d.clock.advanceMs(100);
    EXPECT_NEAR(d.driver.value(d.x), 25, 1e-6);
    d.clock.advanceMs(100);
    EXPECT_EQ(d.driver.value(d.x), 0);

    // Asking again for the target already in flight does not restart it.
    d.driver.animate(d.x, 100, curve);
    d.clock.advanceMs(100);
    d.driver.animate(d.x, 100, curve);
    EXPECT_NEAR(d.driver.value(d.x), 50, 1e-6);
}

TEST(MotionDriver, HiddenViewStopsTickingAndLandsAtTheEnd) {
    Driven d;
    d.driver.animate(d.x, 1, MotionCurve::spring(Theme::springModel));
    d.clock.advanceMs(50);
    ASSERT_TRUE(d.driver.isTicking());
    const int frames = d.driver.framesRequested();

    d.view.hide();
    EXPECT_FALSE(d.driver.isTicking());
    EXPECT_EQ(d.driver.value(d.x), 1);
    d.clock.advanceMs(16);
    EXPECT_EQ(d.driver.framesRequested(), frames) << "no frames for a view off screen";

    // A change made while hidden lands at once and starts no frame.
    d.driver.animate(d.x, 0, MotionCurve::easeOut(0.18));
    EXPECT_EQ(d.driver.value(d.x), 0);
    EXPECT_FALSE(d.driver.isTicking());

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
    Driven d(/*reduceMotion=*/true);
    d.driver.animate(d.x, 7, MotionCurve::spring(Theme::springModel));
    EXPECT_EQ(d.driver.value(d.x), 7);
    EXPECT_FALSE(d.driver.isTicking());
    EXPECT_EQ(d.driver.framesRequested(), 0);
}

// A view that notes what each paint covers.
class PaintRecorder : public QWidget {
public:
    std::vector<QRect> painted;

protected:
    void paintEvent(QPaintEvent* event) override { painted.push_back(event->rect()); }
};

// A loop runs only while its view is on screen, from its start each time
// the view comes back, never under Reduce Motion; a frame in which only the
// loop moves repaints only the loop's area, one in which a channel also
// moves repaints the whole view.
TEST(MotionDriver, LoopRunsOnScreenFromItsStartAndRepaintsItsArea) {
    MotionClock clock;
    qtApp();
    PaintRecorder view;
    view.resize(200, 100);
    MotionDriver driver(&view);
    const auto x = driver.add(0);
    driver.setLoop(2.0);
    EXPECT_FALSE(driver.isLooping()) << "not on screen yet";
    view.show();
    EXPECT_TRUE(driver.isLooping());
    clock.advanceMs(500);
    EXPECT_NEAR(driver.loopPhase(), 0.25, 1e-9);
    clock.advanceMs(2000);
    EXPECT_NEAR(driver.loopPhase(), 0.25, 1e-9) << "round and round";

    const QRect line(0, 0, 200, 2);
    driver.setLoopArea([&] { return line; });
    QCoreApplication::processEvents();
    view.painted.clear();
    clock.advanceMs(16);
    QCoreApplication::processEvents();
    ASSERT_FALSE(view.painted.empty());
    EXPECT_EQ(view.painted.back(), line);
    driver.animate(x, 1, MotionCurve::easeOut(0.05));
    for (int i = 0; i < 5; ++i) {
        view.painted.clear();
        clock.advanceMs(16);
        QCoreApplication::processEvents();
        ASSERT_FALSE(view.painted.empty());
        EXPECT_EQ(view.painted.back(), view.rect()) << "frame " << i << ": the channel moves or has just settled";
        if (driver.value(x) == 1) break;
    }

    view.hide();
    EXPECT_FALSE(driver.isLooping());
    EXPECT_FALSE(driver.isTicking());
    EXPECT_EQ(driver.loopPhase(), 0) << "at rest off screen";
    clock.advanceMs(300);
    view.show();
    EXPECT_EQ(driver.loopPhase(), 0) << "back on screen: from the start";
    clock.advanceMs(1000);
    EXPECT_NEAR(driver.loopPhase(), 0.5, 1e-9);
    driver.setLoop(0);
    EXPECT_FALSE(driver.isTicking());

    // A view that repaints what its own motion exposes asks for nothing.
    driver.setRepaintsView(false);
    driver.animate(x, 0, MotionCurve::easeOut(0.05));
    QCoreApplication::processEvents();
    view.painted.clear();
    clock.advanceMs(16);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.painted.empty());
    driver.setRepaintsView(true);

    ReduceMotion::force(true);
    driver.setLoop(2.0);
    EXPECT_FALSE(driver.isLooping());
    clock.advanceMs(500);
    EXPECT_EQ(driver.loopPhase(), 0) << "Reduce Motion: the resting state";
}

TEST(MotionCurve, OutAndBackGoesOutInTheFirstHalfAndBackInTheSecond) {
    const MotionCurve leg = MotionCurve::easeInOut(0.9);
    EXPECT_EQ(leg.outAndBack(0), 0);
    EXPECT_NEAR(leg.outAndBack(0.25), 0.5, 1e-6);
    EXPECT_EQ(leg.outAndBack(0.5), 1);
    EXPECT_NEAR(leg.outAndBack(0.6), leg.at(0.8 * 0.9), 1e-9);
    EXPECT_NEAR(leg.outAndBack(0.999), 0, 1e-3);
}

} // namespace
} // namespace vivirov::test
