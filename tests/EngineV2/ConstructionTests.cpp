// Building the engine from Qwen2-style files: hyperparameter defaults, the
// fused-path decision on the software Vulkan device, the CPU route with
// VM_NO_FUSE or without any Vulkan device, tied embeddings, GPU slots.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "tests/EngineV2/EngineV2Harness.h"
#include "tests/VMEngine/QwenModel.h"
#include "tests/support/ChildTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TempDir.h"

using namespace vivirov::test;

namespace {

// The software Vulkan device serves as the GPU in these tests; set before
// the bridge's one initialisation in this process.
const bool kSoftwareGpu = [] {
    setenv("VIVIROV_GPU_ALLOW_CPU", "1", 0);
    return true;
}();

// Head width 64 (256 wide, 4 heads): the widest the fused path takes, in
// Q8_0, a type the fused products encode.
QwenShape headWidth64() {
    QwenShape s;
    s.hidden = 256;
    s.heads = 4;
    s.kvHeads = 2;
    s.ff = 128;
    s.type = GGUFWriter::GQ8_0;
    return s;
}

// The model's file with its feed-forward width, which the writer leaves out.
GGUFWriter qwenWriter(const QwenModel& m, const std::set<std::string>& skip = {}, bool keys = true) {
    GGUFWriter w = m.writer(skip, {}, keys);
    if (keys) w.u32("qwen2.feed_forward_length", uint32_t(m.shape.ff));
    return w;
}

struct Built {
    EngineWrapper* w = nullptr;
    std::string log;
    std::string error;
    ~Built() { vivirov_vm_v2_destroy(w); }
};

void build(Built& b, const std::string& path) {
    StderrCapture err;
    b.w = vivirov_vm_v2_create(path.c_str());
    b.log = err.text();
    char text[512];
    vivirov_vm_v2_last_create_error(text, sizeof text);
    b.error = text;
}

TEST(EngineV2Construction, HeadWidth64IsFusedAndTheFirstRequestGetsSlotZero) {
    ASSERT_TRUE(kSoftwareGpu);
    TempDir dir;
    QwenModel model(headWidth64());
    Built b;
    build(b, qwenWriter(model).write(dir.file("q.gguf")));
    ASSERT_NE(b.w, nullptr) << b.log;
    auto& e = b.w->engine;
    EXPECT_TRUE(e.fused_);
    EXPECT_EQ(e.head_dim_, 64);
    EXPECT_EQ(e.kv_dim_, 128);
    EXPECT_EQ(e.n_vocab_, 320);
    {
        std::lock_guard lock(e.dense_mu_);
        EXPECT_EQ(e.free_slots_.size(), 64u);
    }

    // The decode step is replaced; the test sees which slot the pump gave.
    struct Slots {
        std::mutex mu;
        std::vector<int32_t> seen;
        static int32_t step(void* ctx, vivirov::VMEngineV2::ActiveSequence& s) {
            auto* self = static_cast<Slots*>(ctx);
            std::lock_guard lock(self->mu);
            self->seen.push_back(s.gpu_slot);
            return 1;
        }
    } slots;
    e.set_step_hook_for_testing(&Slots::step, &slots);
    Recorder rec;
    const uint32_t id = 3;
    ASSERT_EQ(vivirov_vm_v2_infer_async(b.w, 1, &id, 1, &Recorder::hook, rec.request(1)), 1);
    ASSERT_TRUE(rec.waitForFinals(1));
    {
        std::lock_guard lock(slots.mu);
        EXPECT_EQ(slots.seen.front(), 0);
    }
    // The finished request gave its slot back.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(e.dense_mu_);
        return e.free_slots_.size() == 64;
    }));
}

TEST(EngineV2Construction, ReplacedPausedRequestGivesItsSlotBack) {
    TempDir dir;
    QwenModel model(headWidth64());
    Built b;
    build(b, qwenWriter(model).write(dir.file("q.gguf")));
    ASSERT_NE(b.w, nullptr) << b.log;
    StepGate gate(b.w);
    gate.answer(1);
    gate.close();
    Recorder rec;
    const uint32_t id = 3;
    ASSERT_EQ(vivirov_vm_v2_infer_async(b.w, 100, &id, 1, &Recorder::hook, rec.request(100)), 1);
    ASSERT_TRUE(gate.waitForWaiter());
    ASSERT_EQ(vivirov_vm_v2_infer_async(b.w, 7, &id, 1, &Recorder::hook, rec.request(1)), 1);
    ASSERT_EQ(vivirov_vm_v2_infer_async(b.w, 7, &id, 1, &Recorder::hook, rec.request(2)), 1);
    ASSERT_EQ(vivirov_vm_v2_pause(b.w, 7), 1);
    ASSERT_EQ(vivirov_vm_v2_pause(b.w, 7), 1);
    gate.open();
    ASSERT_TRUE(rec.waitForFinals(3));
    // Slot 0 runs agent 100 (now finished); of the two paused requests only
    // the one still in the paused table keeps a slot.
    auto& e = b.w->engine;
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(e.dense_mu_);
        return e.free_slots_.size() == 63;
    }));
}

TEST(EngineV2Construction, DenseFilesAcrossTheFusedPathRules) {
    TempDir dir;
    QwenShape wide = headWidth64();
    wide.heads = 2; // head width 128
    struct Case {
        const char* name;
        QwenShape shape;
        bool noFuse;
        bool keys;
        bool built;
        bool fused;
        int layers, embd, heads, kvHeads, ff, headDim, kvDim;
    };
    const Case cases[] = {
        {"head width 128 takes the CPU route", wide, false, true, true, false, 2, 256, 2, 2, 128, 128, 256},
        {"head width 128 with VM_NO_FUSE runs on the CPU path", wide, true, true, true, false, 2, 256, 2, 2, 128,
         128, 256},
        {"VM_NO_FUSE turns the fused path off", headWidth64(), true, true, true, false, 2, 256, 4, 2, 128, 64, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env("VM_NO_FUSE", c.noFuse ? std::optional<std::string>("1") : std::nullopt);
        QwenModel model(c.shape);
        Built b;
        build(b, qwenWriter(model, {}, c.keys).write(dir.file(std::string(c.name) + ".gguf")));
        ASSERT_EQ(b.w != nullptr, c.built) << b.log;
        if (!c.built) continue;
        if (!c.noFuse)
            EXPECT_NE(b.log.find("[vm_v2] fused path unavailable (fusion_pipelines=1 mmap_bound=1 head_dim=128) — "
                                 "dense model runs on the CPU route"),
                      std::string::npos)
                << b.log;
        const auto& e = b.w->engine;
        EXPECT_EQ(e.fused_, c.fused);
        EXPECT_TRUE(e.free_slots_.empty());
        EXPECT_EQ(e.n_layers_, c.layers);
        EXPECT_EQ(e.n_embd_, c.embd);
        EXPECT_EQ(e.n_head_, c.heads);
        EXPECT_EQ(e.n_head_kv_, c.kvHeads);
        EXPECT_EQ(e.n_ff_, c.ff);
        EXPECT_EQ(e.head_dim_, c.headDim);
        EXPECT_EQ(e.kv_dim_, c.kvDim);
        EXPECT_EQ(e.get_kv_dim(), c.kvDim);
    }
}

TEST(EngineV2Construction, ZeroDeepSeekBlockCountIsDenseAndMissingOutputTiesTheEmbedding) {
    TempDir dir;
    QwenModel model(headWidth64());
    Built b;
    build(b, qwenWriter(model, {"output.weight"}).u32("deepseek4.block_count", 0).write(dir.file("tied.gguf")));
    ASSERT_NE(b.w, nullptr) << b.log;
    const auto& e = b.w->engine;
    EXPECT_FALSE(e.is_zov4_);
    EXPECT_TRUE(e.fused_);
    EXPECT_EQ(e.output_, e.tok_embd_);
    const std::string tied = "[vm_v2] output.weight absent — tied embeddings: logits reuse token_embd";
    const size_t at = b.log.find(tied);
    ASSERT_NE(at, std::string::npos) << b.log;
    EXPECT_EQ(b.log.find(tied, at + 1), std::string::npos);
}

// Whatever numbers a file carries, and whatever the path names, create
// answers with an engine or an error read back through the API: never a
// division fault, a hang or an allocation sized by a hostile number.
TEST(EngineV2Construction, HostileFilesGiveACreateError) {
    TempDir dir;
    QwenModel model(headWidth64());
    const std::string fifo = dir.file("pipe.gguf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path, error;
    };
    auto file = [&](const char* name, const GGUFWriter& w) { return w.write(dir.file(name)); };
    const Case cases[] = {
        {file("intmin.gguf", GGUFWriter().i32("qwen2.embedding_length", INT32_MIN).i32("qwen2.attention.head_count", -1)),
         "VMEngineV2: unsupported width (layers 24, width -2147483648, heads -1, kv heads 2, feed-forward 4864)"},
        {file("heads.gguf", GGUFWriter().i32("qwen2.attention.head_count", -1)), "VMEngineV2: unsupported head layout"},
        {file("zeroheads.gguf", GGUFWriter().u32("qwen2.attention.head_count", 0)), "VMEngineV2: unsupported head layout"},
        {file("uneven.gguf", GGUFWriter().u32("qwen2.embedding_length", 256).u32("qwen2.attention.head_count", 3)),
         "VMEngineV2: unsupported head layout"},
        {file("kvheads.gguf", GGUFWriter().u32("qwen2.attention.head_count", 14).u32("qwen2.attention.head_count_kv", 3)),
         "VMEngineV2: unsupported head layout"},
        {file("layers.gguf", GGUFWriter().u32("qwen2.block_count", 2147483647)), "VMEngineV2: unsupported block_count"},
        {file("ff.gguf", GGUFWriter().i32("qwen2.feed_forward_length", 0)), "VMEngineV2: unsupported width"},
        {file("range.gguf", GGUFWriter().u32("qwen2.embedding_length", 4294967295u)),
         "VMEngineV2: hyperparameter qwen2.embedding_length out of range (corrupt GGUF)"},
        {file("nan.gguf", GGUFWriter().f64("qwen2.attention.head_count", std::nan(""))),
         "VMEngineV2: hyperparameter qwen2.attention.head_count out of range (corrupt GGUF)"},
        // Keys that disagree with the tensors: the defaults (896 wide) over a
        // 256-wide model, a feed-forward width its matrices do not have.
        {file("nokeys.gguf", qwenWriter(model, {}, false)),
         "VMEngineV2: tensor 'token_embd.weight' has the wrong shape (expected 320 rows of 896; corrupt GGUF)"},
        {file("ffkey.gguf", qwenWriter(model).u32("qwen2.feed_forward_length", 64)),
         "VMEngineV2: tensor 'blk.0.ffn_gate.weight' has the wrong shape (expected 64 rows of 256; corrupt GGUF)"},
        {file("zov4.gguf", GGUFWriter().u32("deepseek4.block_count", 2147483647)), "ZOV4Forward load failed"},
        {fifo, "GGUF: not a regular file: " + fifo},
        {"/dev/null", "GGUF: not a regular file: /dev/null"},
        {dir.path(), "GGUF: not a regular file: " + dir.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Built b;
        build(b, c.path);
        EXPECT_EQ(b.w, nullptr);
        EXPECT_EQ(b.error.rfind(c.error, 0), 0u) << b.error;
    }
}

TEST(EngineV2Construction, FreeingGpuBuffersTwiceIsHarmless) {
    TempDir dir;
    QwenModel model(headWidth64());
    const std::string path = qwenWriter(model).write(dir.file("q.gguf"));
    auto e = std::make_unique<vivirov::VMEngineV2>(path.c_str()); // no threads started
    ASSERT_TRUE(e->fused_);
    e->free_gpu_buffers();
    e->free_gpu_buffers();
    EXPECT_EQ(e->g_kcache_, nullptr);
    EXPECT_EQ(e->x_host_, nullptr);
    EXPECT_TRUE(e->free_slots_.empty());
}

TEST(EngineV2Construction, TokenizerFromTheModelFileEncodesWithCapacity) {
    TempDir dir;
    QwenModel model(headWidth64());
    Built b;
    build(b, qwenWriter(model).write(dir.file("q.gguf")));
    ASSERT_NE(b.w, nullptr);
    uint32_t all[32];
    const int32_t n = vivirov_vm_v2_encode(b.w, "hello world the user", all, 32);
    ASSERT_GE(n, 4);
    uint32_t three[3];
    EXPECT_EQ(vivirov_vm_v2_encode(b.w, "hello world the user", three, 3), 3);
    EXPECT_TRUE(std::equal(three, three + 3, all));
    EXPECT_EQ(vivirov_vm_v2_encode(b.w, "hello", three, 0), -1);
    EXPECT_EQ(vivirov_vm_v2_encode(b.w, "", all, 32), 0);
}

// A model without weights, or a dense one without its vocabulary, has
// nothing to answer with: refused at create with its reason.
TEST(EngineV2Construction, AModelWithoutWeightsOrTokenizerAndUnreadableFilesAreRefused) {
    TempDir dir;
    QwenModel model(headWidth64());
    const struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {GGUFWriter().u32("qwen2.block_count", 1).write(dir.file("bare.gguf")),
         "VMEngineV2: the file holds no tensors (no weights to run)"},
        {model.writer({}, {}, true, false).write(dir.file("notokens.gguf")),
         "VMEngineV2: the file holds no tokenizer (tokenizer.ggml.tokens missing)"},
        {dir.write("broken.gguf", "GGUF"), "GGUF: "},
        {GGUFWriter().u32("deepseek4.block_count", 2).write(dir.file("zov4.gguf")), "ZOV4Forward load failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Built b;
        build(b, c.path);
        EXPECT_EQ(b.w, nullptr);
        EXPECT_EQ(b.error.rfind(c.error, 0), 0u) << b.error;
        EXPECT_NE(b.log.find("[vm_v2] engine construction failed (" + c.error), std::string::npos) << b.log;
    }
}

TEST(EngineV2Construction, WithoutAnyVulkanDeviceADenseModelRunsOnTheCpuPath) {
    TempDir dir;
    // Weights of about 17 MB: far more than what building the engine maps
    // in around the header, vocabulary and embedding (about 4 MB).
    QwenShape shape = headWidth64();
    shape.hidden = 512;
    shape.ff = 2048;
    shape.layers = 4;
    QwenModel model(shape);
    const std::string path = qwenWriter(model).write(dir.file("q.gguf"));
    auto r = runChildTest("EngineV2ConstructionChild.NoVulkanDevice",
                          {{"VK_ICD_FILENAMES", "/nonexistent/icd.json"}, {"ENGINEV2_MODEL", path}}, {"VM_NO_FUSE"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 0) << r.stdoutData << r.stderrData;
    EXPECT_NE(r.stderrData.find("[vm_v2] no Vulkan device — dense model runs on the CPU path"), std::string::npos)
        << r.stderrData;
}

// Bytes of this process's mappings of `path` that are in its page tables
// ("Rss" of /proc/self/smaps).
uint64_t residentBytesOf(const std::string& path) {
    std::ifstream smaps("/proc/self/smaps");
    uint64_t total = 0;
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        // A mapping's first line starts with its address range, "start-end".
        const std::string first = line.substr(0, line.find(' '));
        if (first.find('-') != std::string::npos && first.find_first_not_of("0123456789abcdef-") == std::string::npos)
            inside = line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0;
        else if (inside && line.rfind("Rss:", 0) == 0)
            total += std::stoull(line.substr(4)) * 1024u;
    }
    return total;
}

TEST(EngineV2ConstructionChild, NoVulkanDevice) {
    if (!isChildTest("EngineV2ConstructionChild.NoVulkanDevice")) GTEST_SKIP() << "runs in a child process";
    const std::string path = std::getenv("ENGINEV2_MODEL");
    EngineWrapper* w = vivirov_vm_v2_create(path.c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->engine.fused_);
    EXPECT_EQ(w->engine.model_buf_, nullptr);
    // The idle pump commits the whole mapping before any request comes.
    const uint64_t size = w->engine.gguf_->size;
    EXPECT_TRUE(waitUntil([&] { return residentBytesOf(path) >= size; }, std::chrono::seconds(60)))
        << residentBytesOf(path) << " of " << size;
    vivirov_vm_v2_destroy(w);
}

} // namespace

namespace {

std::vector<int32_t> runRequest(EngineWrapper* w, uint32_t agent, const std::vector<uint32_t>& ids) {
    Recorder rec;
    EXPECT_EQ(vivirov_vm_v2_infer_async(w, agent, ids.data(), uint32_t(ids.size()), &Recorder::hook, rec.request(0)),
              1);
    EXPECT_TRUE(rec.waitForFinals(1));
    std::vector<int32_t> out;
    for (const auto& e : rec.hooks()) out.push_back(e.token);
    return out;
}

// A finished request's key/value rows are removed, so the agent's next
// request decodes exactly as on a fresh engine.
TEST(EngineV2DensePump, AFinishedRequestLeavesNoRowsForTheAgentsNextOne) {
    ScopedEnv env("VM_NO_FUSE", "1");
    TempDir dir;
    QwenModel model(headWidth64());
    const std::string path = qwenWriter(model).write(dir.file("q.gguf"));
    EngineWrapper* fresh = vivirov_vm_v2_create(path.c_str());
    ASSERT_NE(fresh, nullptr);
    const auto expected = runRequest(fresh, 7, {50, 60, 70});
    vivirov_vm_v2_destroy(fresh);
    ASSERT_EQ(expected.size(), 32u);

    EngineWrapper* w = vivirov_vm_v2_create(path.c_str());
    ASSERT_NE(w, nullptr);
    runRequest(w, 7, {3, 9, 12});
    EXPECT_EQ(runRequest(w, 7, {50, 60, 70}), expected);
    vivirov_vm_v2_destroy(w);
}

} // namespace
