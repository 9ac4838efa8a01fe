/*
 * Caches, per sequence and layer, where the key/value table keeps earlier rows, valid while the
 * table's generation holds. begin_step clears on a generation change, layer grows room on demand,
 * and end_step records known counts or forgets everything.
 */
#include "vm_v2/dense_known_rows.h"

#include <algorithm>

namespace vivirov::dense {

void KnownRows::begin_step(uint64_t generation) {
    if (generation == generation_) return;
    sequences_.clear();
    generation_ = generation;
}

KnownRows::Layer KnownRows::layer(uint32_t key, int32_t layer, int32_t layers, int32_t count, int32_t first) {
    Sequence& s = sequences_[key];
    if (s.layers.size() < size_t(layers)) s.layers.resize(size_t(layers));
    std::vector<const float*>& rows = s.layers[size_t(layer)];
    if (rows.size() < size_t(count)) rows.resize(size_t(count));
    // Capped at `first`: positions from the step's first on are written by this step.
    return {rows.data(), std::min(s.known, first)};
}

void KnownRows::end_step(uint64_t generation, const std::vector<Stepped>& stepped) {
    if (generation != generation_) {
        sequences_.clear();
        // Already cleared; this value only makes the next begin_step's generation differ.
        generation_ = ~0ull;
        return;
    }
    for (const Stepped& s : stepped) sequences_[s.key].known = s.whole ? s.count : 0;
}

} // namespace vivirov::dense
