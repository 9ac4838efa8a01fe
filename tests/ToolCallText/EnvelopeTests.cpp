/*
 * Tests how tool calls written as text in a model's answer are found, read and shown.
 * detectToolCall splits an answer around its first <tool_call> tag into the text before it, one
 * balanced JSON object, and the text after. parseTextToolCalls turns every envelope into a
 * ProviderToolCall with a "txt-N" id, and falls back to the loose and shorthand forms only when no
 * envelope yields a call. toolCall reads one object. appendObservation writes a tool's result back
 * as a message. withoutEnvelopes strips calls from the text shown to the user. Table cases stream
 * a label so a failure names its case.
 */
#include <gtest/gtest.h>

#include <optional>

#include "VivirovKit/Agentic/InferenceTransactionManager.h"
#include "VivirovKit/Agentic/ToolCallTextForms.h"

using namespace vivirov;
using Invocation = InferenceTransactionManager::ToolInvocation;

namespace {

// Only the fallback forms consult these known names: envelope calls named "mystery", "n" or "a"
// are accepted although none is in the set.
const std::set<std::string> known = {"read_file", "web_search", "write_file"};

// Collects ids in call order, so one comparison checks both the count and the order of the calls.
std::vector<std::string> ids(const std::vector<ProviderToolCall>& calls) {
    std::vector<std::string> out;
    for (const auto& call : calls) out.push_back(call.id);
    return out;
}

// Wraps the JSON in the opening and closing tags with no white space between them.
std::string envelope(const std::string& json) { return "<tool_call>" + json + "</tool_call>"; }

} // namespace

// Each expected Invocation is (text before the tag, the object, the text after). Brace matching
// skips string contents and escaped quotes. A brace carrying a combining mark is one grapheme and
// not a brace. White space is consumed only when a closing tag follows it, so "{}  \n rest" keeps
// "  \n rest". Words between the tag and the object are dropped.
TEST(DetectToolCall, SplitsTheTextAroundTheFirstEnvelope) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<Invocation> expected;
    };
    // A result is nullopt when the exact lowercase tag is absent, no '{' follows it, or the object
    // or a string in it never closes.
    const Case cases[] = {
        {"plain", "a <tool_call>{\"tool\":\"x\"}</tool_call> b", Invocation{"a ", "{\"tool\":\"x\"}", " b"}},
        {"brace inside a string", "<tool_call>{\"q\":\"a}b\"}</tool_call>", Invocation{"", "{\"q\":\"a}b\"}", ""}},
        {"escaped quote inside a string", R"(<tool_call>{"q":"say \"}\" ok"}</tool_call>)",
         Invocation{"", R"({"q":"say \"}\" ok"})", ""}},
        {"nested objects and brackets", "<tool_call>{\"a\":[{\"b\":{}}]}!", Invocation{"", "{\"a\":[{\"b\":{}}]}", "!"}},
        {"no closing tag keeps the white space", "<tool_call>{}  \n rest", Invocation{"", "{}", "  \n rest"}},
        {"white space before the closing tag is consumed", "<tool_call>{} \r\n\t </tool_call>tail",
         Invocation{"", "{}", "tail"}},
        {"closing tag cut short", "<tool_call>{}</tool_c", Invocation{"", "{}", "</tool_c"}},
        {"words between tag and object are lost", "<tool_call>call this: {\"tool\":\"x\"}",
         Invocation{"", "{\"tool\":\"x\"}", ""}},
        {"a backslash outside strings is inert", "<tool_call>{\\}x}", Invocation{"", "{\\}", "x}"}},
        {"only the first tag is examined", "p<tool_call> nothing <tool_call>{}", Invocation{"p", "{}", ""}},
        {"a brace with a combining mark is no brace", "<tool_call>{\"a\":1}\u0301}</tool_call>",
         Invocation{"", "{\"a\":1}\u0301}", ""}},
        {"an opening brace with a combining mark is skipped", "<tool_call>{\u0301 {\"a\":1}",
         Invocation{"", "{\"a\":1}", ""}},
        {"no tag", "{\"tool\":\"x\"}", std::nullopt},
        {"tag is case-sensitive", "<TOOL_CALL>{}</TOOL_CALL>", std::nullopt},
        {"no object after the tag", "<tool_call> read_file </tool_call>", std::nullopt},
        {"object never closes", "<tool_call>{\"a\":{\"b\":1}", std::nullopt},
        {"string never closes", "<tool_call>{\"a\":\"}}}", std::nullopt},
    };
    // The streamed label names the failing case, since one EXPECT covers the whole table.
    for (const auto& c : cases)
        EXPECT_EQ(InferenceTransactionManager::detectToolCall(c.text), c.expected) << c.what;
}

// Each envelope is parsed, and its position among envelopes becomes the "txt-N" id.
TEST(ParseTextToolCalls, ReadsEnvelopesInOrder) {
    std::string nine;
    // For i = 3 this appends: step <tool_call>{"tool":"t3"}</tool_call> and a line feed.
    for (int i = 0; i < 9; ++i) nine += "step " + envelope(R"({"tool":"t)" + std::to_string(i) + "\"}") + "\n";
    auto calls = ToolCallTextForms::parseTextToolCalls(nine, known);
    // Every one is read: the loop, not the reader, bounds how many one answer makes.
    EXPECT_EQ(ids(calls), (std::vector<std::string>{"txt-0", "txt-1", "txt-2", "txt-3", "txt-4", "txt-5", "txt-6",
                                                    "txt-7", "txt-8"}));
    // The call's name comes from the object's "tool" value.
    EXPECT_EQ(calls.back().name, "t8");

    // The index counts envelopes, also rejected ones; unknown names are accepted.
    auto mixed = ToolCallTextForms::parseTextToolCalls(
        envelope("{not json}") + envelope(R"({"tool":"mystery"})") + envelope(R"({"tool":[1]})") + envelope(R"({"name":"n"})"),
        known);
    // Envelope 0 is not JSON and envelope 2 has an array as its tool, so only envelopes 1 and 3
    // become calls, keeping their positions as ids.
    EXPECT_EQ(ids(mixed), (std::vector<std::string>{"txt-1", "txt-3"}));
    EXPECT_EQ(mixed[0].name, "mystery");
    EXPECT_EQ(mixed[1].name, "n");
}

// A non-empty string "tool" gives the name; an empty one rejects the object even when "name" is
// present, while a non-string "tool" falls back to "name". When "args" is not an object,
// "arguments" is used. Scalar values become strings: true is "1", false is "0", null is "<null>",
// and 3.0 is "3". Arrays stay as compact JSON. A top-level array is no call.
TEST(ParseTextToolCalls, ReadsTheCallObject) {
    using Args = std::map<std::string, std::string>;
    struct Case {
        const char* json;
        std::optional<std::pair<std::string, Args>> expected;
    };
    const Case cases[] = {
        {R"({"tool":"read_file","args":{"path":"a.txt"}})", {{"read_file", {{"path", "a.txt"}}}}},
        {R"({"tool":"","name":"read_file"})", std::nullopt},
        {R"({"tool":7,"name":"read_file"})", {{"read_file", {}}}},
        {R"({"name":"x","arguments":{"a":"b"}})", {{"x", {{"a", "b"}}}}},
        {R"({"tool":"x","args":"oops","arguments":{"a":1}})", {{"x", {{"a", "1"}}}}},
        // Arguments written as a JSON string holding the object are that object.
        {R"({"tool":"x","arguments":"{\"a\":1}"})", {{"x", {{"a", "1"}}}}},
        {R"({"tool":"x","args":{"t":true,"f":false,"n":null,"i":-42,"w":3.0,"r":2.5}})",
         {{"x", {{"t", "1"}, {"f", "0"}, {"n", "<null>"}, {"i", "-42"}, {"w", "3"}, {"r", "2.5"}}}}},
        {R"({"tool":"x","args":{"list":[1,"a"]}})", {{"x", {{"list", "[1,\"a\"]"}}}}},
        {R"({"args":{"a":"b"}})", std::nullopt},
        {"[\"tool\"]", std::nullopt},
    };
    for (const auto& c : cases) {
        // The id is given by the caller and comes back unchanged.
        auto call = ToolCallTextForms::toolCall(c.json, "txt-0");
        // ASSERT stops the test here, so the expected value is never dereferenced when it is
        // empty.
        ASSERT_EQ(call.has_value(), c.expected.has_value()) << c.json;
        if (!call) continue;
        EXPECT_EQ(call->name, c.expected->first) << c.json;
        EXPECT_EQ(call->arguments, c.expected->second) << c.json;
        EXPECT_EQ(call->id, "txt-0");
    }
}

// The first case has no envelope call because its object never closes. The shorthand
// read_file('/tmp/a') is read as id "short-0" with the single argument mapped to "path".
TEST(ParseTextToolCalls, FallsBackToLooseFormsOnlyWithoutEnvelopeCalls) {
    // The object never closes: the whole text goes to the loose and shorthand forms.
    auto unclosed = ToolCallTextForms::parseTextToolCalls(
        "<tool_call>{\"tool\":\"read_file\", oops\nread_file('/tmp/a')", known);
    ASSERT_EQ(unclosed.size(), 1u);
    EXPECT_EQ(unclosed[0].id, "short-0");
    EXPECT_EQ(unclosed[0].arguments.at("path"), "/tmp/a");

    // A rejected envelope followed by a bare JSON call.
    auto bare = ToolCallTextForms::parseTextToolCalls(
        envelope(R"({"tool":""})") + R"( then {"tool":"web_search","args":{"query":"q"}})", known);
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].name, "web_search");

    // An envelope call wins: the loose forms are not looked at.
    auto envelopeWins = ToolCallTextForms::parseTextToolCalls(
        envelope(R"({"tool":"a"})") + R"( {"tool":"web_search","args":{}})", known);
    EXPECT_EQ(ids(envelopeWins), (std::vector<std::string>{"txt-0"}));
}

// The bool picks the form. True gives a user message holding the result inside a tool_result tag
// that names the tool. False gives a native tool-role message linked by the call's id and name.
TEST(AppendObservation, TextAndNativeForms) {
    std::vector<ProviderChatMessage> messages;
    ProviderToolCall call{"call_7", "read_file", {{"path", "a"}}};
    ToolCallTextForms::appendObservation(messages, true, call, "x");
    ToolCallTextForms::appendObservation(messages, false, call, "x");
    ASSERT_EQ(messages.size(), 2u);

    EXPECT_EQ(messages[0].role, ProviderRole::user);
    EXPECT_EQ(messages[0].content, "<tool_result tool=\"read_file\">\nx\n</tool_result>");
    // The text form carries no tool linkage fields at all.
    EXPECT_FALSE(messages[0].toolCallID);
    EXPECT_FALSE(messages[0].toolName);
    EXPECT_FALSE(messages[0].toolCalls);

    EXPECT_EQ(messages[1].role, ProviderRole::tool);
    EXPECT_EQ(messages[1].content, "x");
    EXPECT_EQ(messages[1].toolCallID, "call_7");
    EXPECT_EQ(messages[1].toolName, "read_file");
    // Every appended message gets its own id, even when the call and the result are the same.
    EXPECT_NE(messages[0].id, messages[1].id);
}

// Closed envelopes are removed. While an answer is still streaming, everything from an open tag,
// or from a partial tag prefix, onward is hidden. With no closing tag, removal ends where the
// object ends. A line break before a call is removed when the call ends its line or the answer, so
// no empty line is left; CRLF breaks are handled the same way.
TEST(WithoutEnvelopes, ShowsTheTextAroundTheCalls) {
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        {"no call", "just words", "just words"},
        {"a closed envelope", "Let me look. " + envelope(R"({"tool":"read_file","args":{"path":"/a"}})") + " Done.",
         "Let me look.  Done."},
        {"two envelopes", "a" + envelope("{}") + "b" + envelope(R"({"q":"}"})") + "c", "abc"},
        {"still streaming: the open call and what follows are hidden", "Looking <tool_call>{\"tool\":\"read_f",
         "Looking "},
        {"only the tag has arrived", "x <tool_call>", "x "},
        {"a tag pair without an object goes", "a<tool_call> read_file </tool_call>b", "ab"},
        {"no closing tag ends at the object", "<tool_call>{\"tool\":\"x\"} after", " after"},
        {"a closing tag still arriving", "a<tool_call>{}</tool_", "a"},
        {"an opening tag still arriving", "Looking <tool_c", "Looking "},
        {"other angle brackets stay", "a <b> and x < y", "a <b> and x < y"},
        // A call on a line of its own leaves no empty line; the model's own breaks stay.
        {"a call ending the answer takes the break before it", "Running it now.\n" + envelope("{}"),
         "Running it now."},
        {"and the breaks of a call on its own line", "a\n" + envelope("{}") + "\nb\n\n" + envelope("{}") + "\n\nc",
         "a\nb\n\nc"},
        {"a CRLF line", "a\r\n" + envelope("{}") + "\r\nb", "a\r\nb"},
        {"a call inside a line keeps the break before it", "a\n" + envelope("{}") + " b", "a\n b"},
        {"a call still arriving on its own line", "Looking\n<tool_call>{\"tool\"", "Looking"},
        {"a tag beginning on its own line", "Looking\n\n<tool_", "Looking"},
        {"breaks the model wrote elsewhere stay", "a\n\nb\n", "a\n\nb\n"},
    };
    // The label names the failing case.
    for (const auto& c : cases) EXPECT_EQ(ToolCallTextForms::withoutEnvelopes(c.text), c.shown) << c.what;
}
