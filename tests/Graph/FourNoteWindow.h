#pragma once
// The four-note vault through the graph window, as a person uses it: two
// README notes in different folders, a link with a heading and one that
// climbs a folder. Run on whichever route the window takes (the CPU route
// offscreen, the GPU route under Xvfb).
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <cmath>
#include <map>
#include <set>

#include "VivirovVizivurad/Core/Knowledge/GraphContext.h"
#include "VivirovVizivurad/Core/Knowledge/GraphViewModel.h"
#include "VivirovVizivurad/Views/Graph/GraphRenderer.h"
#include "VivirovVizivurad/Views/Graph/GraphSurface.h"
#include "VivirovVizivurad/Views/Graph/GraphView.h"
#include "VivirovVizivurad/Views/Graph/GraphWindow.h"
#include "tests/support/ClickThrough.h"
#include "tests/support/QtHarness.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {

// x.md → y.md#section, a/README.md → ../x.md, b/README.md: 4 notes, 2 links.
inline void writeFourNoteVault(const TempDir& dir, const std::string& folder) {
    dir.write(folder + "/x.md", "# x\nSee [the section](y.md#section).\n");
    dir.write(folder + "/y.md", "# y\n## section\n");
    dir.write(folder + "/a/README.md", "# a\nBack to [x](../x.md).\n");
    dir.write(folder + "/b/README.md", "# b\n");
}

// WCAG relative luminance and contrast ratio.
inline double luminance(QRgb pixel) {
    auto channel = [](int c) {
        const double v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(pixel)) + 0.7152 * channel(qGreen(pixel)) + 0.0722 * channel(qBlue(pixel));
}
inline double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class FourNoteWindow {
public:
    explicit FourNoteWindow(GraphWindow& window) : window_(window), view_(*window.view()), model_(window.model()) {}

    // Where node `id` is drawn now, in the view's points.
    std::optional<QPointF> nodeAt(uint32_t id) {
        std::vector<GraphVec4> positions = view_.usesGpu() ? view_.surface()->positions() : *model_.frame();
        if (id >= positions.size()) return std::nullopt;
        return GraphViewModel::project(model_.shownMVP(), positions[id], float(view_.width()), float(view_.height()));
    }

    // A drag with `button` held from `from` by `by`, through the window.
    void drag(Qt::MouseButton button, QPoint from, QPoint by) {
        QWindow* handle = view_.window()->windowHandle();
        const QPoint start = view_.mapTo(view_.window(), from);
        QTest::mousePress(handle, button, {}, start);
        for (int step = 1; step <= 4; ++step) QTest::mouseMove(handle, start + by * step / 4);
        QTest::mouseRelease(handle, button, {}, start + by);
    }

    // Stops the orbit with a small drag on the empty corner and waits until
    // nothing moves, so positions read now are the ones on screen.
    bool still() {
        drag(Qt::LeftButton, QPoint(3, 3), QPoint(1, 0));
        return qtWaitUntil([&] { return !view_.isRunningFrames() && !view_.pickInFlight(); }, 300000);
    }

    void run(GraphContext& context) {
        ASSERT_TRUE(qtWaitUntil([&] { return model_.attached() && view_.framesDrawn() > 0; }, 60000));
        EXPECT_TRUE(window_.countsLabel()->text().startsWith(QString::fromUtf8("4 nodes \u00B7 2 edges")))
            << window_.countsLabel()->text().toStdString();
        ASSERT_TRUE(still());
        ASSERT_FALSE(model_.camera().autoRotate);

        // Every note is named by its heading and its own file, whichever it is.
        std::map<std::string, std::string> wanted{{"x.md", "x"}, {"y.md", "y"}, {"a/README.md", "a"},
                                                  {"b/README.md", "b"}};
        std::set<QString> seen;
        for (uint32_t id = 0; id < 4; ++id) {
            SCOPED_TRACE("node " + std::to_string(id));
            const auto path = context.notePath(model_.graph(), id);
            ASSERT_TRUE(path && wanted.count(*path)) << (path ? *path : "no path");
            EXPECT_EQ(*GraphContext::nodeTitle(model_.graph(), id), wanted[*path]);
            const auto at = nodeAt(id);
            ASSERT_TRUE(at);
            ASSERT_TRUE(clickAtPoint(&view_, at->toPoint())) << coveredBy(&view_);
            const QString label = QString::fromStdString(wanted[*path] + " \u2014 " + *path);
            EXPECT_TRUE(qtWaitUntil([&] { return window_.clickedLabel()->text() == label; }, 30000))
                << window_.clickedLabel()->text().toStdString() << " for " << label.toStdString();
            seen.insert(window_.clickedLabel()->text());
            // The picked note's title stands beside it, large enough to read.
            EXPECT_TRUE(qtWaitUntil([&] { return view_.nodeLabel()->isVisible(); }));
            EXPECT_EQ(view_.nodeLabel()->text().toStdString(), wanted[*path]);
            EXPECT_GE(view_.nodeLabel()->fontInfo().pixelSize(), 13);
        }
        EXPECT_EQ(seen.size(), 4u) << "four notes, four files";

        // Sprites are large enough to see and every link reads against the canvas.
        const QImage shot = view_.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb clear = GraphRenderer::kClear.rgb();
        const double scale = shot.width() / double(view_.width());
        const GraphTables& tables = model_.tables();
        for (uint32_t e = 0; e < tables.edgeCount; ++e) {
            const auto a = nodeAt(tables.edgeSource(e)), b = nodeAt(tables.edgeTarget(e));
            ASSERT_TRUE(a && b);
            // A third of the way along: clear of both sprites on any layout this small.
            const QPointF mid = *a + (*b - *a) / 3;
            double best = 1;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const QPoint p(int(mid.x() * scale) + dx, int(mid.y() * scale) + dy);
                    if (shot.rect().contains(p)) best = std::max(best, contrast(shot.pixel(p), clear));
                }
            EXPECT_GE(best, 3.0) << "edge " << e << " against the canvas";
        }
        EXPECT_GE(GraphViewModel::pointSize(0, 0, 1), 14.0f);

        // Hovering a note labels it without picking it.
        const auto picked = model_.lastPicked();
        const auto hoverAt = nodeAt(0);
        ASSERT_TRUE(hoverAt);
        QTest::mouseMove(view_.window()->windowHandle(), view_.mapTo(view_.window(), hoverAt->toPoint()));
        EXPECT_TRUE(qtWaitUntil([&] { return model_.hovered() == std::optional<uint32_t>(0); }, 30000));
        EXPECT_TRUE(qtWaitUntil([&] {
            return view_.nodeLabel()->isVisible() &&
                   view_.nodeLabel()->text().toStdString() == *GraphContext::nodeTitle(model_.graph(), 0);
        }));
        EXPECT_EQ(model_.lastPicked(), picked);

        // A left drag on the empty canvas pans: what the camera looks at
        // moves, its angle stays, and no note moves.
        // Counted once the layout rests: on a loaded machine it may still be settling.
        ASSERT_TRUE(qtWaitUntil([&] { return !model_.layoutAwake(); }, 60000));
        const float azimuth = model_.camera().azimuth;
        const auto target = model_.camera().target;
        const uint32_t steps = model_.stepsTaken();
        drag(Qt::LeftButton, QPoint(4, view_.height() - 4), QPoint(60, 0));
        EXPECT_NE(model_.camera().target, target);
        EXPECT_EQ(model_.camera().azimuth, azimuth);
        // A right drag orbits and leaves the target alone.
        const auto panned = model_.camera().target;
        drag(Qt::RightButton, QPoint(view_.width() / 2, view_.height() / 2), QPoint(40, 0));
        EXPECT_NE(model_.camera().azimuth, azimuth);
        EXPECT_EQ(model_.camera().target, panned);
        EXPECT_FALSE(model_.layoutAwake()) << "neither lays the graph out again";
        EXPECT_EQ(model_.stepsTaken(), steps);
    }

private:
    GraphWindow& window_;
    GraphView& view_;
    GraphViewModel& model_;
};

} // namespace vivirov::test
