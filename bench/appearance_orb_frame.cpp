// One frame of the status orb at its 64-point size, beside a plain fill of
// the same image in the same run. Target: the frame costs at most 20 times
// the fill, so 125 frames a second stay a small share of the GUI thread.
#include <QApplication>
#include <QPainter>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Views/Appearance/StatusOrbView.h"
#include "bench/guards_ratio_reporter.h"

namespace {

using namespace vivirov;

void Orb_measured(benchmark::State& state) {
    FakeClock clock;
    StatusOrbView orb(OrbState::generating, 0.42, nullptr, 1.0, false, &clock, [] { return false; });
    QImage image(orb.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        orb.paintOrb(painter);
    }
}

void Orb_baseline(benchmark::State& state) {
    QImage image(QSize(64, 64), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.fillRect(image.rect(), QColor(40, 90, 160));
    }
}

} // namespace

BENCHMARK(Orb_measured)->Name("orb64/measured")->Unit(benchmark::kMicrosecond);
BENCHMARK(Orb_baseline)->Name("orb64/baseline")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return vivirov::bench::runWithRatios(argc, argv);
}
