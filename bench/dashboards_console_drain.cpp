// One drain tick of the Ruzor-Avir console and the transcript's repaint, for
// text streaming at 1,000 lines a second (8 lines a tick), once the answer
// already holds 1,000 lines, beside the same tick over a one-line answer. The
// console appends at the document's end, so the long answer must cost about
// what the short one does.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextBrowser>

#include <memory>
#include <string>

#include "VivirovVizivurad/Core/Console/RuzorAvirEngine.h"
#include "VivirovVizivurad/Views/Dashboards/RuzorAvirStreamView.h"
#include "VivirovVizivurad/Core/EngineHost/StreamCoalescer.h"
#include "bench/guards_ratio_reporter.h"

namespace {

constexpr int kLinesPerTick = 8;

std::string lines(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "token stream line " + std::to_string(i) + " of the answer\n";
    return text;
}

// A console whose answer starts with `startLines` lines, fed as the bridge does.
struct Console {
    explicit Console(int startLines) {
        vivirov::RuzorAvirStreamView::Boot boot;
        boot.request = {};
        view = std::make_unique<vivirov::RuzorAvirStreamView>(new vivirov::RuzorAvirEngine(QString()), boot);
        view->resize(920, 640);
        view->show();
        feed(startLines);
    }
    void feed(int n) {
        view->engine().coalescer()->append(lines(n), 0);
        view->engine().drainTick();
        view->applyFrame();
        view->transcript()->viewport()->repaint();
    }
    std::unique_ptr<vivirov::RuzorAvirStreamView> view;
};

void tick(benchmark::State& state, int startLines) {
    auto console = std::make_unique<Console>(startLines);
    int fed = 0;
    for (auto _ : state) {
        console->feed(kLinesPerTick);
        if ((fed += kLinesPerTick) >= 200) { // keep the answer near its starting length
            state.PauseTiming();
            console = std::make_unique<Console>(startLines);
            fed = 0;
            state.ResumeTiming();
        }
    }
}

void longAnswer(benchmark::State& state) { tick(state, 1000); }
void oneLine(benchmark::State& state) { tick(state, 1); }

BENCHMARK(longAnswer)->Name("console_drain/measured")->MinTime(0.5);
BENCHMARK(oneLine)->Name("console_drain/baseline")->MinTime(0.5);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return vivirov::bench::runWithRatios(argc, argv);
}
