/*
 * Tests for the drag helper attached to a floating panel, plus one test of PillButton's fill.
 * Small pointer moves over the panel's button still click it, larger ones move the panel, and a
 * double-click brings it back home. PanelFixture builds a 600x400 host holding a 160x80 panel at
 * 100,100 with a button filling it, then attaches the helper. The fixture's clock drives the
 * springs, so tests advance time with advanceMs or runFor instead of waiting. dragBy sends its
 * press, moves and release to the button itself, so the helper has to act on the events the button
 * receives.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

#include "VivirovVizivurad/Views/App/Layout/DraggablePanel.h"
#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "tests/support/MotionClock.h"
#include "tests/support/QtHarness.h"

namespace vivirov {
namespace {

// A floating panel with a button filling it, inside a host window; its
// springs run on a fake clock.
struct PanelFixture {
    // The flag only reaches the clock; the panel gets its geometry before attach, and every reset
    // is expected to land back at 100,100.
    explicit PanelFixture(bool reduceMotion = false) : clock(reduceMotion) {
        host.resize(600, 400);
        panel->setGeometry(100, 100, 160, 80);
        button->setGeometry(0, 0, 160, 80);
        drag = DraggablePanel::attach(panel);
        host.show();
    }
    test::MotionClock clock;
    // Members initialise in declaration order, so this comma expression runs qtApp() before host
    // or any other widget member is built; the bool only gives the call a slot.
    bool app = (test::qtApp(), true);
    QWidget host;
    QWidget* panel = new QWidget(&host);
    QPushButton* button = new QPushButton(QStringLiteral("Act"), panel);
    DraggablePanel* drag;

    // The reset spring's settle time is also used after plain drags, to let the follow motion come
    // to rest.
    void settle() { clock.runFor(DraggablePanel::resetSpring.settleSeconds()); }
    // Press at the button's centre, move by `dx` in steps, release.
    void dragBy(int dx) {
        QPoint at = button->rect().center();
        // Moves are sent as global positions from the press point while the local position stays
        // `at`, because the panel moves under the pointer.
        const QPointF start = button->mapToGlobal(QPointF(at)); // the panel moves under the pointer
        QTest::mousePress(button, Qt::LeftButton, {}, at);
        const int steps = 5;
        for (int i = 1; i <= steps; ++i) {
            // Integer division spreads the move over the steps: dx = 100 gives global offsets 20,
            // 40, 60, 80, 100, and dx = 5 gives 1 to 5.
            QMouseEvent move(QEvent::MouseMove, QPointF(at), start + QPointF(dx * i / steps, 0),
                             Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(button, &move);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), start + QPointF(dx, 0),
                            Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(button, &release);
    }
};

TEST(DraggablePanel, SmallPressesClickTheButtonAndDragsAddUp) {
    PanelFixture f;
    QSignalSpy clicks(f.button, &QPushButton::clicked);
    f.dragBy(5); // under 6 points: a click
    EXPECT_EQ(clicks.count(), 1);
    // A click leaves the panel where it was.
    EXPECT_EQ(f.panel->pos(), QPoint(100, 100));

    f.dragBy(100);
    f.settle();
    f.dragBy(-50);
    f.settle();
    EXPECT_EQ(clicks.count(), 1); // drags are not clicks
    // The drags add up: 100 then -50 leaves the panel 50 right of home, all committed, with
    // nothing live once the pointer is released.
    EXPECT_EQ(f.panel->pos(), QPoint(150, 100));
    EXPECT_EQ(f.drag->offset().committed(), QPointF(50, 0));
    EXPECT_EQ(f.drag->offset().live(), QPointF(0, 0));

    // A double-click sends the panel home and clears the committed offset.
    QTest::mouseDClick(f.button, Qt::LeftButton);
    f.settle();
    EXPECT_EQ(f.panel->pos(), QPoint(100, 100));
    EXPECT_EQ(f.panel->toolTip(), QStringLiteral("Drag to move \u00B7 double-click to reset"));
}

// The panel follows the drag on its soft spring and settles where the drag
// left it; a double-click mid-way glides it home on its own spring from
// where it stands.
TEST(DraggablePanel, FollowsOnItsSpringAndGlidesHomeFromWhereItStands) {
    PanelFixture f;
    f.dragBy(100);
    // No fake time has passed since the release, so the spring has not moved the panel yet.
    EXPECT_EQ(f.panel->pos(), QPoint(100, 100)) << "the spring starts where the panel stands";
    f.clock.advanceMs(100);
    // The fraction of the way the follow spring covers in 0.1 s; the bounds make sure the check
    // catches the panel mid-flight rather than at either end.
    const double followed = 100 * DraggablePanel::followSpring.value(0.1);
    ASSERT_GT(followed, 20);
    ASSERT_LT(followed, 95);
    EXPECT_NEAR(f.drag->drawnOffset().x(), followed, 1e-6);
    // The widget's position is the drawn offset rounded to whole pixels.
    EXPECT_EQ(f.panel->x(), 100 + int(std::lround(followed)));

    QTest::mouseDClick(f.button, Qt::LeftButton);
    // The reset starts from the drawn position and not from the committed 100.
    EXPECT_NEAR(f.drag->drawnOffset().x(), followed, 1e-6) << "turned back where it stood";
    f.clock.advanceMs(100);
    // The offset left after 0.1 s is what the reset spring has not yet covered of the distance
    // from where the panel stood.
    EXPECT_NEAR(f.drag->drawnOffset().x(), followed * (1 - DraggablePanel::resetSpring.value(0.1)), 1e-6);
    f.settle();
    EXPECT_EQ(f.panel->pos(), QPoint(100, 100));
    EXPECT_FALSE(f.drag->motion().isTicking());
}

// Off screen or under Reduce Motion the panel lands where the drag left it.
TEST(DraggablePanel, HiddenOrReduceMotionPanelLandsAtOnce) {
    for (const bool reduceMotion : {false, true}) {
        PanelFixture f(reduceMotion);
        // Only the motion-on case hides the host, so each pass tests one cause alone.
        if (!reduceMotion) f.host.hide();
        f.dragBy(100);
        EXPECT_EQ(f.panel->pos(), QPoint(200, 100)) << reduceMotion;
        EXPECT_FALSE(f.drag->motion().isTicking());
    }
}

TEST(DraggablePanel, HandleShowsOnHoverAndNeverTakesTheMouse) {
    PanelFixture f;
    EXPECT_FALSE(f.drag->handle()->isVisible());
    EXPECT_TRUE(f.drag->handle()->testAttribute(Qt::WA_TransparentForMouseEvents));
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(f.panel, &enter);
    EXPECT_TRUE(f.drag->handle()->isVisible());
    // The handle is centred along the top: (160 - 30) / 2 = 65, four pixels down.
    EXPECT_EQ(f.drag->handle()->geometry(), QRect(65, 4, 30, 4));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(f.panel, &leave);
    EXPECT_FALSE(f.drag->handle()->isVisible());
}

TEST(PillButton, PressedFillIsDenserAndTheWholeButtonDims) {
    test::qtApp();
    PillButton button(QStringLiteral("Apply"), QColor(255, 0, 0));
    button.resize(button.sizeHint());
    auto fillAlpha = [&] {
        QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Only the button and its children are drawn over the transparent image, with no window
        // background, so the sampled alpha is the button's own fill.
        button.render(&image, {}, {}, QWidget::DrawChildren);
        return image.pixelColor(4, button.height() / 2).alphaF();
    };
    EXPECT_NEAR(fillAlpha(), 0.16, 0.01);
    button.setDown(true);
    // The pressed fill is denser (0.28), and the whole button is dimmed to 80 %, giving about
    // 0.224.
    EXPECT_NEAR(fillAlpha(), 0.28 * 0.8, 0.01);
}

} // namespace
} // namespace vivirov
