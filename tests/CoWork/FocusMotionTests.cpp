#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

#include <cmath>

#include "VivirovVizivurad/Core/Look/Theme.h"
#include "VivirovVizivurad/Views/Artifacts/ArtifactView.h"
#include "VivirovVizivurad/Views/CoWork/ArtifactFocusOverlay.h"
#include "VivirovVizivurad/Views/CoWork/ArtifactRowSlot.h"
#include "VivirovVizivurad/Views/CoWork/SuggestionCard.h"
#include "tests/support/MotionClock.h"
#include "tests/support/WebEngineApp.h"

namespace vivirov::test {
namespace {

// The focus layer grows from 98.5 % about its centre on the window's spring;
// leaving, it takes no more clicks and is gone only once its spring ends.
TEST(FocusMotion, GrowsFromItsCentreAndLeavesBeforeItGoes) {
    webApp();
    MotionClock clock;
    QWidget stage;
    stage.resize(1000, 700);
    stage.show();
    Artifact artifact;
    artifact.kind = ArtifactKind::svg;
    artifact.title = "Chart";
    artifact.content = "<svg/>";
    ArtifactFocusOverlay overlay(artifact, {}, &stage);
    overlay.setGeometry(stage.rect());
    overlay.show();
    const int m = ArtifactFocusOverlay::margin;
    const QRect home = overlay.rect().adjusted(m, m, -m, -m); // in place, under the 1100-point cap

    overlay.appear();
    EXPECT_EQ(overlay.presence(), 0);
    clock.advanceMs(96);
    const double p = Theme::springModel.value(0.096);
    EXPECT_NEAR(overlay.presence(), p, 1e-9);
    const double scale = ArtifactFocusOverlay::startScale + (1 - ArtifactFocusOverlay::startScale) * p;
    const QRect now = overlay.artifactView()->geometry();
    EXPECT_NEAR(now.width(), home.width() * scale, 1.0);
    EXPECT_LE((now.center() - QRect(overlay.rect()).center()).manhattanLength(),
              (home.center() - QRect(overlay.rect()).center()).manhattanLength() + 2)
        << "scaled about the overlay's centre";
    clock.runFor(Theme::springModel.settleSeconds());
    EXPECT_EQ(overlay.artifactView()->geometry(), home);

    bool gone = false;
    overlay.leave([&] { gone = true; });
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    clock.advanceMs(96);
    EXPECT_FALSE(gone);
    clock.runFor(Theme::springModel.settleSeconds());
    EXPECT_TRUE(gone);
    EXPECT_EQ(overlay.presence(), 0);
}

// The transcript's artifact row comes in from the top edge of its place while
// fading in, on the transcript's ease; it leaves the same way before its
// place goes, or at once when its own close control asked.
TEST(ArtifactRowMotion, MovesInFromTheTopAndOutAgain) {
    webApp();
    MotionClock clock;
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    page.resize(600, 400);
    page.show();
    auto* row = new QWidget;
    row->setFixedHeight(120);
    auto* slot = new ArtifactRowSlot(row, &page);
    column->insertWidget(0, slot);
    column->addStretch(1);
    column->activate();
    slot->enter();
    EXPECT_EQ(slot->presence(), 0);

    clock.advanceMs(100); // the middle of the ease
    EXPECT_NEAR(slot->presence(), 0.5, 1e-6);
    EXPECT_EQ(row->y(), -60) << "half its height above its place";
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(slot->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_NEAR(fade->opacity(), 0.5, 1e-6);
    clock.runFor(0.12);
    EXPECT_EQ(row->y(), 0);
    EXPECT_EQ(slot->graphicsEffect(), nullptr);

    int gone = 0;
    slot->leave(true, [&] { ++gone; });
    clock.advanceMs(100);
    EXPECT_EQ(row->y(), -60);
    EXPECT_EQ(gone, 0) << "still leaving";
    clock.runFor(0.12);
    EXPECT_EQ(gone, 1);
    EXPECT_TRUE(slot->isHidden());

    auto* closed = new ArtifactRowSlot(new QWidget, &page);
    closed->leave(false, [&] { ++gone; });
    EXPECT_EQ(gone, 2) << "closed: at once";
    EXPECT_TRUE(closed->isHidden());

    page.hide();
    auto* offScreen = new ArtifactRowSlot(new QWidget, &page);
    offScreen->enter();
    EXPECT_EQ(offScreen->presence(), 1) << "off screen: in place at once";
}

// A suggestion card lifts under the pointer on an ease-out of 0.16 s and
// settles back from wherever the pointer left it.
TEST(SuggestionCardMotion, LiftsOnItsEaseAndTurnsBackWhereItStands) {
    webApp();
    MotionClock clock;
    SuggestionCard card(StageModel::suggestions().front());
    card.resize(card.sizeHint());
    card.show();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&card, &enter);
    EXPECT_EQ(card.lift(), 0);
    clock.advanceMs(80);
    const double half = SuggestionCard::hoverCurve.at(0.08);
    EXPECT_NEAR(card.lift(), half, 1e-9);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&card, &leave);
    EXPECT_NEAR(card.lift(), half, 1e-9) << "turns back from where it stands";
    clock.advanceMs(80);
    EXPECT_NEAR(card.lift(), half * (1 - SuggestionCard::hoverCurve.at(0.08)), 1e-9);
    clock.runFor(0.2);
    EXPECT_EQ(card.lift(), 0);
}

} // namespace
} // namespace vivirov::test
