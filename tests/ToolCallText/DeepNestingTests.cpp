#include <gtest/gtest.h>

#include "VivirovKit/Agentic/ToolCallInterceptor.h"
#include "VivirovKit/Agentic/ToolCallTextForms.h"
#include "VivirovKit/Providers/AnthropicStreamDecoder.h"
#include "VivirovKit/Providers/GeminiStreamDecoder.h"
#include "VivirovKit/Providers/OpenAIStreamDecoder.h"
#include "VivirovKit/Support/Json.h"

using namespace vivirov;

namespace {

constexpr size_t kHostileDepth = 100000;

// An argument value nested `depth` deep: [[[…1…]]] or {"a":{"a":…1…}}.
std::string nested(bool arrays, size_t depth) {
    std::string out;
    out.reserve(depth * 6 + 1);
    for (size_t i = 0; i < depth; ++i) out += arrays ? "[" : "{\"a\":";
    out += "1";
    out.append(depth, arrays ? ']' : '}');
    return out;
}

std::string argumentsWith(const std::string& value) { return "{\"path\":\"a.txt\",\"content\":" + value + "}"; }

// The call each reader makes of an answer whose one call carries `arguments`.
std::vector<ProviderToolCall> viaOpenAI(const std::string& arguments) {
    OpenAIStreamDecoder decoder("openai", nullptr);
    json::Value fragment = {{"index", 0}, {"id", "c1"}, {"function", {{"name", "write_file"}, {"arguments", arguments}}}};
    json::Value chunk = {{"choices", json::Value::array({{{"delta", {{"tool_calls", json::Value::array({fragment})}}}}})}};
    decoder.consumeLine("data: " + json::dump(chunk));
    return decoder.finish().toolCalls;
}

std::vector<ProviderToolCall> viaAnthropic(const std::string& arguments) {
    AnthropicStreamDecoder decoder(nullptr);
    auto event = [&](const std::string& type, const json::Value& data) {
        decoder.consumeLine("event: " + type);
        decoder.consumeLine("data: " + json::dump(data));
        decoder.consumeLine("");
    };
    event("content_block_start",
          {{"type", "content_block_start"}, {"index", 0},
           {"content_block", {{"type", "tool_use"}, {"id", "t1"}, {"name", "write_file"}, {"input", json::Value::object()}}}});
    event("content_block_delta", {{"type", "content_block_delta"}, {"index", 0},
                                  {"delta", {{"type", "input_json_delta"}, {"partial_json", arguments}}}});
    event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
    return decoder.finish().toolCalls;
}

std::vector<ProviderToolCall> viaGemini(const std::string& arguments) {
    GeminiStreamDecoder decoder(nullptr);
    decoder.consumeLine(R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"write_file","args":)" +
                        arguments + "}}]}}]}");
    return decoder.finish().toolCalls;
}

std::vector<ProviderToolCall> viaEnvelope(const std::string& arguments) {
    return ToolCallTextForms::parseTextToolCalls(
        "<tool_call>{\"tool\":\"write_file\",\"args\":" + arguments + "}</tool_call>", {"write_file"});
}

std::vector<ProviderToolCall> viaInterceptor(const std::string& arguments) {
    ToolCallInterceptor interceptor;
    auto feed = interceptor.feed("<tool_call>{\"tool\":\"write_file\",\"args\":" + arguments + "}</tool_call>");
    std::vector<ProviderToolCall> calls;
    if (feed.toolCall)
        if (auto call = ToolCallTextForms::toolCall(*feed.toolCall, "txt-0")) calls.push_back(*call);
    return calls;
}

} // namespace

// A value nested far past what any stack holds must neither be recursed into
// nor end the process: every reader refuses the document past the stated
// depth, and a shallow value beside it still reads as before.
TEST(DeepNesting, EveryReaderOfAReplyRefusesPastTheStatedDepth) {
    struct Reader {
        const char* name;
        std::vector<ProviderToolCall> (*read)(const std::string&);
        bool nativeCallSurvives; // a native call keeps its name; its unreadable arguments are dropped
    };
    const Reader readers[] = {{"openai", viaOpenAI, true},
                              {"anthropic", viaAnthropic, true},
                              {"gemini", viaGemini, false},
                              {"envelope", viaEnvelope, false},
                              {"interceptor", viaInterceptor, false}};
    for (const Reader& reader : readers) {
        for (bool arrays : {true, false}) {
            SCOPED_TRACE(std::string(reader.name) + (arrays ? " arrays" : " objects"));
            const auto deep = reader.read(argumentsWith(nested(arrays, kHostileDepth)));
            if (reader.nativeCallSurvives) {
                ASSERT_EQ(deep.size(), 1u);
                EXPECT_EQ(deep[0].name, "write_file");
                EXPECT_TRUE(deep[0].arguments.empty());
            } else {
                EXPECT_TRUE(deep.empty());
            }

            const auto shallow = reader.read(argumentsWith(nested(arrays, 3)));
            ASSERT_EQ(shallow.size(), 1u);
            EXPECT_EQ(shallow[0].arguments.at("path"), "a.txt");
            EXPECT_EQ(shallow[0].arguments.at("content"), arrays ? "[[[1]]]" : R"({"a":{"a":{"a":1}}})");
        }
    }
}

TEST(DeepNesting, DepthIsCountedOutsideStringsOnly) {
    EXPECT_TRUE(json::nestsWithin(nested(true, json::kMaxNestingDepth)));
    EXPECT_FALSE(json::nestsWithin(nested(true, json::kMaxNestingDepth + 1)));
    EXPECT_TRUE(json::parse("{\"a\":\"" + std::string(100000, '[') + "\\\"[\"}").has_value());
}
