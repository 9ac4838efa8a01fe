// How a name or path is cut to fit: the file's own name stays whole.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>

#include "VivirovVizivurad/Core/Support/ShownName.h"
#include "tests/support/QtHarness.h"

namespace vivirov {
namespace {

// Widths come from the same metrics of a 13-pixel font that elided uses, so the expectations do
// not depend on which font the system picks.
TEST(ShownName, ACutPathKeepsItsFileNameWholeAndACutNameKeepsItsEnd) {
    test::qtApp();
    QFont font;
    font.setPixelSize(13);
    const QFontMetrics metrics(font);
    const QString ellipsis = QStringLiteral("\u2026");
    auto width = [&](const QString& text) { return metrics.horizontalAdvance(text); };
    const QString path = QStringLiteral("src/models/tokenizers/llama-vocab.cpp");
    const QString name = QStringLiteral("test_tokenizer_llama_spm.cpp");

    EXPECT_EQ(ShownName::elided(path, metrics, width(path)), path) << "fits: whole";
    // The width of a shorter path leaves room for part of the folders, an ellipsis and the whole
    // file name.
    const QString folders = ShownName::elided(path, metrics, width(QStringLiteral("src/mo/llama-vocab.cpp")));
    EXPECT_TRUE(folders.endsWith(QStringLiteral("/llama-vocab.cpp"))) << folders.toStdString();
    EXPECT_TRUE(folders.contains(ellipsis)) << folders.toStdString();
    // One pixel above ellipsis + "/llama-vocab.cpp" is just enough for the file name and a leading
    // ellipsis, with no folders.
    const QString bare = ShownName::elided(path, metrics, width(QStringLiteral("\u2026/llama-vocab.cpp")) + 1);
    EXPECT_EQ(bare, ellipsis + QStringLiteral("/llama-vocab.cpp"));

    for (const QString& text : {name, QStringLiteral("deep/er/") + name}) {
        // At half the name's width, even the name itself must be cut. Whether folders come first
        // or not, the result is a leading ellipsis and then the tail of the name.
        const QString cut = ShownName::elided(text, metrics, width(name) / 2);
        EXPECT_TRUE(cut.startsWith(ellipsis)) << cut.toStdString();
        EXPECT_TRUE(QStringLiteral("/") .append(name).endsWith(cut.mid(1))) << cut.toStdString();
        EXPECT_TRUE(cut.endsWith(QStringLiteral("spm.cpp"))) << "the end tells hits apart: " << cut.toStdString();
        EXPECT_LE(width(cut), width(name) / 2);
    }
    // A zero width yields an empty string.
    EXPECT_EQ(ShownName::elided(name, metrics, 0), QString());
}

} // namespace
} // namespace vivirov
