/*
 * Checks GraphViewModel's layout, camera, draw-strength and picking functions, and its behaviour
 * once attached to a real graph file. Tables builds node and edge records at 128 and 32 bytes
 * each, so physicsStep can run on hand-made graphs, and params fills in the node count and frame.
 * OpenGraph imports a vault of unlinked notes with the C API and opens the result as a GraphHandle
 * for attach. The attached tests drive the model the way a view would: currentMVP stands for a
 * drawn frame, stepNow advances the layout, and picks, which resolve off the GUI thread, are
 * awaited on the Qt loop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <QLineF>
#include <QSignalSpy>

#include "VivirovVizivurad/Core/Knowledge/GraphViewModel.h"
#include "tests/Knowledge/VaultFixture.h"
#include "tkg.h"

namespace vivirov::test {
namespace {

using Vec = GraphVec4;

// Node and edge records in the file's layouts, for the layout step.
struct Tables {
    // view points into nodes and edges. A copy of Tables keeps the pointers into the original
    // vectors, so each Tables is used only where it was built.
    std::vector<uint8_t> nodes, edges;
    GraphTables view;

    // At least one 32-byte edge record is allocated, so edges.data() points at storage even when
    // there are no links.
    Tables(uint32_t n, const std::vector<std::pair<uint32_t, uint64_t>>& links) : nodes(size_t(n) * 128, 0) {
        edges.assign(std::max<size_t>(links.size(), 1) * 32, 0);
        for (size_t e = 0; e < links.size(); ++e) {
            // The source is widened to 64 bits so the 8-byte copy fills bytes 0–7 of the edge,
            // with the target in bytes 8–15.
            const uint64_t source = links[e].first;
            std::memcpy(&edges[e * 32], &source, 8);
            std::memcpy(&edges[e * 32 + 8], &links[e].second, 8);
            uint32_t count;
            // Bytes 48–51 of a node hold its edge count and bytes 44–47 its first edge index. The
            // first link of a node sets that head, so links from one source must be listed
            // together. For example, {{0, 7}, {0, 1 << 40}} gives node 0 head 0 and count 2.
            std::memcpy(&count, &nodes[source * 128 + 48], 4);
            if (count == 0) {
                const uint32_t head = uint32_t(e);
                std::memcpy(&nodes[source * 128 + 44], &head, 4);
            }
            ++count;
            std::memcpy(&nodes[source * 128 + 48], &count, 4);
        }
        // The edge count is the number of links, not the padded record count.
        view = {nodes.data(), edges.data(), n, uint32_t(links.size())};
    }
};

// Only the node count and frame are set; every other parameter keeps its default.
GraphViewModel::PhysicsParams params(uint32_t n) {
    GraphViewModel::PhysicsParams p;
    p.nodeCount = n;
    p.frame = 1;
    return p;
}

TEST(GraphLayout, SeedingIsDeterministicAndInsideTheRadius) {
    for (size_t count : {1u, 100u, 5000u}) {
        auto a = GraphViewModel::seedPositions(count), b = GraphViewModel::seedPositions(count);
        ASSERT_EQ(a.size(), count);
        const float r = GraphViewModel::radius(count);
        for (size_t k = 0; k < count; ++k) {
            EXPECT_EQ(std::memcmp(&a[k], &b[k], sizeof(Vec)), 0);
            EXPECT_LE(std::sqrt(a[k][0] * a[k][0] + a[k][1] * a[k][1] + a[k][2] * a[k][2]), r * 1.0001f);
            EXPECT_EQ(a[k][3], 1.0f);
        }
    }
    EXPECT_FLOAT_EQ(GraphViewModel::radius(100), 22.0f);
}

// Each case steps a two-node table once and checks node 0's result for one guard. Node 1 sits at
// (50, 50, 50) at rest.
TEST(GraphLayout, TheStepGuardsItselfAgainstBadInput) {
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint64_t>> links;
        Vec position, velocity;
        std::function<void(const Vec& p, const Vec& v)> check;
    } cases[] = {
        {"a non-finite position resets to the origin", {}, {nan, 1, 1, 1}, {0, 0, 0, 0},
         [](const Vec& p, const Vec& v) {
             EXPECT_EQ(p[0], 0.0f);
             EXPECT_EQ(p[1], 0.0f);
             EXPECT_EQ(v[0], 0.0f);
             EXPECT_EQ(p[3], 1.0f) << "w is carried";
         }},
        {"a non-finite motion resets to rest", {}, {1, 1, 1, 1}, {INFINITY, 0, 0, 0},
         [](const Vec&, const Vec& v) { EXPECT_EQ(v[0], 0.0f); }},
        {"positions stop at 6000", {}, {5999.99f, -5999.99f, 0, 1}, {-4000, 4000, 0, 0},
         [](const Vec& p, const Vec&) {
             EXPECT_LE(p[0], 6000.0f);
             EXPECT_GE(p[1], -6000.0f);
         }},
        {"speed is capped at 4", {}, {0, 0, 0, 1}, {100, 100, 100, 0},
         [](const Vec&, const Vec& v) {
             EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 4.0f, 1e-4);
         }},
        {"targets past the table are skipped", {{0, 7}, {0, 1ull << 40}}, {1, 2, 3, 1}, {0, 0, 0, 0},
         [](const Vec& p, const Vec& v) {
             EXPECT_TRUE(std::isfinite(p[0]));
             EXPECT_TRUE(std::isfinite(v[0]));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tables tables(2, c.links);
        std::vector<Vec> in{c.position, {50, 50, 50, 1}}, out(2), velocity{c.velocity, {0, 0, 0, 0}};
        GraphViewModel::physicsStep(tables.view, in.data(), out.data(), velocity.data(), params(2), 0, 1);
        c.check(out[0], velocity[0]);
    }
}

// The same two nodes, 10 apart, step with and without the link 0→1. Node 0 ends further toward x =
// 10 only when linked.
TEST(GraphLayout, SpringsPullLinkedNodesTogether) {
    Tables linked(2, {{0, 1}}), apart(2, {});
    std::vector<Vec> in{{0, 0, 0, 1}, {10, 0, 0, 1}};
    std::vector<Vec> a(2), b(2), va(2, Vec{0, 0, 0, 0}), vb(2, Vec{0, 0, 0, 0});
    GraphViewModel::physicsStep(linked.view, in.data(), a.data(), va.data(), params(2), 0, 2);
    GraphViewModel::physicsStep(apart.view, in.data(), b.data(), vb.data(), params(2), 0, 2);
    EXPECT_GT(a[0][0], b[0][0]) << "node 0 moves toward its link at x = 10";
}

// A large drag clamps elevation to ±1.5 and stops the auto-rotation. The expected azimuth reads as
// its start of 0.6 plus 0.1 for the 10-pixel sideways drag. After 500 wheel notches either way,
// the wanted distance stops at 6 or 4000.
TEST(GraphCamera, DragAndWheelStopAtTheirLimits) {
    GraphViewModel vm;
    vm.drag(0, 1000);
    EXPECT_FLOAT_EQ(vm.camera().elevation, 1.5f);
    EXPECT_FALSE(vm.camera().autoRotate);
    vm.drag(10, -5000);
    EXPECT_FLOAT_EQ(vm.camera().elevation, -1.5f);
    EXPECT_FLOAT_EQ(vm.camera().azimuth, 0.6f + 0.1f);
    for (int i = 0; i < 500; ++i) vm.scroll(1);
    EXPECT_FLOAT_EQ(vm.camera().wantDistance, 6.0f);
    for (int i = 0; i < 500; ++i) vm.scroll(-1);
    EXPECT_FLOAT_EQ(vm.camera().wantDistance, 4000.0f);
}

// The wheel zooms toward the cursor: the point under it stays under it
// while the camera eases in, so a zoom reaches the note pointed at.
TEST(GraphCamera, AZoomKeepsThePointUnderTheCursorWhereItIs) {
    GraphViewModel vm;
    vm.setAspect(400, 300);
    // A first frame is drawn before the target is read, so the camera starts from where a drawn
    // view would have it.
    vm.currentMVP();
    const GraphVec3 t = vm.camera().target;
    const GraphVec4 point{t[0], t[1], t[2], 1};
    // The view's centre is (200, 150), so a pan of (100, −50) puts the old target at (300, 100).
    vm.pan(100, -50, 300); // the scene follows the cursor: the old target now lies at (300, 100)
    const QPointF cursor(300, 100);
    auto at = GraphViewModel::project(vm.currentMVP(), point, 400, 300);
    ASSERT_TRUE(at);
    EXPECT_NEAR(QLineF(*at, cursor).length(), 0, 0.5);
    const float before = vm.camera().distance;
    // Twelve notches, each followed by five eased frames. At every frame the point must stay
    // within 2 pixels of the cursor, not only once the easing ends.
    for (int notch = 0; notch < 12; ++notch) {
        vm.scrollAt(1, cursor, QSizeF(400, 300));
        for (int frame = 0; frame < 5; ++frame) {
            at = GraphViewModel::project(vm.currentMVP(), point, 400, 300);
            ASSERT_TRUE(at);
            EXPECT_NEAR(QLineF(*at, cursor).length(), 0, 2.0) << "notch " << notch << ", frame " << frame;
        }
    }
    while (vm.cameraEasing()) vm.currentMVP();
    at = GraphViewModel::project(vm.currentMVP(), point, 400, 300);
    EXPECT_NEAR(QLineF(*at, cursor).length(), 0, 0.5);
    EXPECT_LT(vm.camera().distance, before * 0.7f);
}

// Edges and glows add up: their strength falls as they pile up, so a dense
// overview is faint (the faint edges are the model) and a zoom thins it out.
TEST(GraphStrength, EdgesAndGlowsFadeWithDensityAndComeBackWithAZoom) {
    using S = GraphViewModel::DrawStrength;
    // Draw strength is computed at the overview distance of radius × 2.6, the same distance attach
    // frames, with the sprite size from pointSize(0, 0, 1).
    const float sprite = GraphViewModel::pointSize(0, 0, 1);
    auto overview = [&](uint32_t nodes, uint32_t edges) {
        return GraphViewModel::drawStrength(nodes, edges, GraphViewModel::radius(nodes) * 2.6f, 700, sprite);
    };
    const S small = overview(70, 29), tenK = overview(10000, 30000), hundredK = overview(100000, 300000);
    EXPECT_EQ(small.glow, GraphViewModel::kGlow) << "a small vault keeps its bright look";
    EXPECT_EQ(small.edgeAlpha, GraphViewModel::kEdgeAlpha);
    // A fog factor of 1 at 10^6 means a small vault's glow does not fade with depth.
    EXPECT_EQ(GraphViewModel::fogFactor(1e6f, small.glowFog), 1.0f);
    EXPECT_LE(tenK.edgeAlpha, 0.06f);
    EXPECT_LT(tenK.glow, small.glow);
    EXPECT_LE(hundredK.edgeAlpha, tenK.edgeAlpha);
    EXPECT_LE(hundredK.glow, tenK.glow);
    EXPECT_LT(GraphViewModel::fogFactor(GraphViewModel::radius(10000) * 3.5f, tenK.glowFog), 1.0f)
        << "the far side of a dense cloud dims first";
    // From a distance of 40 the densest graph regains glow and edge alpha. The fog check at 39
    // leaves whole what lies nearer than the target.
    const S zoomed = GraphViewModel::drawStrength(100000, 300000, 40, 700, sprite);
    EXPECT_GT(zoomed.glow, hundredK.glow);
    EXPECT_GT(zoomed.edgeAlpha, hundredK.edgeAlpha);
    EXPECT_EQ(GraphViewModel::fogFactor(39, zoomed.glowFog), 1.0f) << "what lies before the target stays whole";
    // An empty graph divides by no density and keeps the full glow.
    EXPECT_EQ(GraphViewModel::drawStrength(0, 0, 10, 700, sprite).glow, GraphViewModel::kGlow);
}

// The pixel is the point times the scale, clamped into the device-pixel view. (10, 100) at scale 1
// gives y 99, the last row. (−5, 250) at scale 2 gives (0, 199), inside the 400 × 200 device view.
TEST(GraphCamera, APointMapsToItsPickPixel) {
    struct Case {
        QPointF point;
        QSizeF size;
        double scale;
        std::array<int, 2> pixel;
    } cases[] = {
        {{10, 10}, {200, 100}, 2, {20, 20}},
        {{10, 0}, {200, 100}, 1, {10, 0}},
        {{10, 100}, {200, 100}, 1, {10, 99}},
        {{-5, 250}, {200, 100}, 2, {0, 199}},
    };
    for (const auto& c : cases) EXPECT_EQ(GraphViewModel::pickPixel(c.point, c.size, c.scale), c.pixel);
}

// The camera's target, the origin, projects to the centre (200, 100). (100, 40, 100) gets no
// position, being behind the eye.
TEST(GraphCamera, TheTargetProjectsToTheCentreOfTheView) {
    GraphViewModel vm;
    vm.setAspect(400, 200);
    auto at = GraphViewModel::project(vm.currentMVP(), {0, 0, 0, 1}, 400, 200);
    ASSERT_TRUE(at);
    EXPECT_NEAR(at->x(), 200, 1e-3);
    EXPECT_NEAR(at->y(), 100, 1e-3);
    EXPECT_FALSE(GraphViewModel::project(vm.currentMVP(), {100, 40, 100, 1}, 400, 200)) << "behind the eye";
}

// A view model on a real graph file of `count` notes without links.
class OpenGraph : public VaultFixture {
protected:
    // Writes count one-byte notes, imports them into name.tkg, and hands the opened graph over
    // with tkg_close as its deleter.
    GraphHandle open(int count, const std::string& name = "vault") {
        for (int i = 0; i < count; ++i) dir.write(name + "/Note" + std::to_string(i) + ".md", "x");
        const std::string path = dir.file(name + ".tkg");
        EXPECT_EQ(tkg_import_vault(dir.file(name).c_str(), path.c_str(), nullptr, nullptr, 0), 0);
        return GraphHandle(tkg_open(path.c_str(), nullptr, 0), tkg_close);
    }
};

// Attach frames the overview at radius × 2.6. Highlighting node 3 moves the wanted target to its
// position at distance 19.8 and stops the orbit. Ids 100 and 5000 lie past the 100 nodes, so that
// highlight marks nothing and returns to the overview with the orbit on.
TEST_F(OpenGraph, AHighlightFramesItsNodesOrReturnsToTheOverview) {
    GraphViewModel vm;
    ASSERT_TRUE(vm.attach(open(100)));
    const float r = GraphViewModel::radius(100);
    EXPECT_FLOAT_EQ(vm.camera().wantDistance, r * 2.6f);
    vm.setPendingHighlight({3});
    vm.applyPendingHighlight();
    EXPECT_FLOAT_EQ(vm.camera().wantDistance, 19.8f);
    EXPECT_FALSE(vm.camera().autoRotate);
    const Vec& p = (*vm.frame())[3];
    EXPECT_EQ(vm.camera().wantTarget, (GraphVec3{p[0], p[1], p[2]}));
    EXPECT_EQ(vm.highlights()[3], 1.0f);

    vm.setPendingHighlight({100, 5000});
    vm.applyPendingHighlight();
    EXPECT_FLOAT_EQ(vm.camera().wantDistance, r * 2.6f);
    EXPECT_TRUE(vm.camera().autoRotate);
    EXPECT_EQ(vm.camera().wantTarget, (GraphVec3{0, 0, 0}));
    EXPECT_EQ(std::count(vm.highlights().begin(), vm.highlights().end(), 1.0f), 0);
}

// The layout rests once settled (or at its step cap) while the slow orbit
// goes on; once the user has turned the graph and the camera arrives,
// nothing asks for a frame until an interaction, and none of the camera's
// moves lays the graph out again.
TEST_F(OpenGraph, TheLayoutRestsOnceSettledAndCameraMovesLeaveItResting) {
    GraphViewModel vm;
    ASSERT_TRUE(vm.attach(open(60)));
    EXPECT_TRUE(vm.layoutAwake());
    EXPECT_TRUE(vm.needsFrames());
    // The loop is capped at ten times the rest rule's step limit, so a layout that never rests
    // ends the test instead of hanging it; the check below then asks for no more than maxSteps.
    auto settle = [&] {
        while (vm.layoutAwake() && vm.stepsTaken() < 10 * GraphViewModel::RestRule::maxSteps) {
            vm.stepNow();
            vm.currentMVP();
        }
    };
    // The slow orbit turns while the layout moves.
    const float azimuth = vm.camera().azimuth;
    // With an orbit scale of 6, one frame turns the azimuth by 6 × 0.0016.
    vm.setOrbitScale(6); // a view drawing 10 frames a second keeps the speed
    vm.currentMVP();
    EXPECT_FLOAT_EQ(vm.camera().azimuth, azimuth + 6 * 0.0016f);
    vm.setOrbitScale(1);
    QSignalSpy stats(&vm, &GraphViewModel::statsChanged);
    settle();
    EXPECT_FALSE(vm.layoutAwake());
    EXPECT_LE(vm.stepsTaken(), GraphViewModel::RestRule::maxSteps);
    EXPECT_EQ(stats.count(), 1) << "the header learns once that nothing moves";
    EXPECT_FALSE(vm.needsFrames()) << "settled, the graph stays where it is and draws nothing";
    const float rested = vm.camera().azimuth;
    vm.currentMVP();
    EXPECT_EQ(vm.camera().azimuth, rested) << "a frame drawn at rest (a hover) does not turn it";

    // A zero drag counts as turning by hand: it stops the orbit, so nothing is left to draw at
    // rest.
    vm.drag(0, 0);
    settle();
    EXPECT_FALSE(vm.needsFrames()) << "turned by hand and at rest, the view draws nothing";
    // Camera moves show the settled graph from elsewhere and move no note.
    const auto rest = *vm.frame();
    vm.drag(30, 10);
    vm.pan(40, -20, 300);
    vm.scroll(1);
    EXPECT_FALSE(vm.layoutAwake());
    EXPECT_EQ(*vm.frame(), rest);
    EXPECT_TRUE(vm.needsFrames()) << "the zoom eases in";
    // Up to 400 frames for the zoom to arrive. The layout is stepped only if some move woke it.
    for (int i = 0; i < 400 && vm.needsFrames(); ++i) {
        if (vm.layoutAwake()) vm.stepNow();
        vm.currentMVP();
    }
    EXPECT_FALSE(vm.needsFrames()) << "the zoom arrives";
    EXPECT_FLOAT_EQ(vm.camera().distance, vm.camera().wantDistance);
    // A pending highlight alone asks for a frame, as only a drawn frame applies it.
    vm.setPendingHighlight({1});
    EXPECT_TRUE(vm.needsFrames());

    // A pan moves the camera and its target together, at once.
    vm.applyPendingHighlight();
    // Waits for the highlight's eased move to end, so the pan is seen to set target and wantTarget
    // together, with no easing left.
    for (int i = 0; i < 400 && vm.cameraEasing(); ++i) vm.currentMVP();
    const GraphVec3 before = vm.camera().target;
    vm.pan(100, 0, 300);
    EXPECT_NE(vm.camera().target, before);
    EXPECT_EQ(vm.camera().target, vm.camera().wantTarget);
    EXPECT_FALSE(vm.cameraEasing());
}

// A picked node's label follows it; a new graph drops the pick and its label.
TEST_F(OpenGraph, PicksResolveOffTheGuiThreadAndGoWithTheirGraph) {
    GraphViewModel vm;
    ASSERT_TRUE(vm.attach(open(10)));
    vm.setAspect(400, 300);
    // A zero drag stops the orbit, so the projection used to choose the pick point still holds
    // when the pick resolves.
    vm.drag(0, 0);
    const GraphMat4 mvp = vm.currentMVP();
    const auto at = GraphViewModel::project(mvp, (*vm.frame())[4], 400, 300);
    ASSERT_TRUE(at);
    // The synchronous pickAt on the same frame gives the node the asynchronous request must
    // report.
    const auto want = GraphViewModel::pickAt(mvp, *vm.frame(), vm.tables(), *at, {400, 300}, 1);
    ASSERT_TRUE(want);
    vm.requestPick(*at, {400, 300}, 1, GraphViewModel::PickPurpose::click);
    EXPECT_TRUE(vm.pickInFlight());
    // Sent while the first is still in flight, this request is dropped, so lastPicked must still
    // match the first.
    vm.requestPick({1, 1}, {400, 300}, 1, GraphViewModel::PickPurpose::click); // dropped
    ASSERT_TRUE(qtWaitUntil([&] { return !vm.pickInFlight(); }));
    EXPECT_EQ(vm.lastPicked(), want);
    EXPECT_EQ(vm.lastClicked().toStdString(), *GraphContext::nodeTitle(vm.graph(), *want));
    const auto label = vm.labelPoint({400, 300});
    ASSERT_TRUE(label);
    // The label must sit within 8 pixels, summed over x and y, of node 4's projected point.
    EXPECT_LT(std::abs(label->x() - at->x()) + std::abs(label->y() - at->y()), 8);

    vm.requestPick({1, 1}, {400, 300}, 1, GraphViewModel::PickPurpose::hover);
    ASSERT_TRUE(qtWaitUntil([&] { return !vm.pickInFlight(); }));
    EXPECT_FALSE(vm.hovered());
    EXPECT_EQ(vm.lastPicked(), want) << "the background clears nothing";

    QString shown = "unchanged";
    QObject::connect(&vm, &GraphViewModel::lastClickedChanged, [&](const QString& t) { shown = t; });
    // Attaching another graph must clear the pick, emit an empty clicked title and drop the label,
    // since the old node id means nothing in the new graph.
    ASSERT_TRUE(vm.attach(open(3, "other")));
    EXPECT_FALSE(vm.lastPicked());
    EXPECT_EQ(shown, QString());
    EXPECT_FALSE(vm.labelPoint({400, 300}));
}

TEST(GraphPick, OverlappingSpritesGiveTheHighestIndexAndTheBackgroundNothing) {
    GraphViewModel vm;
    vm.setAspect(400, 300);
    const GraphMat4 mvp = vm.currentMVP();
    // Five records with no edges. Nodes 0–3 sit together at the origin and node 4 well above them.
    Tables tables(5, {});
    std::vector<Vec> positions(5, Vec{0, 0, 0, 1});
    positions[4] = {0, 30, 0, 1}; // far from the others
    auto centre = GraphViewModel::project(mvp, positions[0], 400, 300);
    ASSERT_TRUE(centre);
    // Where sprites overlap, the highest index, 3, wins. A corner pixel hits nothing and gives
    // nullopt.
    EXPECT_EQ(GraphViewModel::pickAt(mvp, positions, tables.view, *centre, {400, 300}, 1), 3u);
    EXPECT_EQ(GraphViewModel::pickAt(mvp, positions, tables.view, {1, 1}, {400, 300}, 1), std::nullopt);
    // At 2 pixels per point the same view point reads the same node.
    EXPECT_EQ(GraphViewModel::pickAt(mvp, positions, tables.view, *centre, {200, 150}, 2), std::nullopt)
        << "a half-size view puts the point elsewhere";
    auto half = GraphViewModel::project(mvp, positions[0], 400, 300);
    // With 2 device pixels per point, halving the full-size point gives the same device pixel, so
    // node 3 is read again.
    EXPECT_EQ(GraphViewModel::pickAt(mvp, positions, tables.view, *half / 2, {200, 150}, 2), 3u);
}

} // namespace
} // namespace vivirov::test
