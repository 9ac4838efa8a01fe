/*
 * Checks PopoverPlacement::topLeft against a table of button positions, each a named case with an
 * expected corner. It also requires every result to lie inside the available area.
 */
#include <gtest/gtest.h>

#include "VivirovVizivurad/Views/App/Layout/PopoverPlacement.h"

namespace vivirov {
namespace {

// A 1600 × 1000 screen whose bottom 40 points a panel takes; the popover is
// 300 × 400 and opens 6 points from a 30 × 30 button.
TEST(PopoverPlacement, OpensWhereItFitsInsideTheAvailableArea) {
    const QRect available(0, 0, 1600, 960);
    const QSize popover(300, 400);
    struct Case {
        const char* what;
        QRect button;
        QPoint expected;
    };
    // Below: y = 100 + 30 + 6 = 136. Above: y = 800 − 6 − 400 = 394. Right edge: x = 1600 − 300 =
    // 1300.
    const Case cases[] = {
        {"room below: centred under the button", {700, 100, 30, 30}, {564, 136}},
        {"no room below: above the button", {700, 800, 30, 30}, {564, 394}},
        {"at the right edge: moved left to fit", {1580, 100, 30, 30}, {1300, 136}},
        {"at the left edge: moved right to fit", {0, 800, 30, 30}, {0, 394}},
        {"room on neither side: the larger side, clamped", {700, 300, 30, 400}, {564, 0}},
    };
    for (const Case& c : cases) {
        const QPoint at = PopoverPlacement::topLeft(c.button, popover, available, 6);
        EXPECT_EQ(at, c.expected) << c.what;
        EXPECT_TRUE(available.contains(QRect(at, popover))) << c.what;
    }
}

} // namespace
} // namespace vivirov
