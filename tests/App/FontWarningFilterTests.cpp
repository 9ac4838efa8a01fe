/*
 * Checks that the installed warning filter drops only the OpenType-missing warning. The test
 * captures stderr, draws a label whose text needs OpenType shaping, then issues one matching
 * warning and one ordinary warning. The captured output must lack the first and keep the second.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "VivirovVizivurad/Views/App/FontWarningFilter.h"
#include "tests/support/QtHarness.h"
#include "tests/support/StderrCapture.h"

namespace vivirov::test {
namespace {

TEST(FontWarningFilter, DropsOnlyTheMissingOpenTypeWarning) {
    qtApp();
    installFontWarningFilter();
    StderrCapture err;
    // Text in scripts that need OpenType shaping, laid out and drawn for real.
    QLabel label(QString::fromUtf8("\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87 "
                                   "\xE0\xAE\xB5\xE0\xAE\xA3\xE0\xAE\x95\xE0\xAF\x8D\xE0\xAE\x95\xE0\xAE\xAE\xE0\xAF\x8D"));
    label.grab();
    // The leading spaces and the font name are part of the warning text; the filter still has to
    // catch it.
    qWarning("  OpenType support missing for \"DejaVu Sans\", script 13");
    qWarning("a warning that stays");
    const std::string text = err.text();
    EXPECT_EQ(text.find("OpenType support missing"), std::string::npos) << text;
    EXPECT_NE(text.find("a warning that stays"), std::string::npos) << text;
}

} // namespace
} // namespace vivirov::test
