#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "VivirovVizivurad/Core/SelfTest/QuintoraBytesE2E.h"

namespace vivirov {
namespace {

// A stand-in engine behind the same flat functions: one request that yields
// the tokens 17, 4 and 230, each reported to the hook before its text piece
// is delivered, with one fault switched on at a time.
struct FakeVM {
    enum class Fault { none, createFails, registerFails, inferRejected, neverFinal, dropPiece, reorder, splitPieces };
    static inline Fault fault = Fault::none;
    static inline TokenPieceCallback piece = nullptr;
    static inline void* user = nullptr;
    static inline std::thread worker;
    static inline bool destroyed = false;
    // Only the address of handle is used, as a non-null engine pointer. create returns null when
    // createFails is set.
    static inline int handle = 0;

    static EngineWrapper* create(const char*) {
        return fault == Fault::createFails ? nullptr : reinterpret_cast<EngineWrapper*>(&handle);
    }
    // Returning 0 reports the failure. On success, the callback and its user pointer are kept so
    // the worker thread can deliver pieces through them.
    static int32_t registerCallback(EngineWrapper*, TokenPieceCallback cb, void* u) {
        if (fault == Fault::registerFails) return 0;
        piece = cb;
        user = u;
        return 1;
    }
    static int32_t infer(EngineWrapper*, uint32_t agent, const uint32_t*, uint32_t, TokenHook hook, void* ctx) {
        if (fault == Fault::inferRejected) return 0;
        // The tokens arrive on this thread after infer has returned, so the check has to wait for
        // them. The thread is kept in a static so that destroy or the test can join it.
        worker = std::thread([agent, hook, ctx] {
            const std::vector<uint32_t> tokens = {17, 4, 230};
            std::vector<std::string> texts = {"17 ", "4 ", "230 "};
            // This swaps only the texts and leaves the token ids in order, so the drained text
            // becomes "17 230 4 " against the expected "17 4 230 ".
            if (fault == Fault::reorder) std::swap(texts[1], texts[2]);
            for (size_t i = 0; i < tokens.size(); ++i) {
                const bool last = i + 1 == tokens.size();
                hook(agent, int32_t(tokens[i]), last && fault != Fault::neverFinal, ctx);
                // Token 4 is still reported to the hook, but its piece is skipped, which gives "17
                // 230 ".
                if (fault == Fault::dropPiece && i == 1) continue;
                if (fault == Fault::splitPieces) {
                    // Pieces are split into single characters, none marked final. The concatenated
                    // text is still "17 4 230 ", so this case is expected to pass.
                    for (char c : texts[i]) piece(agent, &c, 1, false, user);
                } else {
                    piece(agent, texts[i].data(), uint32_t(texts[i].size()), last, user);
                }
            }
        });
        return 1;
    }
    static void destroy(EngineWrapper*) {
        // The worker is joined before the flag is set, so no callback runs after destroy.
        if (worker.joinable()) worker.join();
        destroyed = true;
    }
};

TEST(BytesCheck, EachFaultGivesItsOwnFailureAndAWholeStreamPasses) {
    const uint64_t shortWait = 50'000'000, longWait = 30'000'000'000ull;
    const struct {
        FakeVM::Fault fault;
        std::string line;
    } cases[] = {
        {FakeVM::Fault::none, "[bytes-e2e] PASS \xE2\x80\x94 3 tokens streamed C\xE2\x86\x92SPSC\xE2\x86\x92"
                              "trampoline\xE2\x86\x92StreamCoalescer; drained text == lane-1 ids ('17 4 230 ')"},
        {FakeVM::Fault::splitPieces, "[bytes-e2e] PASS \xE2\x80\x94 3 tokens streamed C\xE2\x86\x92SPSC\xE2\x86\x92"
                                     "trampoline\xE2\x86\x92StreamCoalescer; drained text == lane-1 ids ('17 4 230 ')"},
        {FakeVM::Fault::createFails, "[bytes-e2e] FAIL: engine create failed"},
        {FakeVM::Fault::registerFails, "[bytes-e2e] FAIL: register_token_cb returned false"},
        {FakeVM::Fault::inferRejected, "[bytes-e2e] FAIL: infer_async rejected"},
        {FakeVM::Fault::neverFinal, "[bytes-e2e] FAIL: lane-1 never completed (timeout)"},
        {FakeVM::Fault::dropPiece, "[bytes-e2e] FAIL: StreamCoalescer text mismatch\n   got='17 230 '\n  want='17 4 230 '"},
        {FakeVM::Fault::reorder, "[bytes-e2e] FAIL: StreamCoalescer text mismatch\n   got='17 230 4 '\n  want='17 4 230 '"},
    };
    for (const auto& c : cases) {
        FakeVM::fault = c.fault;
        FakeVM::destroyed = false;
        QuintoraBytesE2E::Setup setup;
        setup.engine = {FakeVM::create, FakeVM::registerCallback, FakeVM::infer, FakeVM::destroy};
        const bool passes = c.line.find("PASS") != std::string::npos;
        // Only the case that never sends the final token needs its completion wait to expire; a 50
        // ms wait makes it fail quickly.
        setup.completionTimeoutNanos = c.fault == FakeVM::Fault::neverFinal ? shortWait : longWait;
        // Passing cases get 30 s to drain all three pieces. Failing ones give up after 50 ms.
        setup.drainTimeoutNanos = passes ? longWait : shortWait;
        const auto outcome = QuintoraBytesE2E::run(setup);
        EXPECT_EQ(outcome.line, c.line);
        EXPECT_EQ(outcome.passed, passes) << c.line;
        // A failed check leaves the engine running: its callbacks may still come.
        EXPECT_EQ(FakeVM::destroyed, passes) << c.line;
        // Assigning a new thread to a std::thread that is still joinable calls std::terminate.
        // Joining here keeps the next case's infer safe.
        if (FakeVM::worker.joinable()) FakeVM::worker.join();
    }
}

} // namespace
} // namespace vivirov
