#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <filesystem>
#include <unistd.h>

#include "VivirovVizivurad/Views/Appearance/AmbientRate.h"
#include "VivirovVizivurad/Core/Status/AvatarState.h"
#include "VivirovVizivurad/Views/Appearance/BreathingRing.h"
#include "VivirovVizivurad/Views/Appearance/LivingAvatarView.h"
#include "VivirovVizivurad/Views/Appearance/RingRenderer.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "tests/support/ChildTest.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/QtHarness.h"
#include "tests/support/StderrCapture.h"

namespace vivirov::test {
namespace {

AvatarInputs inputs(AvatarActivity activity, double tps = 0) {
    AvatarInputs in;
    in.activity = activity;
    in.tps = tps;
    return in;
}

TEST(LivingAvatar, TheSpinFollowsTheActivityAndIsReplacedOnlyOnARealChange) {
    const struct {
        AvatarActivity activity;
        double tps;
        double spin;
        bool replaced;
    } cases[] = {
        {AvatarActivity::processing, 0, 22.0, false},   {AvatarActivity::processing, 75, 5.5, true},
        {AvatarActivity::processing, 500, 5.5, true},   {AvatarActivity::processing, -5, 22.0, false},
        {AvatarActivity::processing, 0.5, 22.0, false}, // 21.57 s is within half a second
        {AvatarActivity::processing, 1, 22 / 1.04, true}, {AvatarActivity::tension, 0, 22 / 1.4, true},
        {AvatarActivity::responding, 0, 22.0, false},
    };
    for (const auto& c : cases) {
        const AvatarState next = AvatarState::step(AvatarState{}, inputs(c.activity, c.tps));
        EXPECT_NEAR(next.spinDuration, c.spin, 1e-9) << c.tps;
        EXPECT_EQ(next.spinReplaced, c.replaced) << c.tps;
    }
}

TEST(LivingAvatar, SizeHueLeanAndCameraSteps) {
    AvatarInputs in = inputs(AvatarActivity::idle);
    in.avatarScale = 5;
    AvatarState first = AvatarState::step(AvatarState{}, in);
    EXPECT_NEAR(first.orbScale, 1.4, 1e-6); // s clamped to 2
    // The first update always sets the colour: no entropy gives a blue.
    EXPECT_EQ(first.emissionColor, (std::array<double, 3>{0.1, 0.4, 1.0}));
    EXPECT_EQ(first.lastHue, 0.0);

    // Entropy rises smoothly, and exactly 0 drops it at once.
    in.cognitiveEntropy = 3.5f;
    AvatarState warm = AvatarState::step(first, in);
    EXPECT_NEAR(warm.entropy, 0.35, 1e-6);
    EXPECT_NEAR(warm.emissionColor[0], 0.1 + 0.9 * 0.1, 1e-6);
    in.cognitiveEntropy = 0;
    EXPECT_EQ(AvatarState::step(warm, in).entropy, 0.0);

    // Dimming scales size gain, glow target and strain by 0.4, nothing else.
    AvatarInputs lit = inputs(AvatarActivity::tension);
    lit.avatarScale = 1;
    lit.pseudoEntropy = 1;
    lit.avatarPitch = 0.9;
    lit.avatarYaw = 0.2;
    lit.cognitiveEntropy = 2;
    AvatarInputs dim = lit;
    dim.dimmed = true;
    const AvatarState a = AvatarState::step(AvatarState{}, lit), b = AvatarState::step(AvatarState{}, dim);
    EXPECT_NEAR((b.orbScale - 1) / (a.orbScale - 1), 0.4, 1e-9);
    EXPECT_NEAR(b.strain / a.strain, 0.4, 1e-6);
    EXPECT_NEAR((b.emission - 0.85 * 0.6) / (a.emission - 0.85 * 0.6), 0.4, 1e-9);
    EXPECT_EQ(b.pitch, a.pitch);
    EXPECT_EQ(b.yaw, a.yaw);
    EXPECT_EQ(b.camZ, a.camZ);
    EXPECT_EQ(b.emissionColor, a.emissionColor);
    EXPECT_NEAR(a.pitch, 0.08 * 0.4, 1e-12);

    // Listening draws the camera in to 3.45; idle rests at 4.
    AvatarState camera;
    for (int i = 0; i < 400; ++i) camera = AvatarState::step(camera, inputs(AvatarActivity::listening));
    EXPECT_NEAR(camera.camZ, 3.45, 1e-9);
    EXPECT_NEAR(AvatarState::step(AvatarState{}, inputs(AvatarActivity::idle)).camZ, 4.0, 1e-12);
}

TEST(BreathingRing, UniformsTakeTheDrivesAndTheScale) {
    EXPECT_EQ(sizeof(RingUniforms), 32u);
    const RingUniforms u = RingRenderer::uniforms(700, 120, 2.0, 1.5, 1.7, 0, 24);
    EXPECT_EQ(u.res[0], 1400.0f);
    EXPECT_EQ(u.res[1], 240.0f);
    EXPECT_EQ(u.entropy, 1.0f);
    EXPECT_EQ(u.active, 0.0f);
    EXPECT_EQ(u.corner, 48.0f);
    EXPECT_EQ(u.line, 2.0f);
    EXPECT_EQ(RingRenderer::uniforms(10, 10, 1, 0, -0.2, 0.1, 0).entropy, 0.0f);
    EXPECT_EQ(RingRenderer::uniforms(10, 10, 1, 0, 0.5, 0.1, 0).active, 1.0f);
}

TEST(BreathingRing, RingPixelAtRestAndWhileTokensFlow) {
    // Down the middle column from the top edge every pixel has the same angle,
    // so the sweep cancels out and the glow's fall-off shows alone.
    auto alphaAt = [](const RingUniforms& u, float depth) { return RingRenderer::ringPixel(u, 50, 1 + depth)[3]; };
    RingUniforms rest = RingRenderer::uniforms(100, 100, 1, 0, 0, 0, 12);
    // At t = 0 the highlight is at its faintest at twelve o'clock: 0.55 of the intensity.
    EXPECT_NEAR(alphaAt(rest, 0), (1 + 0.18) * 0.55 * 0.10, 1e-6);
    EXPECT_NEAR(alphaAt(rest, 0.5), (0.5 + 0.18 * std::exp(-0.5 / 6)) * 0.55 * 0.10, 1e-6); // one pixel wide
    EXPECT_NEAR(alphaAt(rest, 12) / alphaAt(rest, 6), std::exp(-1.0), 1e-5);                // 6 px fall-off
    const std::array<float, 4> colour = RingRenderer::ringPixel(rest, 50, 1);
    EXPECT_NEAR(colour[0] / colour[3], 0.31, 1e-5);
    EXPECT_NEAR(colour[2] / colour[3], 0.92, 1e-5);
    // Resting, the opacity holds whatever the time at the same highlight phase.
    rest.time = float(2 * M_PI / 0.3);
    EXPECT_NEAR(alphaAt(rest, 0), (1 + 0.18) * 0.55 * 0.10, 1e-4);

    RingUniforms flowing = RingRenderer::uniforms(100, 100, 1, 0, 1, 10, 12);
    EXPECT_NEAR(alphaAt(flowing, 24) / alphaAt(flowing, 12), std::exp(-0.5), 1e-4); // 24 px fall-off at e = 1
    flowing.time = float(M_PI / 2 / 3.2); // the top of a breath
    // Wider at the top of a breath: 1 + 2.4 pixels.
    EXPECT_GT(RingRenderer::ringPixel(flowing, 50, 1 + 3.0f)[3], RingRenderer::ringPixel(rest, 50, 1 + 3.0f)[3] * 3);
}

// OpenGL needs a display: the GL checks run in a child on a private Xvfb
// with Mesa's software renderer.
const std::string kChild = "GLViews.InsideItsOwnDisplay";

TEST(GLViews, InsideItsOwnDisplay) {
    if (!isChildTest(kChild)) GTEST_SKIP();
    qtApp();
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // The GL path, as on hardware; the software path is checked below.
    AmbientRate::overrideSoftware(0);
    SwarmOrchestrator swarm;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* ring = new BreathingRing(swarm, 24, &window);
    ring->setFixedSize(300, 120);
    auto* avatar = new LivingAvatarView(swarm, &window);
    avatar->setFixedSize(280, 96);
    layout->addWidget(ring);
    layout->addWidget(avatar);
    window.show();
    // The frame loops follow the state the desktop announces.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(qtWaitUntil([&] { return ring->frames() >= 2 && avatar->frames() >= 2; }, 30000));
    ASSERT_TRUE(ring->hasPipeline());
    ASSERT_TRUE(avatar->hasPipeline());

    // The ring matches its CPU reference.
    const QImage drawn = ring->lastFrame().convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const RingUniforms u = ring->lastUniforms();
    const double scale = u.res[0] / ring->width();
    for (QPoint p : {QPoint(150, 0), QPoint(0, 60), QPoint(3, 3), QPoint(299, 119), QPoint(150, 60), QPoint(40, 2),
                     QPoint(250, 110)}) {
        const QPoint px(int(p.x() * scale), int(p.y() * scale));
        const std::array<float, 4> want = RingRenderer::ringPixel(u, px.x() + 0.5f, px.y() + 0.5f);
        const QColor got = QColor::fromRgba(drawn.pixel(px));
        SCOPED_TRACE(std::to_string(p.x()) + "," + std::to_string(p.y()));
        EXPECT_NEAR(got.alpha(), want[3] * 255, 2.0);
        EXPECT_NEAR(qRed(drawn.pixel(px)), want[0] * 255, 2.0);
        EXPECT_NEAR(qBlue(drawn.pixel(px)), want[2] * 255, 2.0);
    }
    // The avatar draws its sphere in the middle and nothing in the corner.
    const QImage sphere = avatar->lastFrame();
    EXPECT_GT(qAlpha(sphere.pixel(sphere.width() / 2, sphere.height() / 2)), 0);
    EXPECT_EQ(qAlpha(sphere.pixel(0, 0)), 0);

    // The frame loop stops while inactive, hidden or in a hidden window, and
    // comes back only once the view can be seen again.
    for (AmbientGLView* view : {static_cast<AmbientGLView*>(ring), static_cast<AmbientGLView*>(avatar)}) {
        auto counted = [&] { return view->frames(); };
        auto animating = [&] { return view->isAnimating(); };
        emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        EXPECT_FALSE(animating());
        window.hide();
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        EXPECT_FALSE(animating()); // active again, but not shown
        window.show();
        EXPECT_TRUE(animating());
        view->hide();
        EXPECT_FALSE(animating());
        view->show();
        EXPECT_TRUE(animating());
        const int frames = counted();
        ASSERT_TRUE(qtWaitUntil([&] { return counted() > frames + 2; }, 30000));
    }

    // On a software renderer the ring and the avatar paint stills of the
    // same drawing, again only when something changes: no frame loop while
    // idle, a loop while tokens flow through the ring.
    AmbientRate::overrideSoftware(1);
    auto* stillRing = new BreathingRing(swarm, 24, &window);
    stillRing->setFixedSize(300, 120);
    auto* stillAvatar = new LivingAvatarView(swarm, &window);
    stillAvatar->setFixedSize(280, 96);
    layout->addWidget(stillRing);
    layout->addWidget(stillAvatar);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(qtWaitUntil([&] { return stillRing->stills() >= 1 && stillAvatar->stills() >= 1; }, 30000));
    EXPECT_TRUE(stillRing->drawsStills() && stillAvatar->drawsStills());
    EXPECT_FALSE(stillRing->isAnimating());
    EXPECT_FALSE(stillAvatar->isAnimating());
    EXPECT_EQ(stillRing->frames() + stillAvatar->frames(), 0) << "no GL frame drawn";
    const QImage still = stillAvatar->lastFrame();
    EXPECT_GT(qAlpha(still.pixel(still.width() / 2, still.height() / 2)), 0) << "the orb in the middle";
    EXPECT_EQ(qAlpha(still.pixel(0, 0)), 0);
    const QImage ringStill = stillRing->lastFrame().convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const RingUniforms stillUniforms = stillRing->lastUniforms();
    const float at = float(stillUniforms.res[0] / stillRing->width());
    const std::array<float, 4> edge = RingRenderer::ringPixel(stillUniforms, 150 * at + 0.5f, 0.5f);
    EXPECT_NEAR(qAlpha(ringStill.pixel(int(150 * at), 0)), edge[3] * 255, 2.0) << "the ring's own maths";
    // Repaints from elsewhere reuse the still; a change paints a new one.
    const int avatarStills = stillAvatar->stills();
    stillAvatar->repaint();
    EXPECT_EQ(stillAvatar->stills(), avatarStills);
    stillAvatar->setActivity(AvatarActivity::listening);
    ASSERT_TRUE(qtWaitUntil([&] { return stillAvatar->stills() > avatarStills; }, 30000));
    ASSERT_TRUE(qtWaitUntil([&] {
        swarm.noteToken("flow");
        return swarm.tps() > 0;
    }, 30000));
    EXPECT_TRUE(stillRing->isAnimating()) << "tokens flow";
    swarm.endTurn();
    ASSERT_TRUE(qtWaitUntil([&] { return swarm.tps() == 0; }, 30000));
    EXPECT_FALSE(stillRing->isAnimating());

    // A shader that does not build: its line once, and nothing drawn.
    AmbientRate::overrideSoftware(0);
    StderrCapture capture;
    auto* broken = new BreathingRing(swarm, 24, &window, "#version 330 core\nthis is not glsl\n");
    broken->setFixedSize(100, 40);
    layout->addWidget(broken);
    ASSERT_TRUE(qtWaitUntil([&] { return broken->isVisible() && broken->contextReady(); }, 30000));
    broken->repaint();
    broken->repaint();
    EXPECT_FALSE(broken->hasPipeline());
    EXPECT_EQ(broken->frames(), 0);
    const std::string log = capture.text();
    const std::string prefix = "[vivirov] OpenGLBreathingRing init failed: ";
    ASSERT_NE(log.find(prefix), std::string::npos) << log;
    EXPECT_EQ(log.find(prefix), log.rfind(prefix)) << log;
}

TEST(GLViews, RenderUnderSoftwareGL) {
    if (isChildTest(kChild)) GTEST_SKIP();
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/Xvfb")) << "Xvfb is installed by scripts/bootstrap";
    PrivateXServer server({"GLX"});
    ASSERT_FALSE(server.display().empty()) << "no private X server started";
    const ProcessRunResult child = runChildTest(
        kChild, {{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"XAUTHORITY", "/nonexistent"},
                 {"LIBGL_ALWAYS_SOFTWARE", "1"}});
    EXPECT_EQ(child.exitStatus, 0) << child.stdoutData << child.stderrData;
    EXPECT_NE(child.stdoutData.find("[  PASSED  ] 1 test"), std::string::npos) << child.stdoutData;
}

TEST(LivingAvatar, GrowsWithTheAgentCountOfTheSwarmsDiagnostic) {
    if (isChildTest(kChild)) GTEST_SKIP();
    qtApp();
    SwarmOrchestrator swarm(nullptr, [](int32_t, int32_t, int32_t, int32_t, int32_t, VMSwarmStats* stats) {
        stats->ok = 1;
        stats->n_agents = 30000;
        return 0;
    });
    LivingAvatarView avatar(swarm);
    const double resting = avatar.state().orbScale;
    swarm.runDiagnostic();
    ASSERT_TRUE(qtWaitUntil([&] { return swarm.diagnosticRan(); }, 30000));
    EXPECT_GT(avatar.state().orbScale, resting) << "the orb reads the swarm's agent count";
}

TEST(GLViews, WithoutAContextNothingIsDrawn) {
    if (isChildTest(kChild)) GTEST_SKIP();
    qtApp();
    if (AmbientGLView::openGLAvailable()) GTEST_SKIP() << "this platform has OpenGL";
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    SwarmOrchestrator swarm;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* ring = new BreathingRing(swarm, 24, &window);
    auto* avatar = new LivingAvatarView(swarm, &window);
    layout->addWidget(ring);
    layout->addWidget(avatar);
    window.resize(300, 300);
    window.show();
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(ring->surface(), nullptr);
    EXPECT_EQ(ring->frames(), 0);
    EXPECT_EQ(avatar->frames(), 0);
}

} // namespace
} // namespace vivirov::test
