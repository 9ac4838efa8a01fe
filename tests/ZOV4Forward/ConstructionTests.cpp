// The forward object opens the tiny DeepSeek-V4 model in every variant,
// reads its hyperparameters, finds its weights, and refuses files it could
// not run with a clear error before any step.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "tests/ZOV4Forward/ForwardTestSupport.h"
#include "tests/support/ChildTest.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TempDir.h"

using namespace vivirov::test;
using vm::zov4::ModelError;
using vm::zov4::ZOV4Pass;

namespace {

// Counts every match of needle in text, overlapping ones included, because each search resumes one
// character past the previous match; for example "aaa" holds "aa" twice. An empty needle matches
// at every position, so it counts text.size() + 1.
int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Writes a new model file under dir, named by stem and built from o, and returns its path. Nothing
// is cached here, so each distinct stem gives a separate file.
std::string writeModel(const TempDir& dir, const std::string& stem, const DeepSeekV4Options& o) {
    return writeDeepSeekV4Model(dir.path(), stem, o).path();
}

} // namespace

// Covers four models: one or three shards, each with or without expert tensors. Each is cached
// under a name built from both values (for example "v3e" for three shards with experts), so
// another test asking for the same name gets the same file.
TEST(ZOV4Construction, EveryVariantOpensWithItsHyperparametersAndTheCoreOnlyLineOnce) {
    for (int shards : {1, 3})
        for (bool experts : {false, true}) {
            SCOPED_TRACE(std::to_string(shards) + (experts ? " shards, experts" : " shards, core-only"));
            DeepSeekV4Options o;
            o.shards = shards;
            o.withExperts = experts;
            const DeepSeekV4Model& m =
                sharedDeepSeekV4Model("v" + std::to_string(shards) + (experts ? "e" : "c"), o);
            std::unique_ptr<ZOV4Pass> f;
            std::string log;
            {
                // The capture spans only the construction, so log holds exactly what loading
                // printed. The core-only notice must appear once for a model without experts and
                // never for one with them.
                StderrCapture capture;
                f = cpuForward(m.path());
                log = capture.text();
            }
            EXPECT_EQ(count(log, "[ZOV4] CORE-ONLY mode: fused expert tensors absent from GGUF"), experts ? 0 : 1)
                << log;
            EXPECT_EQ(f->core_only, !experts);
            EXPECT_EQ(f->model.shards.size(), size_t(shards));

            // The values read from metadata must match the fixture's default shape. The value
            // width must equal the head width, and the shared experts' width must equal one
            // expert's width.
            const DeepSeekV4Shape s;
            EXPECT_EQ(f->n_layer, s.nLayer);
            EXPECT_EQ(f->n_embd, s.nEmbd);
            EXPECT_EQ(f->n_hc, s.nHc);
            EXPECT_EQ(f->n_head, s.nHead);
            EXPECT_EQ(f->head_dim, s.headDim);
            EXPECT_EQ(f->v_dim, s.headDim);
            EXPECT_EQ(f->n_rot, s.nRot);
            EXPECT_EQ(f->q_rank, s.qRank);
            EXPECT_EQ(f->o_rank, s.oRank);
            EXPECT_EQ(f->o_groups, s.oGroups);
            EXPECT_EQ(f->ix_heads, s.ixHeads);
            EXPECT_EQ(f->ix_dim, s.ixDim);
            EXPECT_EQ(f->ix_top_k, s.ixTopK);
            EXPECT_EQ(f->sliding_window, 128);
            EXPECT_EQ(f->n_expert, s.nExpert);
            EXPECT_EQ(f->n_expert_used, s.nExpertUsed);
            EXPECT_EQ(f->n_ff_exp, s.nFfExp);
            EXPECT_EQ(f->n_ff_shexp, s.nFfExp);
            EXPECT_EQ(f->n_vocab, s.nVocab);
            EXPECT_EQ(f->n_hash_layers, s.nHashLayers);
            EXPECT_EQ(f->n_ctx_orig, 4096);
            EXPECT_FLOAT_EQ(f->rms_eps, s.rmsEps);
            EXPECT_FLOAT_EQ(f->rope_base, 10000.0f);
            // Exact equality works because 1/4 is exactly representable as a float.
            EXPECT_EQ(f->freq_scale, 0.25f); // factor 4
            EXPECT_FLOAT_EQ(f->yarn_beta_fast, 32.0f);
            EXPECT_FLOAT_EQ(f->hc_eps, 1e-6f);
            EXPECT_FLOAT_EQ(f->expert_weights_scale, 2.5f);
            EXPECT_TRUE(f->expert_weights_norm);
            // The first two layers have ratio 0, and the later ones alternate between 4 and 128.
            // There is one cache and one last-experts list per layer.
            EXPECT_EQ(f->compress_ratio, (std::vector<int32_t>{0, 0, 4, 128}));
            EXPECT_EQ(f->act_clamp, std::vector<float>(4, 10.0f));
            EXPECT_EQ(f->caches.size(), 4u);
            EXPECT_EQ(f->last_experts.size(), 4u);
            EXPECT_EQ(f->n_past, 0);
            EXPECT_GE(f->n_threads, 1);
            ASSERT_NE(f->uvm, nullptr);
            ASSERT_NE(f->vezev_ring, nullptr);
        }
}

// Each case sets one metadata key or leaves it absent. A positive rope scaling factor gives
// freq_scale = 1/factor, so 4 gives 0.25; an absent, zero or negative factor gives 1. The
// shared-count cases keep the default factor, whose freq_scale is 0.25, and check that n_ff_shexp
// equals n_ff_exp times the case's factor.
TEST(ZOV4Construction, DerivedHyperparametersFollowTheirKeys) {
    struct Case {
        const char* key;
        std::optional<double> value;
        float freqScale;
        int shexpFactor;
    };
    const Case cases[] = {
        {"rope.scaling.factor", std::nullopt, 1.0f, 1},
        {"rope.scaling.factor", 0.0, 1.0f, 1},
        {"rope.scaling.factor", -1.0, 1.0f, 1},
        {"rope.scaling.factor", 4.0, 0.25f, 1},
        {"expert_shared_count", std::nullopt, 0.25f, 1},
        {"expert_shared_count", 0.0, 0.25f, 1},
        {"expert_shared_count", 1.0, 0.25f, 1},
        {"expert_shared_count", 2.0, 0.25f, 2},
    };
    // One temporary directory holds every case's file. The counter gives each case a distinct
    // stem, so no case picks up another case's model.
    TempDir dir;
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.value ? " = " + std::to_string(*c.value) : " absent"));
        DeepSeekV4Options o;
        o.metadata[c.key] = c.value;
        o.shape.sharedCount = c.shexpFactor; // the shared experts' width follows the count
        const auto f = cpuForward(writeModel(dir, "h" + std::to_string(i++), o));
        EXPECT_EQ(f->freq_scale, c.freqScale);
        EXPECT_EQ(f->n_ff_shexp, f->n_ff_exp * c.shexpFactor);
    }
}

TEST(ZOV4Construction, FortyThreeLayersAlternateTheirCompressionRatios) {
    DeepSeekV4Options o;
    o.withExperts = false;
    o.shape.nLayer = 43;
    o.shape.nVocab = 64;
    TempDir dir;
    // From layer 2 on, even layers compress by 4 and odd layers by 128, so layer 42, the last one,
    // has ratio 4.
    const auto f = cpuForward(writeModel(dir, "deep", o));
    ASSERT_EQ(f->compress_ratio.size(), 43u);
    EXPECT_EQ(f->compress_ratio[0], 0);
    EXPECT_EQ(f->compress_ratio[1], 0);
    for (int il = 2; il < 43; ++il) EXPECT_EQ(f->compress_ratio[size_t(il)], il % 2 == 0 ? 4 : 128) << il;
    EXPECT_EQ(f->compress_ratio[42], 4);
    EXPECT_EQ(f->caches.size(), 43u);
}

// Layer 7 lies past the four-layer model. wl_opt and has answer quietly. wl returns the same
// tensor that model.find gives for the full "blk.N." name. On a miss, wl prints "MISSING TENSOR: "
// and the full name to stderr, then throws ModelError.
TEST(ZOV4Construction, LookupsReportOnlyRequiredTensorsThatAreMissing) {
    const auto f = cpuForward(sharedDeepSeekV4Model("base").path());
    StderrCapture capture;
    EXPECT_EQ(f->wl_opt(7, "attn_q_a.weight"), nullptr);
    EXPECT_FALSE(f->has(7, "attn_q_a.weight"));
    EXPECT_TRUE(f->has(2, "attn_q_a.weight"));
    EXPECT_EQ(f->wl(2, "attn_q_a.weight"), f->model.find("blk.2.attn_q_a.weight"));
    // So far nothing has printed: neither wl_opt, has, nor a successful wl writes to stderr.
    EXPECT_EQ(capture.text(), "");
    EXPECT_THROW(f->wl(7, "attn_q_a.weight"), ModelError);
    EXPECT_EQ(capture.text(), "MISSING TENSOR: blk.7.attn_q_a.weight\n");
    // A layer inside the model that lacks the name reports it the same way.
    EXPECT_EQ(f->wl_opt(2, "attn_q_a.weigh"), nullptr);
    EXPECT_THROW(f->wl(2, "no_such.weight"), ModelError);
    // The capture accumulates output. The second report follows the first, and the misspelled
    // wl_opt lookup added nothing.
    EXPECT_EQ(capture.text(), "MISSING TENSOR: blk.7.attn_q_a.weight\nMISSING TENSOR: blk.2.no_such.weight\n");
}

TEST(ZOV4Construction, EveryLayerTensorResolvesToTheModelsOwnEntry) {
    const auto f = cpuForward(sharedDeepSeekV4Model("base").path());
    int checked = 0;
    for (const auto& [name, tensor] : f->model.tensors) {
        int il = -1, at = 0;
        // %n records where the suffix after "blk.N." begins. It is set only when the trailing dot
        // matched, so a zero offset rejects names such as "blk.3x". Names without the prefix, like
        // output.weight, are skipped.
        if (std::sscanf(name.c_str(), "blk.%d.%n", &il, &at) != 1 || at == 0) continue;
        EXPECT_EQ(f->wl_opt(il, name.substr(size_t(at))), tensor) << name;
        ++checked;
    }
    // This keeps the loop from passing vacuously when no tensor name carries the layer prefix.
    EXPECT_GT(checked, 0);
}

TEST(ZOV4Construction, MetadataReadsNumbersUnderTheArchitecturePrefixOnly) {
    DeepSeekV4Options o;
    o.metadataText["rope.scaling.type"] = "yarn";
    TempDir dir;
    const auto f = cpuForward(writeModel(dir, "text", o));
    // M adds the architecture prefix itself. A text-valued key, an unknown key and a key that
    // already spells a prefix all read as 0, while "block_count" reads as the four layers.
    EXPECT_EQ(f->M("rope.scaling.type"), 0.0);
    EXPECT_EQ(f->M("no.such.key"), 0.0);
    EXPECT_EQ(f->M("block_count"), 4.0);
    EXPECT_EQ(f->M("deepseek4.block_count"), 0.0);
}

TEST(ZOV4Construction, RefusesModelsThePassCannotRun) {
    struct Case {
        const char* what;
        std::map<std::string, std::optional<double>> metadata;
        std::set<std::string> omit;
        const char* message;
    };
    // Each case breaks one value or omits one tensor. Construction must then throw ModelError
    // containing the case's text. For example, 3 output groups do not divide the heads, a rotary
    // width of 63 is odd, 130 is wider than a head row, and a q rank of 32 disagrees with the
    // written attn_q_a.weight.
    const Case cases[] = {
        {"no output groups", {{"attention.output_group_count", std::nullopt}}, {}, "output_group_count"},
        {"groups not dividing the heads", {{"attention.output_group_count", 3}}, {}, "output_group_count"},
        {"no heads", {{"attention.head_count", 0}}, {}, "head_count"},
        {"too many streams", {{"hyper_connection.count", 17}}, {}, "hyper_connection.count"},
        {"odd rotary width", {{"rope.dimension_count", 63}}, {}, "rope.dimension_count"},
        {"rotary wider than a row", {{"rope.dimension_count", 130}}, {}, "rope.dimension_count"},
        {"value width unlike key width", {{"attention.value_length", 64}}, {}, "value_length"},
        {"no layers", {{"block_count", std::nullopt}}, {}, "block_count"},
        {"missing tensor", {}, {"blk.3.attn_kv.weight"}, "MISSING TENSOR: blk.3.attn_kv.weight"},
        {"missing head", {}, {"output.weight"}, "MISSING TENSOR: output.weight"},
        {"wrong shape", {{"attention.q_lora_rank", 32}}, {}, "attn_q_a.weight has the wrong shape"},
    };
    TempDir dir;
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeepSeekV4Options o;
        o.withExperts = false;
        o.metadata = c.metadata;
        o.omitTensors = c.omit;
        const std::string path = writeModel(dir, "bad" + std::to_string(i++), o);
        StderrCapture capture;
        try {
            ZOV4Pass f(path);
            ADD_FAILURE() << "constructed";
        } catch (const ModelError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // Only the missing-tensor cases also expect the message on stderr, from the same report
        // that wl prints.
        if (!c.omit.empty()) {
            EXPECT_NE(capture.text().find(c.message), std::string::npos) << capture.text();
        }
    }
}

TEST(ZOV4Construction, UnreadableFileThrowsTheReadersError) {
    TempDir dir;
    // A file holding only "GGUF" cannot be parsed. The reader's exception must reach the caller
    // with its message starting with "GGUF: "; rfind at position 0 tests that prefix.
    const std::string path = dir.write("broken.gguf", "GGUF");
    try {
        ZOV4Pass f(path);
        ADD_FAILURE() << "constructed";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("GGUF: ", 0), 0u) << e.what();
    }
}

// Without a loadable GPU driver the model still loads, with the GPU routes
// off; with the software device allowed they are on.
TEST(ZOV4Construction, GpuRoutesFollowTheDevice) {
    // In the child, loads the model with default routing and prints use_gpu for the parent to find
    // in the child's stdout.
    if (isChildTest("ZOV4Construction.GpuRoutesFollowTheDevice")) {
        const auto f = std::make_unique<ZOV4Pass>(sharedDeepSeekV4Model("base").path());
        std::printf("use_gpu=%d\n", int(f->routing().use_gpu));
        return;
    }
    // A child run started for a different test skips rather than starting children of its own.
    if (std::getenv("VIVIROV_CHILD_TEST")) GTEST_SKIP();
    // Pointing the Vulkan loader at a nonexistent ICD file leaves no driver, so use_gpu must be 0
    // even with CPU devices allowed. With only the allowance set, a software device is expected
    // and use_gpu must be 1.
    const auto none = runChildTest("ZOV4Construction.GpuRoutesFollowTheDevice",
                                   {{"VK_ICD_FILENAMES", "/nonexistent/icd.json"}, {"VIVIROV_GPU_ALLOW_CPU", "1"}});
    EXPECT_NE(none.stdoutData.find("use_gpu=0"), std::string::npos) << none.stdoutData << none.stderrData;
    const auto soft = runChildTest("ZOV4Construction.GpuRoutesFollowTheDevice", {{"VIVIROV_GPU_ALLOW_CPU", "1"}});
    EXPECT_NE(soft.stdoutData.find("use_gpu=1"), std::string::npos) << soft.stdoutData << soft.stderrData;
}
