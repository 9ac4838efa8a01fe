/*
 * Tests ToolCallPreview, which turns a tool call into one line of text for activity rows.
 * activityPreview cuts text to a limit counted in graphemes, not bytes. Line feeds and tabs become
 * spaces, and the ellipsis that ends cut text counts toward the limit. argsPreview and header pick
 * the argument that best says what a call acts on. partialHeader does the same from arguments JSON
 * that has not finished arriving. The limit of 240 used for whole previews shows in every
 * truncation case.
 */
#include <gtest/gtest.h>

#include <map>

#include "VivirovKit/Agentic/ToolCallPreview.h"
#include "VivirovKit/Support/Text.h"

using namespace vivirov;

namespace {
std::string repeat(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}
} // namespace

// Text exactly at the limit stays whole. One character over keeps limit − 1 characters plus the
// ellipsis, so 241 'x' become 239 'x' and "…". Line feeds and tabs become single spaces, but a
// carriage return is kept, so "a\r\nb" becomes "a\r b". A limit of 1 leaves only the ellipsis, and
// a limit of 0 leaves nothing.
TEST(ActivityPreview, CountsCharactersAndKeepsOneLine) {
    // The plain letter plus U+0301 is two code points and three UTF-8 bytes, but one grapheme.
    const std::string accented = "e\u0301"; // one character, three bytes
    struct Case {
        const char* what;
        std::string text;
        int limit;
        std::string expected;
    };
    const Case cases[] = {
        {"240 characters stay whole", "a\n\tb" + repeat("c", 236), 240, "a  b" + repeat("c", 236)},
        {"241 characters: 239 and an ellipsis", repeat("x", 241), 240, repeat("x", 239) + "\u2026"},
        {"line feeds inside the kept part", "a\nb\tc" + repeat("d", 300), 6, "a b c\u2026"},
        {"carriage return stays", "a\r\nb", 240, "a\r b"},
        {"characters, not bytes", repeat(accented, 241), 240, repeat(accented, 239) + "\u2026"},
        {"limit one", "abc", 1, "\u2026"},
        {"empty", "", 240, ""},
        {"no room at all", "abc", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ToolCallPreview::activityPreview(c.text, c.limit), c.expected) << c.what;
}

// A non-empty preferred argument wins. "command" beats "path", "content" beats "input", and an
// empty "path" yields to "url". Otherwise every argument is shown as "key: value", joined by ", "
// in the map's key order. An empty map reads "(no arguments)".
TEST(ArgsPreview, PicksTheTellingArgument) {
    using Args = std::map<std::string, std::string>;
    struct Case {
        Args args;
        std::string expected;
    };
    const Case cases[] = {
        {{{"path", ""}, {"url", "u"}}, "url: u"},
        {{{"path", "/a"}, {"command", "ls"}}, "command: ls"},
        {{{"b", "2"}, {"a", "1"}}, "a: 1, b: 2"},
        {{{"content", "x"}, {"input", "y"}}, "content: x"},
        {{{"query", "one\ntwo"}}, "query: one two"},
        {{}, "(no arguments)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToolCallPreview::argsPreview(ProviderToolCall{"1", "t", c.args}), c.expected) << c.expected;

    // "command: " is 9 characters, so 230 'z' and the ellipsis bring the preview to exactly 240
    // graphemes.
    auto longPreview = ToolCallPreview::argsPreview(ProviderToolCall{"1", "t", {{"command", repeat("z", 500)}}});
    EXPECT_EQ(text::graphemeCount(longPreview), 240u);
    EXPECT_EQ(longPreview, "command: " + repeat("z", 230) + "\u2026");
}

// A tool row's header names what the call acted on, from each tool's own
// arguments, never the arguments' JSON.
TEST(RowHeader, NamesWhatEachToolActsOn) {
    // The header depends on the tool: trimmed commands with inner line breaks turned into spaces,
    // paths for file tools, the url, search_files' root, the query, the prompt. A tool with none
    // of these falls back to "key: value".
    struct Case {
        const char* tool;
        std::map<std::string, std::string> arguments;
        std::string header;
    };
    const Case cases[] = {
        {"execute_bash", {{"command", "echo FIRST-CALL"}}, "echo FIRST-CALL"},
        {"execute_bash", {{"command", "  make -j4\n"}, {"timeout", "60"}}, "make -j4"},
        {"execute_bash", {{"command", "cd src &&\nmake"}}, "cd src && make"},
        {"read_file", {{"path", "notes/plan.md"}}, "notes/plan.md"},
        {"write_file", {{"content", "#!/bin/sh\necho hi\nm-x-sh\n"}, {"path", "/tmp/run.sh"}}, "/tmp/run.sh"},
        {"edit_file", {{"path", "src/a.c"}, {"old", "x"}, {"new", "y"}}, "src/a.c"},
        {"web_fetch", {{"url", "https://example.org/a"}}, "https://example.org/a"},
        {"search_files", {{"root", "~/code"}, {"pattern", "TODO"}}, "~/code"},
        {"web_search", {{"query", "train times"}}, "train times"},
        {"generate_image", {{"prompt", "a red kite"}}, "a red kite"},
        {"xlsx_set_cell", {{"path", "a.xlsx"}, {"cell", "B2"}, {"value", "3"}}, "a.xlsx"},
        {"list_tools", {}, "(no arguments)"},
        {"remember", {{"fact", "likes tea"}}, "fact: likes tea"},
    };
    for (const auto& c : cases) {
        ProviderToolCall call{"c", c.tool, c.arguments};
        EXPECT_EQ(ToolCallPreview::header(call), c.header) << c.tool;
    }
    // Headers are cut like activity previews: 300 characters become 239 and an ellipsis.
    EXPECT_EQ(ToolCallPreview::header({"c", "execute_bash", {{"command", repeat("x", 300)}}}), repeat("x", 239) + "\u2026");
}

// While a call's arguments stream in, its header shows what it acts on as
// soon as that value has arrived whole, and nothing of the JSON before.
TEST(RowHeader, FromArgumentsStillStreaming) {
    struct Case {
        const char* what;
        std::string head;
        std::string header;
    };
    const Case cases[] = {
        {"nothing yet", "", ""},
        {"a key begun", "{\"pa", ""},
        {"a value begun", "{\"path\": \"/tmp/ru", ""},
        {"a value whole", "{\"path\": \"/tmp/run.sh\"", "/tmp/run.sh"},
        {"content first, still coming", "{\"content\": \"#!/bin/sh\\necho \\\"path\\\": \\\"x\\\"\\nm-x-sh\\n", ""},
        {"content first, then the path", "{\"content\": \"a\\\"b\", \"path\": \"run.sh\"}", "run.sh"},
        {"escapes decoded", "{\"command\": \"echo \\\"hi\\\"\\tthere\"", "echo \"hi\" there"},
        {"a nested key of the same name is not it", "{\"opts\": {\"path\": \"inner\"}, \"path\": \"outer\"", "outer"},
        {"a value that is no string", "{\"path\": 3, \"command\": \"ls\"}", "ls"},
        {"the most telling whole value", "{\"query\": \"q\", \"command\": \"ls -la\"}", "ls -la"},
        {"unicode", "{\"path\": \"caf\\u00e9.md\"}", "caf\u00e9.md"},
        {"broken JSON", "{\"path\" \"x\"}", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ToolCallPreview::partialHeader(c.head), c.header) << c.what;
}
