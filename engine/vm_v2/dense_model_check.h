#pragma once
// What the engine checks of a dense (Qwen2-style) file before it allocates
// or divides by anything the file says: every hyperparameter in range, and
// every tensor the decode step reads with the shape that step assumes. A
// file that fails gets a clear create error, never a fault in a later step.
#include <cstdint>

class GGUFFile;

namespace vivirov {

struct DenseHyperparameters {
    int32_t n_layers = 0, n_embd = 0, n_head = 0, n_head_kv = 0, n_ff = 0;
    int32_t head_dim() const { return n_embd / n_head; }
    int32_t kv_dim() const { return n_head_kv * head_dim(); }
};

// The file's "qwen2." numbers (or the defaults for absent keys), checked;
// throws std::runtime_error naming the first bad one.
DenseHyperparameters read_dense_hyperparameters(const GGUFFile& file);

// Throws std::runtime_error naming the first present tensor whose shape or
// element type disagrees with the hyperparameters.
void check_dense_tensors(const GGUFFile& file, const DenseHyperparameters& h);

} // namespace vivirov
