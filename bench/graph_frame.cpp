// The knowledge-graph window on a graph of 10,000 notes with six links each,
// on the GPU (OpenGL 4.3: compute step, instanced draws, one-pixel pick)
// beside the CPU reference on the same graph in the same run:
//   layout/measured = one GPU step,  layout/baseline = one CPU reference step;
//   frame/measured  = GPU step + draw of a 1280 × 800 frame,
//   frame/baseline  = CPU step + QPainter paint of the same frame;
//   pick/gpu, orbit/gpu, zoom/gpu: what a click, a drag and a wheel notch cost
//   once the layout has settled (steps to settle are a counter).
// Each GPU figure carries the device that ran it (GL_RENDERER). Run it on a
// display (DISPLAY set, e.g. under Xvfb with Mesa) for the GPU figures;
// without one only the CPU reference runs. GPU figures are the GPU's own
// clock (timer queries around the work), CPU figures wall time; a pick is
// the latency from the click until its pixel is back.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_4_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QPainter>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "VivirovVizivurad/Views/Graph/GraphGLRenderer.h"
#include "VivirovVizivurad/Views/Graph/GraphRenderer.h"
#include "VivirovVizivurad/Core/Knowledge/GraphViewModel.h"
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

// One OpenGL 4.3 context for every GPU figure; none without a display.
struct Gpu {
    QOffscreenSurface surface;
    QOpenGLContext context;
    GraphGLRenderer renderer;
    std::unique_ptr<QOpenGLFramebufferObject> target;
    std::string device;
    bool ready = false;
    Gpu() {
        if (!GraphGLRenderer::available()) return;
        context.setFormat(GraphGLRenderer::format());
        surface.setFormat(GraphGLRenderer::format());
        surface.create();
        if (!context.create() || !context.makeCurrent(&surface) || !renderer.buildPipelines()) return;
        device = renderer.deviceName().toStdString();
        target = std::make_unique<QOpenGLFramebufferObject>(kWidth, kHeight);
        ready = true;
    }
};

Gpu& gpu() {
    static Gpu g;
    return g;
}

// The GPU's time for the work between start() and stop(), from two
// timestamps it writes when it gets there.
class GpuClock {
public:
    GpuClock() : gl_(QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_4_3_Core>(&gpu().context)) {
        gl_->glGenQueries(2, queries_);
    }
    ~GpuClock() { gl_->glDeleteQueries(2, queries_); }
    void start() { gl_->glQueryCounter(queries_[0], GL_TIMESTAMP); }
    double stopSeconds() {
        gl_->glQueryCounter(queries_[1], GL_TIMESTAMP);
        GLuint64 begin = 0, end = 0;
        gl_->glGetQueryObjectui64v(queries_[0], GL_QUERY_RESULT, &begin);
        gl_->glGetQueryObjectui64v(queries_[1], GL_QUERY_RESULT, &end);
        return end > begin ? double(end - begin) / 1e9 : 0.0;
    }

private:
    QOpenGLFunctions_4_3_Core* gl_;
    GLuint queries_[2] = {0, 0};
};

bool gpuOrSkip(benchmark::State& state) {
    if (gpu().ready && gpu().renderer.attach(GraphTables::of(graph().handle))) {
        state.SetLabel("device=" + gpu().device);
        return true;
    }
    state.SkipWithError("no OpenGL 4.3 context (run on a display)");
    return false;
}

void BM_Layout_gpu(benchmark::State& state) {
    if (!gpuOrSkip(state)) return;
    GraphViewModel::PhysicsParams params;
    GpuClock clock;
    for (auto _ : state) {
        ++params.frame;
        clock.start();
        gpu().renderer.step(params);
        state.SetIterationTime(clock.stopSeconds());
    }
}

void BM_Layout_cpu(benchmark::State& state) {
    state.SetLabel("device=CPU");
    GraphViewModel vm;
    vm.attach(graph().handle);
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        vm.stepNow();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
}

void BM_Frame_gpu(benchmark::State& state) {
    if (!gpuOrSkip(state)) return;
    GraphViewModel vm;
    vm.attach(graph().handle);
    vm.setAspect(kWidth, kHeight);
    GraphViewModel::PhysicsParams params;
    gpu().target->bind();
    GpuClock clock;
    for (auto _ : state) {
        ++params.frame;
        clock.start();
        gpu().renderer.step(params);
        gpu().renderer.draw(vm.currentMVP(), 0, 1, kWidth, kHeight);
        state.SetIterationTime(clock.stopSeconds());
    }
    gpu().target->release();
}

void BM_Frame_cpu(benchmark::State& state) {
    state.SetLabel("device=CPU");
    GraphViewModel vm;
    vm.attach(graph().handle);
    vm.setAspect(kWidth, kHeight);
    GraphRenderer renderer;
    QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        vm.stepNow();
        QPainter painter(&target);
        renderer.paint(painter, vm, QSizeF(kWidth, kHeight), 1.0);
        painter.end();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    benchmark::DoNotOptimize(target.constBits());
}

// Settles the layout on the GPU by the view's rest rule, then times one
// interaction: a pick, or a frame after a drag or a wheel notch.
void settledInteraction(benchmark::State& state, int kind) {
    if (!gpuOrSkip(state)) return;
    GraphViewModel vm;
    vm.attach(graph().handle);
    vm.setAspect(kWidth, kHeight);
    GraphViewModel::PhysicsParams params;
    gpu().target->bind();
    while (vm.layoutAwake()) {
        ++params.frame;
        gpu().renderer.step(params);
        std::optional<float> speed;
        if (params.frame % GraphViewModel::RestRule::checkEvery == 0) speed = gpu().renderer.meanSpeed();
        vm.noteStep(speed);
    }
    state.counters["steps_to_settle"] = double(vm.stepsTaken());
    int x = 0;
    GpuClock clock;
    for (auto _ : state) {
        if (kind == 0) {
            // Latency of a click's answer: the pick is started, then asked
            // for until its pixel is back, as the view does.
            x = (x + 37) % kWidth;
            const auto begin = std::chrono::steady_clock::now();
            gpu().renderer.startPick(vm.currentMVP(), 1, kWidth, kHeight, x, kHeight / 2);
            std::optional<std::optional<uint32_t>> answer;
            while (!(answer = gpu().renderer.pollPick()) && gpu().renderer.pickInFlight()) {}
            benchmark::DoNotOptimize(answer);
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        } else {
            if (kind == 1) vm.drag(3, 1);
            else vm.scroll(1);
            clock.start();
            gpu().renderer.draw(vm.currentMVP(), 0, 1, kWidth, kHeight);
            state.SetIterationTime(clock.stopSeconds());
        }
    }
    gpu().target->release();
}

void BM_Pick_gpu(benchmark::State& state) { settledInteraction(state, 0); }
void BM_Orbit_gpu(benchmark::State& state) { settledInteraction(state, 1); }
void BM_Zoom_gpu(benchmark::State& state) { settledInteraction(state, 2); }

BENCHMARK(BM_Layout_gpu)->Name("layout/measured/10k")->Unit(benchmark::kMillisecond)->UseManualTime();
// The CPU baselines are wall time, handed over as "manual" time so that
// each pairs with its GPU figure.
BENCHMARK(BM_Layout_cpu)->Name("layout/baseline/10k")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Frame_gpu)->Name("frame/measured/10k")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Frame_cpu)->Name("frame/baseline/10k")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Pick_gpu)->Name("pick/gpu/10k")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Orbit_gpu)->Name("orbit/gpu/10k")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Zoom_gpu)->Name("zoom/gpu/10k")->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    // On a display the GPU figures run; without one, the CPU reference alone.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    vivirov::bench::RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
