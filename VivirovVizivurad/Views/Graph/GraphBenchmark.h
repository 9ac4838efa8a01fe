#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Knowledge/GraphTables.h"

class QSurface;

namespace vivirov {

class GraphGLRenderer;

// Synthetic tables in the file's record layouts: node i's out-edges start
// at i × degree and point at (i + 1 + j) mod nodes.
struct SyntheticGraph {
    std::vector<uint8_t> nodes, edges;
    GraphTables tables;
    SyntheticGraph(uint32_t nodeCount, uint32_t degree);
};

// The layout step timed on a synthetic graph, on the GPU where an OpenGL 4.3
// context can be had and on the CPU reference otherwise; each line names the
// device that ran it.
struct GraphBenchmark {
    // Milliseconds per step of the CPU reference.
    static double cpuStepMs(const GraphTables& tables, int iterations);
    // Milliseconds per step on the GPU (its context current), none when the
    // buffers cannot be made.
    static std::optional<double> gpuStepMs(GraphGLRenderer& gpu, const GraphTables& tables, int iterations);
    // "[graph-bench] N=… E=…  physics … ms/step  (… steps/s GPU-bound)",
    // or "CPU-bound" when the CPU ran it.
    static std::string line(int nodes, int edges, double ms, bool onGpu);
    // Times one size and prints its line.
    static void benchmarkPhysics(int nodes, int degree, int iterations, GraphGLRenderer* gpu);
    // The device line, then the step at 10,000, 100,000 and 1,000,000 nodes.
    // `surface` (made on the GUI thread) lets a worker thread run the GPU; the
    // CPU runs without one or when no OpenGL 4.3 context can be made on it.
    static void runPhysicsBenchmark(QSurface* surface);
};

} // namespace vivirov
