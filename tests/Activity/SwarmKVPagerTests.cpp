#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "VivirovVizivurad/Core/Activity/SwarmKVPager.h"
#include "VivirovVizivurad/Core/EngineHost/VMEngineGateway.h"

namespace vivirov::test {
namespace {

TEST(SwarmKVPager, RefusalsAndOutOfRangeValuesAreFalse) {
    std::vector<uint8_t> blob(64, 7);
    const SwarmKVPager none(nullptr);
    EXPECT_FALSE(none.pageIn(1, blob.data(), int64_t(blob.size())));
    EXPECT_FALSE(none.pageOut(1, blob.data(), int64_t(blob.size())));

    // The scaffold engine has no KV pager: it answers 3.
    auto gateway = std::make_shared<VMEngineGateway>(VMEngineGateway::kScaffoldPath);
    ASSERT_TRUE(gateway->isReady());
    const SwarmKVPager pager(gateway);
    EXPECT_FALSE(pager.pageIn(1, blob.data(), int64_t(blob.size())));
    EXPECT_FALSE(pager.pageOut(1, blob.data(), int64_t(blob.size())));
    // Beyond the engine's signed 32-bit range: refused, never wrapped.
    EXPECT_FALSE(pager.pageIn(0x80000000u, blob.data(), 64));
    EXPECT_FALSE(pager.pageOut(1, blob.data(), int64_t(1) << 32));
    EXPECT_FALSE(pager.pageIn(1, blob.data(), -1));
}

} // namespace
} // namespace vivirov::test
