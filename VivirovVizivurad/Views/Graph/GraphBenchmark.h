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

// The GPU layout step timed on a synthetic graph by the GPU's own clock
// (timer queries around the steps): what the GPU spent, not what the CPU
// waited. Without an OpenGL 4.3 device it says so and times nothing.
struct GraphBenchmark {
    static constexpr const char* kNoDevice = "[graph-bench] no OpenGL 4.3 device";

    // Milliseconds per step on the GPU (its context current), none when the
    // buffers cannot be made or the driver gives no timings.
    static std::optional<double> gpuStepMs(GraphGLRenderer& gpu, const GraphTables& tables, int iterations);
    // "[graph-bench] N=… E=…  physics … ms/step  (… steps/s GPU-bound)".
    static std::string line(int nodes, int edges, double ms);
    // Times one size and prints its line; a size the GPU cannot hold prints nothing.
    static void benchmarkPhysics(int nodes, int degree, int iterations, GraphGLRenderer& gpu);
    // The device line, then the step at 10,000, 100,000 and 1,000,000 nodes;
    // only kNoDevice without `surface` (made on the GUI thread, so that a
    // worker thread can run the GPU) or an OpenGL 4.3 context on it.
    static void runPhysicsBenchmark(QSurface* surface);
};

} // namespace vivirov
