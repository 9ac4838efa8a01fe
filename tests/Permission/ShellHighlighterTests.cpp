/*
 * Pins down how the shell highlighter splits a command into tokens and picks each token's colour,
 * with the midnight theme set so the palette is fixed. attributed() returns token spans
 * interleaved with separator spans, and tokens() keeps only the token spans for expect() to
 * compare against named inks. tokenize() and render() are checked directly for blank collapsing
 * and line feeds.
 */
#include <gtest/gtest.h>

#include <QTextDocument>

#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Permission/ShellHighlighter.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

// Names for the expected colours, so each case reads as a token and an ink rather than raw RGBA.
// first and plain are white at 92% and 80% alpha.
enum class Ink { orange, gold, cyan, crimson, first, path, plain, clear };

QColor inkColor(Ink ink) {
    const auto& p = ThemeSnapshot::palette;
    switch (ink) {
    case Ink::orange: return p.orange;
    case Ink::gold: return p.gold;
    case Ink::cyan: return p.cyan;
    case Ink::crimson: return p.crimson;
    case Ink::first: return QColor::fromRgbF(1, 1, 1, 0.92f);
    case Ink::path: return ShellHighlighter::pathColor();
    case Ink::plain: return QColor::fromRgbF(1, 1, 1, 0.80f);
    case Ink::clear: return Qt::transparent;
    }
    // Reached only for a value outside the enum, and then yields an invalid QColor.
    return {};
}

// The tokens of a command with their colours, separators left out.
std::vector<std::pair<QString, QColor>> tokens(const QString& source) {
    std::vector<std::pair<QString, QColor>> out;
    const auto spans = ShellHighlighter::attributed(source);
    // Stepping by two keeps spans 0, 2, 4 and so on, and drops the separators between them. This
    // relies on attributed() putting exactly one separator between tokens, as the joined text "cd
    // /tmp \n ls" shows.
    for (size_t i = 0; i < spans.size(); i += 2) out.emplace_back(spans[i].text, spans[i].color);
    return out;
}

class Highlighter : public ::testing::Test {
protected:
    Highlighter() {
        qtApp();
        // The theme is set in every test, so the palette colours inkColor reads are the midnight
        // ones.
        Appearance::shared().setTheme(ThemeKind::midnight);
    }
    void expect(const QString& source, std::vector<std::pair<QString, Ink>> want) {
        const auto got = tokens(source);
        // ASSERT stops the test before the loop indexes past the shorter of the two lists.
        ASSERT_EQ(got.size(), want.size()) << source.toStdString();
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, want[i].first) << source.toStdString() << " #" << i;
            EXPECT_EQ(got[i].second, inkColor(want[i].second)) << got[i].first.toStdString();
        }
    }
};

TEST_F(Highlighter, ColoursFollowTheFirstRuleThatFits) {
    // Shows the order of the rules. A known word in first position is crimson, a token starting
    // with - is cyan, quoted text is gold, operators are orange, ./ paths get the path colour, and
    // anything else is plain. After &&, ls is again in first position and crimson.
    expect(R"(git commit --amend -m "fix the  bug" && ls -la ./src)",
           {{"git", Ink::crimson},
            {"commit", Ink::plain},
            {"--amend", Ink::cyan},
            {"-m", Ink::cyan},
            {"\"fix the  bug\"", Ink::gold},
            {"&&", Ink::orange},
            {"ls", Ink::crimson},
            {"-la", Ink::cyan},
            {"./src", Ink::path}});
    // ls|grep has no blank, so it stays one token, and not being a known word it takes the
    // first-word white.
    expect("ls|grep x", {{"ls|grep", Ink::first}, {"x", Ink::plain}});
    // A lone - is not a flag, so it is plain.
    expect("tail - file", {{"tail", Ink::first}, {"-", Ink::plain}, {"file", Ink::plain}});
    // A path in first position is coloured as a first word, while the same text later on is
    // coloured as a path.
    expect("./build.sh ./build.sh ~/x", {{"./build.sh", Ink::first}, {"./build.sh", Ink::path}, {"~/x", Ink::path}});
    expect("make | tee log ; ./run", {{"make", Ink::crimson}, {"|", Ink::orange}, {"tee", Ink::first},
                                      {"log", Ink::plain}, {";", Ink::orange}, {"./run", Ink::first}});
    // Matching is case-sensitive, so Git and LS are not the known git and ls.
    expect("Git LS", {{"Git", Ink::first}, {"LS", Ink::plain}});
}

TEST_F(Highlighter, QuotesKeepTheirBlanksAndAnUnclosedOneRunsToTheEnd) {
    // An unclosed double quote runs to the end of the line, taking in the blanks and the single
    // quotes inside it.
    expect(R"(echo "a b 'c' d)", {{"echo", Ink::crimson}, {R"("a b 'c' d)", Ink::gold}});
    expect("echo it's here now", {{"echo", Ink::crimson}, {"it's here now", Ink::plain}});
    // A quote opened mid-word still joins blanks up to its closing quote or the end, but the token
    // stays plain because it does not start with a quote. In don't 'x the second quote closes the
    // first, and y'z w then runs to the end.
    expect("echo don't 'x y'z w", {{"echo", Ink::crimson}, {"don't 'x", Ink::plain}, {"y'z w", Ink::plain}});
}

TEST_F(Highlighter, LineFeedsAreTokensAndBlanksCollapse) {
    // Blanks and tabs of any length collapse away, while the line feed survives as a token of its
    // own.
    EXPECT_EQ(ShellHighlighter::tokenize("cd /tmp\n\tls   -a"),
              (std::vector<QString>{"cd", "/tmp", "\n", "ls", "-a"}));
    const auto spans = ShellHighlighter::attributed("cd /tmp\nls");
    QString joined;
    for (const auto& s : spans) joined += s.text;
    EXPECT_EQ(joined, "cd /tmp \n ls");
    // spans[4] is the line-feed token (spans 0, 2 and 4 are cd, /tmp and \n), and it is drawn
    // transparent.
    EXPECT_EQ(spans[4].color, QColor(Qt::transparent));
    // After a line feed the next word is not in first-word position.
    expect("cd /tmp\nfoo", {{"cd", Ink::crimson}, {"/tmp", Ink::path}, {"\n", Ink::clear}, {"foo", Ink::plain}});

    QTextDocument document;
    ShellHighlighter::render("cd /tmp\nls", document, QFont(), 4.8);
    // The line feed starts a new text block, so render gives two blocks, and the plain text keeps
    // the separator spaces around it.
    EXPECT_EQ(document.blockCount(), 2);
    EXPECT_EQ(document.toPlainText(), "cd /tmp \n ls");
}

TEST_F(Highlighter, TheWordListsAreTheShellsOwn) {
    // The keyword list is checked only by its size, while the operator list is checked in full and
    // in order.
    EXPECT_EQ(ShellHighlighter::keywords().size(), 40);
    EXPECT_EQ(ShellHighlighter::operators(), (QStringList{"|", "||", "&&", ">", ">>", "<", "&", ";"}));
}

} // namespace
} // namespace vivirov::test
