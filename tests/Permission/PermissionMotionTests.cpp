#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "VivirovVizivurad/Core/Look/Theme.h"
#include "VivirovVizivurad/Core/Chat/PermissionVerdict.h"
#include "VivirovVizivurad/Views/Permission/CommandCardOverlay.h"
#include "VivirovVizivurad/Views/Permission/GodModeChrome.h"
#include "VivirovVizivurad/Views/Permission/KillSwitchButton.h"
#include "tests/Chat/ColumnFixture.h"
#include "tests/support/MotionClock.h"

namespace vivirov::test {
namespace {

class Motion : public ColumnFixture {
protected:
    Motion() {
        window.resize(900, 700);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        pane = new QWidget(&window);
        layout->addWidget(pane);
        window.show();
        QCoreApplication::processEvents();
    }
    void ask() {
        vm->permissionGate().enqueue({UUID::random(), "Bash", "ls"}, std::make_shared<PermissionVerdict>());
        QCoreApplication::processEvents();
    }
    MotionClock clock; // after the fixture: motion on
    QWidget window;
    QWidget* pane;
};

// The card rises from past the bottom edge on its spring, fading in, and
// stands at its home once settled; answered, it sinks the same way and goes.
TEST_F(Motion, PermissionCardSlidesOnItsSpring) {
    auto* overlay = new CommandCardOverlay(*vm, pane);
    ask();
    ASSERT_TRUE(overlay->isVisible());
    const QPoint home = overlay->cardHome();
    const int slide = overlay->height() - home.y();
    EXPECT_EQ(overlay->card()->y(), home.y() + slide) << "starts just below the bottom edge";

    const SpringEasing spring = CommandCardOverlay::spring;
    clock.advanceMs(100);
    const double e = spring.value(0.1);
    ASSERT_GT(e, 0.2);
    ASSERT_LT(e, 0.9);
    EXPECT_NEAR(overlay->entrance(), e, 1e-9);
    EXPECT_EQ(overlay->card()->y(), home.y() + int(std::lround((1 - e) * slide)));
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(overlay->card()->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_NEAR(fade->opacity(), e, 1e-9);

    clock.runFor(spring.settleSeconds());
    EXPECT_EQ(overlay->card()->pos(), home);
    EXPECT_EQ(overlay->card()->graphicsEffect(), nullptr) << "at rest the card draws straight";
    EXPECT_FALSE(overlay->motion().isTicking());

    vm->resolvePermission(vm->pendingCommand()->id, false);
    QCoreApplication::processEvents();
    clock.advanceMs(100);
    EXPECT_TRUE(overlay->isVisible()) << "still leaving";
    EXPECT_GT(overlay->card()->y(), home.y());
    clock.runFor(spring.settleSeconds());
    EXPECT_TRUE(overlay->isHidden());
}

// The chrome fades in on the window spring, and a switch back half-way
// fades out from where it stood; it leaves the window only once gone.
TEST_F(Motion, GodModeChromeFadesInAndOut) {
    auto* chrome = new GodModeChrome(false, pane);
    chrome->setGeometry(pane->rect());
    const QImage plain = pane->grab().toImage();
    chrome->setActive(true);
    EXPECT_TRUE(chrome->isVisible());
    EXPECT_EQ(chrome->opacity(), 0);

    const SpringEasing spring = Theme::springModel;
    clock.advanceMs(60);
    const double half = spring.value(0.06);
    EXPECT_NEAR(chrome->opacity(), half, 1e-9);
    const QImage partly = pane->grab().toImage();
    clock.runFor(spring.settleSeconds());
    EXPECT_EQ(chrome->opacity(), 1);
    const QImage armed = pane->grab().toImage();
    // The tint at the bottom is plain, part-way, then full: the fade shows.
    const QPoint at(20, pane->height() - 20);
    const int r0 = qRed(plain.pixel(at)), r1 = qRed(partly.pixel(at)), r2 = qRed(armed.pixel(at));
    EXPECT_NE(r0, r2);
    EXPECT_NEAR(r1, r0 + (r2 - r0) * half, 2.5);

    // Armed and left alone, it sweeps its passes and then repaints nothing;
    // so does the kill switch that stands in an armed window.
    auto* kill = new KillSwitchButton({}, 56, pane);
    kill->show();
    EXPECT_TRUE(kill->isBreathing());
    EXPECT_TRUE(chrome->isSweeping());
    clock.runFor(std::max(GodModeChrome::sweepPasses * GodModeChrome::sweepMilliseconds,
                          KillSwitchButton::breathPasses * 2 * KillSwitchButton::breathMilliseconds) /
                     1000.0 +
                 0.1);
    EXPECT_FALSE(chrome->isSweeping());
    EXPECT_FALSE(chrome->motion().isTicking()) << "an idle armed window asks for no frames";
    EXPECT_FALSE(kill->isBreathing());
    EXPECT_FALSE(kill->motion().isTicking());
    const int frames = chrome->motion().framesRequested();
    clock.runFor(1);
    EXPECT_EQ(chrome->motion().framesRequested(), frames);
    EXPECT_EQ(chrome->opacity(), 1) << "the tint stays";

    chrome->setActive(false);
    clock.advanceMs(60);
    EXPECT_GT(chrome->opacity(), 0);
    EXPECT_LT(chrome->opacity(), 1);
    EXPECT_TRUE(chrome->isVisible());
    chrome->setActive(true); // turned back: starts from where it stands
    const double standing = chrome->opacity();
    clock.advanceMs(16);
    EXPECT_GT(chrome->opacity(), standing);
    chrome->setActive(false);
    clock.runFor(spring.settleSeconds() + 0.1);
    EXPECT_TRUE(chrome->isHidden());
    EXPECT_FALSE(chrome->isSweeping());
}

} // namespace
} // namespace vivirov::test
