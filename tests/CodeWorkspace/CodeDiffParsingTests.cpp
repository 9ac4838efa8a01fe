/*
 * Tests parsing and formatting helpers with no workspace behind them. MarkdownDiff::parse turns
 * unified-diff text into a DiffHunk of numbered lines, and the kind and verdict enums must survive
 * a trip through their raw strings. CodeWorkspaceModel reads git status porcelain records and git
 * diff output and builds the summary line. CodeLayoutState must encode and decode its JSON, and
 * CodeLanguages maps a path's extension to a language. rows flattens a hunk into strings, so each
 * case can state its expected lines as plain text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Code/CodeLanguage.h"
#include "VivirovVizivurad/Core/Code/CodeLayoutState.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"
#include "VivirovVizivurad/Core/Code/MarkdownDiff.h"

namespace vivirov {
namespace {

// One line per parsed line: kind, old number, new number, text.
std::vector<std::string> rows(const DiffHunk& hunk) {
    std::vector<std::string> out;
    for (const DiffLine& line : hunk.lines) {
        // Every kind other than the three named here, context included, prints as "c".
        const char* kind = line.kind == DiffLine::Kind::hunkHeader ? "h"
                           : line.kind == DiffLine::Kind::addition ? "+"
                           : line.kind == DiffLine::Kind::deletion ? "-"
                                                                   : "c";
        // A side with no line number, such as the new side of a deletion, prints as "_".
        auto number = [](const std::optional<int>& n) { return n ? std::to_string(*n) : std::string("_"); };
        out.push_back(std::string(kind) + " " + number(line.oldLineNumber) + " " + number(line.newLineNumber) + " |" +
                      line.text);
    }
    return out;
}

using Rows = std::vector<std::string>;

TEST(MarkdownDiff, ParsesLinesWithTheirNumbers) {
    struct Case {
        const char* name;
        std::string text;
        Rows expected;
    };
    // In the first case the header sets both counters to 3; " ctx" takes 3/3, "-old" takes old 4,
    // then "+new1" and "+new2" take new 4 and 5. An unmatched or unconvertible header leaves both
    // counters at 0, and a trailing line feed adds an empty context line that still takes numbers.
    const Case cases[] = {
        {"header, context, removal, two additions",
         "@@ -3,2 +3,3 @@ func main()\n ctx\n-old\n+new1\n+new2",
         {"h _ _ |@@ -3,2 +3,3 @@ func main()", "c 3 3 |ctx", "- 4 _ |old", "+ _ 4 |new1", "+ _ 5 |new2"}},
        {"header without counts", "@@ -7 +9 @@\n x", {"h _ _ |@@ -7 +9 @@", "c 7 9 |x"}},
        {"merge header does not match", "@@@ -1,2 -1,2 +1,3 @@@\n x", {"h _ _ |@@@ -1,2 -1,2 +1,3 @@@", "c 0 0 |x"}},
        {"numbers too long to convert", "@@ -99999999999 +1 @@\n x", {"h _ _ |@@ -99999999999 +1 @@", "c 0 0 |x"}},
        {"lines before the first header count from 0", "+a\n-b\n@@ -5 +5 @@\n c",
         {"+ _ 0 |a", "- 0 _ |b", "h _ _ |@@ -5 +5 @@", "c 5 5 |c"}},
        {"final line feed gives an empty numbered context line", "@@ -1 +1 @@\n-a\n",
         {"h _ _ |@@ -1 +1 @@", "- 1 _ |a", "c 2 1 |"}},
        {"no-newline marker stays whole and advances both", "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b",
         {"h _ _ |@@ -1 +1 @@", "- 1 _ |a", "c 2 1 |\\ No newline at end of file", "+ _ 2 |b"}},
        {"file headers before the first section are dropped", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a",
         {"h _ _ |@@ -1 +1 @@", "- 1 _ |a"}},
        // Inside a section a removed "-- x" or an added "++ x" is a change
        // like any other, and the numbers after it stay right.
        {"dash and plus lines inside a section are changes", "@@ -1,2 +1,2 @@\n--- comment\n+++ b/x\n keep",
         {"h _ _ |@@ -1,2 +1,2 @@", "- 1 _ |-- comment", "+ _ 1 |++ b/x", "c 2 2 |keep"}},
        {"a second section resets the counters", "@@ -1 +1 @@\n-a\n@@ -10 +12 @@\n b",
         {"h _ _ |@@ -1 +1 @@", "- 1 _ |a", "h _ _ |@@ -10 +12 @@", "c 10 12 |b"}},
    };
    for (const Case& c : cases) {
        // The two trailing arguments become the hunk's file path and agent.
        const auto hunk = MarkdownDiff::parse(c.text, "f.txt", "agent");
        ASSERT_TRUE(hunk) << c.name;
        EXPECT_EQ(rows(*hunk), c.expected) << c.name;
    }
}

TEST(MarkdownDiff, TextsWithoutHeaderOrChangeGiveNoHunk) {
    // Empty text, context lines only, file headers only, and blank lines only all yield no hunk.
    for (const char* text : {"", " a\n b", "--- a/x\n+++ b/x", "\n\n"})
        EXPECT_FALSE(MarkdownDiff::parse(text, "f", "a")) << text;
}

TEST(MarkdownDiff, HunkCarriesItsArgumentsAndFreshIds) {
    const std::string text = "@@ -1 +1 @@\n-a\n+b";
    const auto first = MarkdownDiff::parse(text, "src/x.swift", "agent-7");
    const auto second = MarkdownDiff::parse(text, "src/x.swift", "agent-7");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->filePath, "src/x.swift");
    EXPECT_EQ(first->agentID, "agent-7");
    EXPECT_EQ(first->verdict, DiffHunk::Verdict::accepted);
    // Index 0 is the header and index 1 the "-a" line. Parsing the same text twice gives unequal
    // hunks and unequal line ids, so each parse makes its own ids.
    EXPECT_NE(*first, *second);
    EXPECT_NE(first->lines[1].id, second->lines[1].id);
}

TEST(DiffRecords, RawValuesRoundTripAndRejectOthers) {
    for (auto kind : {DiffLine::Kind::context, DiffLine::Kind::addition, DiffLine::Kind::deletion,
                      DiffLine::Kind::hunkHeader})
        EXPECT_EQ(DiffLine::kindFromRaw(DiffLine::rawValue(kind)), kind);
    for (auto verdict : {DiffHunk::Verdict::pending, DiffHunk::Verdict::accepted, DiffHunk::Verdict::rejected,
                         DiffHunk::Verdict::conflicted})
        EXPECT_EQ(DiffHunk::verdictFromRaw(DiffHunk::rawValue(verdict)), verdict);
    EXPECT_EQ(DiffLine::rawValue(DiffLine::Kind::hunkHeader), "hunkHeader");
    EXPECT_EQ(DiffHunk::rawValue(DiffHunk::Verdict::conflicted), "conflicted");
    // Raw values match exactly and are case-sensitive, so "Context" is rejected; an empty string
    // has no verdict.
    EXPECT_FALSE(DiffLine::kindFromRaw("Context"));
    EXPECT_FALSE(DiffHunk::verdictFromRaw(""));
}

TEST(GitOutput, PorcelainRecordsToStatusMap) {
    struct Case {
        std::string output;
        std::map<std::string, std::string> expected;
    };
    using namespace std::string_literals;
    // The s suffix makes std::string literals, which keep the embedded NUL separators; a plain C
    // string would end at the first one. Each record is a two-character status, a space and the
    // path.
    const Case cases[] = {
        {" M a.txt\0?? sub/\0"s, {{"a.txt", " M"}, {"sub/", "??"}}},
        // A move is stored under its new path only; the old path that follows is skipped.
        {"R  new.txt\0old.txt\0 M z\0"s, {{"new.txt", "R "}, {"z", " M"}}},
        {"C  copy.txt\0orig.txt\0"s, {{"copy.txt", "C "}}},
        {"ab\0XY \0 D gone\0"s, {{"gone", " D"}}},      // pieces under four characters are skipped
        {" M x\0M  x\0"s, {{"x", "M "}}},                // a later record replaces an earlier one
        {""s, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(CodeWorkspaceModel::parsePorcelain(c.output), c.expected);
}

TEST(GitOutput, DiffSplitsIntoOneHunkPerFile) {
    // A warning line before the first "diff --git" belongs to no file and must not start or break
    // a hunk.
    const std::string output =
        "warning: in the working copy of 'a', LF will be replaced by CRLF\n"
        "diff --git a/a b/a\nindex 1..2 100644\n--- a/a\n+++ b/a\n@@ -1 +1 @@\n-x\n+y\n"
        "diff --git a/gone b/gone\ndeleted file mode 100644\n--- a/gone\n+++ /dev/null\n@@ -1 +0,0 @@\n-bye\n"
        "diff --git a/old b/new\nsimilarity index 80%\nrename from old\nrename to new\n--- a/old\n+++ b/new\n"
        "@@ -1,2 +1,2 @@\n keep\n-a\n+b\n"
        "diff --git a/p.png b/p.png\nBinary files a/p.png and b/p.png differ\n"
        "diff --git a/m b/m\nold mode 100644\nnew mode 100755\n"
        "diff --git a/s.sql b/s.sql\n--- a/s.sql\n+++ b/s.sql\n@@ -1,2 +1,2 @@\n--- comment\n+++ b/x\n keep\n";
    const auto hunks = CodeWorkspaceModel::parseGitDiff(output);
    std::vector<std::string> paths;
    for (const auto& hunk : hunks) paths.push_back(hunk.filePath);
    // The deleted file keeps its own name; binary and mode-only changes give no hunk.
    EXPECT_EQ(paths, (std::vector<std::string>{"a", "gone", "new", "s.sql"}));
    // Every hunk from git diff is tagged with agent "git", not with a caller-given agent.
    for (const auto& hunk : hunks) EXPECT_EQ(hunk.agentID, "git");
    EXPECT_EQ(rows(hunks[0]), (Rows{"h _ _ |@@ -1 +1 @@", "- 1 _ |x", "+ _ 1 |y"}));
    // A removed "-- comment" and an added "++ b/x" stay in the body and do not rename the file.
    EXPECT_EQ(rows(hunks[3]),
              (Rows{"h _ _ |@@ -1,2 +1,2 @@", "- 1 _ |-- comment", "+ _ 1 |++ b/x", "c 2 2 |keep", "c 3 3 |"}));
    // Output with no diff sections, such as an error or nothing at all, gives an empty list.
    EXPECT_TRUE(CodeWorkspaceModel::parseGitDiff("fatal: not a git repository\n").empty());
    EXPECT_TRUE(CodeWorkspaceModel::parseGitDiff("").empty());
}

TEST(GitOutput, DiffSummaryLine) {
    struct Case {
        size_t hunks;
        bool truncated;
        int exit;
        const char* expected;
    };
    // Hunk counts print as "1 file" or "N files", and truncation appends a note. The exit code
    // shows only when there are no hunks and it is nonzero; zero hunks with exit 0 means a clean
    // tree.
    const Case cases[] = {
        {1, false, 0, "1 file changed"},
        {3, false, 0, "3 files changed"},
        {2, true, 0, "2 files changed · output truncated at 200 KB"},
        {1, false, 128, "1 file changed"},
        {0, false, 0, "Working tree clean"},
        {0, false, 128, "git diff failed (exit 128)"},
        {0, false, -1, "git diff failed (exit -1)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeWorkspaceModel::diffSummaryFor(c.hunks, c.truncated, c.exit), c.expected);
}

TEST(CodeRecords, LayoutDecodingNeedsAllFourKeysWithTheirTypes) {
    struct Case {
        const char* json;
        std::optional<CodeLayoutState> expected;
    };
    // Decoding needs all four keys with matching JSON types: a quoted width or a numeric 1 for the
    // flag is rejected. Extra keys are ignored, dockTab is taken as any string, and arrays or
    // non-JSON fail.
    const Case cases[] = {
        {R"({"navigatorWidth":300,"dockHeight":180.5,"dockCollapsed":true,"dockTab":"Diff"})",
         CodeLayoutState{300, 180.5, true, "Diff"}},
        {R"({"navigatorWidth":1,"dockHeight":2,"dockCollapsed":false,"dockTab":"Nope","extra":1})",
         CodeLayoutState{1, 2, false, "Nope"}},
        {R"({"navigatorWidth":300,"dockHeight":180,"dockCollapsed":true})", std::nullopt},
        {R"({"navigatorWidth":"300","dockHeight":180,"dockCollapsed":true,"dockTab":"Diff"})", std::nullopt},
        {R"({"navigatorWidth":300,"dockHeight":180,"dockCollapsed":1,"dockTab":"Diff"})", std::nullopt},
        {R"([1,2,3])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(CodeLayoutState::decode(c.json), c.expected) << c.json;
    const CodeLayoutState state{250, 300, true, "Preview"};
    EXPECT_EQ(CodeLayoutState::decode(state.encode()), state);
    // Keys come out in alphabetical order, and a whole-number height is written as 300 with no
    // fraction.
    EXPECT_EQ(state.encode(), R"({"dockCollapsed":true,"dockHeight":300,"dockTab":"Preview","navigatorWidth":250})");
}

TEST(CodeRecords, LanguageFollowsTheLowerCasedExtension) {
    // The extension is lower-cased before lookup, and only the part after the final dot counts, so
    // "x.tar.gz" is plain. A dot in a folder name, as in "/a.b/noext", is not an extension, and a
    // name with none is plain.
    const std::pair<const char*, CodeLanguage> cases[] = {
        {"/a/main.swift", CodeLanguage::swift},  {"/a/x.PY", CodeLanguage::python},
        {"/a/stub.pyi", CodeLanguage::python},   {"/a/b.tsx", CodeLanguage::javascript},
        {"/a/b.cjs", CodeLanguage::javascript},  {"/a/p.Json", CodeLanguage::json},
        {"/a/README.markdown", CodeLanguage::markdown}, {"/a/Makefile", CodeLanguage::plain},
        {"/a/x.tar.gz", CodeLanguage::plain},    {"/a.b/noext", CodeLanguage::plain},
    };
    for (auto [path, language] : cases) EXPECT_EQ(CodeLanguages::of(path), language) << path;
    EXPECT_EQ(CodeLanguages::rawValue(CodeLanguage::javascript), "javascript");
}

} // namespace
} // namespace vivirov
