#pragma once

namespace vivirov::graphshaders {

// GLSL 4.30 sources of the graph's programs. Every stage reads the node and
// edge tables as the file lays them out (128-byte nodes, 32-byte edges) from
// shader storage: a node's type, first out-edge and out-edge count are its
// words 10, 11 and 12; an edge's two ends are the low words 0 and 2.
// Bindings: 0 nodes, 1 edges, 2 positions in (or drawn), 3 positions out,
// 4 motion vectors, 5 highlights.
extern const char* const physicsCompute;
extern const char* const nodeVertex;
extern const char* const nodeFragment;
extern const char* const edgeVertex;
extern const char* const edgeFragment;
extern const char* const pickVertex;
extern const char* const pickFragment;

} // namespace vivirov::graphshaders
