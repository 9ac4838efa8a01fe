/*
 * Pins the text Fmt produces for byte counts, transfer rates and remaining time, including the
 * placeholder kDash for values it will not show. It also pins the decimal point under a comma
 * locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "VivirovVizivurad/Core/Models/Fmt.h"

using namespace vivirov;

namespace {
const std::string kDash = "\xE2\x80\x94";
}

// Sizes below 1024 are whole bytes and KB is rounded to a whole number, so 1048575 shows as "1024
// KB". MB and above use two decimals with 1024-based units, the largest unit is TB, and negative
// values stay in bytes.
TEST(Fmt, Bytes) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0 B"},           {1023, "1023 B"},          {1024, "1 KB"},
        {1536, "2 KB"},       {1048575, "1024 KB"},      {1048576, "1.00 MB"},
        {5000000, "4.77 MB"}, {8540000000, "7.95 GB"},   {-5, "-5 B"},
        {int64_t(1) << 50, "1024.00 TB"},
    };
    for (auto [n, text] : cases) EXPECT_EQ(Fmt::bytes(n), text) << n;
}

TEST(Fmt, Rate) {
    // Below 1 B/s, NaN, infinity and 1e30 all give kDash.
    const std::pair<double, std::string> cases[] = {
        {0, kDash}, {0.99, kDash}, {1, "1 B/s"}, {1536.9, "2 KB/s"},
        {std::nan(""), kDash}, {std::numeric_limits<double>::infinity(), kDash}, {1e30, kDash},
    };
    for (auto [r, text] : cases) EXPECT_EQ(Fmt::rate(r), text) << r;
}

TEST(Fmt, Eta) {
    // Seconds are truncated (45.9 gives "45s"). At an hour or more, only hours and minutes are
    // shown, and hours do not roll over into days.
    const std::pair<double, std::string> cases[] = {
        {0, kDash},      {-3, kDash},        {std::nan(""), kDash}, {0.4, "0s"},
        {45.9, "45s"},   {60, "1m 0s"},      {125, "2m 5s"},        {3599, "59m 59s"},
        {3600, "1h 0m"}, {3725, "1h 2m"},    {172861, "48h 1m"},
        {std::numeric_limits<double>::infinity(), kDash},
    };
    for (auto [t, text] : cases) EXPECT_EQ(Fmt::eta(t), text) << t;
}

// LC_NUMERIC is switched to the first comma locale found, the outputs are checked, and the old
// locale is restored before any skip. Without such a locale the checks still run under the current
// one before the test is marked skipped.
TEST(Fmt, DecimalPointIgnoresTheProcessLocale) {
    // Any locale with a decimal comma that this machine has would do.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = previous ? previous : "C";
    bool comma = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_NUMERIC, name)) {
            comma = true;
            break;
        }
    }
    EXPECT_EQ(Fmt::bytes(5000000), "4.77 MB");
    EXPECT_EQ(Fmt::rate(8540000000.0), "7.95 GB/s");
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma installed";
}
