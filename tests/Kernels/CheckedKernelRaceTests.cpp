// Under ThreadSanitizer the kernels' inner loops go unwatched and each call
// declares its buffers instead: two threads writing one output through a
// kernel, with nothing ordering them, must still be reported, and threads
// writing outputs of their own must not be.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "KernelTestSupport.h"
#include "engine/vm_cabi_v2/kernels/ggml_blocks.h"

namespace {

using vivirov::test::kernelBuilds;

// Two threads each multiply a Q4_0 matrix's rows [first, first + 16) into
// y + first, where first is 0 or `second` for the second thread.
void twoThreadsMultiply(const vm::KernelOps& ops, int32_t second) {
    constexpr int32_t k = 64, rows = 32;
    const uint64_t row_bytes = vm::ggml_row_bytes(vm::kGgmlQ4_0, k);
    const std::vector<uint8_t> W(size_t(row_bytes) * rows, 0x11);
    const std::vector<float> x(k, 1.0f);
    std::vector<float> y(rows);
    auto part = [&](int32_t first) {
        ops.rows_dot(vm::kGgmlQ4_0, W.data() + first * row_bytes, row_bytes, 16, x.data(), k, y.data() + first);
    };
    std::thread a(part, 0), b(part, second);
    a.join();
    b.join();
}

bool failed(int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; }

TEST(CheckedKernels, ThreadsWritingOneOutputAreReportedAndSeparateOutputsAreNot) {
#if !defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "only a thread-sanitized build watches for races";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const vm::KernelOps& ops : kernelBuilds()) {
        SCOPED_TRACE(ops.name);
        EXPECT_EXIT(
            {
                twoThreadsMultiply(ops, 0);
                std::exit(0);
            },
            failed, "ThreadSanitizer: data race");
        EXPECT_EXIT(
            {
                twoThreadsMultiply(ops, 16);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
#endif
}

} // namespace
