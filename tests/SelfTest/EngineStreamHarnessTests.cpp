/*
 * Tests EngineStreamHarness, which measures how a StreamCoalescer takes pieces appended by a
 * producer and drained on a consumer, and the gates helpers that read numbers from the
 * environment. checks turns Measured figures into failure texts in a fixed order, run feeds pieces
 * through a coalescer using the Setup hooks, and reportLines formats a result as a summary line
 * followed by one line per failure.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "VivirovVizivurad/Core/EngineHost/StreamCoalescer.h"
#include "VivirovVizivurad/Core/SelfTest/EngineStreamHarness.h"
#include "VivirovVizivurad/Core/SelfTest/GateSupport.h"
#include "tests/support/ScopedEnv.h"

namespace vivirov {
namespace {

TEST(CoalescerProofChecks, BudgetsStarvationAndFlushingInCheckOrder) {
    // 8333 is 1,000,000 / 120 rounded down; append and drain peaks equal to it pass, since only a
    // larger value fails.
    EngineStreamHarness::Measured m{1000, 1000, 4890, 8333, 8333, 120.0, 8333};
    EXPECT_TRUE(EngineStreamHarness::checks(m).empty()) << "a step of exactly the budget passes";

    m.maxAppendMicros = 8334;
    m.maxDrainMicros = 9000;
    m.produced = 333; // below ceil(1000 / 3) = 334
    m.drainedChars = 0;
    // Failures come in check order: append budget, drain budget, flushing, then starvation.
    EXPECT_EQ(EngineStreamHarness::checks(m),
              (std::vector<std::string>{"maxAppend 8334\xC2\xB5s > 120.0Hz budget 8333\xC2\xB5s",
                                        "maxDrain 9000\xC2\xB5s > 120.0Hz budget 8333\xC2\xB5s",
                                        "produced 333 pieces but drained 0 chars (coalescer not flushing)",
                                        "produced 333 < 334 (producer starved)"}));

    // With zero pieces asked and none produced, neither the flushing nor the starvation check
    // fires; 16683 is 1,000,000 / 59.94 rounded down.
    EngineStreamHarness::Measured none{0, 0, 0, 0, 0, 59.94, 16683};
    EXPECT_TRUE(EngineStreamHarness::checks(none).empty());
    none.maxDrainMicros = 16684;
    // The rate prints with two decimals here and with one (120.0) above.
    EXPECT_EQ(EngineStreamHarness::checks(none)[0], "maxDrain 16684\xC2\xB5s > 59.94Hz budget 16683\xC2\xB5s");
}

TEST(CoalescerProof, ASlowAppendFailsTheFrameBudgetButLosesNoText) {
    EngineStreamHarness::Setup setup;
    // Each step takes 10 ms, longer than one 120 Hz frame.
    setup.append = [](StreamCoalescer& c, std::string_view piece, int epoch) {
        // 10 ms exceeds the 8333 microsecond step budget at 120 Hz.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        c.append(piece, epoch);
    };
    // The drains run on the consumer's thread: this binary's GUI thread (its
    // tests make a QApplication) is busy running the test and turns no events.
    setup.onGui = [](const std::function<void()>& body) { body(); };
    // Twelve pieces at 120 Hz.
    const auto r = EngineStreamHarness::run(12, 1000, 240, 120, setup);
    EXPECT_EQ(r.piecesProduced, 12);
    // 38 characters: t0 to t9 give 3 each (30) and t10, t11 give 4 each (8), so no text is lost
    // despite the failure.
    EXPECT_EQ(r.piecesDrained, 38); // "t0 " … "t11 "
    ASSERT_FALSE(r.passed());
    EXPECT_EQ(r.failures[0].rfind("maxAppend ", 0), 0u);
    EXPECT_NE(r.failures[0].find("\xC2\xB5s > 120.0Hz budget 8333\xC2\xB5s"), std::string::npos) << r.failures[0];
    const auto lines = EngineStreamHarness::reportLines(r, 12);
    EXPECT_EQ(lines[0].rfind("COALESCER_PROOF: FAIL pieces=12/12 drainedChars=38 ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" budget=8333\xC2\xB5s(120Hz) elapsed="), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "COALESCER_PROOF   FAIL: " + r.failures[0]);
}

// Unusable numbers take the default silently: never an infinite or negative
// interval, never a loop over a negative count.
TEST(GateSwitches, UnusableNumbersTakeTheDefault) {
    // A rate is taken only when the whole text is a positive, finite number: surrounding spaces,
    // trailing letters, zero, negatives, inf, nan and 1e-300 all give the default 100.
    const struct {
        const char* text;
        double rate;
    } rates[] = {{"50", 50},  {"+2.5", 2.5}, {"1e3", 1000}, {"0", 100},   {"-5", 100},  {"inf", 100},
                 {"nan", 100}, {" 50", 100}, {"50 ", 100},  {"50abc", 100}, {"", 100}, {"1e-300", 100}};
    for (const auto& c : rates) {
        test::ScopedEnv env("VIVIROV_COALESCER_TPS", std::string(c.text));
        EXPECT_EQ(gates::rateFromEnv("VIVIROV_COALESCER_TPS", 100), c.rate) << '"' << c.text << '"';
    }
    // Counts accept a leading plus and zero, but reject negatives, separators, spaces, empty text
    // and 4294967296, which is one above the UINT32_MAX maximum passed in.
    const struct {
        const char* text;
        int64_t count;
    } counts[] = {{"+250", 250}, {"0", 0}, {"-3", 10000}, {"1,000", 10000}, {" 5", 10000}, {"", 10000},
                  {"abc", 10000}, {"4294967296", 10000}};
    for (const auto& c : counts) {
        test::ScopedEnv env("VIVIROV_GATE6_AGENTS", std::string(c.text));
        EXPECT_EQ(gates::countFromEnv("VIVIROV_GATE6_AGENTS", 10000, int64_t(UINT32_MAX)), c.count)
            << '"' << c.text << '"';
    }
}

} // namespace
} // namespace vivirov
