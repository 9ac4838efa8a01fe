// One frame of the knowledge-graph window on a graph of 10,000 notes with
// six links each: a layout step plus the paint of a 1280 × 800 frame.
// Baseline: bare QPainter drawing of the same lines and sprites at fixed
// screen positions. Target: the frame within 1.5× of the baseline.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <filesystem>
#include <mutex>

#include "VivirovVizivurad/Graph/GraphRenderer.h"
#include "VivirovVizivurad/Graph/GraphViewModel.h"
#include "bench/guards_ratio_reporter.h"
#include "engine/tkg/tkg_store.h"
#include "tkg.h"

namespace fs = std::filesystem;
using namespace vivirov;

namespace {

constexpr int kNodes = 10000;
constexpr int kDegree = 6;
constexpr int kWidth = 1280, kHeight = 800;

struct Graph {
    std::string root;
    GraphHandle handle;
    Graph() {
        std::string templ = (fs::temp_directory_path() / "graph_frame_XXXXXX").string();
        root = mkdtemp(templ.data());
        const std::string path = root + "/k.tkg";
        tkg::Store s;
        std::string err;
        s.create(path, {kNodes, kNodes * kDegree, kNodes * 16, 0}, err);
        {
            std::unique_lock guard(s.lock);
            for (int i = 0; i < kNodes; ++i) s.addNode_unlocked("n" + std::to_string(i), "", tkg::NODE_NOTE, 0, err);
        }
        for (int i = 0; i < kNodes; ++i)
            for (int j = 0; j < kDegree; ++j) s.addEdge(uint64_t(i), uint64_t((i + 1 + j * 97) % kNodes), 1.0f, 0, 0, err);
        s.finalizeAdjacency(err);
        s.close();
        handle = GraphHandle(tkg_open(path.c_str(), nullptr, 0), tkg_close);
    }
    ~Graph() {
        handle.reset();
        fs::remove_all(root);
    }
};

Graph& graph() {
    static Graph g;
    return g;
}

void BM_GraphFrame_measured(benchmark::State& state) {
    GraphViewModel vm;
    vm.attach(graph().handle);
    vm.setAspect(kWidth, kHeight);
    GraphRenderer renderer;
    QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        vm.stepNow();
        QPainter painter(&target);
        renderer.paint(painter, vm, QSizeF(kWidth, kHeight), 1.0);
    }
    benchmark::DoNotOptimize(target.constBits());
}

void BM_GraphFrame_baseline(benchmark::State& state) {
    GraphViewModel vm;
    vm.attach(graph().handle);
    vm.setAspect(kWidth, kHeight);
    GraphRenderer renderer;
    const GraphMat4 mvp = vm.currentMVP();
    const GraphTables& tables = vm.tables();
    std::vector<std::optional<QPointF>> at;
    for (const auto& p : *vm.frame()) at.push_back(GraphViewModel::project(mvp, p, kWidth, kHeight));
    std::vector<QLineF> lines;
    for (uint32_t e = 0; e < tables.edgeCount; ++e) {
        const uint32_t a = tables.edgeSource(e), b = tables.edgeTarget(e);
        if (at[a] && at[b]) lines.emplace_back(*at[a], *at[b]);
    }
    struct Sprite {
        QRectF rect;
        const QImage* image;
    };
    std::vector<Sprite> sprites;
    for (uint32_t i = 0; i < tables.nodeCount; ++i) {
        if (!at[i]) continue;
        const int size = int(std::lround(GraphViewModel::pointSize(tables.degree(i), 0, 1)));
        sprites.push_back({QRectF(at[i]->x() - size / 2.0, at[i]->y() - size / 2.0, size, size),
                           &renderer.sprite(tables.nodeType(i), false, size)});
    }
    QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&target);
        painter.fillRect(target.rect(), GraphRenderer::kClear);
        painter.setCompositionMode(QPainter::CompositionMode_Plus);
        painter.setPen(QPen(GraphRenderer::edgeColor(false), 0));
        painter.drawLines(lines.data(), int(lines.size()));
        for (const Sprite& s : sprites) painter.drawImage(s.rect, *s.image);
    }
    benchmark::DoNotOptimize(target.constBits());
}

BENCHMARK(BM_GraphFrame_measured)->Name("frame/measured/10k")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphFrame_baseline)->Name("frame/baseline/10k")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    vivirov::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
