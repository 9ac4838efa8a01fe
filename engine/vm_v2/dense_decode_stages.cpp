#include "vm_v2/dense_decode_stages.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <vector>

#include "vm_cabi/gguf_file.h"
#include "vm_cabi_v2/pool/det_pool.h"
#include "vm_cabi_v2/kernels/ask_lines.h"
#include "vm_cabi_v2/kernels/fused_q_kernels.h"
#include "vm_cabi_v2/kernels/q8_products.h"
#include "vm_cabi_v2/kernels/row_groups.h"
#include "vm_v2/dense_claims.h"
#include "vm_v2/dense_math.h"
#include "vm_v2/dense_row_groups.h"

namespace vivirov::dense {

namespace {

// Weights per claim: runs of rows that a participant may take several of at
// once (kMostPerTake while it has many left; a participant streams a long
// run at full speed, while every take starts cold), and that are short
// enough for the last ones to finish the job's parts together.
constexpr uint64_t kClaimBytes = 32u << 10;
constexpr int32_t kClaimsPerParticipant = 8;
constexpr int32_t kMostPerTake = 4;
constexpr int32_t kLeastRows = 4;
constexpr size_t kMaxProducts = 4;
// The pieces of a job over weight rows that its calling thread keeps: a
// decode step's few gathers of earlier keys and values (and the quantising
// of its activations) then land in the cache of the thread that reads them
// next, and the workers start on rows at once (the 4-bit mix's step 1.5 %
// faster). More pieces than these, the workers share from the back.
constexpr int32_t kPiecesForCaller = 4;
// Activation rows that a claim's runs are made shorter for, step by step.
// A take of several claims is one run of rows, so over many activation rows
// a take still spans kMostPerTake × kLeastRows weight rows (the activation
// rows, read from further than the weights, are then read once for several
// tiles of them); only a stretch's last takes are shorter.
constexpr int32_t kRowsPerClaimStep = 4;

int32_t rows_of(const GGUFTensor* w) { return w->dims.size() > 1 ? int32_t(w->dims[1]) : 1; }
int32_t cols_of(const GGUFTensor* w) { return int32_t(w->dims[0]); }

uint64_t row_bytes(const GGUFTensor* w) {
    uint64_t per_block = 0, block_bytes = 0;
    gguf::block_geometry(vm::ungrouped(w->type), per_block, block_bytes);
    return uint64_t(cols_of(w)) / per_block * block_bytes;
}

// Weight bytes that stay in the first-level cache while every activation
// row of a product passes over them.
constexpr uint64_t kSharedRunBytes = 16u << 10;

// From this many activation rows on, a product goes through the kernels that
// use each weight for several of them at once, its rows packed for them.
constexpr int32_t kTiledFrom = 4;

bool tiled(const GGUFTensor* w, int32_t n) { return n >= kTiledFrom && vm::apex::rows_x_served(w->type, cols_of(w)); }

// Whether a product's activations are quantised for the integer kernels
// (any number of rows).
bool quantised(const GGUFTensor* w) { return vm::q8_activation_type(w->type); }

// The activation rows of a job, packed for the tiled kernels or quantised
// for the integer ones, once per distinct input and form, into the calling
// thread's own buffers (kept between jobs so that they are not allocated each
// time). That work is the job's first pieces, taken by any participant; a
// participant starts on rows only once every piece is done (a piece taken is
// always being run, so the wait ends).
class PreparedRows {
public:
    // Product i's rows packed (an earlier product's, from the same input):
    // where they will be once the pieces have run.
    const float* reserve(size_t i, const float* x, int32_t n, int32_t k) {
        for (size_t j = 0; j < i; ++j)
            if (in_[j].x == x && in_[j].n == n && in_[j].k == k && in_[j].out) return in_[j].out;
        std::vector<float>& b = buf()[i];
        b.resize(vm::apex::packed_rows_x_size(n, k));
        const int32_t pieces = ((n + 3) / 4 + kQuadsPerPiece - 1) / kQuadsPerPiece;
        in_[i] = {x, n, k, b.data(), nullptr, pieces_, pieces_ + pieces};
        pieces_ += pieces;
        return b.data();
    }

    // Product i's rows quantised, the same way.
    const vm::Q8Act* reserve_quantised(size_t i, const float* x, int32_t n, int32_t k) {
        for (size_t j = 0; j < i; ++j)
            if (in_[j].x == x && in_[j].n == n && in_[j].k == k && in_[j].quantised) return in_[j].quantised;
        std::vector<vm::Q8Act>& b = quantised_buf()[i];
        b.resize(vm::apex::q8_blocks(n, k));
        const int32_t pieces = int32_t((b.size() + kBlocksPerPiece - 1) / kBlocksPerPiece);
        in_[i] = {x, n, k, nullptr, b.data(), pieces_, pieces_ + pieces};
        pieces_ += pieces;
        return b.data();
    }
    int32_t pieces() const { return pieces_; }

    // Piece c: its quads of one input, or its blocks (the rows' blocks lie
    // end to end).
    void run(int32_t c) {
        for (const Input& in : in_)
            if (c >= in.first && c < in.end && in.quantised) {
                const size_t b0 = size_t(c - in.first) * kBlocksPerPiece;
                const size_t count = std::min(kBlocksPerPiece, vm::apex::q8_blocks(in.n, in.k) - b0);
                vm::apex::quantize_activations(in.x + 32 * b0, 1, int32_t(32 * count), in.quantised + b0);
            } else if (c >= in.first && c < in.end) {
                const int32_t q0 = (c - in.first) * kQuadsPerPiece;
                const int32_t rows = std::min(in.n, 4 * (q0 + kQuadsPerPiece)) - 4 * q0;
                vm::apex::pack_rows_x(in.x + size_t(4 * q0) * size_t(in.k), rows, in.k,
                                      in.out + size_t(q0) * 4 * size_t(in.k));
            }
        done_.fetch_add(1, std::memory_order_release);
    }

    // Returns once every piece has run.
    void wait() const {
        vm::apex::spin_until([&] { return done_.load(std::memory_order_acquire) >= pieces_; });
    }

private:
    static constexpr int32_t kQuadsPerPiece = 2;
    // About a microsecond of quantising.
    static constexpr size_t kBlocksPerPiece = 128;
    struct Input {
        const float* x = nullptr;
        int32_t n = 0, k = 0;
        float* out = nullptr;
        vm::Q8Act* quantised = nullptr;
        int32_t first = 0, end = 0;
    };
    static std::vector<float>* buf() {
        thread_local std::vector<float> b[kMaxProducts];
        return b;
    }
    static std::vector<vm::Q8Act>* quantised_buf() {
        thread_local std::vector<vm::Q8Act> b[kMaxProducts];
        return b;
    }
    Input in_[kMaxProducts];
    int32_t pieces_ = 0;
    std::atomic<int32_t> done_{0};
};

// The forms a product's activation rows were prepared in for its kernel.
struct Prepared {
    const float* packed = nullptr;
    const vm::Q8Act* quantised = nullptr;
};

// Rows [a, b) of one product, by the single-thread gemv kernel; with
// quantised activations by the integer kernels; with several activation
// rows, packed for the tiled kernels, or else in runs each read from memory
// once for all of them.
void rows(const GGUFTensor* w, uint64_t rb, const float* x, Prepared in, float* y, int32_t n, int32_t a, int32_t b) {
    const int32_t K = cols_of(w), N = rows_of(w);
    if (in.quantised) {
        vm::apex::q8_gemm(w->type, w->data + uint64_t(a) * rb, b - a, K, in.quantised, n, y + a, size_t(N));
        return;
    }
    const float* xp = in.packed;
    if (n == 1) {
        vm::apex::fused_q_gemv(w->type, w->data + uint64_t(a) * rb, b - a, K, x, y + a);
        return;
    }
    if (xp) {
        vm::apex::fused_rows_x(w->type, w->data + uint64_t(a) * rb, b - a, K, xp, n, y + a, size_t(N));
        return;
    }
    // Whole passes of the four-row kernels, even where a run outgrows the cache.
    const int32_t per = int32_t(std::max<uint64_t>(4, kSharedRunBytes / std::max<uint64_t>(rb, 1) / 4 * 4));
    for (int32_t r0 = a; r0 < b; r0 += per) {
        const int32_t r1 = std::min(b, r0 + per);
        for (int32_t i = 0; i < n; ++i)
            vm::apex::fused_q_gemv(w->type, w->data + uint64_t(r0) * rb, r1 - r0, K, x + size_t(i) * size_t(K),
                                   y + size_t(i) * size_t(N) + size_t(r0));
    }
}

// A job's claims in order: first the pieces beside its products (one claim
// each), then runs of rows, a span of equal runs at a time, in the order the
// rows lie in memory.
class Plan {
public:
    // A job of `bytes` weights, each multiplied by `n` activation rows,
    // beside `pieces` pieces. Over many activation rows a claim is work
    // more than reading: its runs shrink so that the participants still
    // finish close together (a claim's weights then stay in the nearest
    // cache for all its activation rows).
    Plan(int32_t pieces, uint64_t bytes, int32_t n = 1)
        : participants_(vm::apex::det_pool_global()->participants()),
          claim_bytes_(std::min(kClaimBytes, bytes / uint64_t(kClaimsPerParticipant * participants_)) /
                       uint64_t(std::max(1, n / kRowsPerClaimStep))),
          pieces_(pieces), total_(pieces) {}

    // Rows [0, n) of product p, rows of `bytes` weights each (over every
    // matrix a claim reads), claimed in multiples of `grain` rows (of
    // kLeastRows).
    void add(int32_t p, int32_t n, uint64_t bytes, int32_t grain = kLeastRows) {
        const uint64_t fit =
            std::max<uint64_t>(claim_bytes_ / std::max<uint64_t>(bytes, 1) / uint64_t(grain) * uint64_t(grain),
                               uint64_t(grain));
        span(p, 0, n, int32_t(std::min<uint64_t>(fit, uint64_t(std::max(n, 1)))), bytes);
    }

    int32_t pieces() const { return pieces_; }
    bool has_rows() const { return total_ > pieces_; }

    // Claims [c, end), past the pieces, as far as they are rows of one
    // product: its product and rows [a, b). Returns the claim after them.
    int32_t run(int32_t c, int32_t end, int32_t& p, int32_t& a, int32_t& b) const {
        int32_t at = 0;
        while (c >= spans_[at].end) ++at;
        const Span& s = spans_[at];
        const int32_t stop = std::min(end, s.end);
        p = s.product;
        a = s.first + (c - s.begin) * s.per;
        b = std::min(s.last, s.first + (stop - s.begin) * s.per);
        return stop;
    }

    // The row claims cut into `parts` stretches of consecutive claims with
    // about equal weight bytes: stretch t is [bound[t], bound[t + 1]).
    void stretches(int32_t parts, int32_t* bound) const {
        uint64_t all = 0;
        for (int32_t i = 0; i < n_; ++i) all += uint64_t(spans_[i].last - spans_[i].first) * spans_[i].row_bytes;
        bound[0] = pieces_;
        uint64_t seen = 0;
        int32_t t = 1;
        for (int32_t i = 0; i < n_ && t < parts; ++i) {
            const Span& s = spans_[i];
            for (int32_t c = s.begin; c < s.end && t < parts; ++c) {
                const int32_t a = s.first + (c - s.begin) * s.per;
                // A stretch starts at the first claim that begins at or past its share.
                while (t < parts && seen >= all * uint64_t(t) / uint64_t(parts)) bound[t++] = c;
                seen += uint64_t(std::min(s.last, a + s.per) - a) * s.row_bytes;
            }
        }
        while (t <= parts) bound[t++] = total_;
    }

private:
    struct Span {
        int32_t product, first, last, per, begin, end;
        uint64_t row_bytes;
    };
    void span(int32_t p, int32_t first, int32_t last, int32_t per, uint64_t row_bytes) {
        if (last <= first) return;
        const int32_t begin = total_;
        total_ += (last - first + per - 1) / per;
        spans_[n_++] = {p, first, last, per, begin, total_, row_bytes};
    }

    int32_t participants_;
    uint64_t claim_bytes_;
    Span spans_[2 * kMaxProducts];
    int32_t n_ = 0, pieces_, total_;
};

// Bytes of the next stage each worker reads after its share: a few
// microseconds of streaming, well inside its second-level cache.
constexpr uint64_t kWarmBytesPerWorker = 192u << 10;

// Worker `p`'s part of one stage's weights: the start of the stretch it
// will own in that stage's job (Claims), over the matrices' bytes laid end
// to end (or, side by side, the same rows of each).
void warm_stage(const GGUFTensor* const* matrices, int count, bool side_by_side, int p, int participants) {
    const GGUFTensor* w[3];
    uint64_t size[3], total = 0;
    int m = 0;
    for (int i = 0; i < count && m < 3; ++i)
        if (const GGUFTensor* t = matrices[i]; t && t->data) {
            w[m] = t;
            size[m] = t->nbytes;
            total += size[m++];
        }
    if (m == 0) return;
    const uint64_t P = uint64_t(participants), at = uint64_t(p);
    if (side_by_side) {
        for (int i = 0; i < m; ++i) {
            const uint64_t a = size[i] * at / P;
            const uint64_t b = std::min(size[i] * (at + 1) / P, a + kWarmBytesPerWorker / uint64_t(m));
            vm::apex::DetPool::warm_after(w[i]->data + a, b - a);
        }
        return;
    }
    const uint64_t a = total * at / P, b = std::min(total * (at + 1) / P, a + kWarmBytesPerWorker);
    uint64_t base = 0;
    for (int i = 0; i < m; base += size[i++]) {
        const uint64_t lo = std::max(a, base), hi = std::min(b, base + size[i]);
        if (lo < hi) vm::apex::DetPool::warm_after(w[i]->data + (lo - base), hi - lo);
    }
}

// Worker `p`'s parts of the next stage and of the one after it.
void warm_next(const Next& next, int p, int participants) {
    if (p < 1 || participants < 2) return; // the caller's thread does the serial work
    warm_stage(next.w, 3, next.side_by_side, p, participants);
    warm_stage(next.then, 2, true, p, participants);
}

// Runs a plan's claims on the engine's pool: take(c, end) for every take a
// participant gets (Claims), and each worker then warms its part of `next`.
template <class Take>
void run_claims(const Plan& plan, const Next& next, Take&& take) {
    vm::apex::DetPool* pool = vm::apex::det_pool_global();
    const int participants = std::clamp(pool->participants(), 1, Claims::kMaxParticipants);
    int32_t bound[Claims::kMaxParticipants + 1];
    plan.stretches(participants, bound);
    Claims claims(plan.pieces(), bound, participants, kMostPerTake, plan.has_rows() ? kPiecesForCaller : 0);
    pool->parallel([&](int participant, int count) {
        warm_next(next, participant, count);
        for (int32_t c, end; claims.take(participant, c, end);) take(c, end);
    });
}

} // namespace

bool cpu_multiplies(const GGUFTensor* w) {
    if (!w || w->dims.empty() || w->dims[0] == 0 || w->dims[0] > uint64_t(INT32_MAX)) return false;
    if (w->dims.size() > 1 && (w->dims[1] == 0 || w->dims[1] > uint64_t(INT32_MAX))) return false;
    // Rows in groups of four only where the kernels in use serve them.
    if (vm::grouped_type(w->type) && (!vm::apex::grouped_form(vm::ungrouped(w->type)) || w->dims.size() < 2 ||
                                      w->dims[1] % 4))
        return false;
    const uint32_t t = vm::ungrouped(w->type);
    const bool served = t == gguf::kGgmlF32 || t == gguf::kGgmlQ4_0 || t == gguf::kGgmlQ4_1 ||
                        t == gguf::kGgmlQ5_0 || t == gguf::kGgmlQ5_1 || t == gguf::kGgmlQ8_0 ||
                        t == gguf::kGgmlQ4_K || t == gguf::kGgmlQ6_K;
    uint64_t per_block = 0, block_bytes = 0;
    return served && gguf::block_geometry(t, per_block, block_bytes) && w->dims[0] % per_block == 0;
}

namespace {

void one_job(const Product* p, size_t n, Pieces beside, const Next& next) {
    uint64_t rb[kMaxProducts] = {}, bytes = 0;
    int32_t last = -1;
    for (size_t i = 0; i < n; ++i)
        if (p[i].w) {
            rb[i] = row_bytes(p[i].w);
            bytes += rb[i] * uint64_t(rows_of(p[i].w));
            last = int32_t(i);
        }
    int32_t most = 1; // activation rows
    PreparedRows prepared;
    Prepared in[kMaxProducts];
    for (int32_t i = 0; i <= last; ++i)
        if (p[i].w) {
            most = std::max(most, p[i].n);
            if (quantised(p[i].w) && p[i].quantised)
                in[i].quantised = p[i].quantised;
            else if (quantised(p[i].w))
                in[i].quantised = prepared.reserve_quantised(size_t(i), p[i].x, p[i].n, cols_of(p[i].w));
            else if (tiled(p[i].w, p[i].n)) in[i].packed = prepared.reserve(size_t(i), p[i].x, p[i].n, cols_of(p[i].w));
        }
    const int32_t preparing = prepared.pieces(), before = preparing + beside.count;
    Plan plan(before, bytes, most);
    for (int32_t i = 0; i <= last; ++i)
        if (p[i].w) plan.add(i, rows_of(p[i].w), rb[i]);
    run_claims(plan, next, [&](int32_t c, int32_t end) {
        if (c < preparing) return prepared.run(c);
        if (c < before) return beside.run(beside.ctx, c - preparing);
        prepared.wait();
        for (int32_t i, a, b; c < end;) {
            c = plan.run(c, end, i, a, b);
            rows(p[i].w, rb[i], p[i].x, in[i], p[i].y, p[i].n, a, b);
            if (p[i].done) p[i].done(p[i].done_ctx, a, b);
        }
    });
}

} // namespace

void cpu_products(std::initializer_list<Product> products, Pieces beside, Next next) {
    if (products.size() == 0) return cpu_pieces(beside);
    for (size_t i = 0; i < products.size(); i += kMaxProducts, beside = {}) {
        const size_t n = std::min(kMaxProducts, products.size() - i);
        one_job(products.begin() + i, n, beside, i + n == products.size() ? next : Next{});
    }
}

void cpu_pieces(Pieces pieces) {
    if (pieces.count < 1) return;
    if (pieces.count == 1) return pieces.run(pieces.ctx, 0);
    one_job(nullptr, 0, pieces, {});
}

namespace {
constexpr uint64_t kUpAhead = 16u << 10;
} // namespace

void cpu_gated_ffn(const GGUFTensor* gate_w, const GGUFTensor* up_w, const float* x, float* gate, float* up,
                   float* act, int32_t n_ff, int32_t n, Next next, Pieces beside, vm::Q8Act* act_quantised,
                   const GGUFTensor* paired) {
    if (n_ff % 32) act_quantised = nullptr;
    const size_t blocks_per_row = size_t(n_ff / 32);
    const size_t F = size_t(n_ff);
    const uint64_t rb_gate = row_bytes(gate_w), rb_up = row_bytes(up_w);
    constexpr int32_t kPaired = GroupedMatrices::kPairedRows;
    if (paired && (!quantised(paired) || n_ff % kPaired || rows_of(paired) != 2 * n_ff ||
                   cols_of(paired) != cols_of(gate_w) || row_bytes(paired) != rb_gate || rb_up != rb_gate))
        paired = nullptr;
    PreparedRows prepared;
    auto prepare = [&](size_t i, const GGUFTensor* w) {
        Prepared in;
        if (quantised(w)) in.quantised = prepared.reserve_quantised(i, x, n, cols_of(w));
        else if (tiled(w, n)) in.packed = prepared.reserve(i, x, n, cols_of(w));
        return in;
    };
    const Prepared in_gate = prepare(0, paired ? paired : gate_w), in_up = paired ? in_gate : prepare(1, up_w);
    const int32_t preparing = prepared.pieces(), before = preparing + beside.count;
    Plan plan(before, (rb_gate + rb_up) * uint64_t(n_ff), n);
    // Claims of whole blocks of the activation, and of whole runs of a pair
    // (both powers of two).
    const int32_t grain = std::max(act_quantised ? 32 : kLeastRows, paired ? kPaired : 1);
    plan.add(0, n_ff, rb_gate + rb_up, grain);
    run_claims(plan, next, [&](int32_t c, int32_t end) {
        if (c < preparing) return prepared.run(c);
        if (c < before) return beside.run(beside.ctx, c - preparing);
        prepared.wait();
        int32_t i, a, b;
        plan.run(c, end, i, a, b);
        if (paired) {
            // Runs of gate rows, then the same up rows, one after the other in memory.
            const uint64_t run = uint64_t(kPaired) * rb_gate;
            for (int32_t r = a; r < b; r += kPaired) {
                const uint8_t* at = paired->data + uint64_t(r / kPaired) * 2 * run;
                vm::apex::q8_gemm(paired->type, at, kPaired, cols_of(paired), in_gate.quantised, n, gate + r, F);
                vm::apex::q8_gemm(paired->type, at + run, kPaired, cols_of(paired), in_up.quantised, n, up + r, F);
            }
        } else {
            // The up rows start cold after the gate rows' run, whose hints
            // reach on into the gate rows after it: their first bytes are
            // asked for now (the mix's step 0.5-0.8 % faster; 8 or 32 KB did worse).
            vm::ask_next_run(up_w->data + uint64_t(a) * rb_up, 0,
                             std::min<uint64_t>(kUpAhead, uint64_t(b - a) * rb_up));
            rows(gate_w, rb_gate, x, in_gate, gate, n, a, b);
            rows(up_w, rb_up, x, in_up, up, n, a, b);
        }
        for (size_t i = 0; i < size_t(n); ++i) {
            swiglu(gate + i * F + a, up + i * F + a, b - a, act + i * F + a);
            if (act_quantised)
                vm::apex::quantize_activations(act + i * F + a, 1, b - a, act_quantised + i * blocks_per_row + a / 32);
        }
    });
}

} // namespace vivirov::dense
