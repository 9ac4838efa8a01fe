// One progress event while twelve downloads run and the running downloads
// are shown: the cards take the new figures and the tab is painted, beside
// painting the same tab unchanged in the same run. Target: at most 3 times
// the unchanged paint, which holds while cards update in place instead of
// being rebuilt.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QScrollArea>

#include <memory>

#include "VivirovVizivurad/Core/Models/ModelCatalogue.h"
#include "VivirovVizivurad/Core/Models/ModelDownloadManager.h"
#include "VivirovVizivurad/Views/Settings/DownloadingTab.h"
#include "bench/guards_ratio_reporter.h"

using namespace vivirov;

namespace {

struct Sheet {
    Sheet() : models("http://127.0.0.1:9/", [] { return std::nullopt; }) {
        tab = new DownloadingTab(models);
        scroll.setWidget(tab);
        scroll.setWidgetResizable(true);
        scroll.resize(556, 480);
        for (const ModelRef& ref : modelCatalogue())
            states[ref.id()] = {ref.id(), 0, ref.approxBytes, 2.5e6, false, std::nullopt};
        tab->present(states);
        scroll.show();
        QApplication::processEvents();
    }
    void paint() { scroll.render(&image); }

    ModelDownloadManager models;
    QScrollArea scroll;
    DownloadingTab* tab;
    std::map<std::string, DownloadState> states;
    QImage image{556, 480, QImage::Format_ARGB32_Premultiplied};
};

// Made on first use and torn down before the application object goes.
std::unique_ptr<Sheet> shared;
Sheet& sheet() {
    if (!shared) shared = std::make_unique<Sheet>();
    return *shared;
}

void Progress_measured(benchmark::State& state) {
    Sheet& s = sheet();
    int64_t step = 0;
    for (auto _ : state) {
        ++step;
        for (auto& [id, download] : s.states) download.received = (step * 65536) % download.total;
        s.tab->present(s.states);
        s.paint();
    }
}

void Progress_baseline(benchmark::State& state) {
    Sheet& s = sheet();
    for (auto _ : state) s.paint();
}

} // namespace

BENCHMARK(Progress_measured)->Name("twelveDownloads/measured")->Unit(benchmark::kMicrosecond);
BENCHMARK(Progress_baseline)->Name("twelveDownloads/baseline")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int status = vivirov::bench::runWithRatios(argc, argv);
    shared.reset();
    return status;
}
