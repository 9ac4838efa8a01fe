#pragma once
// The CPU step's Q4_0, Q5_0, Q4_K and Q6_K matrices with their rows in
// groups of four (vm_cabi_v2/kernels/row_groups.h), which the kernels in use
// may multiply faster than the file's rows: a copy of each, made the first
// time the step asks for it and kept for the model's life, that the step
// reads in place of the mapping. The copies together stay within a budget,
// by default half of the memory available when the first is made: past it,
// matrices keep the file's layout, slower to multiply but not pushing the
// system into swap or out of memory.
//
// A gated feed-forward's gate and up matrices of one type and shape are
// copied into one instead, paired: gate rows [16c, 16c + 16) in groups, then
// the same rows of up, run after run. The feed-forward claims the same rows
// of both at once, and reads them as one stream rather than two (the mix's
// step 3 % faster). The pair is itself a matrix of twice the rows, in groups.
//
// The copies lie end to end in the order they are made, in chunks of address
// space whose pages are taken only as copies fill them: a step that asks for
// its matrices in the order it reads them then reads one stream, with every
// hint that reaches past a matrix's end landing on the next one's start (the
// mix's step 1-2 % faster than with each copy on its own).
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "../vm_cabi/gguf_file.h"

namespace vivirov::dense {

class GroupedMatrices {
public:
    // Copies of at most `budget` bytes in all.
    explicit GroupedMatrices(uint64_t budget);
    // The default budget.
    GroupedMatrices();
    ~GroupedMatrices();
    GroupedMatrices(const GroupedMatrices&) = delete;
    GroupedMatrices& operator=(const GroupedMatrices&) = delete;

    // Whether the kernels in use multiply grouped rows (then `use` groups).
    static bool served();

    // `w`'s grouped copy when served, `w` is a Q4_0, Q5_0, Q4_K or Q6_K
    // matrix of whole groups and its copy fits in what is left of the
    // budget; otherwise `w` itself (null for null).
    const GGUFTensor* use(const GGUFTensor* w);

    // Rows of each matrix per run of a pair.
    static constexpr int32_t kPairedRows = 16;

    // The paired copy of `gate` and `up` (dims {k, 2 × rows}) when served,
    // both are the same type with a grouped form and the same shape, their
    // rows a multiple of kPairedRows, and the copy fits in what is left of the
    // budget; otherwise null (use() each then).
    const GGUFTensor* pair(const GGUFTensor* gate, const GGUFTensor* up);

private:
    // Fresh memory of `bytes` taken from the budget, just past the last
    // copy's; or null.
    uint8_t* take(uint64_t bytes);
    // `like` as `type` in `rows` rows, its `n` bytes at `bytes`.
    GGUFTensor* keep(const GGUFTensor& like, uint32_t type, uint8_t* bytes, uint64_t n, uint64_t rows);

    uint64_t left_; // of the budget
    struct Chunk {
        uint8_t* base;
        uint64_t size, used;
    };
    std::vector<Chunk> chunks_;
    std::deque<GGUFTensor> copies_;
    std::unordered_map<const GGUFTensor*, const GGUFTensor*> of_;
    struct Pair {
        const GGUFTensor *gate, *up, *both;
    };
    std::vector<Pair> pairs_;
};

} // namespace vivirov::dense
