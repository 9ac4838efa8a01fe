#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTest>
#include <QWindow>

#include <sys/resource.h>

#include <cmath>
#include <filesystem>

#include "VivirovVizivurad/Views/Graph/GraphBenchmark.h"
#include "VivirovVizivurad/Core/Knowledge/GraphContext.h"
#include "VivirovVizivurad/Views/Graph/GraphWindow.h"
#include "VivirovVizivurad/Views/Graph/GraphGLRenderer.h"
#include "VivirovVizivurad/Views/Graph/GraphSurface.h"
#include "VivirovVizivurad/Views/Graph/GraphView.h"
#include "VivirovVizivurad/Core/Knowledge/GraphViewModel.h"
#include "tests/Graph/FourNoteWindow.h"
#include "tests/support/TempDir.h"
#include "tests/support/ChildTest.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/QtHarness.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/WaitUntil.h"
#include "tkg.h"

namespace vivirov::test {
namespace {

// OpenGL 4.3 needs a display: the checks run in a child on a private Xvfb
// with Mesa's software renderer.
const std::string kChild = "GraphGpu.InsideItsOwnDisplay";

// A context of the graph's format made current on an offscreen surface.
struct GpuContext {
    QOffscreenSurface surface;
    QOpenGLContext context;
    GpuContext() {
        context.setFormat(GraphGLRenderer::format());
        surface.setFormat(GraphGLRenderer::format());
        surface.create();
        if (context.create()) context.makeCurrent(&surface);
    }
};

// The GPU step against the CPU reference on the same graph: the same
// arithmetic in single precision, apart from the order of additions the
// shader compiler may fuse, so they agree to a small fraction of the
// cloud's size after many steps.
void stepsMatchTheReference(GraphGLRenderer& gpu) {
    SyntheticGraph graph(300, 3);
    // One damaged link: its target lies past the table, and is skipped.
    const uint64_t outside = 5000;
    std::memcpy(&graph.edges[7 * GraphTables::kEdgeBytes + 8], &outside, 8);
    ASSERT_TRUE(gpu.attach(graph.tables));
    std::vector<GraphVec4> a = GraphViewModel::seedPositions(300), b(300);
    std::vector<GraphVec4> motion(300, GraphVec4{0, 0, 0, 0});
    EXPECT_EQ(gpu.positions(), a) << "the GPU starts from the same seeding";
    GraphViewModel::PhysicsParams params;
    params.nodeCount = 300;
    constexpr int kSteps = 40;
    for (int k = 1; k <= kSteps; ++k) {
        params.frame = uint32_t(k);
        gpu.step(params);
        GraphViewModel::physicsStep(graph.tables, a.data(), b.data(), motion.data(), params, 0, 300);
        std::swap(a, b);
    }
    const std::vector<GraphVec4> onGpu = gpu.positions();
    const float tolerance = 1e-4f * GraphViewModel::radius(300);
    float worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(onGpu[i][c] - a[i][c]));
    EXPECT_LE(worst, tolerance) << "largest difference after " << kSteps << " steps";
    EXPECT_NEAR(gpu.meanSpeed(), GraphViewModel::meanSpeed(motion.data(), motion.size()), 1e-3);

    // The frame's read-back: started behind a fence, taken once the GPU has
    // copied, with the same figures as the waiting reads; an id past the
    // graph is left out, and one read-back runs at a time.
    ASSERT_TRUE(gpu.startReadback({7, 5000, 3}, true));
    EXPECT_FALSE(gpu.startReadback({1}, false)) << "one in flight";
    std::optional<GraphGLRenderer::Readback> landed;
    ASSERT_TRUE(waitUntil([&] { return (landed = gpu.takeReadback()).has_value(); }));
    EXPECT_EQ(landed->ids, (std::vector<uint32_t>{7, 3}));
    EXPECT_EQ(landed->positions, gpu.positionsOf({7, 3}));
    ASSERT_TRUE(landed->meanSpeed.has_value());
    EXPECT_FLOAT_EQ(*landed->meanSpeed, gpu.meanSpeed());
    EXPECT_FALSE(gpu.readbackInFlight());
    ASSERT_TRUE(gpu.startReadback({2}, false));
    ASSERT_TRUE(waitUntil([&] { return (landed = gpu.takeReadback()).has_value(); }));
    EXPECT_EQ(landed->positions, gpu.positionsOf({2}));
    EXPECT_FALSE(landed->meanSpeed.has_value()) << "no motion asked for";
    EXPECT_FALSE(gpu.startReadback({}, false)) << "nothing to read";
}

// The pick target against the CPU replica: at every node's centre, at
// overlaps and on the background.
void picksMatchTheReference(GraphGLRenderer& gpu) {
    SyntheticGraph graph(60, 2);
    ASSERT_TRUE(gpu.attach(graph.tables));
    GraphViewModel vm;
    vm.setAspect(400, 300);
    const GraphMat4 mvp = vm.currentMVP();
    const std::vector<GraphVec4> positions = gpu.positions();
    const QSizeF view(400, 300);
    int hits = 0;
    for (uint32_t i = 0; i < 60; ++i) {
        auto at = GraphViewModel::project(mvp, positions[i], 400, 300);
        if (!at) continue;
        const auto want = GraphViewModel::pickAt(mvp, positions, graph.tables, *at, view, 1.0);
        const auto [px, py] = GraphViewModel::pickPixel(*at, view, 1.0);
        EXPECT_EQ(gpu.pick(mvp, 1.0f, 400, 300, px, py), want) << "node " << i;
        hits += want.has_value();
    }
    EXPECT_GT(hits, 30);
    EXPECT_EQ(gpu.pick(mvp, 1.0f, 400, 300, 0, 0), std::nullopt) << "the corner is background";
    // The second size makes a new target.
    EXPECT_EQ(gpu.pick(mvp, 2.0f, 800, 600, 0, 599), std::nullopt);
}

TEST(GraphGpu, InsideItsOwnDisplay) {
    if (!isChildTest(kChild)) GTEST_SKIP();
    qtApp();
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(GraphGLRenderer::available()) << "Mesa's software renderer gives OpenGL 4.3";
    {
        GpuContext gl;
        GraphGLRenderer gpu;
        ASSERT_TRUE(gpu.buildPipelines());
        EXPECT_TRUE(gpu.deviceName().contains("llvmpipe")) << gpu.deviceName().toStdString();
        stepsMatchTheReference(gpu);
        picksMatchTheReference(gpu);

        // The benchmark reads the GPU's own clock: a step's time is there.
        auto ms = gpu.timeSteps([] {
            GraphViewModel::PhysicsParams params;
            params.nodeCount = 60;
            return params;
        }(), 5);
        ASSERT_TRUE(ms) << "timer queries answer";
        EXPECT_GT(*ms, 0.0);
        StderrCapture capture;
        GraphBenchmark::benchmarkPhysics(2000, 6, 3, gpu);
        const std::string log = capture.text();
        EXPECT_NE(log.find("[graph-bench] N=2000 E=12000  physics "), std::string::npos) << log;
        EXPECT_NE(log.find("steps/s GPU-bound)\n"), std::string::npos) << log;
        gpu.release();
    }

    // The view on the GPU: it attaches, draws, rests once the layout has
    // settled, and wakes for an interaction.
    TempDir dir;
    for (int i = 0; i < 40; ++i) dir.write("v/N" + std::to_string(i) + ".md", "[[N" + std::to_string((i + 1) % 40) + "]]");
    const std::string path = dir.file("v.tkg");
    ASSERT_EQ(tkg_import_vault(dir.file("v").c_str(), path.c_str(), nullptr, nullptr, 0), 0);
    GraphViewModel model;
    StderrCapture attachedLog;
    ASSERT_TRUE(model.attach(GraphHandle(tkg_open(path.c_str(), nullptr, 0), tkg_close)));
    GraphView view(model);
    view.resize(400, 300);
    view.show();
    // The frames run only while the application is active, as the desktop says.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(view.usesGpu());
    ASSERT_TRUE(qtWaitUntil([&] { return view.surface()->attached() && view.framesDrawn() > 2; }, 60000));
    // What attaching does to the tables, as it is: they are copied.
    EXPECT_NE(attachedLog.text().find("[graph] attached: 40 nodes, 40 edges, 6400 B of node and edge tables copied "
                                      "into GPU buffers"),
              std::string::npos)
        << attachedLog.text();
    ASSERT_TRUE(qtWaitUntil([&] { return !model.layoutAwake(); }, 300000)) << "the layout rests";
    EXPECT_LE(model.stepsTaken(), GraphViewModel::RestRule::maxSteps);
    // Settled, the graph stays where it is: no orbit, no step, no frame.
    const float azimuth = model.camera().azimuth;
    const uint32_t steps = model.stepsTaken();
    ASSERT_TRUE(qtWaitUntil([&] { return !view.isRunningFrames(); }, 60000));
    const int resting = view.framesDrawn();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(view.framesDrawn(), resting);
    EXPECT_EQ(model.camera().azimuth, azimuth);
    EXPECT_EQ(model.stepsTaken(), steps);

    // A highlight centres on where the node is now on the GPU, not where it was seeded.
    // The node that moved furthest tells the two apart.
    const std::vector<GraphVec4> rest = view.surface()->positions(), seeds = GraphViewModel::seedPositions(40);
    uint32_t moved = 0;
    auto distance = [](const GraphVec4& a, const GraphVec4& b) {
        return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
    };
    for (uint32_t i = 1; i < 40; ++i)
        if (distance(rest[i], seeds[i]) > distance(rest[moved], seeds[moved])) moved = i;
    model.setPendingHighlight({moved});
    ASSERT_TRUE(qtWaitUntil([&] { return !model.highlightPending(); }, 60000));
    const GraphVec4 now = view.surface()->positions()[moved];
    const GraphVec4 seeded = seeds[moved];
    const auto& want = model.camera().wantTarget;
    const GraphVec4 aimed{want[0], want[1], want[2], 1};
    EXPECT_LT(distance(aimed, now), 1e-4f) << "the layout rests: where it is now is where it was then";
    EXPECT_GT(distance(now, seeded), 0.05f);
    EXPECT_FALSE(model.camera().autoRotate);
    ASSERT_TRUE(qtWaitUntil([&] { return !view.isRunningFrames(); }, 300000)) << "the camera arrives";
    const int rested = view.framesDrawn();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(view.framesDrawn(), rested) << "a still graph draws nothing";

    // A click on the node in the middle shows it, resolved while the GUI
    // goes on; a drag turns the picture and moves no note.
    const auto at = GraphViewModel::project(model.shownMVP(), view.surface()->positions()[moved], 400, 300);
    ASSERT_TRUE(at);
    ASSERT_TRUE(clickAtPoint(&view, at->toPoint())) << coveredBy(&view);
    ASSERT_TRUE(qtWaitUntil([&] { return model.lastPicked().has_value(); }, 30000));
    EXPECT_EQ(model.lastPicked(), moved);
    model.drag(5, 0);
    EXPECT_FALSE(model.layoutAwake());
    ASSERT_TRUE(qtWaitUntil([&] { return view.framesDrawn() > rested; }, 60000));
    EXPECT_EQ(view.surface()->positions(), rest);
    // Hidden, it draws nothing even while the layout is awake.
    model.wakeLayout();
    view.hide();
    const int hidden = view.framesDrawn();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(view.framesDrawn(), hidden);

    // The four-note vault through the window on the GPU route.
    writeFourNoteVault(dir, "four");
    {
        GraphContext four;
        four.bootstrap(dir.file("four"));
        GraphWindow window(four, nullptr, nullptr);
        window.resize(640, 480);
        window.show();
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        ASSERT_TRUE(qtWaitUntil([&] { return window.model().attached(); }, 60000));
        ASSERT_TRUE(window.view()->usesGpu());
        FourNoteWindow(window).run(four);
    }

    // The whole window, open on a settled graph that the user has turned,
    // costs next to nothing: its processor time over a stretch of idle (the
    // one measure that needs one).
    GraphContext context;
    context.bootstrap(dir.file("v"));
    GraphWindow window(context, nullptr, nullptr);
    window.show();
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(qtWaitUntil([&] { return window.model().attached() && window.view()->framesDrawn() > 0; }, 60000));
    ASSERT_TRUE(FourNoteWindow(window).still());
    auto processSeconds = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    // Share of one core over `millis` of the event loop running.
    auto share = [&](int millis) {
        const double before = processSeconds();
        QElapsedTimer stretch;
        stretch.start();
        QEventLoop idle;
        QTimer::singleShot(millis, &idle, &QEventLoop::quit);
        idle.exec();
        return (processSeconds() - before) / (double(stretch.elapsed()) / 1000);
    };
    // The window's first composition warms the renderer up once: settled
    // means a short stretch already stays under the bound.
    bool settled = false;
    for (int i = 0; i < 60 && !settled; ++i) settled = share(1000) < 0.15;
    ASSERT_TRUE(settled);
    const int frames = window.view()->framesDrawn();
    const double idle = share(8000);
    EXPECT_EQ(window.view()->framesDrawn(), frames) << "a settled graph draws nothing";
    std::printf("[ idle     ] graph window, settled: %.1f %% of one core\n", idle * 100);
    EXPECT_LT(idle, 0.15);
}

TEST(GraphGpu, RunsUnderSoftwareGL) {
    if (isChildTest(kChild)) GTEST_SKIP();
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/Xvfb")) << "Xvfb is installed by scripts/bootstrap";
    PrivateXServer server({"GLX"});
    ASSERT_FALSE(server.display().empty()) << "no private X server started";
    TempDir data; // the graph file the window's context writes
    const ProcessRunResult child = runChildTest(
        kChild, {{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"XAUTHORITY", "/nonexistent"},
                 {"LIBGL_ALWAYS_SOFTWARE", "1"}, {"XDG_DATA_HOME", data.path()}, {"VIVIROV_VAULT_DIR", data.file("none")}});
    EXPECT_EQ(child.exitStatus, 0) << child.stdoutData << child.stderrData;
    EXPECT_NE(child.stdoutData.find("[  PASSED  ] 1 test"), std::string::npos) << child.stdoutData;
}

} // namespace
} // namespace vivirov::test
