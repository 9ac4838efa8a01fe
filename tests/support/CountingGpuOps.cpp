/*
 * Provides a fake GPU ops table for tests: every registration, product and batch call is counted
 * in one file-wide CountingGpu, which tests read through countingGpu and clear with
 * resetCountingGpu. The products compute real results on the CPU by dequantizing each weight row,
 * so the code under test gets correct numbers while the test sees which path it took. Flags on the
 * state make registration, products or commit fail on demand.
 */
#include "tests/support/CountingGpuOps.h"

#include <deque>
#include <vector>

#include "engine/vm_cabi/gguf_file.h"
#include "engine/vm_cabi_v2/kernels/dequant.h"

namespace vivirov::test {

namespace {

CountingGpu state;
bool batchOpen = false;

struct FakeBuffer {
    const void* data;
};
std::deque<FakeBuffer> buffers; // stable addresses

// A refused registration is still counted. A granted one wraps the host pointer without copying
// it, so that data must outlive the handle.
void* registerDense(const char*, const void* data, uint64_t, uint32_t) {
    ++state.registrations;
    if (state.refuseRegistration) return nullptr;
    buffers.push_back({data});
    return &buffers.back();
}

template <uint32_t Type>
bool product(void* a_buf, size_t a_off, const void* a_host, size_t, void*, size_t, const float* b, float* c, uint32_t M,
             uint32_t K, uint32_t N) {
    ++state.products;
    state.productUsedBuffer.push_back(a_buf != nullptr);
    state.productRows.push_back(M);
    state.productInputs.push_back(N);
    if (state.failProducts) return false;
    // The weights come from the registered buffer's recorded pointer when one is passed, otherwise
    // from the host pointer, plus the offset.
    const auto* w = static_cast<const uint8_t*>(a_buf ? static_cast<FakeBuffer*>(a_buf)->data : a_host) + a_off;
    uint64_t per = 0, bytes = 0;
    gguf::block_geometry(Type, per, bytes);
    std::vector<float> row(K);
    for (uint32_t m = 0; m < M; ++m) {
        // Row m starts m whole rows in, a row being K / per blocks of bytes each; with per = 32
        // and bytes = 34, K = 64 gives a 68-byte stride. b is read as K × N and c is written as M
        // × N, both row-major, with sums kept in double.
        vm::dequant_tensor(Type, w + uint64_t(m) * (K / per) * bytes, row.data(), K);
        for (uint32_t n = 0; n < N; ++n) {
            double s = 0;
            for (uint32_t k = 0; k < K; ++k) s += double(row[k]) * double(b[uint64_t(k) * N + n]);
            c[uint64_t(m) * N + n] = float(s);
        }
    }
    return true;
}

// A command buffer is reported only while a batch opened here is pending or the test marks a
// foreign one open.
void* handle() { return (batchOpen || state.foreignBatchOpen) ? &state : nullptr; }
void arenaReset() { ++state.arenaResets; }
void begin() {
    ++state.begins;
    batchOpen = true;
}
// The batch closes even when failCommit makes the commit report failure.
bool commit() {
    ++state.commits;
    batchOpen = false;
    return !state.failCommit;
}

} // namespace

CountingGpu& countingGpu() { return state; }

// Resetting leaves buffers untouched, so handles registered earlier keep pointing at valid
// entries.
void resetCountingGpu() {
    state = CountingGpu{};
    batchOpen = false;
}

vm::zov4::GpuOps countingGpuOps() {
    vm::zov4::GpuOps ops;
    ops.register_dense = registerDense;
    // Each template argument is the type code handed to block_geometry and dequant_tensor.
    ops.matmul_q8_0 = product<8>;
    ops.matmul_q4_k = product<12>;
    ops.matmul_q6_k = product<14>;
    ops.command_buffer_handle = handle;
    ops.arena_reset = arenaReset;
    ops.command_buffer_begin = begin;
    ops.command_buffer_commit_and_wait = commit;
    return ops;
}

} // namespace vivirov::test
