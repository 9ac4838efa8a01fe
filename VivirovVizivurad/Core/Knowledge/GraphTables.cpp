/*
 * Builds a GraphTables view over an open graph by asking the tkg store for its mapping base, size,
 * table offsets and counts. It returns empty tables when the graph, the mapping or the nodes are
 * missing, or when either table would run past the mapping.
 */
#include "VivirovVizivurad/Core/Knowledge/GraphTables.h"

#include "tkg.h"

namespace vivirov {

GraphTables GraphTables::of(const GraphHandle& graph) {
    GraphTables tables;
    if (!graph) return tables;
    const auto* base = static_cast<const uint8_t*>(tkg_map_base(graph.get()));
    const uint64_t size = tkg_map_size(graph.get());
    const uint32_t nodes = tkg_node_count(graph.get());
    const uint32_t edges = tkg_edge_count(graph.get());
    const uint64_t nodeOffset = tkg_node_offset(graph.get());
    const uint64_t edgeOffset = tkg_edge_offset(graph.get());
    // The store validated the file; still never form a pointer past the mapping.
    if (!base || nodes == 0 || nodeOffset + uint64_t(nodes) * kNodeBytes > size ||
        edgeOffset + uint64_t(edges) * kEdgeBytes > size)
        return tables;
    // Offsets are counted from the mapping's start. The check above multiplies in 64 bits, so a
    // 32-bit count times the row size cannot wrap. A graph with nodes but no edges is still
    // accepted.
    tables.nodes = base + nodeOffset;
    tables.edges = base + edgeOffset;
    tables.nodeCount = nodes;
    tables.edgeCount = edges;
    return tables;
}

} // namespace vivirov
