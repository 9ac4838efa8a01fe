/*
 * Tests the stopgap highlighter, which turns UTF-16 text and a language into colour and font runs,
 * or refuses the text. The rows helper renders each run as the text it covers plus its role names,
 * so expected values read as plain strings. Text outside any run is uncoloured and produces no
 * row. The last test checks the single word pass against separate regexes for keywords, type names
 * and numbers.
 */
#include <gtest/gtest.h>

#include <QString>

#include <string>
#include <vector>

#include "VivirovKit/Support/Regex.h"
#include "VivirovVizivurad/Core/Code/StopgapHighlighter.h"
#include "VivirovVizivurad/Core/Code/StopgapWords.h"

namespace vivirov {
namespace {

// The text role breaks out of the switch to the shared fallback, so any value not listed also
// reads as text.
const char* colorName(CodeColorRole role) {
    switch (role) {
    case CodeColorRole::keyword: return "keyword";
    case CodeColorRole::string: return "string";
    case CodeColorRole::comment: return "comment";
    case CodeColorRole::number: return "number";
    case CodeColorRole::type: return "type";
    case CodeColorRole::text: break;
    }
    return "text";
}
const char* fontName(CodeFontRole role) {
    return role == CodeFontRole::italic ? "italic" : role == CodeFontRole::semibold ? "semibold" : "base";
}

// Converts through QString so run offsets, counted in UTF-16 code units, line up with the string
// given to the highlighter.
std::u16string utf16(const std::string& utf8) {
    const QString text = QString::fromUtf8(utf8);
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

// Each run as "the covered text | colour font".
std::vector<std::string> rows(const std::string& source, CodeLanguage language) {
    const std::u16string text = utf16(source);
    const auto runs = StopgapHighlighter::computeSpans(text, language);
    std::vector<std::string> out;
    // An empty optional from computeSpans means the text was refused. It becomes the single row
    // refused so it cannot be mistaken for a text with no runs.
    if (!runs) return {"refused"};
    for (const HighlightRun& run : *runs) {
        const QString covered = QString::fromUtf16(text.data() + run.start, run.length);
        out.push_back(covered.toStdString() + " | " + colorName(run.color) + " " + fontName(run.font));
    }
    return out;
}

using Rows = std::vector<std::string>;

TEST(StopgapHighlighter, ColoursCodeByThePatternsRules) {
    struct Case {
        const char* name;
        CodeLanguage language;
        std::string text;
        Rows expected;
    };
    // Keywords must be whole words, so let inside letter and for inside format stay plain. Numbers
    // need a word boundary on both sides, which leaves x1 and 0x1F uncoloured.
    const Case cases[] = {
        {"a string holding // stays a string", CodeLanguage::swift, R"(let s = "a // b")",
         {"let | keyword base", R"("a // b" | string base)"}},
        {"a comment holding a quote stays a comment", CodeLanguage::swift, R"(x // it's "x")",
         {R"(// it's "x" | comment italic)"}},
        {"an unterminated string stays plain", CodeLanguage::swift, "let a = \"oops\nlet", {"let | keyword base", "let | keyword base"}},
        {"a block comment spans lines", CodeLanguage::javascript, "/* a\nb */ x", {"/* a\nb */ | comment italic"}},
        {"a triple-quoted string wins over the empty string at its start", CodeLanguage::python,
         "x = \"\"\"a\n'b'\"\"\"", {"\"\"\"a\n'b'\"\"\" | string base"}},
        {"Self ends as a type, True stays a keyword", CodeLanguage::swift, "Self.x = true",
         {"Self | type base", "true | keyword base"}},
        {"python has no type pass", CodeLanguage::python, "True = Foo", {"True | keyword base"}},
        {"keywords are whole words only", CodeLanguage::swift, "format letter", {}},
        {"numbers", CodeLanguage::plain, "42 3.14 1_000 6.02e23 x1 0x1F",
         {"42 | number base", "3.14 | number base", "1_000 | number base", "6.02e23 | number base"}},
        {"plain text gets numbers only", CodeLanguage::plain, "let \"s\" // c 7", {"7 | number base"}},
        {"json: strings, numbers and three words", CodeLanguage::json, R"({"a": true, "b": null, "c": 1.5, "d": None})",
         {R"("a" | string base)", "true | keyword base", R"("b" | string base)", "null | keyword base",
          R"("c" | string base)", "1.5 | number base", R"("d" | string base)"}},
        {"numbers and keywords inside comments and strings stay", CodeLanguage::javascript,
         "const n = 'for 1' /* if 2 */", {"const | keyword base", "'for 1' | string base", "/* if 2 */ | comment italic"}},
        {"an astral character shifts offsets by two units", CodeLanguage::swift, "\"\xF0\x9F\x98\x80\" + 1",
         {"\"\xF0\x9F\x98\x80\" | string base", "1 | number base"}},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(c.text, c.language), c.expected) << c.name;
}

TEST(StopgapHighlighter, ColoursMarkdownLineByLine) {
    const std::string text = "# Title `code`\n"
                             "#Tight\n"
                             "```swift\n"
                             "# not a heading **b**\n"
                             "```\n"
                             "plain **bold** and `x`\n"
                             "  > quote\n"
                             "```\n"
                             "never closed\n";
    // Markdown is coloured per line. A heading counts even without a space after the hash. Fence
    // lines read as comments, and everything inside a fence reads as string, with bold still
    // marked. A blockquote reads as type even when indented, and an unclosed fence runs to the end
    // of the text.
    EXPECT_EQ(rows(text, CodeLanguage::markdown),
              (Rows{"# Title  | keyword semibold", "`code` | number semibold", "\n#Tight\n | keyword semibold",
                    "```swift\n | comment base", "# not a heading  | string base", "**b** | string semibold",
                    "\n | string base", "```\n | comment base", "**bold** | text semibold", "`x` | number base",
                    "  > quote\n | type base", "```\n | comment base", "never closed\n | string base"}));
}

TEST(StopgapHighlighter, RefusesEmptyAndOversizedTexts) {
    EXPECT_FALSE(StopgapHighlighter::computeSpans(u"", CodeLanguage::swift));
    // A text of exactly kLimit units is still coloured and one unit more is refused, so the limit
    // is inclusive.
    std::u16string limit(size_t(StopgapHighlighter::kLimit), u'x');
    // Starting with 1 and a space gives exactly one number run over the first unit; the rest forms
    // one long word.
    limit[0] = u'1';
    limit[1] = u' ';
    const auto coloured = StopgapHighlighter::computeSpans(limit, CodeLanguage::plain);
    ASSERT_TRUE(coloured);
    EXPECT_EQ(*coloured, (std::vector<HighlightRun>{{0, 1, CodeColorRole::number, CodeFontRole::base}}));
    limit.push_back(u'y');
    EXPECT_FALSE(StopgapHighlighter::computeSpans(limit, CodeLanguage::plain));
}

TEST(StopgapHighlighter, UnclosedOpenersGiveWhatThePatternsGive) {
    std::string source;
    for (int i = 0; i < 3; ++i) source += "/* open " + std::to_string(i) + "\n";
    source += "/* closed */ 5\n/* again\n";
    // The first opener runs to the first closer without nesting, so the three unclosed lines fold
    // into one comment, and the final unclosed opener gets no run.
    EXPECT_EQ(rows(source, CodeLanguage::swift),
              (Rows{"/* open 0\n/* open 1\n/* open 2\n/* closed */ | comment italic", "5 | number base"}));
    // After a complete triple-quoted string, an unclosed triple quote yields only the two-quote
    // empty string.
    EXPECT_EQ(rows("\"\"\"a\"\"\" \"\"\" b", CodeLanguage::python),
              (Rows{"\"\"\"a\"\"\" | string base", "\"\" | string base"}));
}

// The one pass over words finds what the keyword and type-name patterns find,
// and every place the number pattern can match,
// with the regex engine's word boundaries around marks, joiners and digits.
TEST(StopgapHighlighter, WordPassMatchesTheKeywordAndTypePatterns) {
    const std::string samples[] = {
        "func init(in x: Int) -> Self { let _let = in2; return self.inout }",
        "caf\xC3\xA9let let\xCC\x81 let\xE2\x80\x8Dx \xCC\x81let \xE2\x80\x8Blet \xC2\xA0let\xC2\xA0 \xD9\xA3let",
        "Foo\xC3\xA9 Bar_1 _Baz Qux\xCC\x81 x.Type \xF0\x9D\x90\x80Abc Abc\xF0\x9D\x90\x80 \xF0\x9F\x98\x80True",
        "def f(): return None if not x else True; elif_ = 3 # async",
        "const of = typeof x; let yield_ = null; instanceofX undefined",
        "{\"a\": true, \"b\": nullx, \"c\": false}",
        "42 3.14 1_000 6.02e23 x1 0x1F 1e 1.5e 1.x _1 a.5 7\xCC\x81 \xCC\x81" "8 \xD9\xA3\xD9\xA4 \xD9\xA3x 9\xE2\x80\x8D",
    };
    for (CodeLanguage language : {CodeLanguage::swift, CodeLanguage::python, CodeLanguage::javascript, CodeLanguage::json}) {
        // Joins the language's keywords into one alternation so the reference regex matches any of
        // them as a whole word.
        std::string alternatives;
        for (std::u16string_view word : StopgapHighlighter::keywords(language))
            alternatives += (alternatives.empty() ? "" : "|") + QString::fromUtf16(word.data(), word.size()).toStdString();
        const Regex keyword("\\b(?:" + alternatives + ")\\b");
        const Regex typeName(R"(\b[A-Z][A-Za-z0-9_]*\b)");
        const Regex number(R"(\b\d[\d_]*(?:\.\d+)?(?:[eE][+-]?\d+)?\b)");
        for (const std::string& sample : samples) {
            const std::u16string text = utf16(sample);
            // Type names are compared for every language, python included, so matchWords must
            // report them whatever the language.
            const auto words = StopgapHighlighter::matchWords(text, language, true);
            EXPECT_EQ(words.keywords, keyword.matchRanges(text)) << sample << " " << int(language);
            EXPECT_EQ(words.typeNames, typeName.matchRanges(text)) << sample;
            EXPECT_EQ(number.matchRangesAt(text, words.numberStarts), number.matchRanges(text)) << sample;
        }
    }
}

} // namespace
} // namespace vivirov
