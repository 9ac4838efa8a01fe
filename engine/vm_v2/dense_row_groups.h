#pragma once
// The CPU step's Q4_0, Q5_0, Q4_K and Q6_K matrices with their rows in
// groups of four (vm_cabi_v2/kernels/row_groups.h), which the kernels in use
// may multiply faster than the file's rows: a copy of each, made the first
// time the step asks for it and kept for the model's life, that the step
// reads in place of the mapping. The copies together stay within a budget,
// by default half of the memory available when the first is made: past it,
// matrices keep the file's layout, slower to multiply but not pushing the
// system into swap or out of memory.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <unordered_map>

#include "../vm_cabi/gguf_file.h"

namespace vivirov::dense {

class GroupedMatrices {
public:
    // Copies of at most `budget` bytes in all.
    explicit GroupedMatrices(uint64_t budget);
    // The default budget.
    GroupedMatrices();

    // Whether the kernels in use multiply grouped rows (then `use` groups).
    static bool served();

    // `w`'s grouped copy when served, `w` is a Q4_0, Q5_0, Q4_K or Q6_K
    // matrix of whole groups and its copy fits in what is left of the
    // budget; otherwise `w` itself (null for null).
    const GGUFTensor* use(const GGUFTensor* w);

private:
    uint64_t left_; // of the budget
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    struct Copy {
        GGUFTensor tensor;
        std::unique_ptr<uint8_t, Free> bytes;
    };
    std::deque<Copy> copies_;
    std::unordered_map<const GGUFTensor*, const GGUFTensor*> of_;
};

} // namespace vivirov::dense
