/*
 * Renders the application icon at every size in AppIcon::kSizes and samples its pixels, checks
 * that an unknown resource gives a null icon, and checks that installing it on the application
 * reaches a new window and sets the desktop file name.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QMainWindow>

#include "VivirovVizivurad/Views/App/AppIcon.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

TEST(AppIcon, DrawnAtEverySizeTheDesktopAsksForAndSetOnTheWindows) {
    qtApp();
    const QIcon icon = AppIcon::make();
    ASSERT_FALSE(icon.isNull());
    for (int side : AppIcon::kSizes) {
        const QImage image = icon.pixmap(side, side).toImage();
        ASSERT_EQ(image.size(), QSize(side, side)) << side;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << side << ": the tile's rounded corner is clear";
        EXPECT_GT(qAlpha(image.pixel(side / 2, side / 2)), 200) << side << ": the mark fills the middle";
    }
    EXPECT_TRUE(AppIcon::make(QStringLiteral(":/icons/no-such-picture.svg")).isNull());

    QMainWindow window;
    AppIcon::install(*qApp);
    EXPECT_FALSE(window.windowIcon().isNull());
    // Equal cache keys tie the window's icon to the one installed on the application.
    EXPECT_EQ(window.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    EXPECT_EQ(QGuiApplication::desktopFileName(), AppIcon::kDesktopName);
}

} // namespace
} // namespace vivirov::test
