// The dense decode steps on small Qwen2-shaped models: CPU and GPU steps
// against the double-precision reference per weight type, sequences kept
// apart by agent and slot, a retired agent's rows never read again, and the
// steps' edge cases.
#include "DenseFixture.h"
#include "engine/vm_cabi_v2/kernels/dequant.h"
#include "engine/vm_v2/dkv_hash_table.h"
#include "tests/support/ChildTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/WaitUntil.h"
#include <vm_engine_v2.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

using namespace densetest;
using vivirov::test::ScopedEnv;
using vivirov::test::StderrCapture;


namespace {

// Every engine here may use the software Vulkan device.
const bool g_env = [] {
    setenv("VIVIROV_GPU_ALLOW_CPU", "1", 0);
    setenv("LP_NUM_THREADS", "0", 0);
    return true;
}();

const std::vector<int> kPrompt = {256, 300, 17, 42, 99};

struct TypeCase {
    const char* name;
    uint32_t type;
    double tol;
};
const TypeCase kTypes[] = {
    {"Q8_0", GGUFWriter::GQ8_0, 2e-3},
    {"Q4_K", GGUFWriter::GQ4_K, 2e-3},
    {"Q6_K", GGUFWriter::GQ6_K, 2e-3},
};

} // namespace

namespace {

void everyTypeFollowsTheReference() {
    TempDir dir;
    std::vector<TypeCase> cases(std::begin(kTypes), std::end(kTypes));
    cases.push_back({"F32", GGUFWriter::GF32, 1e-4});
    ScopedEnv cpu("VM_NO_FUSE", "1");
    for (const TypeCase& c : cases) {
        QwenModel m(shapeOf(c.type));
        VMEngineV2 e(writeModel(dir, m, std::string(c.name) + ".gguf").c_str());
        ASSERT_FALSE(e.fused_) << c.name;
        expectReference(m, decode(e, Step::Cpu, 7, kPrompt, 6), c.tol, c.name);
    }
}

} // namespace

SCENARIO_BOTH_WAYS(DenseDecode, CpuStepFollowsTheReferenceForEveryWeightType, everyTypeFollowsTheReference)

// Over a long sequence the step shares attention heads and row gathering out
// to the pool; the tokens and logits stay the reference's.
TEST(DenseDecode, CpuStepFollowsTheReferenceOverALongSequence) {
    TempDir dir;
    ScopedEnv cpu("VM_NO_FUSE", "1");
    QwenModel m(shapeOf(GGUFWriter::GQ8_0));
    VMEngineV2 e(writeModel(dir, m, "long.gguf").c_str());
    expectReference(m, decode(e, Step::Cpu, 7, kPrompt, 70), 2e-3, "long Q8_0");
}

TEST(DenseDecode, GpuStepFollowsTheReferenceInOneSubmissionPerToken) {
    ASSERT_EQ(vm_gpu_bridge_init(), 1) << "the tests run on the software Vulkan device";
    TempDir dir;
    for (const TypeCase& c : kTypes) {
        QwenModel m(shapeOf(c.type));
        VMEngineV2 e(writeModel(dir, m, std::string(c.name) + ".gguf").c_str());
        ASSERT_TRUE(e.fused_) << c.name;
        expectReference(m, decode(e, Step::Gpu, 7, kPrompt, 6, 3), c.tol, std::string("GPU ") + c.name);
        // The CPU step of a fused engine runs its products through the bridge.
        expectReference(m, decode(e, Step::Cpu, 8, kPrompt, 3), c.tol, std::string("bridge CPU ") + c.name);
    }
}

// Two sequences fed in turn, token by token: each must see only its own keys
// and values (different agents on the CPU path, different slots on the GPU).
TEST(DenseDecode, InterleavedSequencesKeepTheirOwnRows) {
    TempDir dir;
    QwenModel m(shapeOf(GGUFWriter::GQ8_0));
    VMEngineV2 e(writeModel(dir, m, "m.gguf").c_str());
    const std::vector<int> a = {5, 6, 7, 8, 9, 10}, b = {200, 150, 3, 77, 1, 2};
    for (Step how : {Step::Cpu, Step::Gpu}) {
        if (how == Step::Gpu && !e.fused_) continue;
        VMEngineV2::ActiveSequence sa, sb;
        sa.agent_id = 1, sb.agent_id = 2;
        if (how == Step::Gpu) sa.gpu_slot = 0, sb.gpu_slot = 1;
        std::vector<int> outA, outB;
        for (size_t i = 0; i < a.size(); ++i) {
            sa.token = a[i], sb.token = b[i];
            outA.push_back(how == Step::Cpu ? e.forward_one_cpu(sa) : e.forward_one_gpu(sa));
            outB.push_back(how == Step::Cpu ? e.forward_one_cpu(sb) : e.forward_one_gpu(sb));
            sa.pos++, sb.pos++;
        }
        auto argmaxes = [&](const std::vector<int>& ids) {
            std::vector<int> out;
            for (const auto& row : m.referenceLogits(ids))
                out.push_back(int(std::max_element(row.begin(), row.end()) - row.begin()));
            return out;
        };
        EXPECT_EQ(outA, argmaxes(a)) << (how == Step::Cpu ? "CPU" : "GPU");
        EXPECT_EQ(outB, argmaxes(b)) << (how == Step::Cpu ? "CPU" : "GPU");
        e.kv_forget_(1, int32_t(a.size()));
        e.kv_forget_(2, int32_t(b.size()));
    }
}

// A finished request's rows are removed; the agent's next request at the same
// positions must compute with its own keys, not read the old ones.
TEST(DenseDecode, RetiredRowsNeverReachTheAgentsNextRequest) {
    TempDir dir;
    ScopedEnv cpu("VM_NO_FUSE", "1");
    QwenModel m(shapeOf(GGUFWriter::GQ8_0));
    VMEngineV2 e(writeModel(dir, m, "m.gguf").c_str());
    Decoded first = decode(e, Step::Cpu, 42, {1, 2, 3, 4}, 4);
    e.kv_forget_(42, int32_t(first.ids.size()));
    EXPECT_EQ(e.kv_->live(), 0u);
    expectReference(m, decode(e, Step::Cpu, 42, {250, 251, 252, 253}, 4), 2e-3, "second request");
}

TEST(DenseDecode, GpuSlotEndsAt128PositionsAndBillmFallsBack) {
    TempDir dir;
    QwenModel m(shapeOf(GGUFWriter::GQ8_0));
    VMEngineV2 e(writeModel(dir, m, "m.gguf").c_str());
    if (!e.fused_) GTEST_SKIP() << "no fused path";
    VMEngineV2::ActiveSequence seq;
    seq.gpu_slot = 2;
    seq.token = 9;
    seq.pos = 127;
    EXPECT_NO_THROW(e.forward_one_gpu(seq)) << "row 127 is the slot's last";
    seq.pos = 128;
    EXPECT_THROW(e.forward_one_gpu(seq), std::length_error);

    // 1.08-bit layers missing for some layers: the plain GPU step's token.
    seq.pos = 0;
    e.billm_ = true;
    e.billm_layers_.resize(1);
    const int32_t billm = e.forward_one_gpu_billm(seq);
    EXPECT_EQ(billm, e.forward_one_gpu(seq));
    e.billm_layers_.clear();
    e.billm_ = false;
}

TEST(DenseDecode, GpuProductsRefuseWhatTheyCannotEncode) {
    TempDir dir;
    QwenModel m(shapeOf(GGUFWriter::GQ8_0));
    VMEngineV2 e(writeModel(dir, m, "m.gguf").c_str());
    if (!e.fused_) GTEST_SKIP() << "no fused path";
    const GGUFTensor* norm = e.gguf_->find("output_norm.weight");
    const GGUFTensor* f32_matrix = e.tok_embd_;
    struct Case {
        const GGUFTensor* w;
        const char* text;
    } cases[] = {
        {nullptr, "VMEngineV2::fmm: null weight tensor"},
        {norm, "VMEngineV2::fmm: weight tensor is not a matrix (dims < 2)"},
        {f32_matrix, "VMEngineV2::fmm: no GPU product for weight type 0"},
    };
    for (const Case& c : cases) {
        vmb_command_buffer_begin();
        try {
            e.fmm(c.w, e.g_xn_, 0, e.g_q_, 0);
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& err) {
            EXPECT_STREQ(err.what(), c.text);
        }
        vmb_command_buffer_commit_and_wait();
    }
}

// What the fused path cannot take (a head wider than 64, Q5_K, Q4_0 and F16
// matrices) runs on the CPU route while a device is present: the engine is
// built, its step follows the reference, and requests through the flat
// functions get the CPU route's tokens.
TEST(DenseDecode, ModelsTheFusedPathCannotTakeRunOnTheCpuRoute) {
    ASSERT_EQ(vm_gpu_bridge_init(), 1);
    TempDir dir;
    QwenShape shape = shapeOf(GGUFWriter::GQ8_0);
    shape.heads = 2; // head width 128
    shape.matrixTypes = {{"blk.0.ffn_down.weight", GGUFWriter::GQ5_K},
                         {"blk.1.attn_v.weight", GGUFWriter::GQ4_0},
                         {"blk.1.ffn_up.weight", GGUFWriter::GF16}};
    QwenModel m(shape);
    const std::string path = writeModel(dir, m, "wide.gguf");
    Decoded d;
    {
        StderrCapture err;
        VMEngineV2 e(path.c_str());
        EXPECT_FALSE(e.fused_);
        EXPECT_NE(err.text().find("[vm_v2] fused path has no GPU product for blk.0.ffn_down.weight (type 13)"),
                  std::string::npos)
            << err.text();
        d = decode(e, Step::Cpu, 3, kPrompt, 6);
        expectReference(m, d, 2e-3, "wide heads, Q5_K, Q4_0, F16");
    }
    EngineWrapper* h = vivirov_vm_v2_create(path.c_str());
    ASSERT_NE(h, nullptr);
    Collected c;
    std::vector<uint32_t> prompt(kPrompt.begin(), kPrompt.end());
    ASSERT_EQ(vivirov_vm_v2_infer_async(h, 3, prompt.data(), uint32_t(prompt.size()), &Collected::hook, &c), 1);
    EXPECT_TRUE(vivirov::test::waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(c.mu);
            return c.finals == 1;
        },
        std::chrono::seconds(300)));
    vivirov_vm_v2_destroy(h);
    const std::vector<int> generated(d.ids.begin() + std::ptrdiff_t(kPrompt.size()), d.ids.end());
    ASSERT_GE(c.tokens[3].size(), generated.size());
    EXPECT_EQ(std::vector<int>(c.tokens[3].begin(), c.tokens[3].begin() + std::ptrdiff_t(generated.size())),
              generated);
}

// An F16 head, which the CPU kernels have no product for, is expanded row by
// row: the step still follows the reference.
TEST(DenseDecode, F16HeadIsExpandedOnTheCpuRoute) {
    TempDir dir;
    ScopedEnv cpu("VM_NO_FUSE", "1");
    QwenShape shape = shapeOf(GGUFWriter::GQ8_0);
    shape.matrixTypes = {{"output.weight", GGUFWriter::GF16}};
    QwenModel m(shape);
    VMEngineV2 e(writeModel(dir, m, "f16out.gguf").c_str());
    StderrCapture err;
    expectReference(m, decode(e, Step::Cpu, 3, kPrompt, 2), 2e-3, "F16 head");
    EXPECT_EQ(err.text().find("matmul FAILED"), std::string::npos) << err.text();
}

TEST(DenseDecode, EmbedReadsOnlyRowsOfTheEmbedding) {
    TempDir dir;
    ScopedEnv cpu("VM_NO_FUSE", "1");
    QwenShape s = shapeOf(GGUFWriter::GQ8_0);
    s.embdType = GGUFWriter::GQ8_0;
    QwenModel m(s);
    VMEngineV2 e(writeModel(dir, m, "m.gguf").c_str());
    std::vector<float> row(256, 1.0f);
    for (int bad : {-1, 320, 1 << 30}) {
        e.embed(bad, row.data());
        EXPECT_EQ(*std::max_element(row.begin(), row.end()), 0.0f) << bad;
        EXPECT_EQ(*std::min_element(row.begin(), row.end()), 0.0f) << bad;
    }
    e.embed(319, row.data());
    const auto seen = m.seen(m.embd, GGUFWriter::GQ8_0);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(row[size_t(i)], float(seen[size_t(319 * 256 + i)])) << i;
}

// Without any Vulkan device the CPU step's products run on the CPU kernels.
TEST(DenseDecode, NoVulkanDeviceStillDecodes) {
    if (!vivirov::test::isChildTest("DenseDecode.NoVulkanDeviceStillDecodes")) {
        auto r = vivirov::test::runChildTest("DenseDecode.NoVulkanDeviceStillDecodes",
                                             {{"VIVIROV_GPU_ALLOW_CPU", "0"}});
        EXPECT_EQ(r.exitStatus, 0) << r.stdoutData << r.stderrData;
        EXPECT_EQ(r.stderrData.find("matmul FAILED"), std::string::npos) << r.stderrData;
        return;
    }
    ASSERT_EQ(vm_gpu_bridge_init(), 0);
    TempDir dir;
    QwenModel m(shapeOf(GGUFWriter::GQ8_0));
    VMEngineV2 e(writeModel(dir, m, "m.gguf").c_str());
    EXPECT_FALSE(e.fused_);
    expectReference(m, decode(e, Step::Cpu, 3, kPrompt, 4), 2e-3, "no device");
}
