/*
 * Checks HardwareProfile::detect, which picks a tier from a memory size unless VIVIROV_HW_PROFILE
 * names one, and lets VIVIROV_LONG_CTX change the large tier. It also checks the environment a
 * tier exports and the machine's real memory reading. Environment variables are process-wide, so
 * EnvGuard unsets both of them when each test ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "VivirovVizivurad/Core/EngineHost/HardwareProfile.h"

using vivirov::HardwareProfile;

namespace {
// Unsigned 64-bit, so sizes such as 64 * GiB do not overflow.
constexpr uint64_t GiB = 1ull << 30;

// Unsets both variables on scope exit, including when an assertion returns early.
struct EnvGuard {
    ~EnvGuard() {
        unsetenv("VIVIROV_HW_PROFILE");
        unsetenv("VIVIROV_LONG_CTX");
    }
};
} // namespace

TEST(HardwareProfile, TierByMemoryAndOverride) {
    EnvGuard guard;
    struct Case {
        const char* override; // nullptr: unset
        uint64_t bytes;
        const char* label;
        int64_t gb;
    };
    // Without an override, the tier is 8GB-safe below 12 GiB, 16GB from 12 GiB up to just under 20
    // GiB, and 24GB-interactive from 20 GiB. The gigabyte count is truncated, so 20 GiB - 1
    // reports 19. An override matches case-insensitively but not with a leading space, and an
    // unknown or empty value falls back to memory. A recognised override raises the count to the
    // tier's floor (24 for large on 8 GiB) but keeps a larger real count (64 for small on 64 GiB).
    const Case cases[] = {
        {nullptr, 12 * GiB - GiB / 100, "8GB-safe", 11},
        {nullptr, 12 * GiB, "16GB", 12},
        {nullptr, 20 * GiB - 1, "16GB", 19},
        {nullptr, 20 * GiB, "24GB-interactive", 20},
        {"SMALL", 64 * GiB, "8GB-safe", 64},
        {"Small", 4 * GiB, "8GB-safe", 8},
        {"24GB", 8 * GiB, "24GB-interactive", 24},
        {"lab", 8 * GiB, "24GB-interactive", 24},
        {"16g", 32 * GiB, "16GB", 32},
        {"16g", 8 * GiB, "16GB", 16},
        {" small", 32 * GiB, "24GB-interactive", 32},
        {"8 gb", 8 * GiB, "8GB-safe", 8},
        {"xl", 16 * GiB, "16GB", 16},
        {"", 16 * GiB, "16GB", 16},
    };
    for (const auto& c : cases) {
        if (c.override) setenv("VIVIROV_HW_PROFILE", c.override, 1);
        else unsetenv("VIVIROV_HW_PROFILE");
        HardwareProfile p = HardwareProfile::detect(c.bytes);
        EXPECT_EQ(p.label, c.label) << (c.override ? c.override : "(unset)") << " " << c.bytes;
        EXPECT_EQ(p.totalRAMGB, c.gb) << (c.override ? c.override : "(unset)") << " " << c.bytes;
    }
}

TEST(HardwareProfile, LongContextOnlyChangesTheLargeTier) {
    EnvGuard guard;
    HardwareProfile interactive = HardwareProfile::detect(24 * GiB);
    EXPECT_EQ(interactive, HardwareProfile::large(24));
    EXPECT_EQ(interactive.maxCtx, 65536);
    EXPECT_EQ(interactive.ubatch, 64);
    EXPECT_EQ(interactive.batch, 512);
    // Only the exact value 1 switches on long context, as the later value true shows.
    setenv("VIVIROV_LONG_CTX", "1", 1);
    HardwareProfile longCtx = HardwareProfile::detect(24 * GiB);
    EXPECT_EQ(longCtx.label, "24GB-longctx");
    EXPECT_EQ(longCtx.maxCtx, 262144);
    EXPECT_EQ(longCtx.kvType, "q1_0");
    EXPECT_EQ(longCtx.ubatch, 256);
    EXPECT_EQ(longCtx.batch, 2048);
    EXPECT_EQ(HardwareProfile::detect(16 * GiB), HardwareProfile::medium(16));
    setenv("VIVIROV_LONG_CTX", "true", 1);
    EXPECT_EQ(HardwareProfile::detect(24 * GiB).label, "24GB-interactive");
}

TEST(HardwareProfile, EnvironmentOfTheSmallTier) {
    auto env = HardwareProfile::small(8).env();
    // The small tier exports eleven variables, and only five of them are checked by value.
    EXPECT_EQ(env.size(), 11u);
    EXPECT_EQ(env["RIZERU_BATCH"], "256");
    EXPECT_EQ(env["RIZERU_UBATCH"], "64");
    EXPECT_EQ(env["VIVIROV_ENABLE_ROZAZU"], "0");
    EXPECT_EQ(env["VIVIROV_HW_LABEL"], "8GB-safe");
    EXPECT_EQ(env["VIVIROV_N_CTX"], "32768");
    // Profiles compare unequal when only their gigabyte count differs.
    EXPECT_NE(HardwareProfile::small(8), HardwareProfile::small(9));
}

TEST(HardwareProfile, ReadsThisMachinesMemory) {
    // A loose lower bound that any machine running the tests exceeds.
    EXPECT_GT(HardwareProfile::physicalMemoryBytes(), 256ull << 20);
}
