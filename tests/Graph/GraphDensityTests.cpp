// The graph at a real vault's size: synthetic graph files of 10,000 and
// 100,000 notes drawn by the CPU route and measured pixel by pixel.
#include <gtest/gtest.h>

#include <QImage>
#include <QLineF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "VivirovVizivurad/Core/Knowledge/GraphViewModel.h"
#include "VivirovVizivurad/Views/Graph/GraphRenderer.h"
#include "engine/tkg/tkg_store.h"
#include "tests/support/QtHarness.h"
#include "tests/support/TempDir.h"
#include "tkg.h"

namespace vivirov::test {
namespace {

constexpr QSize kView(1000, 700);

// `nodes` notes, each linking to `linksEach` notes anywhere in the vault.
GraphHandle syntheticGraph(const std::string& path, uint32_t nodes, uint32_t linksEach) {
    {
        tkg::Store store;
        std::string err;
        const uint64_t links = uint64_t(nodes) * linksEach;
        if (!store.create(path, {nodes + 1u, links + 1, uint64_t(nodes) * 12, 0}, err)) throw std::runtime_error(err);
        {
            std::unique_lock guard(store.lock);
            for (uint32_t i = 0; i < nodes; ++i)
                if (store.addNode_unlocked("n" + std::to_string(i), "", tkg::NODE_NOTE, 0, err) < 0)
                    throw std::runtime_error(err);
        }
        for (uint32_t i = 0; i < nodes; ++i)
            for (uint32_t k = 0; k < linksEach; ++k) {
                const uint32_t target = GraphViewModel::wang(i * 7 + k + 1) % nodes;
                if (target != i && !store.addEdge(i, target, 1.0f, tkg::EDGE_LINK, 0, err))
                    throw std::runtime_error(err);
            }
        if (!store.finalizeAdjacency(err)) throw std::runtime_error(err);
    }
    return GraphHandle(tkg_open(path.c_str(), nullptr, 0), tkg_close);
}

QImage render(GraphRenderer& renderer, GraphViewModel& model) {
    QImage image(kView, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    renderer.paint(painter, model, QSizeF(kView), 1.0);
    return image;
}

int brightness(QRgb p) { return std::max({qRed(p), qGreen(p), qBlue(p)}); }

double share(const QImage& image, int atLeast) {
    int64_t n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += brightness(image.pixel(x, y)) >= atLeast;
    return double(n) / (int64_t(image.width()) * image.height());
}

struct Size {
    uint32_t nodes, linksEach, steps;
};

class GraphDensity : public ::testing::TestWithParam<Size> {
protected:
    GraphDensity() { qtApp(); }
    TempDir dir;
};

// The overview shows a cloud with structure, not a white disc; zoomed in,
// a single note stands apart from what lies around it.
TEST_P(GraphDensity, TheOverviewIsNotSaturatedAndAZoomSeparatesSingleNotes) {
    const Size size = GetParam();
    GraphViewModel model;
    ASSERT_TRUE(model.attach(syntheticGraph(dir.file("k.tkg"), size.nodes, size.linksEach)));
    model.setAspect(kView.width(), kView.height());
    for (uint32_t i = 0; i < size.steps; ++i) model.stepNow();
    GraphRenderer renderer;

    const QImage overview = render(renderer, model);
    const int clear = brightness(GraphRenderer::kClear.rgb());
    EXPECT_LT(share(overview, 250), 0.002) << "pixels washed out to the top of the scale";
    EXPECT_GT(share(overview, clear + 24), 0.05) << "the cloud still shows";

    // Zoomed toward the middle of the view, about ten notes' spacing away.
    const float spacing = GraphViewModel::radius(size.nodes) * std::cbrt(4.19f / float(size.nodes));
    for (int notch = 0; notch < 400 && model.camera().wantDistance > spacing * 3; ++notch)
        model.scrollAt(1, QPointF(kView.width() / 2.0, kView.height() / 2.0), QSizeF(kView));
    while (model.cameraEasing()) model.currentMVP();
    const QImage zoomed = render(renderer, model);
    const GraphMat4 mvp = model.shownMVP();
    const auto& positions = *model.frame();

    // The nearest note in the middle third of the view with no other drawn
    // within two sprites of it.
    const float sprite = GraphViewModel::pointSize(0, 0, 1);
    // Drawn: in view and at least half as bright as it can be (not faded
    // into the distance).
    const GraphViewModel::DrawStrength strength = model.currentStrength(kView.height(), 1);
    std::vector<std::pair<uint32_t, QPointF>> drawn;
    for (uint32_t i = 0; i < size.nodes; ++i)
        if (auto at = GraphViewModel::project(mvp, positions[i], kView.width(), kView.height()))
            if (QRectF(0, 0, kView.width(), kView.height()).contains(*at) &&
                GraphViewModel::fogFactor(GraphViewModel::depthOf(mvp, positions[i]), strength.glowFog) >= 0.5f)
                drawn.emplace_back(i, *at);
    std::vector<std::pair<float, size_t>> middle; // depth, index into drawn
    for (size_t k = 0; k < drawn.size(); ++k)
        if (std::abs(drawn[k].second.x() - kView.width() / 2.0) <= kView.width() / 6.0 &&
            std::abs(drawn[k].second.y() - kView.height() / 2.0) <= kView.height() / 6.0)
            middle.emplace_back(GraphViewModel::depthOf(mvp, positions[drawn[k].first]), k);
    std::sort(middle.begin(), middle.end());
    std::optional<uint32_t> single;
    QPointF where;
    for (const auto& [depth, k] : middle) {
        const auto& [i, at] = drawn[k];
        const bool alone = std::none_of(drawn.begin(), drawn.end(), [&](const auto& other) {
            return other.first != i && QLineF(other.second, at).length() < 2 * sprite;
        });
        if (!alone) continue;
        single = i;
        where = at;
        break;
    }
    ASSERT_TRUE(single) << "no note lies apart after the zoom";
    const int centre = brightness(zoomed.pixel(where.toPoint()));
    // Around it, past its sprite (the middle of eight samples: a link of its
    // own may cross one).
    std::vector<int> around;
    for (int k = 0; k < 8; ++k) {
        const double angle = k * M_PI / 4;
        const QPoint ring = (where + QPointF(std::cos(angle), std::sin(angle)) * sprite * 0.9).toPoint();
        around.push_back(zoomed.rect().contains(ring) ? brightness(zoomed.pixel(ring)) : 0);
    }
    std::sort(around.begin(), around.end());
    EXPECT_GT(centre, 120) << "the note itself is bright";
    EXPECT_LT(around[4], centre / 2) << "and stands apart from what lies around it";
}

INSTANTIATE_TEST_SUITE_P(RealVaultSizes, GraphDensity,
                         ::testing::Values(Size{10000, 3, 60}, Size{100000, 3, 10}),
                         [](const auto& info) { return std::to_string(info.param.nodes) + "notes"; });

} // namespace
} // namespace vivirov::test
