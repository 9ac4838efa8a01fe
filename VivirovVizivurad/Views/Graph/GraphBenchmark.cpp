/*
 * Times the GPU layout step on synthetic graphs and logs one line per size. runPhysicsBenchmark
 * makes an OpenGL 4.3 context on the given surface and builds the renderer's pipelines. For each
 * size it then builds a SyntheticGraph, attaches it and lets gpuStepMs divide the GPU timer total
 * by the iteration count. line formats each result.
 */
#include "VivirovVizivurad/Views/Graph/GraphBenchmark.h"

#include <QOpenGLContext>

#include <cstdio>
#include <cstring>

#include "VivirovKit/Support/Log.h"
#include "VivirovVizivurad/Views/Graph/GraphGLRenderer.h"
#include "VivirovVizivurad/Core/Knowledge/GraphViewModel.h"

namespace vivirov {

// Both tables start zeroed; only each node's edge start and count, and each edge's source and
// target, are filled in. For example, with n = 4 and degree 2, node 3 gets head 6 and edges to
// (3+1) % 4 = 0 and (3+2) % 4 = 1.
SyntheticGraph::SyntheticGraph(uint32_t n, uint32_t degree)
    : nodes(size_t(n) * GraphTables::kNodeBytes, 0), edges(size_t(n) * degree * GraphTables::kEdgeBytes, 0) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t head = i * degree;
        std::memcpy(&nodes[size_t(i) * GraphTables::kNodeBytes + 44], &head, 4);
        std::memcpy(&nodes[size_t(i) * GraphTables::kNodeBytes + 48], &degree, 4);
        for (uint32_t j = 0; j < degree; ++j) {
            // Targets wrap modulo n, so when degree reaches n, the edge with j = n − 1 points back
            // at its own source.
            const uint64_t source = i, target = (uint64_t(i) + 1 + j) % n;
            uint8_t* edge = &edges[(size_t(head) + j) * GraphTables::kEdgeBytes];
            std::memcpy(edge, &source, 8);
            std::memcpy(edge + 8, &target, 8);
        }
    }
    // tables points into this object's own vectors, so it is valid only while this graph lives.
    tables.nodes = nodes.data();
    tables.edges = edges.data();
    tables.nodeCount = n;
    tables.edgeCount = n * degree;
}

std::optional<double> GraphBenchmark::gpuStepMs(GraphGLRenderer& gpu, const GraphTables& tables, int iterations) {
    if (!gpu.attach(tables)) return std::nullopt;
    GraphViewModel::PhysicsParams params;
    params.nodeCount = tables.nodeCount;
    // Warm-up: one step (frame 0), waited for by a read of the result.
    gpu.step(params);
    gpu.meanSpeed();
    const auto ms = gpu.timeSteps(params, iterations);
    if (!ms) return std::nullopt;
    // Cannot divide by zero: benchmarkPhysics rejects non-positive iterations, and timeSteps
    // returns nothing for them.
    return *ms / iterations;
}

std::string GraphBenchmark::line(int nodes, int edges, double ms) {
    char text[160];
    std::snprintf(text, sizeof text, "[graph-bench] N=%d E=%d  physics %.3f ms/step  (%.0f steps/s GPU-bound)", nodes,
                  edges, ms, ms > 0 ? 1000 / ms : 0.0);
    return text;
}

void GraphBenchmark::benchmarkPhysics(int nodes, int degree, int iterations, GraphGLRenderer& gpu) {
    if (nodes <= 0 || degree < 0 || iterations <= 0) return;
    SyntheticGraph graph{uint32_t(nodes), uint32_t(degree)};
    // A graph that fails to attach, or a driver that gives no timings, produces no line at all.
    if (auto ms = gpuStepMs(gpu, graph.tables, iterations)) logLine(line(nodes, nodes * degree, *ms));
}

void GraphBenchmark::runPhysicsBenchmark(QSurface* surface) {
    QOpenGLContext context;
    context.setFormat(GraphGLRenderer::format());
    GraphGLRenderer gpu;
    // Short-circuiting keeps each step behind the previous one: no context creation without a
    // surface, and no pipelines without a current 4.3 context.
    const bool onGpu = surface && context.create() && GraphGLRenderer::supports(&context) &&
                       context.makeCurrent(surface) && gpu.buildPipelines();
    if (!onGpu) {
        logLine(kNoDevice);
        return;
    }
    logLine("[graph-bench] device=" + gpu.deviceName().toStdString());
    // Three sizes at degree 6 and 30 steps each; the largest has 1,000,000 nodes and 6,000,000
    // edges.
    for (int nodes : {10000, 100000, 1000000}) benchmarkPhysics(nodes, 6, 30, gpu);
    // The context is still current here, which release needs before it deletes anything.
    gpu.release();
    context.doneCurrent();
}

} // namespace vivirov
