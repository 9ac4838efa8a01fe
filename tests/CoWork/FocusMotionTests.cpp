#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>

#include "VivirovVizivurad/Appearance/Theme.h"
#include "VivirovVizivurad/Artifacts/ArtifactView.h"
#include "VivirovVizivurad/CoWork/ArtifactFocusOverlay.h"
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

} // namespace
} // namespace vivirov::test
