/*
 * Checks the size bounds on what a provider reads and on what the agent loop will run.
 * LineSplitter stops and keeps nothing once a line passes its bound. A streamed event longer than
 * kMaxStreamLineBytes ends OpenAIProvider's stream with a decoding error. AgenticLoop::excessOf
 * refuses an answer with too many tool calls or too large an argument, and names the limit it
 * broke. The memory check reads /proc/self/statm, so the first test relies on Linux process files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "ProviderHarness.h"
#include "VivirovKit/Agentic/AgenticLoop.h"
#include "VivirovKit/Providers/LLMProviderSupport.h"
#include "VivirovKit/Providers/LineSplitter.h"
#include "VivirovKit/Providers/OpenAIProvider.h"

using namespace vivirov;
using namespace vivirov::test;

namespace {

// Resident memory of this process now, in bytes.
size_t residentBytes() {
    // The second field of statm is the resident page count; multiplying it by the page size gives
    // bytes.
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(::sysconf(_SC_PAGESIZE));
}

} // namespace

// A line that never ends is dropped at the bound: memory stays under a fixed
// ceiling however much of it arrives.
TEST(StreamBounds, ALineThatNeverEndsStopsAtTheBoundAndIsNotKept) {
    // A bound of 1 MiB, fed in 64 KiB pieces that never contain a newline.
    constexpr size_t bound = size_t(1) << 20;
    const std::string piece(64 * 1024, 'x');
    LineSplitter lines(bound);
    const size_t before = residentBytes();
    size_t fed = 0;
    bool going = true;
    int delivered = 0;
    // The loop feeds up to 64 MiB in all, but it stops as soon as push returns false.
    for (; going && fed < (size_t(64) << 20); fed += piece.size())
        going = lines.push(piece, [&](std::string_view) { return ++delivered, true; });
    EXPECT_FALSE(going);
    EXPECT_TRUE(lines.overflowed());
    // The overflow must be noticed within one piece past the bound, so no more than 1 MiB + 64 KiB
    // is fed.
    EXPECT_LE(fed, bound + piece.size());
    EXPECT_EQ(delivered, 0);
    // Resident memory may grow by less than 4 MiB, so the splitter cannot have kept what it was
    // fed past the bound.
    EXPECT_LT(residentBytes(), before + 4 * bound);

    LineSplitter ordinary(bound);
    std::vector<std::string> got;
    // A line of exactly `bound` bytes ends in a newline and is delivered; "next" has no newline
    // yet, so it stays unsent.
    EXPECT_TRUE(ordinary.push(std::string(bound, 'y') + "\nnext", [&](std::string_view l) {
        got.emplace_back(l);
        return true;
    }));
    EXPECT_FALSE(ordinary.overflowed()) << "a line of exactly the bound still passes";
    ASSERT_EQ(got.size(), 1u);
}

TEST(StreamBounds, AnOverlongEventEndsTheTurnWithItsErrorText) {
    HttpTestServer server;
    OpenAIProvider provider("openai", "X", "m", server.baseURL());
    // The event has no newline and is 10 bytes over the per-line limit after its "data: " prefix.
    server.enqueue(ScriptedResponse::sse("data: " + std::string(LLMProviderSupport::kMaxStreamLineBytes + 10, 'x')));
    try {
        runStream(provider, userSays("hi"));
        FAIL() << "an overlong line must end the stream";
    } catch (const LLMProviderError& e) {
        EXPECT_EQ(e.kind(), LLMProviderError::Kind::decoding);
        EXPECT_NE(std::string(e.what()).find("a line of the answer is longer than 16 MB; the stream was ended"),
                  std::string::npos)
            << e.what();
    }
}

TEST(StreamBounds, AnAnswerAskingTooMuchIsRefusedWhole) {
    auto calls = [](size_t count, size_t argumentBytes) {
        std::vector<ProviderToolCall> out;
        for (size_t i = 0; i < count; ++i)
            out.push_back({"c" + std::to_string(i), "write_file", {{"content", std::string(argumentBytes, 'a')}}});
        return out;
    };
    // Exactly kMaxToolCallsPerAnswer calls, and one argument of exactly kMaxToolArgumentBytes, are
    // both still allowed.
    EXPECT_EQ(AgenticLoop::excessOf(calls(AgenticLoop::kMaxToolCallsPerAnswer, 10)), std::nullopt);
    EXPECT_EQ(AgenticLoop::excessOf(calls(1, AgenticLoop::kMaxToolArgumentBytes)), std::nullopt);
    // 100000 calls exceed the limit of 64, and the text gives both numbers.
    EXPECT_EQ(AgenticLoop::excessOf(calls(100000, 1)),
              "the answer asks for 100000 tool calls; at most 64 are run from one answer");
    // A 10 MB argument is over the 4 MB limit, and the refusal names the argument and its tool.
    EXPECT_EQ(AgenticLoop::excessOf(calls(1, (size_t(10) << 20))),
              "the argument \"content\" of write_file is 10 MB; at most 4 MB are shown and run");
}
