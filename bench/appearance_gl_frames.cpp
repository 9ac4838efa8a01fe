// One frame of the breathing ring over a 700 × 120-point composer at twice
// the scale, and one of the living avatar at 280 × 96 points, each drawn
// offscreen, read back and painted into the window, beside the paint of a
// ready image of the same size in the same run, on Mesa's software OpenGL.
// Targets: the ring at most 20 times its baseline, the avatar at most 30 times.
// Needs a display: run it under xvfb-run (scripts/run-app shows how).
#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>

#include "VivirovVizivurad/Views/Appearance/AmbientRate.h"
#include "VivirovVizivurad/Views/Appearance/BreathingRing.h"
#include "VivirovVizivurad/Views/Appearance/LivingAvatarView.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "bench/guards_ratio_reporter.h"

namespace {

using namespace vivirov;

// The views with their frame drawing in reach of the benchmark.
struct Ring : BreathingRing {
    explicit Ring(SwarmOrchestrator& swarm, QWidget* parent) : BreathingRing(swarm, 24, parent) {}
    using BreathingRing::paintFrame;
};
struct Avatar : LivingAvatarView {
    explicit Avatar(SwarmOrchestrator& swarm, QWidget* parent) : LivingAvatarView(swarm, parent) {}
    using LivingAvatarView::paintFrame;
};

// A shown GL view whose frames are drawn straight into its framebuffer.
template <typename View>
struct Stage {
    SwarmOrchestrator swarm;
    View* view;
    QWidget window;
    explicit Stage(QSize points) {
        view = new View(swarm, &window);
        view->setGeometry(QRect(QPoint(), points));
        window.resize(points);
        window.show();
        QCoreApplication::processEvents();
    }
};

// A still image of the view's size, painted as the view paints its frame.
struct Still : QWidget {
    QImage image;
    explicit Still(SwarmOrchestrator&, QWidget* parent) : QWidget(parent) {}
    void paintEvent(QPaintEvent*) override {
        const qreal ratio = devicePixelRatioF();
        if (image.size() != size() * ratio) {
            image = QImage(size() * ratio, QImage::Format_RGBA8888_Premultiplied);
            image.fill(Qt::transparent);
            image.setDevicePixelRatio(ratio);
        }
        QPainter(this).drawImage(QPoint(0, 0), image);
    }
};

// A whole frame of the view (`clearOnly`: of the still image instead).
template <typename View>
void frame(benchmark::State& state, QSize points, bool clearOnly) {
    if (!AmbientGLView::openGLAvailable()) {
        state.SkipWithError("no OpenGL context: run under a display");
        return;
    }
    // The GL frame, as on hardware: on a software renderer the views would
    // paint stills instead.
    AmbientRate::overrideSoftware(0);
    Stage<View> stage(points);
    Stage<Still> still(points);
    QWidget* target = clearOnly ? static_cast<QWidget*>(still.view) : stage.view;
    for (auto _ : state) target->repaint();
}

void ringFrame(benchmark::State& state, bool clearOnly) { frame<Ring>(state, QSize(700, 120), clearOnly); }
void avatarFrame(benchmark::State& state, bool clearOnly) { frame<Avatar>(state, QSize(280, 96), clearOnly); }

} // namespace

BENCHMARK_CAPTURE(ringFrame, measured, false)->Name("ring700x120@2x/measured");
BENCHMARK_CAPTURE(ringFrame, baseline, true)->Name("ring700x120@2x/baseline");
BENCHMARK_CAPTURE(avatarFrame, measured, false)->Name("avatar280x96@2x/measured");
BENCHMARK_CAPTURE(avatarFrame, baseline, true)->Name("avatar280x96@2x/baseline");

int main(int argc, char** argv) {
    // Points drawn at twice the pixels, as on a high-density screen.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    // The GL work runs in Mesa's threads too: wall time is the honest figure.
    return vivirov::bench::runWithRatios(argc, argv, true);
}
