// One frame of the co-work backdrop at 1920×1080 with the pointer over it:
// the dots computed, drawn into their off-screen image and that image laid
// on the window's surface. Beside it, in the same run, laying a prepared
// image of the same size on the same surface. Target: at most 2×.
#include <QApplication>
#include <QPainter>

#include "VivirovVizivurad/Views/CoWork/DotGridBackground.h"
#include "bench/guards_ratio_reporter.h"

namespace {

using namespace vivirov;

constexpr int width = 1920, height = 1080;

QImage surface() {
    QImage target(width, height, QImage::Format_ARGB32_Premultiplied);
    target.fill(QColor(20, 22, 30));
    return target;
}

void Frame_measured(benchmark::State& state) {
    DotGridBackground grid;
    grid.resize(width, height);
    grid.setTps(25);
    QImage target = surface();
    double t = 1.7e9;
    grid.setClock([&t] { return t; });
    double x = 400;
    for (auto _ : state) {
        t += 1.0 / 60;
        x = x > 1800 ? 100 : x + 3; // the pointer moves across the grid
        grid.setPointer(QPointF(x, 540));
        QPainter painter(&target);
        painter.drawImage(QPoint(0, 0), grid.renderFrame());
    }
}

void Frame_baseline(benchmark::State& state) {
    QImage prepared(width, height, QImage::Format_ARGB32_Premultiplied);
    prepared.fill(Qt::transparent);
    QPainter dots(&prepared);
    dots.setRenderHint(QPainter::Antialiasing);
    dots.setPen(Qt::NoPen);
    dots.setBrush(QColor(255, 255, 255, 20));
    for (int y = 26; y < height; y += 26)
        for (int x = 26; x < width; x += 26) dots.drawEllipse(QPointF(x, y), 1.1, 1.1);
    dots.end();
    QImage target = surface();
    for (auto _ : state) {
        QPainter painter(&target);
        painter.drawImage(QPoint(0, 0), prepared);
    }
}

} // namespace

BENCHMARK(Frame_measured)->Name("dot_grid_frame/measured_1920x1080_pointer")->Unit(benchmark::kMicrosecond);
BENCHMARK(Frame_baseline)->Name("dot_grid_frame/baseline_1920x1080_pointer")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return vivirov::bench::runWithRatios(argc, argv);
}
