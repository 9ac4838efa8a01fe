// The dense CPU step on the 4- and 5-bit block types and the mixes quantisers
// write, and passes that decode several sequences (and prompt chunks) at
// once: every sequence gets, bit for bit, what it gets decoded alone.
#include "DenseFixture.h"
#include "engine/vm_v2/dkv_hash_table.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WaitUntil.h"
#include "vm_engine_v2.h"

#include <cstring>
#include <map>
#include <mutex>

using namespace densetest;
using vivirov::DenseRow;
using vivirov::test::ScopedEnv;

namespace {

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

} // namespace

TEST(DenseSharedPass, BlockTypesAndMixesFollowTheReferenceOverSixteenTokens) {
    TempDir dir;
    ScopedEnv cpu("VM_NO_FUSE", "1");
    // A K-quant mix as quantisers write it for widths off 256: most matrices
    // in a 32-value type, some in Q4_K and Q6_K.
    const std::map<std::string, uint32_t> mix = {{"blk.0.ffn_down.weight", GGUFWriter::GQ6_K},
                                                 {"blk.1.attn_v.weight", GGUFWriter::GQ6_K},
                                                 {"blk.0.attn_q.weight", GGUFWriter::GQ4_K},
                                                 {"blk.1.ffn_gate.weight", GGUFWriter::GQ4_K},
                                                 {"output.weight", GGUFWriter::GQ6_K}};
    const struct {
        const char* name;
        uint32_t type;
        std::map<std::string, uint32_t> typeOf;
    } cases[] = {{"Q4_0", GGUFWriter::GQ4_0, {}},
                 {"Q4_1", GGUFWriter::GQ4_1, {}},
                 {"Q5_0", GGUFWriter::GQ5_0, {}},
                 {"Q5_1", GGUFWriter::GQ5_1, {}},
                 {"Q5_0 with Q4_K and Q6_K", GGUFWriter::GQ5_0, mix}};
    for (const auto& c : cases) {
        QwenShape shape = shapeOf(c.type);
        shape.matrixTypes = c.typeOf;
        QwenModel m(shape);
        VMEngineV2 e(writeModel(dir, m, std::string(c.name) + ".gguf").c_str());
        expectReference(m, decode(e, Step::Cpu, 7, {256, 300, 17, 42, 99}, 16), 2e-3, c.name);
    }
}

// Three sequences of different lengths: prompts fed in chunks that end off
// the prompt, then passes of all three rows; tokens and logits equal those of
// each sequence decoded alone, one position per step.
TEST(DenseSharedPass, OnePassOfSeveralSequencesGivesEachWhatItGetsAlone) {
    TempDir dir;
    ScopedEnv cpu("VM_NO_FUSE", "1");
    QwenModel m(shapeOf(GGUFWriter::GQ5_0));
    VMEngineV2 e(writeModel(dir, m, "m.gguf").c_str());
    const std::vector<std::vector<int>> prompts = {{5, 6, 7, 8, 9}, {200, 150, 3, 77, 1, 2, 19, 44, 101}, {31, 62, 93}};
    constexpr int kGenerate = 8;
    std::vector<Decoded> alone;
    for (size_t s = 0; s < prompts.size(); ++s) {
        alone.push_back(decode(e, Step::Cpu, uint32_t(10 + s), prompts[s], kGenerate));
        e.kv_forget_(uint32_t(10 + s), int32_t(alone.back().ids.size()));
    }

    // Prompts but their last token, four positions per call.
    for (size_t s = 0; s < prompts.size(); ++s)
        for (size_t at = 0; at + 1 < prompts[s].size(); at += 4) {
            std::vector<DenseRow> rows;
            for (size_t i = at; i < std::min(at + 4, prompts[s].size() - 1); ++i)
                rows.push_back({uint32_t(20 + s), prompts[s][i], int32_t(i), false});
            std::vector<int32_t> next(rows.size(), 0);
            vivirov::dense_cpu_rows(e, rows.data(), int32_t(rows.size()), next.data(), nullptr);
            EXPECT_EQ(next, std::vector<int32_t>(rows.size(), -1)) << "rows that want no token get none";
        }
    std::vector<DenseRow> rows;
    for (size_t s = 0; s < prompts.size(); ++s)
        rows.push_back({uint32_t(20 + s), prompts[s].back(), int32_t(prompts[s].size() - 1), true});
    for (int step = 0; step < kGenerate; ++step) {
        std::vector<int32_t> next(rows.size());
        std::vector<std::vector<float>> logits(rows.size());
        vivirov::dense_cpu_rows(e, rows.data(), int32_t(rows.size()), next.data(), logits.data());
        for (size_t s = 0; s < rows.size(); ++s) {
            const size_t p = size_t(rows[s].pos);
            EXPECT_TRUE(sameBits(logits[s], alone[s].logits[p])) << "sequence " << s << " position " << p;
            ASSERT_EQ(next[s], alone[s].ids[p + 1]) << "sequence " << s << " position " << p;
            rows[s].token = next[s];
            rows[s].pos += 1;
        }
    }
}

namespace {

// Runs the requests (agent → prompt) queued back to back, to their ends.
std::map<uint32_t, std::vector<int32_t>> run(EngineWrapper* h, const std::map<uint32_t, std::vector<uint32_t>>& requests) {
    Collected c;
    for (const auto& [agent, prompt] : requests)
        EXPECT_EQ(vivirov_vm_v2_infer_async(h, agent, prompt.data(), uint32_t(prompt.size()), &Collected::hook, &c), 1);
    EXPECT_TRUE(vivirov::test::waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(c.mu);
            return c.finals == int(requests.size());
        },
        std::chrono::seconds(300)));
    std::lock_guard<std::mutex> lock(c.mu);
    return c.tokens;
}

} // namespace

// Through the pump: requests running together (one with a prompt longer than
// a prefill chunk) get exactly 32 tokens each, the ones they get alone.
TEST(DenseSharedPass, RequestsRunningTogetherGetTheTokensTheyGetAlone) {
    TempDir dir;
    ScopedEnv cpu("VM_NO_FUSE", "1");
    QwenModel m(shapeOf(GGUFWriter::GQ4_0));
    const std::string path = writeModel(dir, m, "m.gguf");
    EngineWrapper* h = vivirov_vm_v2_create(path.c_str());
    ASSERT_NE(h, nullptr);
    std::vector<uint32_t> longPrompt;
    for (uint32_t i = 0; i < 70; ++i) longPrompt.push_back((i * 37 + 11) % 300);
    const std::map<uint32_t, std::vector<uint32_t>> requests = {
        {1, {5, 6, 7}}, {2, {200, 100}}, {3, longPrompt}, {4, {42}}};
    std::map<uint32_t, std::vector<int32_t>> alone;
    for (const auto& [agent, prompt] : requests) alone[agent] = run(h, {{agent, prompt}}).at(agent);
    const auto together = run(h, requests);
    for (const auto& [agent, tokens] : alone) {
        EXPECT_EQ(tokens.size(), 32u) << agent;
        EXPECT_EQ(together.at(agent), tokens) << agent;
    }
    EXPECT_EQ(reinterpret_cast<VMEngineV2*>(h)->kv_->live(), 0u);
    vivirov_vm_v2_destroy(h);
}
