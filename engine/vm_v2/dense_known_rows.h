#pragma once
// Where the key/value table keeps each sequence's earlier rows, layer by
// layer, as the CPU step last found them. The table places rows wherever it
// hashes them, so finding a position's row costs a few misses to memory
// (about 0.2 us); a step re-found every earlier position of every layer
// each time, which grows with the context. The places stay good for as long
// as the table's generation does (no entry removed or evicted, no sweep);
// any change forgets them all, and the next step finds the rows again.
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vivirov::dense {

class KnownRows {
public:
    // Starts a step at the table's `generation`.
    void begin_step(uint64_t generation);

    // Layer `layer` (of `layers`) of sequence `key`: room for the places of
    // positions [0, count), of which those below `known` hold rows found by
    // an earlier step (at most `first`, the step's first position). The
    // step writes the others as it finds them. Good until end_step.
    struct Layer {
        const float** rows;
        int32_t known;
    };
    Layer layer(uint32_t key, int32_t layer, int32_t layers, int32_t count, int32_t first);

    // Ends a step at the table's `generation`: if it did not change since
    // begin_step, each stepped sequence now knows the places of its first
    // `count` positions (none when a row was missing); otherwise every
    // place is forgotten.
    struct Stepped {
        uint32_t key;
        int32_t count;
        bool whole;
    };
    void end_step(uint64_t generation, const std::vector<Stepped>& stepped);

private:
    struct Sequence {
        int32_t known = 0;
        std::vector<std::vector<const float*>> layers;
    };
    uint64_t generation_ = ~0ull;
    std::unordered_map<uint32_t, Sequence> sequences_;
};

} // namespace vivirov::dense
