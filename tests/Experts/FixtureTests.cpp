// The tiny DeepSeek-V4 model opens through the engine's reader in every
// variant with the shapes the passes rely on, and its om2 packs reproduce the
// fused experts' products.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/vm_cabi/gguf_model.h"
#include "engine/vm_cabi_v2/experts/low_rank_gemv.h"
#include "engine/vm_cabi_v2/experts/om2_registry.h"
#include "tests/support/DeepSeekV4Packs.h"
#include "tests/support/TempDir.h"

using namespace vivirov::test;

// Writes four variants (one or three shards, with or without fused experts) into one temporary
// directory, reopens each through GGUFModel and checks the shard count, the tensor count and every
// tensor's dims and bytes against what the writer recorded.
TEST(DeepSeekV4Fixture, VariantsOpenWithEveryTensorInPlace) {
    TempDir dir;
    for (int shards : {1, 3})
        for (bool experts : {false, true}) {
            DeepSeekV4Options o;
            o.shards = shards;
            o.withExperts = experts;
            // The stem differs per variant, for example "m3e" for three shards with experts and
            // "m1c" for one without, so the four writes in the shared directory never replace one
            // another.
            const std::string stem = "m" + std::to_string(shards) + (experts ? "e" : "c");
            const DeepSeekV4Model written = writeDeepSeekV4Model(dir.path(), stem, o);
            ASSERT_EQ(written.shardPaths.size(), size_t(shards));
            GGUFModel model;
            model.open(written.path());
            EXPECT_EQ(model.shards.size(), size_t(shards));
            // Only the first shard's key/value table is consulted for the block count.
            EXPECT_EQ(model.shards[0]->kv.at("deepseek4.block_count"), 4.0);
            EXPECT_EQ(model.tensors.size(), written.tensors.size());
            for (const auto& [name, t] : written.tensors) {
                const GGUFTensor* g = model.find(name);
                ASSERT_NE(g, nullptr) << name;
                EXPECT_EQ(g->dims, t.dims) << name;
                // Compares the reader's data pointer byte for byte with the writer's bytes, over
                // the writer's length, so any offset or shard mix-up shows here.
                EXPECT_EQ(std::memcmp(g->data, t.bytes.data(), t.bytes.size()), 0) << name;
            }
            // Block 0's fused up-projection is present exactly when the variant was written with
            // experts.
            EXPECT_EQ(model.find("blk.0.ffn_up_exps.weight") != nullptr, experts);
            EXPECT_NE(model.find("blk.2.indexer.proj.weight"), nullptr);     // ratio 4 carries the indexer
            EXPECT_EQ(model.find("blk.3.indexer.proj.weight"), nullptr);     // ratio 128 does not
            EXPECT_EQ(model.find("blk.1.attn_compressor_kv.weight"), nullptr); // ratio 0
            // Blocks 2 and 3 both carry a compressor, but its second dimension differs: 256
            // against 128.
            EXPECT_EQ(model.find("blk.2.attn_compressor_kv.weight")->dims, (std::vector<uint64_t>{256, 256}));
            EXPECT_EQ(model.find("blk.3.attn_compressor_kv.weight")->dims, (std::vector<uint64_t>{256, 128}));
            // The token-to-expert table is present in block 0 and absent in block 1.
            EXPECT_NE(model.find("blk.0.ffn_gate_tid2eid.weight"), nullptr);
            EXPECT_EQ(model.find("blk.1.ffn_gate_tid2eid.weight"), nullptr);
        }
}

// Default options; packs are requested for block 1 only and the writer's count, 24, is checked
// before the registry loads the directory.
TEST(DeepSeekV4Fixture, FullRankPacksReproduceTheFusedExperts) {
    TempDir dir;
    const DeepSeekV4Model m = writeDeepSeekV4Model(dir.path(), "f3", {});
    EXPECT_EQ(writeDeepSeekV4Packs(m, dir.path(), {1}), 24);
    vm::apex::Om2Registry reg;
    reg.load_dir(dir.path());
    std::vector<float> x(256);
    // sin(j) gives a fixed input of mixed signs within [-1, 1].
    for (size_t j = 0; j < x.size(); ++j) x[j] = std::sin(float(j));
    for (const char* proj : {"up", "down"}) {
        int rows = 0, cols = 0;
        const auto W = deepSeekV4ExpertMatrix(m, std::string("blk.1.ffn_") + proj + "_exps.weight", 5, rows, cols);
        // Keyed by block 1, expert 5 and the first letter of the projection, 'u' or 'd', the same
        // expert and block whose fused matrix was taken above.
        const auto pack = reg.get_or_load(1, 5, proj[0]);
        ASSERT_TRUE(pack);
        ASSERT_EQ(pack->rows, rows);
        std::vector<float> y(size_t(rows), 0.0f);
        vm::apex::dual_gemv_f32_det(pack->U.data(), pack->V.data(), pack->S.data(), rows, cols, pack->rank, x.data(),
                                    y.data(), nullptr);
        for (int i = 0; i < rows; ++i) {
            // ref is the double-precision row product; mag sums the absolute terms so the
            // tolerance grows where large terms cancel.
            double ref = 0, mag = 0;
            for (int j = 0; j < cols; ++j) {
                ref += double(W[size_t(i) * size_t(cols) + size_t(j)]) * x[size_t(j)];
                mag += std::fabs(double(W[size_t(i) * size_t(cols) + size_t(j)]) * x[size_t(j)]);
            }
            // Half-precision factors: about 2^-11 of the absolute terms.
            ASSERT_NEAR(y[size_t(i)], ref, 1e-3 * mag + 1e-6) << proj << " row " << i;
        }
    }
}
