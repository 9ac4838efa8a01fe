/*
 * Checks how FastLaneAdvisor judges one model file against a RAM size, and how it finds and ranks
 * the .gguf files installed under the home that EngineHostFixture prepares. Each verdict's need is
 * the file size times 1.15, rounded up, plus 2147483648 bytes (2 GiB), and its headroom is the RAM
 * minus that need. The lane follows from the headroom, and a lane's raw string form must convert
 * back to the same lane.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "VivirovVizivurad/Core/EngineHost/FastLaneAdvisor.h"
#include "tests/EngineHost/EngineHostFixture.h"

using namespace vivirov;
using namespace vivirov::test;
using Lane = FastLaneVerdict::Lane;

// With 16 GiB of RAM, a 4 GiB file needs 4.6 + 2 = 6.6 GiB and leaves 9.4 GiB, so it is instant. A
// 16 GiB file needs 18.4 + 2 = 20.4 GiB, so its headroom is negative and it is swap-bound.
TEST(FastLaneAdvisor, JudgesAFileByItsNeedAndTheHeadroomLeft) {
    const int64_t ram = 16 * kGiB;
    struct Case {
        int64_t fileBytes;
        int64_t ram;
        Lane lane;
    };
    // The last two rows set the RAM from needBytes itself: headroom of exactly zero still counts
    // as tight, and one byte short of the need already makes the file swap-bound.
    const Case cases[] = {
        {4 * kGiB, ram, Lane::instant},
        {10 * kGiB, ram, Lane::tight}, // fits, but 2.5 GiB is under 30 % of 16 GiB
        {16 * kGiB, ram, Lane::swapBound},
        {0, FastLaneAdvisor::needBytes(0), Lane::tight}, // exactly enough: headroom 0
        {kGiB, FastLaneAdvisor::needBytes(kGiB) - 1, Lane::swapBound},
    };
    for (const auto& c : cases) {
        FastLaneVerdict v = FastLaneAdvisor::assess("m.gguf", c.fileBytes, c.ram);
        EXPECT_EQ(v.lane, c.lane) << c.fileBytes;
        // The need is computed in double and rounded up with ceil, so the expected value must
        // round the same way to match byte for byte.
        EXPECT_EQ(v.needBytes, int64_t(std::ceil(double(c.fileBytes) * 1.15)) + 2147483648);
        EXPECT_EQ(v.headroomBytes, c.ram - v.needBytes);
    }
    // An empty file still needs the fixed 2 GiB, so the need is never zero.
    EXPECT_EQ(FastLaneAdvisor::assess("m", 0, ram).needBytes, 2147483648);

    for (Lane lane : {Lane::instant, Lane::tight, Lane::swapBound})
        EXPECT_EQ(FastLaneVerdict::laneFromRaw(FastLaneVerdict::rawValue(lane)), lane);
    // An unrecognised spelling gives nullopt rather than a nearest lane.
    EXPECT_EQ(FastLaneVerdict::laneFromRaw("SwapBound"), std::nullopt);
}

class InstalledModelsTest : public EngineHostFixture {};

// With its default roots, the search matches the extension in any case (MODEL.GGUF), skips
// .download and .part files, and descends into hidden folders. The order is by file name in byte
// order, so MODEL.GGUF comes before a.gguf and b.gguf.
TEST_F(InstalledModelsTest, FindsEveryGGUFOnceSortedByName) {
    const std::string a = file("data/com.dudive.vivirov/models/org/repo/a.gguf", 8 * kGiB);
    const std::string deep = file("models/deep/er/MODEL.GGUF", 70 * kMiB);
    file("models/model.gguf.download", 70 * kMiB);
    file("Models/x.gguf.part", 70 * kMiB);
    file("Models/.hidden/b.gguf", 8 * kGiB);
    link("Models/alias.gguf", a); // the same file again: listed once, as first found
    EXPECT_EQ(FastLaneAdvisor::installedGGUFs(),
              (std::vector<std::string>{deep, a, home_.file("Models/.hidden/b.gguf")}));
    // An explicit empty list of roots searches nothing, and a root that does not exist gives an
    // empty result rather than an error.
    EXPECT_TRUE(FastLaneAdvisor::installedGGUFs(std::vector<std::string>{}).empty());
    EXPECT_TRUE(FastLaneAdvisor::installedGGUFs(std::vector<std::string>{home_.file("nowhere")}).empty());
}

// Files under 64 MiB are dropped, while exactly 64 MiB is kept. The rest are ordered largest
// first, and equal sizes fall back to name order, so a.gguf comes before b.gguf. At 16 GiB the 16
// GiB file is swap-bound, the 8 GiB files (need 11.2 GiB) are tight, and the 64 MiB file is
// instant.
TEST_F(InstalledModelsTest, AssessesInstalledModelsLargestFirstFrom64MiB) {
    EXPECT_TRUE(FastLaneAdvisor::assessInstalled(16 * kGiB).empty());
    file("Models/b.gguf", 8 * kGiB);
    file("models/a.gguf", 8 * kGiB);
    file("models/z.gguf", 16 * kGiB);
    file("models/edge.gguf", 64 * kMiB);
    file("models/under.gguf", 64 * kMiB - 1);
    std::vector<std::string> names;
    std::vector<Lane> lanes;
    for (const auto& v : FastLaneAdvisor::assessInstalled(16 * kGiB)) {
        // Only file names are compared, since the files sit under both Models and models.
        names.push_back(std::filesystem::path(v.path).filename().string());
        lanes.push_back(v.lane);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"z.gguf", "a.gguf", "b.gguf", "edge.gguf"}));
    EXPECT_EQ(lanes, (std::vector<Lane>{Lane::swapBound, Lane::tight, Lane::tight, Lane::instant}));
}
