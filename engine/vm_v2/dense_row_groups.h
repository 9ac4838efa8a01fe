#pragma once
// The CPU step's Q4_0 and Q5_0 matrices with their rows in groups of four
// (vm_cabi_v2/kernels/row_groups.h), which the kernels in use may multiply
// faster than the file's rows: a copy of each, made the first time the step
// asks for it and kept for the model's life, that the step reads in place
// of the mapping.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <unordered_map>

#include "vm_cabi/gguf_file.h"

namespace vivirov::dense {

class GroupedMatrices {
public:
    // Whether the kernels in use multiply grouped rows (then `use` groups).
    static bool served();

    // `w`'s grouped copy when served and `w` is a Q4_0 or Q5_0 matrix of
    // whole groups; otherwise `w` itself (null for null).
    const GGUFTensor* use(const GGUFTensor* w);

private:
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
