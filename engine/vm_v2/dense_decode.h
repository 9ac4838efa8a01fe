#pragma once
// The dense CPU decode step: one token of one sequence (forward_one_cpu_dense
// is this step without its logits; tests read them to compare with a
// reference), or one pass over several rows at once that reads each weight
// matrix once for all of them.
#include <vector>

#include "vm_engine_v2_core.h"

namespace vivirov {

// One step of `seq`, its rows kept under its agent id (its next token, or
// kDenseRowsLost); when `logits` is not null it receives the step's n_vocab
// logits.
int32_t dense_cpu_step(VMEngineV2& e, VMEngineV2::ActiveSequence& seq, std::vector<float>* logits);

// One row of a pass: `token` fed at position `pos` of the sequence whose rows
// the table keeps under `key` (the pump gives every request its own key, so
// two requests of one agent never read each other's rows). Rows of one
// sequence sit next to each other at consecutive positions (a prompt chunk);
// a row that wants no token (a prompt position before the last) skips the
// output product.
struct DenseRow {
    uint32_t key;
    int32_t token;
    int32_t pos;
    bool wants_token;
};

// Prompt positions per prefill pass: enough that the weights are read a few
// times per prompt, few enough that each pass's activations stay in cache.
inline constexpr int32_t kDensePrefillChunk = 64;

// The token of a row whose sequence needs a key/value row the table does not
// hold (it refused to store it): the sequence cannot go on.
inline constexpr int32_t kDenseRowsLost = -2;

// Decodes rows [0, n) in one pass: every product takes all rows at once, and
// each row's results are bit for bit those of dense_cpu_step on it alone.
// next[i] receives row i's token, -1 for a row that wants none, or
// kDenseRowsLost; when logits is not null, logits[j] receives the n_vocab
// logits of the j-th row that wants a token (of no use for a lost row).
// Positions of earlier rows of a sequence must already be stored (an earlier
// pass, or an earlier row of this one). False when a row was lost.
bool dense_cpu_rows(VMEngineV2& e, const DenseRow* rows, int32_t n, int32_t* next, std::vector<float>* logits);

// Finds the step's per-layer matrices, and makes the copies the CPU kernels
// read in place of some (dense_row_groups.h), unless a step has already: the
// idle pump's work after a load, so that the first step does not do it. Safe
// beside a step on another thread.
void dense_prepare_layers(VMEngineV2& e);

} // namespace vivirov
