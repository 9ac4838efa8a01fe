/*
 * Builds the forward pass from a GGUF path and keeps its single-sequence history. The constructor
 * opens the model and reads the hyperparameters first, because n_layer sizes the per-layer tensor
 * table. It then indexes each layer's tensors under their names without the "blk.<il>." prefix,
 * checks the model, and sets up the expert pipeline, the rings and the GPU bridge. Weight lookups
 * try that table first and fall back to the model's full map. The sequence methods hold mu, so
 * they never overlap a forward step.
 */
#include "zov4/zov4_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>

#include "common/thread_budget.h"
#include "vm_gpu.h"
#include "zov4/zov4_hyper_connections.h"

namespace vm::zov4 {

namespace {

// Each of the four decompress-ring slots built by the constructor gets this many bytes.
constexpr uint64_t kDecompressSlotBytes = 16777216; // 16 MiB

constexpr std::string_view kLayerPrefix = "blk.";

// For example, layer_name(3, "attn_q.weight") gives "blk.3.attn_q.weight", the key of the model's
// own map.
std::string layer_name(int il, std::string_view name) {
    return std::string(kLayerPrefix) + std::to_string(il) + "." + std::string(name);
}

// The layer of a "blk.<il>.<rest>" name and its <rest>; -1 for other names.
int layer_of(std::string_view full, std::string_view& rest) {
    if (!full.starts_with(kLayerPrefix)) return -1;
    const std::string_view tail = full.substr(kLayerPrefix.size());
    const size_t dot = tail.find('.');
    // Refuses an empty index, a name with no dot after it, more than six digits (at most 999999,
    // so il cannot overflow) and leading zeros such as "blk.01.x", so each layer has one spelling;
    // "blk.0.x" passes because its dot is at 1.
    if (dot == 0 || dot == std::string_view::npos || dot > 6 || (dot > 1 && tail[0] == '0')) return -1;
    int il = 0;
    for (char ch : tail.substr(0, dot)) {
        if (ch < '0' || ch > '9') return -1;
        il = il * 10 + (ch - '0');
    }
    // rest views into full, so it is only valid while the caller's string lives; the constructor
    // copies it into a std::string.
    rest = tail.substr(dot + 1);
    return il;
}

} // namespace

ZOV4Pass::ZOV4Pass(const std::string& path) : gpu(GpuOps::bridge()) {
    model.open(path);
    load_hparams();
    layer_tensors.resize(size_t(std::max(0, n_layer)));
    for (const auto& [full, tensor] : model.tensors) {
        std::string_view rest;
        const int il = layer_of(full, rest);
        // Names whose layer is at or beyond n_layer stay out of the table; wl_opt still finds them
        // through the model map.
        if (il >= 0 && il < n_layer) layer_tensors[size_t(il)].emplace(std::string(rest), tensor);
    }
    check_model_();

    // Keeps at least one thread even when the budget comes back zero or negative.
    n_threads = std::max(1, vm::thread_budget());

    uvm = std::make_unique<vm::UvmPipeline>(model, path, n_layer);
    for (int il = 0; il < n_layer; ++il) uvm->register_layer_tensors(il, model, n_embd, n_ff_exp);

    // Whether layer 0 has the fused up-experts tensor decides core-only mode; a null entry counts
    // as absent.
    auto exps = model.tensors.find("blk.0.ffn_up_exps.weight");
    if (exps == model.tensors.end() || exps->second == nullptr) {
        core_only = true;
        uint64_t bytes = 0;
        for (const auto& shard : model.shards) bytes += shard->size;
        std::fprintf(stderr,
                     "[ZOV4] CORE-ONLY mode: fused expert tensors absent from GGUF (tensors=%zu bytes=%.2f GiB). "
                     "MoE private experts → Vezev/om2 only.\n",
                     model.tensors.size(), double(bytes) / 1073741824.0);
    }

    // Four tiles of n_ff_exp·n_embd each, with both factors raised to at least 1 so a zero
    // hyperparameter gives no empty tile.
    vezev_ring = std::make_unique<vm::vezev::VezevTileRing>(
        4, size_t(std::max(1, n_ff_exp)) * size_t(std::max(1, n_embd)));
    decompress_ring = std::make_unique<vm::ane_dec::DecompressRing>(4, kDecompressSlotBytes);

    // Without a GPU device (or without a driver) every product takes its CPU route.
    use_gpu = vm_gpu_bridge_init() == 1;
}

ZOV4Pass::~ZOV4Pass() = default;

double ZOV4Pass::M(const std::string& key) const {
    // With no shards every hyperparameter reads 0, which load_hparams then refuses as a
    // block_count below 1.
    if (model.shards.empty()) return 0.0;
    const auto& kv = model.shards.front()->kv;
    auto it = kv.find("deepseek4." + key);
    return it == kv.end() ? 0.0 : it->second;
}

void ZOV4Pass::load_hparams() {
    // Truncated toward zero; a value no 32-bit integer holds is a corrupt file.
    auto i32 = [&](const char* key) {
        const double v = std::trunc(M(key));
        // A NaN fails both comparisons and is refused as well; 3.9 becomes 3 and -2.5 becomes -2.
        if (!(v >= -2147483648.0 && v <= 2147483647.0))
            throw ModelError(std::string("ZOV4: hyperparameter deepseek4.") + key + " out of range");
        return int32_t(v);
    };
    auto f32 = [&](const char* key) { return float(M(key)); };

    n_layer = i32("block_count");
    // Each layer has tensors of its own: a count beyond the file's tensors is
    // refused before anything is sized by it.
    if (n_layer < 1 || uint64_t(n_layer) > model.tensors.size())
        throw ModelError("ZOV4: block_count " + std::to_string(n_layer) + " does not fit the file's " +
                         std::to_string(model.tensors.size()) + " tensors");
    last_experts.assign(size_t(std::max(0, n_layer)), {});

    n_embd = i32("embedding_length");
    n_head = i32("attention.head_count");
    head_dim = i32("attention.key_length");
    v_dim = i32("attention.value_length");
    n_rot = i32("rope.dimension_count");
    n_hc = i32("hyper_connection.count");
    q_rank = i32("attention.q_lora_rank");
    o_rank = i32("attention.output_lora_rank");
    o_groups = i32("attention.output_group_count");
    ix_heads = i32("attention.indexer.head_count");
    ix_dim = i32("attention.indexer.key_length");
    ix_top_k = i32("attention.indexer.top_k");
    sliding_window = i32("attention.sliding_window");
    n_expert = i32("expert_count");
    n_expert_used = i32("expert_used_count");
    n_group = i32("expert_group_count");
    n_group_used = i32("expert_group_used_count");
    n_ff_exp = i32("expert_feed_forward_length");
    n_vocab = i32("vocab_size");
    n_hash_layers = i32("hash_layer_count");
    n_ctx_orig = i32("rope.scaling.original_context_length");
    rms_eps = f32("attention.layer_norm_rms_epsilon");
    rope_base = f32("attention.compress_rope_freq_base");
    const float factor = f32("rope.scaling.factor");
    // A factor of 4 gives 0.25; a missing or non-positive factor keeps the scale at 1.
    freq_scale = factor > 0.0f ? 1.0f / factor : 1.0f;
    yarn_beta_fast = f32("rope.scaling.yarn_beta_fast");
    yarn_beta_slow = f32("rope.scaling.yarn_beta_slow");
    hc_eps = f32("hyper_connection.epsilon");
    expert_weights_scale = f32("expert_weights_scale");
    // Any nonzero stored value switches the normalisation on.
    expert_weights_norm = M("expert_weights_norm") != 0.0;
    expert_shared_count = i32("expert_shared_count");
    // For example, n_ff_exp 2048 with two shared experts gives 4096; a count of 0 or 1 gives
    // n_ff_exp.
    n_ff_shexp = n_ff_exp * (expert_shared_count > 1 ? expert_shared_count : 1);

    const size_t L = size_t(std::max(0, n_layer));
    compress_ratio.assign(L, 0);
    // Layers 0 and 1 keep ratio 0; from layer 2 on, even layers get 4 and odd ones 128, so layer 5
    // gets 128.
    for (size_t il = 2; il < L; ++il) compress_ratio[il] = il % 2 == 0 ? 4 : 128;
    act_clamp.assign(L, 10.0f);
    caches.resize(L);
}

const GGUFTensor* ZOV4Pass::wl_opt(int il, std::string_view name) const {
    // The table covers only layers 0 to n_layer-1; any other index builds the full name and
    // searches the model map.
    if (il >= 0 && size_t(il) < layer_tensors.size()) {
        const auto& table = layer_tensors[size_t(il)];
        auto it = table.find(name);
        return it == table.end() ? nullptr : it->second;
    }
    auto it = model.tensors.find(layer_name(il, name));
    return it == model.tensors.end() ? nullptr : it->second;
}

bool ZOV4Pass::has(int il, std::string_view name) const { return wl_opt(il, name) != nullptr; }

const GGUFTensor* ZOV4Pass::wl(int il, std::string_view name) const {
    // A miss goes to global_tensor with the full name, so the message and exception name
    // "blk.<il>.<name>".
    if (const GGUFTensor* t = wl_opt(il, name)) return t;
    return global_tensor(layer_name(il, name));
}

const GGUFTensor* ZOV4Pass::global_tensor(const std::string& name) const {
    auto it = model.tensors.find(name);
    // A null map entry is treated as missing.
    if (it != model.tensors.end() && it->second) return it->second;
    std::fprintf(stderr, "MISSING TENSOR: %s\n", name.c_str());
    throw ModelError("MISSING TENSOR: " + name);
}

void ZOV4Pass::reset_sequence() {
    std::lock_guard lock(mu);
    for (LayerCache& c : caches) c.clear_sequence();
    n_past = 0;
}

ZOV4Pass::SequenceState ZOV4Pass::take_sequence() {
    std::lock_guard lock(mu);
    SequenceState s;
    s.caches = std::move(caches);
    s.n_past = n_past;
    // The moved-from vector's state is unspecified, so it is cleared and resized to one fresh
    // cache per layer, the count restore_sequence demands.
    caches.clear();
    caches.resize(size_t(std::max(0, n_layer)));
    n_past = 0;
    return s;
}

void ZOV4Pass::restore_sequence(SequenceState state) {
    std::lock_guard lock(mu);
    // The check comes before any move, so a refused state leaves the current history untouched.
    if (state.caches.size() != size_t(std::max(0, n_layer)))
        throw std::invalid_argument("ZOV4: a saved sequence must hold one cache per layer");
    caches = std::move(state.caches);
    n_past = state.n_past;
}

} // namespace vm::zov4
