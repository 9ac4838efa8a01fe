// The settings sheet's own figures: its tabs and the download ring.
#include <gtest/gtest.h>

#include <cmath>

#include "VivirovVizivurad/Views/Settings/ProgressRing.h"
#include "VivirovVizivurad/Views/Settings/SettingsVaultTab.h"

namespace vivirov {
namespace {

// Each tab must survive a round trip through its raw value, and parsing must be exact: only the
// exact rail label maps to a tab, while other casing, a missing or trailing space, empty or other
// text gives no tab.
TEST(SettingsTabs, ParseExactlyTheRailLabels) {
    for (auto tab : allSettingsVaultTabs) EXPECT_EQ(settingsVaultTabFromRaw(rawValue(tab)), tab);
    EXPECT_EQ(settingsVaultTabFromRaw(QStringLiteral("API Vault")), SettingsVaultTab::apiVault);
    for (const char* other : {"api vault", "APIVault", "installed", "", "Providers "})
        EXPECT_EQ(settingsVaultTabFromRaw(QString::fromLatin1(other)), std::nullopt) << other;
}

TEST(DownloadFigures, RingArcRunsClockwiseFromTwelve) {
    using Arc = ProgressRing::Arc;
    // Angles are in sixteenths of a degree: the start is 1440 (90 degrees, twelve o'clock), and a
    // quarter gives -1440, a negative clockwise quarter turn. Negative and NaN fractions draw
    // nothing, and values above 1 stop at -5760.
    const std::pair<double, Arc> cases[] = {
        {0, {1440, 0}}, {-1, {1440, 0}}, {std::nan(""), {1440, 0}},
        {0.25, {1440, -1440}}, {1, {1440, -5760}}, {3, {1440, -5760}},
    };
    for (const auto& [fraction, arc] : cases) {
        EXPECT_EQ(ProgressRing::arc(fraction).start16, arc.start16) << fraction;
        EXPECT_EQ(ProgressRing::arc(fraction).span16, arc.span16) << fraction;
    }
}

} // namespace
} // namespace vivirov
