/*
 * Reads a dense model's hyperparameters from the file's key/value map, falling back to defaults
 * for absent keys, and refuses values out of range or heads that do not split evenly. It then
 * checks every named tensor that is present against those numbers: its row width, its row count,
 * its stored byte size and, for norms and biases, its element type. Every failure throws
 * std::runtime_error with a "VMEngineV2: " prefix, so read_dense_hyperparameters must run before
 * check_dense_tensors.
 */
#include "vm_v2/dense_model_check.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "vm_cabi/gguf_file.h"

namespace vivirov {

namespace {

// Far beyond any model this engine runs; small enough that no product of
// two of them overflows the sizes the step allocates with.
constexpr int32_t kMaxLayers = 4096;
constexpr int32_t kMaxWidth = 65536;
constexpr int32_t kMaxFeedForward = 1 << 20;

[[noreturn]] void refuse(const std::string& what) { throw std::runtime_error("VMEngineV2: " + what); }

int32_t integer(const GGUFFile& f, const char* key, int32_t fallback) {
    auto it = f.kv.find(key);
    if (it == f.kv.end()) return fallback;
    // Truncation turns 3.9 into 3; the negated test also refuses NaN, since every comparison with
    // NaN is false.
    const double v = std::trunc(it->second);
    if (!(v >= -2147483648.0 && v <= 2147483647.0))
        refuse(std::string("hyperparameter ") + key + " out of range (corrupt GGUF)");
    return int32_t(v);
}

void check_matrix(const GGUFTensor* t, uint64_t cols, uint64_t rows) {
    if (!t) return;
    uint64_t stored_rows = 1;
    // Every dimension past the first multiplies into the row count, so a tensor {k, a, b} counts
    // as a × b rows.
    for (size_t i = 1; i < t->dims.size(); ++i) stored_rows *= t->dims[i];
    if (t->dims.empty() || t->dims[0] != cols || stored_rows != rows)
        refuse("tensor '" + t->name + "' has the wrong shape (expected " + std::to_string(rows) + " rows of " +
               std::to_string(cols) + "; corrupt GGUF)");
    uint64_t per_block = 0, block_bytes = 0;
    // Whole blocks per row times block bytes times rows, e.g. 896 columns in 32-value blocks of 18
    // bytes give 28 × 18 = 504 bytes a row; types without a known block geometry skip this size
    // check.
    if (gguf::block_geometry(t->type, per_block, block_bytes) &&
        (cols + per_block - 1) / per_block * block_bytes * rows > t->nbytes)
        refuse("tensor '" + t->name + "' is cut short (corrupt GGUF)");
}

// Norm weights and biases are read as plain floats.
void check_floats(const GGUFTensor* t, uint64_t n) {
    if (!t) return;
    if (t->type != gguf::kGgmlF32) refuse("tensor '" + t->name + "' must be F32");
    check_matrix(t, n, 1);
}

} // namespace

DenseHyperparameters read_dense_hyperparameters(const GGUFFile& f) {
    DenseHyperparameters h;
    h.n_layers = integer(f, "qwen2.block_count", 24);
    h.n_embd = integer(f, "qwen2.embedding_length", 896);
    h.n_head = integer(f, "qwen2.attention.head_count", 14);
    h.n_head_kv = integer(f, "qwen2.attention.head_count_kv", 2);
    h.n_ff = integer(f, "qwen2.feed_forward_length", 4864);
    const std::string shape = " (layers " + std::to_string(h.n_layers) + ", width " + std::to_string(h.n_embd) +
                              ", heads " + std::to_string(h.n_head) + ", kv heads " + std::to_string(h.n_head_kv) +
                              ", feed-forward " + std::to_string(h.n_ff) + ")";
    // Zero layers passes, leaving no per-layer tensors to check.
    if (h.n_layers < 0 || h.n_layers > kMaxLayers) refuse("unsupported block_count" + shape);
    if (h.n_embd < 1 || h.n_embd > kMaxWidth || h.n_ff < 1 || h.n_ff > kMaxFeedForward)
        refuse("unsupported width" + shape);
    // Heads share the width evenly, key/value heads share the heads evenly,
    // and the rotation takes each head in two halves.
    if (h.n_head < 1 || h.n_head_kv < 1 || h.n_embd % h.n_head != 0 || h.n_head % h.n_head_kv != 0 ||
        h.head_dim() % 2 != 0)
        refuse("unsupported head layout" + shape);
    return h;
}

void check_dense_tensors(const GGUFFile& f, const DenseHyperparameters& h) {
    // With the defaults, KV = 2 × 64 = 128.
    const uint64_t E = uint64_t(h.n_embd), KV = uint64_t(h.kv_dim()), F = uint64_t(h.n_ff);
    const GGUFTensor* embedding = f.find("token_embd.weight");
    // The vocabulary size is read from the tensor itself, so only its row width is checked; a
    // one-dimensional tensor counts as one row.
    if (embedding) check_matrix(embedding, E, embedding->dims.size() > 1 ? embedding->dims[1] : 1);
    if (const GGUFTensor* output = f.find("output.weight")) check_matrix(output, E, output->dims.size() > 1 ? output->dims[1] : 1);
    check_floats(f.find("output_norm.weight"), E);
    for (int32_t l = 0; l < h.n_layers; ++l) {
        // Absent tensors come back null and the check functions pass them.
        auto t = [&](const char* name) { return f.find("blk." + std::to_string(l) + "." + name); };
        check_floats(t("attn_norm.weight"), E);
        check_floats(t("ffn_norm.weight"), E);
        check_matrix(t("attn_q.weight"), E, E);
        check_matrix(t("attn_k.weight"), E, KV);
        check_matrix(t("attn_v.weight"), E, KV);
        check_floats(t("attn_q.bias"), E);
        check_floats(t("attn_k.bias"), KV);
        check_floats(t("attn_v.bias"), KV);
        check_matrix(t("attn_output.weight"), E, E);
        check_matrix(t("ffn_gate.weight"), E, F);
        check_matrix(t("ffn_up.weight"), E, F);
        // Down projection has F columns and E rows, the reverse of gate and up.
        check_matrix(t("ffn_down.weight"), F, E);
    }
}

} // namespace vivirov
