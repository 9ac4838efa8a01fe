#pragma once
// The CPU decode step's weight products, several per hand-off to the engine's
// pool: the small products of one layer stage (Q, K and V; gate and up) cost
// more in hand-offs than in arithmetic when each is its own pool job. Rows are
// taken in runs of up to about a hundred kilobytes of weights across all
// products of the stage, each participant along its own stretch of them
// (dense_claims.h), and every row is computed by a single-thread kernel, so
// the results are bit for bit those of one product at a time, for any number
// of workers.
//
// A product may take several activation rows at once (the rows of several
// sequences, or of a prompt chunk): each claimed run of weight rows is read
// from memory once and multiplied by every activation row while it sits in
// the cache, each output by the same single-row kernel as alone.
#include <cstdint>
#include <initializer_list>

struct GGUFTensor;
namespace vm {
struct Q8Act;
}

namespace vivirov::dense {

struct Product {
    const GGUFTensor* w; // rows dims[1] of dims[0] columns
    const float* x;      // n rows of dims[0]
    float* y;            // n rows of dims[1]
    int32_t n = 1;
    // x already quantised as the integer kernels take it (q8_activations.h),
    // n rows of dims[0] / 32 blocks, or null; used where w's kernel takes it.
    const vm::Q8Act* quantised = nullptr;
    // Called by the participant that computed rows [a, b) of y (every
    // activation row) right after, while they sit in its cache; or null.
    void (*done)(void* ctx, int32_t a, int32_t b) = nullptr;
    void* done_ctx = nullptr;
};

// Whether the CPU kernels multiply `w` (present, a type they serve, whole
// blocks per row).
bool cpu_multiplies(const GGUFTensor* w);

// Work in `count` independent pieces that any participant of a job may take
// (piece i by run(ctx, i)): memory-bound chores that need none of the job's
// outputs hide behind its products.
struct Pieces {
    int32_t count = 0;
    void (*run)(void* ctx, int32_t piece) = nullptr;
    void* ctx = nullptr;
};

// The stage after this one: its matrices, which the pool's workers read into
// their caches once their share of this stage is done and until the next
// job comes (DetPool::warm_after), so the serial work between two stages
// does not leave the memory bus idle. Matrices in the order that stage
// claims their rows, or side by side when it claims rows of all at once
// (the gated feed-forward). Null entries are skipped.
// `then`, side by side, is the stage after it, whose first weights the
// workers read next: where the serial stretch before the next stage is long
// (attention) and the next stage short, the bus would idle through its rest.
struct Next {
    const GGUFTensor* w[3] = {};
    bool side_by_side = false;
    const GGUFTensor* then[2] = {};
};

// y = W·x for every product, in one pool job (one per four products; the
// pieces go with the first, claimed before its rows; `next` with the last).
// A null matrix is skipped; every other must satisfy cpu_multiplies.
void cpu_products(std::initializer_list<Product> products, Pieces beside = {}, Next next = {});

// The pieces alone, in one pool job.
void cpu_pieces(Pieces pieces);

// gate = Wg·x, up = Wu·x and act = SwiGLU(gate, up) over n_ff rows, in one
// pool job (the pieces claimed before its rows): a claimed range of rows is
// finished, activation included, by the thread that claimed it. Both
// matrices must satisfy cpu_multiplies and have n_ff rows. With n activation
// rows, x holds n rows of the matrices' width and gate, up and act n rows of
// n_ff. With `act_quantised` (n_ff a multiple of 32) act is also quantised
// there for the integer kernels, n rows of n_ff / 32 blocks, each range by
// the thread that claimed it while it is at hand: the next product's input
// without a pass of its own over rows spread across every core's cache.
// With `paired`, the two matrices' copy as one (GroupedMatrices::pair, of
// 2 × n_ff rows), the rows are read from it instead.
void cpu_gated_ffn(const GGUFTensor* gate_w, const GGUFTensor* up_w, const float* x, float* gate, float* up,
                   float* act, int32_t n_ff, int32_t n = 1, Next next = {}, Pieces beside = {},
                   vm::Q8Act* act_quantised = nullptr, const GGUFTensor* paired = nullptr);

} // namespace vivirov::dense
