/*
 * Pins the kit's text helpers to exact results: grapheme counting and cluster-safe cutting,
 * including the hand-over from a fast path for ASCII runs, lossy UTF-8 decoding, case folding and
 * trimming, ICU regex matching with byte offsets, integer and switch parsing of environment
 * variables, UUIDs, JSON parsing that never throws, XDG data paths, and the escaping of names and
 * log lines so that control and invisible characters show as text. Most tests are tables of input
 * and expected output checked in one loop, with the failing input streamed into the message.
 */
#include <gtest/gtest.h>

#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Json.h"
#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/Regex.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Support/UUID.h"

using namespace vivirov;

TEST(Graphemes, CountsUserPerceivedCharacters) {
    struct Case { const char* text; size_t count; };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\xCC\x81", 1},                                   // e + combining acute
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1}, // family ZWJ sequence
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 2},         // two flags
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!", 2},            // thumbs up + skin tone, '!'
        {"\r\n", 1},
        {"\xED\x95\x9C\xEA\xB8\x80", 2},                     // Hangul syllables
    };
    for (const auto& c : cases) EXPECT_EQ(text::graphemeCount(c.text), c.count) << c.text;
}

TEST(Graphemes, PrefixSuffixAndSliceNeverSplitACluster) {
    std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";
    std::string s = "a" + family + "e\xCC\x81" + "z";
    // s holds four clusters (a, the family sequence, e with its acute, z), so a prefix of 2 stops
    // after the family even though that cluster spans many bytes.
    EXPECT_EQ(text::graphemePrefix(s, 2), "a" + family);
    EXPECT_EQ(text::graphemeSuffix(s, 2), "e\xCC\x81z");
    EXPECT_EQ(text::graphemeSlice(s, 1, 2), family + "e\xCC\x81");
    // A count past the end clamps to the whole string, and a suffix of 0 is empty.
    EXPECT_EQ(text::graphemePrefix(s, 99), s);
    EXPECT_EQ(text::graphemeSuffix(s, 0), "");
    // Byte 1 + family.size() is where the e begins, after a (cluster 0) and the family (cluster
    // 1), so its cluster index is 2.
    EXPECT_EQ(text::graphemeIndexOfByte(s, 1 + family.size()), 2u);
}

// Long ASCII runs take a fast path; where it hands over to the full
// iterator (a combining mark after ASCII, CR LF at the seam) must not change
// a count or an offset.
TEST(Graphemes, AsciiRunsCountLikeTheFullIterator) {
    const std::string acute = "\xCC\x81", family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";
    const std::string run(70, 'a'); // longer than one 32-byte block
    struct Case { std::string text; size_t count; };
    // Worked counts: 70 a's, e with its mark and z make 72; 63 b's, one CR LF and 70 a's make 134,
    // with CR at byte 63 and LF at byte 64 on either side of a block edge.
    for (const Case& c : std::vector<Case>{
             {run + "e" + acute + "z", 72},
             {run + "\r\n" + acute, 72},          // a mark after CR LF stands alone
             {run + "\r\r\n\n" + family, 74},
             {"\r\n" + run + "\r\n", 72},
             {run + "\r", 71},
             {std::string(63, 'b') + "\r\n" + run, 134},           // CR LF across a block edge
             {std::string(63, 'b') + "\r\n" + acute + run, 135},
         }) {
        EXPECT_EQ(text::graphemeCount(c.text), c.count) << c.text;
        // Every prefix length n, from 0 up to the total, must hold exactly n clusters, so any
        // boundary shifted by the fast-path seam would show up here.
        for (size_t n = 0; n <= c.count; ++n) {
            const std::string head = text::graphemePrefix(c.text, n);
            EXPECT_EQ(text::graphemeCount(head), n) << c.text << " at " << n;
            // The head and the rest must add up to the total, which fails if a cut lands inside a
            // cluster.
            EXPECT_EQ(text::graphemeCount(head) + text::graphemeCount(c.text.substr(head.size())), c.count);
        }
    }
}

TEST(UTF8, ReplacesEachMaximalSubpart) {
    struct Case { std::string in, out; };
    const std::string R = "\xEF\xBF\xBD";
    // R is what each bad part becomes: a truncated sequence that was valid so far is one maximal
    // subpart and gives one R, while bytes that can never form a sequence (overlong or surrogate
    // forms) give one R per byte.
    const Case cases[] = {
        {"ok", "ok"},
        {"\xE2\x82", R},                 // truncated 3-byte sequence: one replacement
        {"\xE2\x82" "a", R + "a"},
        {"\xFF\xFE", R + R},
        {"\xC0\xAF", R + R},             // overlong
        {"\xED\xA0\x80", R + R + R},     // surrogate
        {"\xF0\x9F\x98", R},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::decodeUTF8Lossy(c.in), c.out);
    // The length stops before a cut-off sequence at the end, so "ab" plus a partial sequence gives
    // 2, while "ab" plus a whole two-byte character gives 4.
    EXPECT_EQ(text::completeUTF8PrefixLength("ab\xF0\x9F\x98"), 2u);
    EXPECT_EQ(text::completeUTF8PrefixLength("ab\xC3\xA9"), 4u);
}

TEST(TextHelpers, CaseAndTrim) {
    EXPECT_EQ(text::lowercased("\xC3\x84" "BC"), "\xC3\xA4" "bc");
    // The word and STRASSE differ in byte length, so the match needs case folding that can map one
    // character to two, not a byte-wise lower-casing.
    EXPECT_TRUE(text::containsCaseInsensitive("Stra\xC3\x9F" "e", "STRASSE"));
    EXPECT_FALSE(text::containsCaseInsensitive("abc", "abd"));
    // Whitespace beyond ASCII at the end is trimmed as well, while the space inside the text
    // stays.
    EXPECT_EQ(text::trimmed(" \t\n x y \xE2\x80\x83\r\n"), "x y");
}

TEST(Regex, UsesICUSyntaxAndReportsByteOffsets) {
    Regex r("(?is)<think>(.*?)</think>");
    ASSERT_TRUE(r.isValid());
    auto m = r.firstMatch("\xC3\xA9<THINK>a\nb</think>x");
    ASSERT_TRUE(m);
    // The match begins at byte 2, after a two-byte first character, so offsets count bytes; the
    // (?is) flags let THINK match and let `.` cross the newline.
    EXPECT_EQ(m->begin, 2u);
    EXPECT_EQ(m->group(1), "a\nb");
    Regex digits("\\d+");
    EXPECT_EQ(digits.firstMatch("x\xD9\xA3\xD9\xA4")->group(0), "\xD9\xA3\xD9\xA4"); // Arabic-Indic digits
    // Two matches are found even though the optional second group matches nothing in either of
    // them.
    EXPECT_EQ(Regex("(a)(b)?").allMatches("a a").size(), 2u);
    EXPECT_FALSE(Regex("(").isValid());
    EXPECT_EQ(Regex("o").replaceAll("foo", "0"), "f00");
}

TEST(Env, IntegerAndSwitchRules) {
    struct Case { const char* text; std::optional<int64_t> value; };
    const Case cases[] = {
        {"42", 42}, {"+7", 7}, {"-3", -3}, {"", std::nullopt}, {" 4", std::nullopt},
        {"4x", std::nullopt}, {"+", std::nullopt}, {"99999999999999999999", std::nullopt},
        {"-9223372036854775808", INT64_MIN},
    };
    // Only an optional sign followed by digits parses; spaces, trailing letters, a lone sign and
    // values beyond int64 give nullopt, while INT64_MIN itself still parses.
    for (const auto& c : cases) EXPECT_EQ(env::parseInteger(c.text), c.value) << c.text;
    setenv("VIVIROV_TEST_SWITCH", "1", 1);
    EXPECT_TRUE(env::isOn("VIVIROV_TEST_SWITCH"));
    setenv("VIVIROV_TEST_SWITCH", "true", 1);
    // isOn accepts "1" but not "true", while isDefaultOnEnabled is on for "true" and for an unset
    // variable, and off for "0".
    EXPECT_FALSE(env::isOn("VIVIROV_TEST_SWITCH"));
    EXPECT_TRUE(env::isDefaultOnEnabled("VIVIROV_TEST_SWITCH"));
    setenv("VIVIROV_TEST_SWITCH", "0", 1);
    EXPECT_FALSE(env::isDefaultOnEnabled("VIVIROV_TEST_SWITCH"));
    unsetenv("VIVIROV_TEST_SWITCH");
    EXPECT_TRUE(env::isDefaultOnEnabled("VIVIROV_TEST_SWITCH"));
}

TEST(UUID, RandomIsVersion4UpperCaseAndRoundTrips) {
    UUID id = UUID::random();
    std::string s = id.string();
    ASSERT_EQ(s.size(), 36u);
    // Index 14 is the version digit in the 8-4-4-4-12 layout, so a '4' there marks a random UUID.
    EXPECT_EQ(s[14], '4');
    EXPECT_EQ(s, text::uppercased(s));
    EXPECT_EQ(UUID::parse(s), id);
    // Parsing also accepts the lower-case form and returns the same value.
    EXPECT_EQ(UUID::parse(id.lowercaseString()), id);
    EXPECT_FALSE(UUID::parse("not-a-uuid"));
    EXPECT_NE(UUID::random(), id);
}

TEST(Json, ParseNeverThrows) {
    // An unfinished object, a string holding an invalid byte and empty input each give an empty
    // result instead of an exception.
    EXPECT_FALSE(json::parse("{\"a\":"));
    EXPECT_FALSE(json::parse("\"\xFF\""));
    EXPECT_FALSE(json::parse(""));
    auto v = json::parse("{\"a\":\"x\",\"n\":3,\"f\":1.5}");
    ASSERT_TRUE(v);
    EXPECT_EQ(json::stringMember(*v, "a"), "x");
    EXPECT_EQ(json::integerMember(*v, "n"), 3);
    // The member getters check the type: 1.5 is not an integer, 3 is not a string, and an array
    // has no members at all.
    EXPECT_FALSE(json::integerMember(*v, "f"));
    EXPECT_FALSE(json::stringMember(*v, "n"));
    EXPECT_FALSE(json::stringMember(json::Value::array(), "a"));
}

TEST(Paths, ApplicationSupportFollowsXDG) {
    setenv("XDG_DATA_HOME", "/tmp/xdg-data/", 1);
    // The trailing slash on XDG_DATA_HOME is dropped before the app directory is appended.
    EXPECT_EQ(paths::appData(), "/tmp/xdg-data/com.dudive.vivirov");
    // A relative XDG_DATA_HOME is ignored, so the path falls back to HOME followed by
    // .local/share.
    setenv("XDG_DATA_HOME", "relative", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(paths::applicationSupport(), "/home/someone/.local/share");
    unsetenv("XDG_DATA_HOME");
}

namespace vivirov {
TEST(TextHelpers, EscapedNamesShowEveryControlAsVisibleText) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain name é.txt", "plain name é.txt"},
        {"a\nb\r\tc", "a\\nb\\r\\tc"},
        {"back\\slash", "back\\\\slash"},
        {"\x1b[31mred\x7f\x01", "\\e[31mred\\x7F\\x01"},
        {"next\xC2\x85line", "next\\u{0085}line"},          // C1 NEL
        {"a\xE2\x80\xA8" "b\xE2\x80\xAE" "c", "a\\u{2028}b\\u{202E}c"}, // line separator, right-to-left override
        {"iso\xE2\x81\xA6late", "iso\\u{2066}late"},
        {"\xE2\x80\x94 dash", "\xE2\x80\x94 dash"},         // other punctuation of that block stays
        {"rl\u200Fm zw\u200Bs bom\uFEFF", "rl\\u{200F}m zw\\u{200B}s bom\\u{FEFF}"}, // invisible format characters
        {"latin\xE9 \xF0\x9F", "latin\\xE9 \\xF0\\x9F"},   // not UTF-8: each byte
        {"fill\u3164er\u115F \uFFA0", "fill\\u{3164}er\\u{115F} \\u{FFA0}"}, // letters drawn as blanks
        {"\u2764\uFE0F \U0001F469\u200D\U0001F4BB", "\u2764\uFE0F \U0001F469\\u{200D}\U0001F4BB"}, // a selector stays
        {"\\x41 \\u{41}", "\\\\x41 \\\\u{41}"},
    };
    for (const auto& [name, shown] : cases) {
        EXPECT_EQ(text::escapedName(name), shown) << name;
        EXPECT_EQ(text::unescapedName(shown), name) << shown;
    }
    // A backslash that begins no escape is the name's own.
    EXPECT_EQ(text::unescapedName("C:\\q \\x4 \\u{110000} end\\"), "C:\\q \\x4 \\u{110000} end\\");
}

TEST(TextHelpers, LineSafeTextKeepsTheTextAndShowsOnlyWhatCouldForgeALine) {
    const std::pair<std::string, std::string> cases[] = {
        {"\tif (a\\b) x = \"\\t\";", "\tif (a\\b) x = \"\\t\";"},
        {"crlf\r", "crlf\\r"},
        {"a\nb\x1b[2J\x07\x7F", "a\\nb\\e[2J\\x07\\x7F"},
        {"a\u2028b\u2029c\u0085d\u202Ee\u2067f", "a\\u{2028}b\\u{2029}c\\u{0085}d\\u{202E}e\\u{2067}f"},
        {"zero\u200Bwidth caf\u00e9", "zero\u200Bwidth caf\u00e9"},
    };
    // Tabs, backslashes and a zero-width space pass through unchanged, unlike in escapedName; only
    // line breaks, terminal controls and direction marks are escaped.
    for (const auto& [line, shown] : cases) EXPECT_EQ(text::lineSafeText(line), shown) << line;
}
} // namespace vivirov
