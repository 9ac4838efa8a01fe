// The expert predictors and the dense walls on the tiny DeepSeek-V4 model:
// the router oracle's and hash table's choices against the rule worked out
// here, forward_one's prefetches landing before the layers that use them,
// every routed expert observed, the switches changing no bit of the output;
// which tensors form the wall and how the progressive F32 cache fills.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "engine/vm_cabi_v2/kernels/dequant.h"
#include "engine/zov4/zov4_pass.h"
#include "tests/support/ChildTest.h"
#include "tests/support/DeepSeekV4Fixture.h"
#include "tests/support/TempDir.h"

using namespace vivirov::test;
using vm::zov4::ZOV4Pass;

namespace {

struct Model {
    TempDir dir;
    DeepSeekV4Model files;
    explicit Model(const DeepSeekV4Options& o = {}) { files = writeDeepSeekV4Model(dir.path(), "oracle", o); }
    std::unique_ptr<ZOV4Pass> pass() const {
        auto f = std::make_unique<ZOV4Pass>(files.path());
        f->set_use_gpu(false);
        return f;
    }
    std::vector<float> values(const std::string& name) const {
        const auto& t = files.tensors.at(name);
        uint64_t n = 1;
        for (uint64_t d : t.dims) n *= d;
        std::vector<float> v(n);
        EXPECT_TRUE(vm::dequant_tensor(t.type, reinterpret_cast<const uint8_t*>(t.bytes.data()), v.data(), n));
        return v;
    }
    std::vector<int> hashRow(int il, int row, int k) const {
        const auto& t = files.tensors.at("blk." + std::to_string(il) + ".ffn_gate_tid2eid.weight");
        std::vector<int> ids(static_cast<size_t>(k));
        std::memcpy(ids.data(), t.bytes.data() + size_t(row) * size_t(k) * 4, size_t(k) * 4);
        return ids;
    }
};

// The oracle's rule: the expert with the largest bias + √softplus(router · x),
// the lower index on a tie, worked out in double precision.
int oracleChoice(const Model& m, int il, const std::vector<float>& x, int experts) {
    const std::string b = "blk." + std::to_string(il) + ".";
    const auto W = m.values(b + "ffn_gate_inp.weight");
    const auto bias = m.values(b + "exp_probs_b.bias");
    const size_t E = x.size();
    int best = -1;
    double bestScore = 0;
    for (int e = 0; e < experts; ++e) {
        double z = 0;
        for (size_t h = 0; h < E; ++h) z += double(W[size_t(e) * E + h]) * x[h];
        const double score = bias[size_t(e)] + std::sqrt(std::max(z, 0.0) + std::log1p(std::exp(-std::fabs(z))));
        if (best < 0 || score > bestScore) best = e, bestScore = score;
    }
    return best;
}

} // namespace

TEST(ExpertOracle, ChoicesFollowTheHashTableAndTheRouterRule) {
    const Model m;
    auto f = m.pass();
    const int k = f->n_expert_used;
    ASSERT_EQ(f->n_hash_layers, 1);
    std::vector<int> got;
    struct HashCase {
        int token, row;
    };
    // Negative ids read row 0; ids at or past the vocabulary wrap around it.
    for (const HashCase c : {HashCase{7, 7}, {-5, 0}, {512, 0}, {519, 7}}) {
        f->predict_layer_experts_(0, c.token, nullptr, got);
        EXPECT_EQ(got, m.hashRow(0, c.row, k)) << c.token;
    }

    std::vector<float> x(size_t(f->n_embd));
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.9f * std::sin(0.11f * float(i) + 0.4f);
    for (int il = 1; il < f->n_layer; ++il) {
        f->predict_layer_experts_(il, 3, x.data(), got);
        EXPECT_EQ(got, std::vector<int>{oracleChoice(m, il, x, f->n_expert)}) << il;
    }
    // A router layer without a hidden state, and layers outside the model.
    for (int il : {1, -1, f->n_layer}) {
        f->predict_layer_experts_(il, 3, nullptr, got);
        EXPECT_TRUE(got.empty()) << il;
    }
}

// Decoding with the predictors and the head-page drop switched on gives the
// same bits as without; with them on, the hash layer's experts (which the
// table predicts exactly) are staged before that layer runs, every staged
// prediction was queued before the step's layers, and every expert the CPU
// computes is observed once.
TEST(ExpertOracle, ForwardOnePrefetchesAheadObservesEachExpertAndChangesNoBit) {
    const Model m;
    auto off = m.pass(), on = m.pass();
    on->oracle_prefetch = true;
    on->head_page_drop = true;
    ASSERT_TRUE(on->uvm);
    const std::vector<int32_t> prompt = {5, 17, 33, 200};
    std::vector<float> a, b;
    int32_t ta = off->forward(prompt, &a), tb = on->forward(prompt, &b);
    ASSERT_EQ(ta, tb);
    uint64_t stagedHashExperts = 0;
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        const uint64_t observedBefore = on->observed_activations.load();
        const int32_t token = tb;
        ta = off->forward_one(ta, &a);
        tb = on->forward_one(tb, &b);
        ASSERT_EQ(ta, tb);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);

        // Each of the step's routed experts ran on the CPU and was observed.
        uint64_t routed = 0;
        for (const auto& layer : on->last_experts) routed += layer.size();
        EXPECT_EQ(on->observed_activations.load() - observedBefore, routed);

        // The table's experts for this token are staged, all three slices.
        std::set<int> hashExperts;
        for (int e : m.hashRow(0, token, on->n_expert_used)) hashExperts.insert(e);
        for (int e : hashExperts)
            for (int p = 0; p < 3; ++p) EXPECT_TRUE(on->uvm->is_staged(0, vm::ExpertProj(p), e)) << e;
        stagedHashExperts += hashExperts.size();
    }
    // Counted by the MoE layers as they ran: staged before their layer.
    EXPECT_GE(on->predicted_staged, stagedHashExperts);
    EXPECT_EQ(on->head_page_drops, 4u);
    EXPECT_EQ(off->predicted_staged, 0u);
    EXPECT_EQ(off->head_page_drops, 0u);
    EXPECT_FALSE(off->uvm->is_staged(0, vm::kProjUp, m.hashRow(0, ta, off->n_expert_used).front()));
    // The switch-off pass observed its CPU experts as well.
    EXPECT_GT(off->observed_activations.load(), 0u);
}

TEST(DenseWall, FourProjectionsOfEachLayerAreTheWallAndTheIndexerIsNot) {
    struct Case {
        const char* name;
        bool wall;
    };
    const Case cases[] = {
        {"blk.3.attn_q_b.weight", true},
        {"blk.0.attn_output_a.weight", true},
        {"blk.0.attn_output_b.weight", true},
        {"blk.2.attn_compressor_kv.weight", true},
        {"blk.2.indexer.attn_q_b.weight", false},
        {"blk.1.ffn_gate_inp.weight", false},
        {"blk.1.attn_q_a.weight", false},
        {"output.weight", false},
    };
    for (const Case& c : cases) {
        GGUFTensor t;
        t.name = c.name;
        EXPECT_EQ(ZOV4Pass::is_dense_wall_tensor_(&t), c.wall) << c.name;
    }
    EXPECT_FALSE(ZOV4Pass::is_dense_wall_tensor_(nullptr));
}

TEST(ProgressiveF32Cache, BudgetDefaultFloorAndUnreadableSettings) {
    struct Case {
        std::optional<std::string> gib;
        uint64_t bytes;
    };
    const uint64_t kDefault = 1610612736ULL, kFloor = 67108864ULL;
    const Case cases[] = {{std::nullopt, kDefault}, {"abc", kDefault}, {"-2", kDefault},   {"0", kDefault},
                          {"0.01", kFloor},         {"0.0625", kFloor}, {"2", 2147483648ULL}, {"0.5x", 536870912ULL}};
    for (const Case& c : cases)
        EXPECT_EQ(ZOV4Pass::progressive_f32_budget_(c.gib), c.bytes) << c.gib.value_or("(unset)");
}

// The switch is read once per process: the cache runs in a child with it on.
TEST(ProgressiveF32CacheChild, FillsInOrderWithinItsBudget) {
    if (!isChildTest("ProgressiveF32CacheChild.FillsInOrderWithinItsBudget")) GTEST_SKIP() << "runs in a child";
    DeepSeekV4Options o;
    o.shape.qRank = 32; // q_b (256 × 32) half the size of out_b (256 × 64)
    const Model m(o);
    const uint64_t outB = 256 * 64 * 4, qB = 256 * 32 * 4;
    auto slot = [](ZOV4Pass& f, int il, const char* name) { return f.f32_dense.count(f.wl(il, name)->data) != 0; };

    // Room for layer 0's two projections, output first: then the budget is
    // spent and layer 1 gets nothing.
    auto f = m.pass();
    f->prog_f32_budget = outB + qB;
    f->progressive_f32_cache_layer_(0);
    EXPECT_TRUE(slot(*f, 0, "attn_output_b.weight"));
    EXPECT_TRUE(slot(*f, 0, "attn_q_b.weight"));
    EXPECT_EQ(f->f32_bytes, outB + qB);
    f->progressive_f32_cache_layer_(1); // the budget is reached: nothing more
    EXPECT_EQ(f->prog_f32_count, 2);

    auto g = m.pass();
    g->prog_f32_budget = qB + 100;
    g->progressive_f32_cache_layer_(0);
    // Too small for the output projection, the query projection still fits.
    EXPECT_FALSE(slot(*g, 0, "attn_output_b.weight"));
    EXPECT_TRUE(slot(*g, 0, "attn_q_b.weight"));
    // A tensor that already has a copy is neither copied nor counted again.
    g->progressive_f32_cache_layer_(0);
    EXPECT_EQ(g->prog_f32_count, 1);
    EXPECT_EQ(g->f32_bytes, qB);

    // Unset, the budget is read at the first call: 1.5 GiB, every layer fits.
    auto h = m.pass();
    for (int il = 0; il < h->n_layer; ++il) h->progressive_f32_cache_layer_(il);
    EXPECT_EQ(h->prog_f32_budget, 1610612736ULL);
    EXPECT_EQ(h->prog_f32_count, 2 * h->n_layer);
    // The copies hold the tensors' values.
    const auto want = m.values("blk.1.attn_q_b.weight");
    const auto& copy = h->f32_dense.at(h->wl(1, "attn_q_b.weight")->data);
    ASSERT_EQ(copy.count, int64_t(want.size()));
    EXPECT_EQ(std::memcmp(copy.f32, want.data(), want.size() * sizeof(float)), 0);
}

TEST(ProgressiveF32Cache, RunsOnlyWithItsSwitch) {
    auto on = runChildTest("ProgressiveF32CacheChild.FillsInOrderWithinItsBudget", {{"VIVIROV_PROG_F32", "1"}},
                           {"VIVIROV_PROG_F32_GB"});
    EXPECT_EQ(on.exitStatus, 0) << on.stdoutData << on.stderrData;
    EXPECT_NE(on.stdoutData.find("[  PASSED  ] 1 test"), std::string::npos) << on.stdoutData;
    EXPECT_NE(on.stderrData.find("[PROG-F32] budget=1.50 GiB (out_b then q_b; Q8 wall stays mlocked)\n"),
              std::string::npos)
        << on.stderrData;
    EXPECT_NE(on.stderrData.find("[PROG-F32] cached 8 tensors"), std::string::npos) << on.stderrData;

    // In this process the switch is unset: nothing is copied or logged.
    const Model m;
    auto f = m.pass();
    ASSERT_EQ(getenv("VIVIROV_PROG_F32"), nullptr);
    for (int il = 0; il < f->n_layer; ++il) f->progressive_f32_cache_layer_(il);
    EXPECT_EQ(f->prog_f32_count, 0);
    EXPECT_EQ(f->prog_f32_budget, 0u);
}
