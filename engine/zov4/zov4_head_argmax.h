#pragma once
// The head's last pass over the logits, shared by the single-token pass and
// the batched step.
#include <cstdint>

namespace vm::zov4 {

// For each of rows rows of V logits: replaces the non-finite logits by zero
// and writes to best[j] the index of the largest (the first of equals). Each
// row is cut into spans spread over the pool, so that even one row does not
// leave the workers idle; the spans' maxima are then taken in order, a later
// one only when strictly larger, so the index is the one a single pass in
// order finds, for any participant count.
void sanitised_argmax_rows(float* logits, int64_t V, int rows, int32_t* best);

} // namespace vm::zov4
