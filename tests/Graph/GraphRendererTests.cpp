/*
 * Checks GraphRenderer::addLine on a 10 by 5 black image: a line's colour adds to each pixel it
 * crosses, each channel stops at 255, any part outside the image is dropped, and pixels off the
 * line stay black.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "VivirovVizivurad/Views/Graph/GraphRenderer.h"

namespace vivirov::test {
namespace {

TEST(GraphRendererLines, LinesAddTheirColourSaturateAndClipToTheImage) {
    QImage image(10, 5, QImage::Format_ARGB32_Premultiplied);
    image.fill(qRgba(0, 0, 0, 255));
    // Every pixel of row 2 gets three passes, so red 300 saturates to 255, green reaches 30 and
    // blue 3, while the zero alpha leaves alpha at 255.
    const QRgb add = qRgba(100, 10, 1, 0);
    GraphRenderer::addLine(image, {-50, 2}, {60, 2}, add); // crosses the whole row 2
    GraphRenderer::addLine(image, {0, 2}, {9, 2}, add);
    GraphRenderer::addLine(image, {0, 2}, {9, 2}, add);
    GraphRenderer::addLine(image, {-20, -20}, {-5, 40}, add); // never inside
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(image.pixel(x, 2), qRgba(255, 30, 3, 255)) << x;
        EXPECT_EQ(image.pixel(x, 1), qRgba(0, 0, 0, 255)) << x;
    }
    EXPECT_EQ(image.pixel(0, 0), qRgba(0, 0, 0, 255));
}

} // namespace
} // namespace vivirov::test
