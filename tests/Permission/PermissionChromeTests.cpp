/*
 * Checks the permission widgets against the column fixture's view model. It covers the mode
 * picker's three segments, with their labels, order and the confirmation step before God, and the
 * overlay that tints an armed window but lets clicks pass. It also covers the kill-switch button's
 * callback and texts, and the corner geometry of the octagon outline. The picker is driven both
 * ways, by clicking a segment and by setting the mode on the view model, so each direction of that
 * binding is tested. The kill-switch and octagon tests use no fixture: one only needs the
 * application object, the other is pure geometry.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>

#include "VivirovVizivurad/Views/Permission/GodModeChrome.h"
#include "VivirovVizivurad/Views/Permission/GodModeConfirmation.h"
#include "VivirovVizivurad/Views/Permission/VerdictButton.h"
#include "VivirovVizivurad/Views/Permission/KillSwitchButton.h"
#include "VivirovVizivurad/Views/Permission/OctagonShape.h"
#include "VivirovVizivurad/Views/Permission/PermissionModePicker.h"
#include "tests/Chat/ColumnFixture.h"

namespace vivirov::test {
namespace {

using Mode = QuintoraViewModel::PermissionMode;
using Chrome = ColumnFixture;

TEST_F(Chrome, ThePickerSetsTheModeAndNamesEachOne) {
    PermissionModePicker picker(*vm);
    picker.show();
    struct Case {
        Mode mode;
        const char* name;
        const char* tooltip;
    } cases[] = {
        {Mode::ask, "Ask", "Every host tool call asks for permission first"},
        {Mode::accept, "Accept", "Trusted: tool calls run automatically, no prompt"},
        {Mode::god, "God", "Autonomous: tool calls run automatically and the window arms"},
    };
    // x starts at -1 so the first segment passes at any non-negative position. Each later segment
    // must then sit strictly to the right of the one before, so the array order ask, accept, god
    // is also the order on screen.
    int x = -1;
    for (const auto& c : cases) {
        auto* segment = static_cast<QAbstractButton*>(picker.segment(c.mode));
        EXPECT_EQ(segment->text(), c.name);
        EXPECT_EQ(segment->toolTip(), c.tooltip);
        EXPECT_GT(segment->x(), x) << "ask, accept, god from left to right";
        x = segment->x();
    }
    auto* god = static_cast<QAbstractButton*>(picker.segment(Mode::god));
    EXPECT_FALSE(god->isChecked());
    QTest::mouseClick(god, Qt::LeftButton);
    // The first switch to God asks first.
    ASSERT_NE(picker.godConfirmation(), nullptr);
    // Clicking God only opens the confirmation. Until its confirm button is pressed the view model
    // stays in ask, which is why the mode is checked between the two clicks.
    EXPECT_EQ(vm->permissionMode(), Mode::ask);
    QTest::mouseClick(picker.godConfirmation()->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(vm->permissionMode(), Mode::god);
    EXPECT_TRUE(god->isChecked());
    // Selected God is white on crimson.
    const QImage shot = god->grab().toImage();
    // The pixel at column 4, half-way down, samples the fill near the segment's left edge. It must
    // equal, in RGB, the tint the picker reports for God.
    EXPECT_EQ(shot.pixelColor(4, shot.height() / 2).rgb(), PermissionModePicker::tint(Mode::god).rgb());
    // The mode is set on the view model, not by a click, so the checks that follow show the picker
    // following the model rather than only its own clicks.
    vm->setPermissionMode(Mode::accept);
    EXPECT_FALSE(god->isChecked());
    EXPECT_TRUE(static_cast<QAbstractButton*>(picker.segment(Mode::accept))->isChecked());
}

TEST_F(Chrome, GodModeChromeTintsTheWindowButLetsClicksThrough) {
    QWidget window;
    window.resize(600, 400);
    auto* button = new QPushButton("below", &window);
    button->setGeometry(250, 180, 100, 40);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    // The comma operator shows the window before grabbing it, so plain is a snapshot of the
    // untinted window with the button drawn.
    const QImage plain = (window.show(), window.grab().toImage());

    // Built with false, the chrome starts hidden, and setActive(true) is what shows it.
    auto* chrome = new GodModeChrome(false, &window);
    chrome->setGeometry(window.rect());
    EXPECT_TRUE(chrome->isHidden());
    chrome->setActive(true);
    chrome->raise();
    // Lets the show and any pending paint run before the grab, so the armed snapshot includes the
    // overlay.
    QCoreApplication::processEvents();
    EXPECT_FALSE(chrome->isHidden());
    const QImage armed = window.grab().toImage();
    // The point (20, 300) lies outside the button's rectangle, which spans 250..350 by 180..220. A
    // colour change there can only come from the overlay.
    EXPECT_NE(armed.pixel(20, 300), plain.pixel(20, 300)) << "the window is tinted";
    EXPECT_GT(chrome->bannerHeight(), 2);

    // The chrome covers the whole window and was raised on top, yet childAt still finds the
    // button. This shows the overlay takes no mouse hits, so the click lands on the button and
    // clicks becomes 1.
    QWidget* hit = window.childAt(button->geometry().center());
    EXPECT_EQ(hit, button);
    QTest::mouseClick(hit, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);

    chrome->setActive(false);
    EXPECT_TRUE(chrome->isHidden());
    // Turning the chrome off must both hide it and stop its sweep, so no sweep is left running
    // behind a hidden overlay.
    EXPECT_FALSE(chrome->isSweeping());
}

TEST(KillSwitch, EachClickStopsOnceAndTheButtonSaysWhatItDoes) {
    // This plain TEST has no fixture, so qtApp() must provide the application object before any
    // widget is built.
    qtApp();
    int stops = 0;
    KillSwitchButton button([&] { ++stops; }, 56);
    button.show();
    EXPECT_EQ(button.accessibleName(), QString::fromUtf8("Kill switch \xE2\x80\x94 hard stop the swarm"));
    EXPECT_EQ(button.toolTip(), QString::fromUtf8("Hard stop \xE2\x80\x94 cancel generation and tear down all running tools"));
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    // Two clicks give exactly two calls: the button neither swallows a repeated click nor fires
    // extra ones.
    EXPECT_EQ(stops, 2);
}

TEST(Octagon, CornersStartAtMinus22Point5DegreesAroundTheSmallerSide) {
    const QPolygonF corners = OctagonShape::vertices(QRectF(0, 0, 100, 60));
    ASSERT_EQ(corners.size(), 8);
    // vertices fits the octagon in a circle whose radius is half the smaller side. For a 100 by 60
    // rectangle that is radius 30, centred at (50, 30).
    const double r = 30, cx = 50, cy = 30;
    // Each pair is (cos, sin) of -22.5 + 45k degrees for k = 0..7, rounded to four places. For k =
    // 0, corner 0 is at (50 + 27.72, 30 - 11.48) = (77.72, 18.52). The rounding error is at most
    // 30 × 0.00005, well inside the 0.01 tolerance.
    const double unit[8][2] = {{0.9239, -0.3827}, {0.9239, 0.3827},  {0.3827, 0.9239},  {-0.3827, 0.9239},
                               {-0.9239, 0.3827}, {-0.9239, -0.3827}, {-0.3827, -0.9239}, {0.3827, -0.9239}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(corners[i].x(), cx + r * unit[i][0], 0.01) << i;
        EXPECT_NEAR(corners[i].y(), cy + r * unit[i][1], 0.01) << i;
    }
    // Flat top and bottom edges, like a stop sign.
    EXPECT_NEAR(corners[6].y(), corners[7].y(), 1e-9);
    // Corners 2 and 3 share sin 0.9239, and corners 6 and 7 share -0.9239. Their y values are
    // therefore equal, giving horizontal edges at y ≈ 57.72 and y ≈ 2.28.
    EXPECT_NEAR(corners[2].y(), corners[3].y(), 1e-9);
}

} // namespace
} // namespace vivirov::test
