// The dense CPU step on the 4- and 5-bit block types and the mixes quantisers
// write, and passes that decode several sequences (and prompt chunks) at
// once: every sequence gets, bit for bit, what it gets decoded alone.
#include "DenseFixture.h"
#include "engine/vm_cabi_v2/kernels/row_groups.h"
#include "engine/vm_v2/dkv_hash_table.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WaitUntil.h"
#include "vm_engine_v2.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

using namespace densetest;
using vivirov::DenseRow;
using vivirov::test::ScopedEnv;

namespace {

bool sameFloatBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

void typesAndMixesFollowTheReference() {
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
    // On the CPU kernels the reference finds the activations' codes from its
    // own double values. A value within a rounding or two of the tie between
    // two codes may take the other code than the engine's, and on these small
    // models one code moves the logits by about 2 % of their scale: the
    // prompt is one whose positions stay clear of such ties in every case. A
    // change to the kernels' order of operations may need another.
    for (const auto& c : cases) {
        QwenShape shape = shapeOf(c.type);
        shape.matrixTypes = c.typeOf;
        QwenModel m(shape);
        VMEngineV2 e(writeModel(dir, m, std::string(c.name) + ".gguf").c_str());
        expectReference(m, decode(e, Step::Cpu, 7, {1, 2, 3, 4, 5, 6}, 16), 2e-3, c.name);
    }
}

} // namespace

SCENARIO_BOTH_WAYS(DenseSharedPass, BlockTypesAndMixesFollowTheReferenceOverSixteenTokens, typesAndMixesFollowTheReference)

// Sequences of different lengths: prompts fed in chunks that end off the
// prompt (the longest in one call, its rows' norms and rotations shared out
// to the pool), then passes of all the rows; tokens and logits equal those of
// each sequence decoded alone, one position per step.
namespace {

void onePassGivesEachWhatItGetsAlone() {
    TempDir dir;
    ScopedEnv cpu("VM_NO_FUSE", "1");
    QwenModel m(shapeOf(GGUFWriter::GQ5_0));
    VMEngineV2 e(writeModel(dir, m, "m.gguf").c_str());
    std::vector<std::vector<int>> prompts = {{5, 6, 7, 8, 9}, {200, 150, 3, 77, 1, 2, 19, 44, 101}, {31, 62, 93}, {}};
    for (int i = 0; i < 40; ++i) prompts.back().push_back((i * 37 + 11) % 300);
    constexpr int kGenerate = 8;
    std::vector<Decoded> alone;
    for (size_t s = 0; s < prompts.size(); ++s) {
        alone.push_back(decode(e, Step::Cpu, uint32_t(10 + s), prompts[s], kGenerate));
        e.kv_forget_(uint32_t(10 + s), int32_t(alone.back().ids.size()));
    }

    // Prompts but their last token, four positions per call (the longest all at once).
    for (size_t s = 0; s < prompts.size(); ++s) {
        const size_t chunk = prompts[s].size() > 16 ? prompts[s].size() : 4;
        for (size_t at = 0; at + 1 < prompts[s].size(); at += chunk) {
            std::vector<DenseRow> rows;
            for (size_t i = at; i < std::min(at + chunk, prompts[s].size() - 1); ++i)
                rows.push_back({uint32_t(20 + s), prompts[s][i], int32_t(i), false});
            std::vector<int32_t> next(rows.size(), 0);
            vivirov::dense_cpu_rows(e, rows.data(), int32_t(rows.size()), next.data(), nullptr);
            EXPECT_EQ(next, std::vector<int32_t>(rows.size(), -1)) << "rows that want no token get none";
        }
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
            EXPECT_TRUE(sameFloatBits(logits[s], alone[s].logits[p])) << "sequence " << s << " position " << p;
            ASSERT_EQ(next[s], alone[s].ids[p + 1]) << "sequence " << s << " position " << p;
            rows[s].token = next[s];
            rows[s].pos += 1;
        }
    }
}

} // namespace

SCENARIO_BOTH_WAYS(DenseSharedPass, OnePassOfSeveralSequencesGivesEachWhatItGetsAlone, onePassGivesEachWhatItGetsAlone)

namespace {

// Whether `n` final results have come (within a bound generous to a loaded machine).
bool finalsReach(Collected& c, int n) {
    return vivirov::test::waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(c.mu);
            return c.finals == n;
        },
        std::chrono::seconds(300));
}

// Runs the requests (agent → prompt) queued back to back, to their ends.
std::map<uint32_t, std::vector<int32_t>> run(EngineWrapper* h, const std::map<uint32_t, std::vector<uint32_t>>& requests) {
    Collected c;
    for (const auto& [agent, prompt] : requests)
        EXPECT_EQ(vivirov_vm_v2_infer_async(h, agent, prompt.data(), uint32_t(prompt.size()), &Collected::hook, &c), 1);
    EXPECT_TRUE(finalsReach(c, int(requests.size())));
    std::lock_guard<std::mutex> lock(c.mu);
    return c.tokens;
}

// An engine handle on the CPU path over a model of `shape`, destroyed with it.
struct CpuEngine {
    TempDir dir;
    ScopedEnv cpu{"VM_NO_FUSE", "1"};
    EngineWrapper* h;
    explicit CpuEngine(const QwenShape& shape)
        : h(vivirov_vm_v2_create(writeModel(dir, QwenModel(shape), "m.gguf").c_str())) {}
    ~CpuEngine() { vivirov_vm_v2_destroy(h); }
    VMEngineV2& engine() const { return *reinterpret_cast<VMEngineV2*>(h); }
};

// Through the pump: requests running together (one with a prompt longer than
// a prefill chunk) get exactly 32 tokens each, the ones they get alone.
void requestsTogetherGetWhatTheyGetAlone() {
    const CpuEngine cpu(shapeOf(GGUFWriter::GQ4_0));
    EngineWrapper* h = cpu.h;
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
    EXPECT_EQ(cpu.engine().kv_->live(), 0u);
}

} // namespace

SCENARIO_BOTH_WAYS(DenseSharedPass, RequestsRunningTogetherGetTheTokensTheyGetAlone, requestsTogetherGetWhatTheyGetAlone)

// An agent may have two requests running at once (a new one queued before the
// last ended): each keeps its own key and value rows, so both get the tokens
// they get alone, and neither's end removes the other's rows.
TEST(DenseSharedPass, TwoRequestsOfOneAgentKeepTheirOwnRows) {
    const CpuEngine cpu(shapeOf(GGUFWriter::GQ4_0));
    EngineWrapper* h = cpu.h;
    ASSERT_NE(h, nullptr);
    const std::vector<uint32_t> first = {5, 6, 7, 8}, second = {200, 100};
    const std::vector<int32_t> firstAlone = run(h, {{7, first}}).at(7), secondAlone = run(h, {{7, second}}).at(7);
    Collected a, b;
    ASSERT_EQ(vivirov_vm_v2_infer_async(h, 7, first.data(), uint32_t(first.size()), &Collected::hook, &a), 1);
    ASSERT_EQ(vivirov_vm_v2_infer_async(h, 7, second.data(), uint32_t(second.size()), &Collected::hook, &b), 1);
    ASSERT_TRUE(finalsReach(a, 1));
    ASSERT_TRUE(finalsReach(b, 1));
    std::lock_guard<std::mutex> la(a.mu), lb(b.mu);
    EXPECT_EQ(a.tokens.at(7), firstAlone);
    EXPECT_EQ(b.tokens.at(7), secondAlone);
    EXPECT_EQ(cpu.engine().kv_->live(), 0u);
}

// Forty-eight requests of 64-id prompts running together on a model whose
// rows are 2 KiB wide: more rows than a table of fixed bytes for every model
// would hold. Each request still gets the tokens it gets alone (requests with
// the same prompt get the same tokens, whatever the agent).
TEST(DenseSharedPass, ManyLongRequestsOnAWideModelKeepEveryRow) {
    // A type the GPU bridge has no product for keeps the steps on the CPU
    // kernels when a software Vulkan device is present.
    QwenShape shape = shapeOf(GGUFWriter::GQ4_0);
    shape.kvHeads = shape.heads;
    shape.ff = 256;
    const CpuEngine cpu(shape);
    EngineWrapper* h = cpu.h;
    ASSERT_NE(h, nullptr);
    constexpr uint32_t kPrompts = 4, kRequests = 48;
    std::vector<std::vector<uint32_t>> prompts(kPrompts);
    for (uint32_t p = 0; p < kPrompts; ++p)
        for (uint32_t i = 0; i < 64; ++i) prompts[p].push_back((i * (31 + 2 * p) + 7 * p) % 320);
    std::vector<std::vector<int32_t>> alone;
    for (uint32_t p = 0; p < kPrompts; ++p) alone.push_back(run(h, {{1000 + p, prompts[p]}}).at(1000 + p));
    std::map<uint32_t, std::vector<uint32_t>> requests;
    for (uint32_t a = 0; a < kRequests; ++a) requests[a + 1] = prompts[a % kPrompts];
    const auto together = run(h, requests);
    for (uint32_t a = 0; a < kRequests; ++a) EXPECT_EQ(together.at(a + 1), alone[a % kPrompts]) << "agent " << a + 1;
    EXPECT_EQ(cpu.engine().kv_->live(), 0u);
}

// The table holds the rows of a fixed number of whole requests, running or
// paused. One more is refused with a single final -1; the paused ones keep
// their rows and, resumed, get the tokens they get alone, and once one has
// finished a new request is served again.
TEST(DenseSharedPass, ARequestPastTheTableRoomIsRefusedAndTheOthersKeepTheirRows) {
    const CpuEngine cpu(shapeOf(GGUFWriter::GQ4_0));
    EngineWrapper* h = cpu.h;
    ASSERT_NE(h, nullptr);
    const int32_t room = cpu.engine().kv_requests_();
    ASSERT_GE(room, 64);
    const std::vector<uint32_t> prompt = {5, 6, 7};
    const std::vector<int32_t> alone = run(h, {{1, prompt}}).at(1);

    Collected c;
    auto finals = [&](int n) { return finalsReach(c, n); };
    for (int32_t a = 1; a <= room; ++a) {
        ASSERT_EQ(vivirov_vm_v2_infer_async(h, uint32_t(a), prompt.data(), 3, &Collected::hook, &c), 1);
        ASSERT_EQ(vivirov_vm_v2_pause(h, uint32_t(a)), 1);
    }
    ASSERT_TRUE(finals(room));
    const uint32_t extra = uint32_t(room) + 1;
    ASSERT_EQ(vivirov_vm_v2_infer_async(h, extra, prompt.data(), 3, &Collected::hook, &c), 1);
    ASSERT_TRUE(finals(room + 1));
    ASSERT_EQ(vivirov_vm_v2_resume(h, 1), 1);
    ASSERT_TRUE(finals(room + 2));
    ASSERT_EQ(vivirov_vm_v2_infer_async(h, extra, prompt.data(), 3, &Collected::hook, &c), 1);
    ASSERT_TRUE(finals(room + 3));
    {
        std::lock_guard<std::mutex> lock(c.mu);
        std::vector<int32_t> resumed = c.tokens.at(1);
        const auto pause = std::find(resumed.begin(), resumed.end(), -1);
        ASSERT_NE(pause, resumed.end());
        resumed.erase(pause);
        EXPECT_EQ(resumed, alone) << "the paused request, resumed";
        std::vector<int32_t> expected = {-1};
        expected.insert(expected.end(), alone.begin(), alone.end());
        EXPECT_EQ(c.tokens.at(extra), expected) << "refused once, then served";
    }
    EXPECT_EQ(vivirov_vm_v2_pump_status(h, nullptr, 0), VIVIROV_VM_V2_PUMP_RUNNING);
}

// A row the table does not hold is never read as zeros: the step reports the
// sequence lost instead of a token.
TEST(DenseSharedPass, AMissingRowLosesTheSequenceInsteadOfReadingZeros) {
    TempDir dir;
    ScopedEnv cpu("VM_NO_FUSE", "1");
    QwenModel m(shapeOf(GGUFWriter::GQ4_0));
    VMEngineV2 e(writeModel(dir, m, "m.gguf").c_str());
    VMEngineV2::ActiveSequence seq;
    seq.agent_id = 3;
    for (seq.token = 5; seq.pos < 3; ++seq.pos) seq.token = vivirov::dense_cpu_step(e, seq, nullptr);
    ASSERT_GE(seq.token, 0);
    ASSERT_EQ(e.kv_->remove(vivirov::fmix32(3u * 1000003u + 1u), vivirov::fmix32(1u ^ 0x9999u) | 1u, 1), 1);
    EXPECT_EQ(vivirov::dense_cpu_step(e, seq, nullptr), vivirov::kDenseRowsLost);
    const DenseRow row{3, seq.token, seq.pos, false};
    int32_t next = 0;
    EXPECT_FALSE(vivirov::dense_cpu_rows(e, &row, 1, &next, nullptr));
    EXPECT_EQ(next, vivirov::kDenseRowsLost);
}

// The step remembers where the table keeps a sequence's rows instead of
// looking each up again (which marks it read). A sweep between steps clears
// the marks and evicts what is unread: the rows of a sequence still decoding
// are looked up again after it, so the next sweep spares them, and its tokens
// are those it gets with a table that never sweeps.
TEST(DenseSharedPass, RowsOfASequenceStillDecodingSurviveSweeps) {
    TempDir dir;
    ScopedEnv cpu("VM_NO_FUSE", "1");
    QwenModel m(shapeOf(GGUFWriter::GQ4_0));
    VMEngineV2 e(writeModel(dir, m, "m.gguf").c_str());
    const std::vector<int> prompt = {5, 6, 7, 8};
    constexpr int kPositions = 12;
    auto run = [&](bool sweep_between) {
        VMEngineV2::ActiveSequence seq;
        seq.agent_id = 9;
        std::vector<int> ids = prompt;
        uint32_t junk = 0xABC00000u;
        for (; seq.pos < kPositions; ++seq.pos) {
            seq.token = ids[size_t(seq.pos)];
            const int next = vivirov::dense_cpu_step(e, seq, nullptr);
            if (size_t(seq.pos) + 1 == ids.size()) ids.push_back(next);
            EXPECT_GE(next, 0) << "position " << seq.pos;
            if (!sweep_between) continue;
            const uint64_t swept = e.kv_->evictions();
            const std::vector<float> v(size_t(2 * e.kv_dim_), 1.0f);
            while (e.kv_->evictions() == swept)
                e.kv_->insert(junk++, 1, 0, v.data(), uint16_t(v.size() * sizeof(float)));
        }
        e.kv_forget_(9, kPositions);
        return ids;
    };
    const std::vector<int> want = run(false);
    const uint16_t value_bytes = uint16_t(8 * e.n_head_kv_ * e.head_dim_);
    const uint32_t slots = uint32_t(e.n_layers_ * kPositions + 16);
    e.kv_.reset(new vivirov::DKVHashTable(1 << 12, uint64_t(slots) * value_bytes, value_bytes));
    EXPECT_EQ(run(true), want);
}

// A prompt chunk long enough to be shared out to the pool, stored in a table
// with room for fewer rows than it has: the rows refused on any participant
// lose the sequence, and no row is read from outside the table.
TEST(DenseSharedPass, AChunkTheTableCannotHoldLosesItsSequence) {
    TempDir dir;
    ScopedEnv cpu("VM_NO_FUSE", "1");
    QwenModel m(shapeOf(GGUFWriter::GQ4_0));
    VMEngineV2 e(writeModel(dir, m, "m.gguf").c_str());
    const uint16_t value_bytes = uint16_t(8 * e.n_head_kv_ * e.head_dim_);
    e.kv_.reset(new vivirov::DKVHashTable(1 << 12, 24u * value_bytes, value_bytes));
    std::vector<DenseRow> rows;
    for (int32_t i = 0; i < 40; ++i) rows.push_back({7, (i * 37 + 11) % 300, i, i == 39});
    std::vector<int32_t> next(rows.size(), 0);
    EXPECT_FALSE(vivirov::dense_cpu_rows(e, rows.data(), int32_t(rows.size()), next.data(), nullptr));
    EXPECT_EQ(next, std::vector<int32_t>(rows.size(), vivirov::kDenseRowsLost));
    EXPECT_LE(e.kv_->live(), 24u);
}

// Idle after a load, the pump finds the step's matrices and makes the copies
// the kernels in use read (without a device), before any request comes; the
// step then uses them.
namespace {

void idlePumpPreparesTheStep() {
    const CpuEngine cpu(shapeOf(GGUFWriter::GQ5_0));
    VMEngineV2& e = cpu.engine();
    auto prepared = [&] {
        std::lock_guard lock(e.dense_layers_mu_);
        return e.dense_layers_.size() == size_t(e.n_layers_) && e.n_layers_ > 0;
    };
    ASSERT_TRUE(vivirov::test::waitUntil(prepared));
    const GGUFTensor* q = e.dense_layers_[0].q;
    EXPECT_EQ(vm::grouped_type(q->type), !e.model_buf_ && vm::apex::grouped_form(GGUFWriter::GQ5_0) != 0);
    VMEngineV2::ActiveSequence seq;
    seq.agent_id = 4;
    seq.token = 5;
    std::lock_guard lock(e.dense_mu_);
    EXPECT_GE(vivirov::dense_cpu_step(e, seq, nullptr), 0);
    EXPECT_EQ(e.dense_layers_[0].q, q);
}

} // namespace

SCENARIO_BOTH_WAYS(DenseSharedPass, TheIdlePumpPreparesTheStepsMatricesBeforeAnyRequest, idlePumpPreparesTheStep)
