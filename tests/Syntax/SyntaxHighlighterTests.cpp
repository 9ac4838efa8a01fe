/*
 * Checks the syntax highlighter against fixture sources: the role of chosen tokens in each
 * language, picking a language by path, clipping a requested stretch, edits that must match a
 * fresh parse, a long text's start answered before the whole parse, and edits or ranges past the
 * text's ends. Text goes to UTF-16 through ICU, and every position given to setText, edit and
 * spans is a UTF-16 code-unit offset. roleOf turns a span list into one role name for one token,
 * so each expectation reads as a single string.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unicode/unistr.h>

#include "VivirovKit/Syntax/SyntaxHighlighter.h"
#include "VivirovKit/Syntax/SyntaxLanguage.h"
#include "tests/support/SyntaxFixture.h"

namespace vivirov {
namespace {

std::u16string utf16(const std::string& text) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    // The UTF-16 copy is taken from ICU's buffer while `unicode` is still alive. The length is in
    // code units, so a character outside the BMP counts as two.
    return std::u16string(reinterpret_cast<const char16_t*>(unicode.getBuffer()), size_t(unicode.length()));
}

std::string fixture(const std::string& name) { return test::syntaxFixture(name); }

// The role over the whole of the `nth` occurrence of `token`, or "mixed"
// when the token is not one span.
std::string roleOf(const std::vector<SyntaxSpan>& spans, const std::u16string& text, const std::string& token,
                   int nth) {
    const std::u16string needle = utf16(token);
    size_t at = text.find(needle);
    // Each further search starts one unit past the last hit, so occurrences may overlap: in "aaa"
    // the 2nd "aa" starts at 1.
    for (int i = 1; i < nth && at != std::u16string::npos; ++i) at = text.find(needle, at + 1);
    if (at == std::u16string::npos) return "absent";
    // The token covers the half-open range [start, end).
    const int start = int(at), end = int(at + needle.size());
    // The first span touching the token decides, which relies on spans arriving in ascending
    // order. For a token at [10,15), a span [8,20) gives that span's role and a span [12,14) gives
    // "mixed".
    for (const SyntaxSpan& span : spans) {
        // A span ending at or before start, or starting at or after end, does not touch the token.
        if (span.start + span.length <= start || span.start >= end) continue;
        if (span.start <= start && span.start + span.length >= end) return std::string(SyntaxRoles::name(span.role));
        return "mixed";
    }
    // No span touches the token, so it is uncoloured.
    return "plain";
}

// One expectation: the `nth` occurrence (counted from 1) of `token` in fixture `file` must resolve
// through roleOf to `role`, where "plain" means no span covers it.
struct Case {
    const char* file;
    const char* token;
    int nth;
    const char* role;
};

// For each language a few tokens of each kind its query tells apart.
const Case kCases[] = {
    {"sample.c", "#include", 1, "keyword"},    {"sample.c", "/* Counts down. */", 1, "comment"},
    {"sample.c", "static", 1, "keyword"},      {"sample.c", "int", 1, "type"},
    {"sample.c", "count", 1, "function"},      {"sample.c", "\"left\"", 1, "string"},
    {"sample.c", "42", 1, "number"},           {"sample.c", "printf", 1, "function"},
    {"sample.c", "label", 1, "plain"},

    {"sample.cpp", "// A small box.", 1, "comment"}, {"sample.cpp", "template", 1, "keyword"},
    {"sample.cpp", "Box", 1, "type"},          {"sample.cpp", "get", 1, "function"},
    {"sample.cpp", "auto", 1, "type"},         {"sample.cpp", "7", 1, "number"},
    {"sample.cpp", "value_", 1, "plain"},

    {"sample.rs", "// Adds things.", 1, "comment"}, {"sample.rs", "fn", 1, "keyword"},
    {"sample.rs", "Point", 1, "type"},         {"sample.rs", "i32", 1, "type"},
    {"sample.rs", "add", 1, "function"},       {"sample.rs", "\"sum\"", 1, "string"},
    {"sample.rs", "println!", 1, "function"},  {"sample.rs", "10", 1, "constant"},

    {"sample.go", "package", 1, "keyword"},    {"sample.go", "\"fmt\"", 1, "string"},
    {"sample.go", "// Greeter greets.", 1, "comment"}, {"sample.go", "Greeter", 2, "type"},
    {"sample.go", "main", 2, "function"},      {"sample.go", "Println", 1, "function"},
    {"sample.go", "3", 1, "number"},           {"sample.go", "name", 1, "plain"},

    {"sample.sh", "# Lists files.", 1, "comment"}, {"sample.sh", "for", 1, "keyword"},
    {"sample.sh", "echo", 1, "function"},      {"sample.sh", "\"file: ", 1, "string"},
    {"sample.sh", "done", 1, "keyword"},       {"sample.sh", "-la", 1, "constant"},

    {"sample.ts", "// A typed thing.", 1, "comment"}, {"sample.ts", "interface", 1, "keyword"},
    {"sample.ts", "Shape", 1, "type"},         {"sample.ts", "number", 1, "type"},
    {"sample.ts", "area", 2, "function"},      {"sample.ts", "2", 1, "number"},
    {"sample.ts", "`side ", 1, "string"},      {"sample.ts", "4", 1, "number"},

    {"sample.tsx", "type", 1, "keyword"},      {"sample.tsx", "Props", 1, "type"},
    {"sample.tsx", "h1", 1, "tag"},            {"sample.tsx", "className", 1, "attribute"},
    {"sample.tsx", "\"big\"", 1, "string"},

    {"sample.js", "// Says hello.", 1, "comment"}, {"sample.js", "function", 1, "keyword"},
    {"sample.js", "greet", 1, "function"},     {"sample.js", "42", 1, "number"},
    {"sample.js", "\"!\"", 1, "string"},       {"sample.js", "Greeter", 1, "type"},
    {"sample.js", "name", 2, "plain"}, // inside a template's substitution

    {"sample.py", "# Says hello.", 1, "comment"}, {"sample.py", "def", 1, "keyword"},
    {"sample.py", "greet", 1, "function"},     {"sample.py", "\"hi \"", 1, "string"},
    {"sample.py", "42", 1, "number"},          {"sample.py", "Greeter", 1, "type"},

    {"sample.css", "/* Page. */", 1, "comment"}, {"sample.css", "body", 1, "tag"},
    {"sample.css", "12", 1, "number"},         {"sample.css", "@media", 1, "keyword"},
    {"sample.css", "color", 1, "plain"},

    {"sample.html", "<!-- A page. -->", 1, "comment"}, {"sample.html", "html", 2, "tag"},
    {"sample.html", "lang", 1, "attribute"},   {"sample.html", "en", 1, "string"},
    {"sample.html", "Hello", 1, "plain"},

    {"sample.java", "// Says hello.", 1, "comment"}, {"sample.java", "public", 1, "keyword"},
    {"sample.java", "Hello", 1, "type"},       {"sample.java", "void", 1, "type"},
    {"sample.java", "main", 1, "function"},    {"sample.java", "5", 1, "number"},
    {"sample.java", "\"hi \"", 1, "string"},

    {"sample.yaml", "# Settings.", 1, "comment"}, {"sample.yaml", "name", 1, "plain"},
    {"sample.yaml", "demo", 1, "string"},      {"sample.yaml", "3", 1, "number"},
    {"sample.yaml", "true", 1, "constant"},

    {"sample.toml", "# Settings.", 1, "comment"}, {"sample.toml", "package", 1, "type"},
    {"sample.toml", "\"demo\"", 1, "string"},  {"sample.toml", "3", 1, "number"},
    {"sample.toml", "true", 1, "constant"},
};

// Each case gets its own highlighter and asks for spans over the whole text, so every token is
// judged against a full parse of its fixture.
TEST(SyntaxHighlighter, ColoursEachLanguagesTokensByItsOwnQuery) {
    for (const Case& c : kCases) {
        // The language comes from the fixture's file name, so every case also exercises forPath.
        const SyntaxLanguage* language = SyntaxLanguages::forPath(c.file);
        ASSERT_NE(language, nullptr) << c.file;
        SyntaxHighlighter highlighter(*language);
        ASSERT_TRUE(highlighter.ready()) << c.file;
        const std::u16string text = utf16(fixture(c.file));
        highlighter.setText(text);
        EXPECT_EQ(roleOf(highlighter.spans(0, int(text.size())), text, c.token, c.nth), c.role)
            << c.file << ": " << c.token << " #" << c.nth;
    }
}

TEST(SyntaxHighlighter, EveryBuiltInGrammarIsTakenByTheRuntime) {
    // A grammar of a newer ABI compiles but is refused when set: this is where it would show.
    for (const SyntaxLanguage& language : SyntaxLanguages::all())
        EXPECT_TRUE(SyntaxHighlighter(language).ready()) << language.name;
}

// Leading directories do not matter, "a.H" shows an upper-case extension is accepted, and
// ".bashrc" shows a whole file name can pick the language.
TEST(SyntaxHighlighter, PicksTheLanguageByExtension) {
    const std::pair<const char*, const char*> table[] = {
        {"/src/a.H", "cpp"},    {"x.hpp", "cpp"},    {"x.c", "c"},          {"lib.rs", "rust"},
        {"main.go", "go"},      {"run.sh", "bash"},  {"/home/u/.bashrc", "bash"}, {"a.ts", "typescript"},
        {"a.tsx", "tsx"},       {"a.mjs", "javascript"}, {"s.css", "css"},  {"i.htm", "html"},
        {"A.java", "java"},     {"c.yml", "yaml"},   {"Cargo.toml", "toml"}, {"t.pyi", "python"},
    };
    for (const auto& [path, name] : table) {
        const SyntaxLanguage* language = SyntaxLanguages::forPath(path);
        ASSERT_NE(language, nullptr) << path;
        EXPECT_EQ(language->name, name) << path;
    }
    // Paths with no built-in grammar, one of them with no extension at all, must give nullptr
    // rather than some default language.
    for (const char* path : {"CMakeLists.txt", "x.json", "README.md", "Makefile", "a.swift", "noext"})
        EXPECT_EQ(SyntaxLanguages::forPath(path), nullptr) << path;
}

TEST(SyntaxHighlighter, AStretchIsColouredAsInTheWholeText) {
    SyntaxHighlighter highlighter(*SyntaxLanguages::named("cpp"));
    const std::u16string text = utf16(fixture("sample.cpp"));
    highlighter.setText(text);
    const std::vector<SyntaxSpan> whole = highlighter.spans(0, int(text.size()));
    const int from = 30, to = 200; // cuts through tokens at both ends
    std::vector<SyntaxSpan> clipped;
    for (SyntaxSpan span : whole) {
        // Each whole-text span is cut to [from, to): a span [25,35) becomes {30, 5}, one at
        // [190,210) becomes {190, 10}, and spans wholly outside drop out. spans(from, to) must
        // give exactly this list, in the same order and with the same roles.
        const int start = std::max(span.start, from), end = std::min(span.start + span.length, to);
        if (end > start) clipped.push_back({start, end - start, span.role});
    }
    EXPECT_EQ(highlighter.spans(from, to), clipped);
}

TEST(SyntaxHighlighter, EditsFollowTheTextAsAFreshParseWould) {
    // Each edit is applied to the kept tree; the result must equal a parse
    // from scratch, or the tree's positions have drifted.
    struct Step {
        int position, removed;
        const char* inserted;
    };
    // Each step's position refers to the text left by the steps before it, not to the fixture.
    const Step steps[] = {
        {0, 0, "/* opened "},                 // a comment swallows the text below
        {0, 10, ""},                          // and goes again
        {16, 0, "\n\n  int added = 5; "},     // lines added mid-text
        {40, 12, "é€😀 \"s\" "},              // non-ASCII and a surrogate pair
        {5, 30, "x"},                          // a removal across lines
    };
    SyntaxHighlighter edited(*SyntaxLanguages::named("cpp"));
    std::u16string text = utf16(fixture("sample.cpp"));
    edited.setText(text);
    (void)edited.spans(0, int(text.size()));
    for (const Step& step : steps) {
        const std::u16string inserted = utf16(step.inserted);
        // The same replacement goes to the highlighter and to the plain string;
        // std::u16string::replace takes position, count and insertion in the same order as edit.
        edited.edit(step.position, step.removed, inserted);
        text.replace(size_t(step.position), size_t(step.removed), inserted);
        // The texts must agree before spans are compared, or a span mismatch would say nothing
        // about positions.
        ASSERT_EQ(edited.text(), text);
        // The reference is built from scratch on the edited text, with no history of edits.
        SyntaxHighlighter fresh(*SyntaxLanguages::named("cpp"));
        fresh.setText(text);
        EXPECT_EQ(edited.spans(0, int(text.size())), fresh.spans(0, int(text.size())))
            << "after inserting \"" << step.inserted << "\" at " << step.position;
    }
}

TEST(SyntaxHighlighter, ALongTextsFirstStretchBeforeTheWholeParseIsAsAfterIt) {
    // Whole copies of the fixture are appended until the text holds at least 200000 UTF-16 units,
    // far past the 3000 asked for below.
    std::u16string text;
    while (text.size() < 200000) text += utf16(fixture("sample.cpp"));
    SyntaxHighlighter early(*SyntaxLanguages::named("cpp"));
    early.setText(text);
    // This is asked before parse(), and the next line checks it was answered without the whole
    // parse.
    const std::vector<SyntaxSpan> first = early.spans(0, 3000);
    EXPECT_FALSE(early.parsed()); // answered from the text's start alone
    early.parse();
    EXPECT_EQ(early.spans(0, 3000), first);
    // Guards against the equality above passing on two empty lists.
    EXPECT_FALSE(first.empty());
}

TEST(SyntaxHighlighter, EditsBeyondTheTextAreClampedAndEmptyTextsColourNothing) {
    SyntaxHighlighter highlighter(*SyntaxLanguages::named("rust"));
    // A highlighter that was never given text has an empty text, so any range yields no spans.
    EXPECT_TRUE(highlighter.spans(0, 100).empty());
    // Position 50 and removal 10 both lie past the empty text; they are clamped, so the insertion
    // becomes the whole text.
    highlighter.edit(50, 10, u"fn a() {}");
    EXPECT_EQ(highlighter.text(), u"fn a() {}");
    // The range -5 to 1000 overhangs both ends of the 9-unit text and is clamped rather than
    // refused.
    EXPECT_EQ(roleOf(highlighter.spans(-5, 1000), highlighter.text(), "fn", 1), "keyword");
}

} // namespace
} // namespace vivirov
