#pragma once
#include <cstdint>
#include <cstring>

#include "VivirovVizivurad/Core/Knowledge/GraphContext.h"

namespace vivirov {

// The node and edge tables of an open graph file, read in place inside its
// mapping (never copied). Only the fields the layout and the drawing use are
// read: a node's type, first out-edge and out-edge count; an edge's two ends
// (the low 32 bits of each id, which is the node's index).
struct GraphTables {
    static constexpr size_t kNodeBytes = 128;
    static constexpr size_t kEdgeBytes = 32;

    const uint8_t* nodes = nullptr;
    const uint8_t* edges = nullptr;
    uint32_t nodeCount = 0;
    uint32_t edgeCount = 0;

    // The tables of `graph`; empty (no nodes) without a graph or mapping.
    static GraphTables of(const GraphHandle& graph);

    uint32_t nodeType(uint32_t i) const { return field(nodes + i * kNodeBytes + 40); }
    uint32_t edgeHead(uint32_t i) const { return field(nodes + i * kNodeBytes + 44); }
    uint32_t degree(uint32_t i) const { return field(nodes + i * kNodeBytes + 48); }
    uint32_t edgeSource(uint32_t e) const { return field(edges + e * kEdgeBytes + 0); }
    uint32_t edgeTarget(uint32_t e) const { return field(edges + e * kEdgeBytes + 8); }

private:
    static uint32_t field(const uint8_t* at) {
        uint32_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
};

} // namespace vivirov
