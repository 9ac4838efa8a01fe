#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "VivirovKit/Agentic/AgenticLoop.h"
#include "VivirovKit/Agentic/ToolCallInterceptor.h"
#include "VivirovKit/Agentic/ToolCallTextForms.h"
#include "VivirovKit/Providers/AnthropicProvider.h"
#include "VivirovKit/Providers/AnthropicStreamDecoder.h"
#include "VivirovKit/Providers/GeminiProvider.h"
#include "VivirovKit/Providers/GeminiStreamDecoder.h"
#include "VivirovKit/Providers/OpenAIProvider.h"
#include "VivirovKit/Providers/OpenAIStreamDecoder.h"
#include "VivirovKit/Support/Json.h"
#include "tests/support/HttpTestServer.h"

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

// What a reader makes of an answer whose one call carries some arguments:
// its calls, or the error text it refused the answer with.
struct Read {
    std::vector<ProviderToolCall> calls;
    std::string refusal;
};

template <class Decode>
Read decoded(Decode decode) {
    try {
        return {decode(), {}};
    } catch (const LLMProviderError& e) {
        return {{}, e.what()};
    }
}

// The stream each native protocol sends for one write_file call.
std::string openAIStream(const std::string& arguments) {
    json::Value fragment = {{"index", 0}, {"id", "c1"}, {"function", {{"name", "write_file"}, {"arguments", arguments}}}};
    json::Value chunk = {{"choices", json::Value::array({{{"delta", {{"tool_calls", json::Value::array({fragment})}}}}})}};
    return "data: " + json::dump(chunk) + "\n\ndata: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n" +
           "data: [DONE]\n\n";
}

std::string anthropicStream(const std::string& arguments) {
    auto event = [](const std::string& type, const json::Value& data) {
        return "event: " + type + "\ndata: " + json::dump(data) + "\n\n";
    };
    return event("content_block_start",
                 {{"type", "content_block_start"}, {"index", 0},
                  {"content_block", {{"type", "tool_use"}, {"id", "t1"}, {"name", "write_file"}, {"input", json::Value::object()}}}}) +
           event("content_block_delta", {{"type", "content_block_delta"}, {"index", 0},
                                         {"delta", {{"type", "input_json_delta"}, {"partial_json", arguments}}}}) +
           event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}) +
           event("message_delta", {{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}}}});
}

std::string geminiStream(const std::string& arguments) {
    return R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"write_file","args":)" + arguments +
           "}}]}}]}\n\n";
}

// An answer in plain text carrying the call as a <tool_call> envelope.
std::string envelopeText(const std::string& arguments) {
    return "<tool_call>{\"tool\":\"write_file\",\"args\":" + arguments + "}</tool_call>";
}

std::string textStream(const std::string& arguments) {
    json::Value chunk = {{"choices", json::Value::array({{{"delta", {{"content", envelopeText(arguments)}}}}})}};
    return "data: " + json::dump(chunk) + "\n\ndata: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n" +
           "data: [DONE]\n\n";
}

// Feeds a whole stream to a decoder line by line.
template <class Decoder>
std::vector<ProviderToolCall> decodeAll(Decoder& decoder, const std::string& stream) {
    size_t from = 0;
    for (size_t end; (end = stream.find('\n', from)) != std::string::npos; from = end + 1)
        decoder.consumeLine(std::string_view(stream).substr(from, end - from));
    return decoder.finish().toolCalls;
}

Read viaOpenAI(const std::string& arguments) {
    return decoded([&] {
        OpenAIStreamDecoder decoder("openai", nullptr);
        return decodeAll(decoder, openAIStream(arguments));
    });
}

Read viaAnthropic(const std::string& arguments) {
    return decoded([&] {
        AnthropicStreamDecoder decoder(nullptr);
        return decodeAll(decoder, anthropicStream(arguments));
    });
}

Read viaGemini(const std::string& arguments) {
    return decoded([&] {
        GeminiStreamDecoder decoder(nullptr);
        return decodeAll(decoder, geminiStream(arguments));
    });
}

Read viaEnvelope(const std::string& arguments) {
    Read read;
    read.calls = ToolCallTextForms::parseTextToolCalls(envelopeText(arguments), {"write_file"}, &read.refusal);
    return read;
}

Read viaInterceptor(const std::string& arguments) {
    ToolCallInterceptor interceptor;
    auto feed = interceptor.feed(envelopeText(arguments));
    Read read;
    if (feed.toolCall)
        if (auto call = ToolCallTextForms::toolCall(*feed.toolCall, "txt-0")) read.calls.push_back(*call);
    return read;
}

} // namespace

// A value nested far past what any stack holds must neither be recursed into
// nor end the process: every reader refuses the document past the stated
// depth with a reason (the interceptor, which only finds calls, finds none),
// and a shallow value beside it still reads as before.
TEST(DeepNesting, EveryReaderOfAReplyRefusesPastTheStatedDepth) {
    struct Reader {
        const char* name;
        Read (*read)(const std::string&);
        const char* refusal; // the reason given, or none
    };
    const Reader readers[] = {
        {"openai", viaOpenAI, "the arguments of write_file are nested deeper than 512 levels; the call was not run"},
        {"anthropic", viaAnthropic, "the arguments of write_file are nested deeper than 512 levels; the call was not run"},
        {"gemini", viaGemini, "the answer holds JSON nested deeper than 512 levels; it was not read"},
        {"envelope", viaEnvelope, "a <tool_call> of the answer is nested deeper than 512 levels; it was not run"},
        {"interceptor", viaInterceptor, nullptr}};
    for (const Reader& reader : readers) {
        for (bool arrays : {true, false}) {
            SCOPED_TRACE(std::string(reader.name) + (arrays ? " arrays" : " objects"));
            const Read deep = reader.read(argumentsWith(nested(arrays, kHostileDepth)));
            EXPECT_TRUE(deep.calls.empty());
            if (reader.refusal) EXPECT_NE(deep.refusal.find(reader.refusal), std::string::npos) << deep.refusal;
            else EXPECT_EQ(deep.refusal, "");

            const Read shallow = reader.read(argumentsWith(nested(arrays, 3)));
            EXPECT_EQ(shallow.refusal, "");
            ASSERT_EQ(shallow.calls.size(), 1u);
            EXPECT_EQ(shallow.calls[0].arguments.at("path"), "a.txt");
            EXPECT_EQ(shallow.calls[0].arguments.at("content"), arrays ? "[[[1]]]" : R"({"a":{"a":{"a":1}}})");
        }
    }
}

// Arguments given but not as an object (a bare string, a list) never make a
// call without arguments, shown on a card with nothing to judge: every reader
// refuses them with the reason. An object written as a JSON string is read.
TEST(DeepNesting, ArgumentsThatGiveNoObjectAreRefusedWithTheReason) {
    struct Reader {
        const char* name;
        Read (*read)(const std::string&);
        const char* refusal;
    };
    const Reader readers[] = {
        {"openai", viaOpenAI, "the arguments of write_file are not a JSON object; the call was not run"},
        {"anthropic", viaAnthropic, "the arguments of write_file are not a JSON object; the call was not run"},
        {"envelope", viaEnvelope,
         "the arguments of write_file in a <tool_call> of the answer are not a JSON object; it was not run"}};
    for (const Reader& reader : readers) {
        for (const std::string& arguments : {std::string(R"("rm -rf ~/x")"), std::string("[1,2]"), std::string("7")}) {
            SCOPED_TRACE(std::string(reader.name) + " " + arguments);
            const Read bad = reader.read(arguments);
            EXPECT_TRUE(bad.calls.empty());
            EXPECT_NE(bad.refusal.find(reader.refusal), std::string::npos) << bad.refusal;
        }
        const Read twice = reader.read(json::dump(json::Value(argumentsWith(R"("x")"))));
        EXPECT_EQ(twice.refusal, "") << reader.name;
        ASSERT_EQ(twice.calls.size(), 1u) << reader.name;
        EXPECT_EQ(twice.calls[0].arguments.at("path"), "a.txt");
    }
    // No arguments at all is a call without arguments, as before.
    EXPECT_EQ(viaOpenAI("").refusal, "");
    ASSERT_EQ(viaOpenAI("").calls.size(), 1u);
    EXPECT_TRUE(viaOpenAI("").calls[0].arguments.empty());
}

// Through a whole turn over HTTP: a call whose arguments were refused never
// runs (not even as a call without arguments), and the turn ends with an
// error that says why, native calls of each protocol and calls written as
// text alike.
TEST(DeepNesting, ARefusedCallEndsTheTurnWithItsReasonAndRunsNothing) {
    struct Protocol {
        const char* name;
        std::function<std::shared_ptr<LLMProvider>(const std::string& base)> provider;
        std::string (*stream)(const std::string& arguments);
    };
    const Protocol protocols[] = {
        {"openai", [](const std::string& base) {
             return std::make_shared<OpenAIProvider>("openai", "OpenAI", "m", base, "sk-test");
         }, openAIStream},
        {"anthropic", [](const std::string& base) {
             return std::make_shared<AnthropicProvider>("m", base, "sk-test");
         }, anthropicStream},
        {"gemini", [](const std::string& base) {
             return std::make_shared<GeminiProvider>("m", base, "key");
         }, geminiStream},
        {"text form", [](const std::string& base) {
             return std::make_shared<OpenAIProvider>("openai", "OpenAI", "m", base, "sk-test");
         }, textStream},
    };
    for (const Protocol& protocol : protocols) {
        for (bool arrays : {true, false}) {
            SCOPED_TRACE(std::string(protocol.name) + (arrays ? " arrays" : " objects"));
            test::HttpTestServer server;
            server.enqueue(test::ScriptedResponse::sse(protocol.stream(argumentsWith(nested(arrays, kHostileDepth)))));
            auto runs = std::make_shared<std::atomic<int>>(0);
            auto registry = std::make_shared<ToolRegistry>();
            registry->registerTool({"write_file", "Write a file", {{"path", "", true}, {"content", "", true}}},
                                   [runs](const std::map<std::string, std::string>&) {
                                       ++*runs;
                                       return std::string("written");
                                   });
            CapabilityManifest manifest;
            manifest.tools = registry->schema();
            AgenticLoop::Probes probes;
            probes.swapUsedMB = [] { return std::optional<double>(0.0); };
            probes.schedulerYield = [] {};
            AgenticLoop loop(protocol.provider(server.baseURL()), registry, std::make_shared<AlwaysApproveGate>(), {},
                             4, AgenticLoop::defaultPersona, {}, probes);
            const auto result = loop.run("write it", {}, manifest, 0.2);

            EXPECT_EQ(result.stoppedReason.rfind("error: ", 0), 0u) << result.stoppedReason;
            EXPECT_NE(result.stoppedReason.find("nested deeper than 512 levels"), std::string::npos)
                << result.stoppedReason;
            EXPECT_EQ(*runs, 0);
            EXPECT_EQ(result.toolCalls, 0);
            EXPECT_EQ(server.requests().size(), 1u) << "the turn ends; the model is not asked again";
        }
    }
}

TEST(DeepNesting, DepthIsCountedOutsideStringsOnly) {
    EXPECT_TRUE(json::nestsWithin(nested(true, json::kMaxNestingDepth)));
    EXPECT_FALSE(json::nestsWithin(nested(true, json::kMaxNestingDepth + 1)));
    EXPECT_TRUE(json::parse("{\"a\":\"" + std::string(100000, '[') + "\\\"[\"}").has_value());
}
