#include <gtest/gtest.h>

#include <algorithm>

#include "ProviderHarness.h"
#include "VivirovKit/Providers/HTTPSession.h"
#include "VivirovKit/Providers/LLMProviderSupport.h"
#include "VivirovKit/Providers/OpenAICompatProvider.h"
#include "VivirovKit/Providers/WholeAnswer.h"
#include "VivirovKit/Support/Json.h"

using namespace vivirov;
using namespace vivirov::test;

namespace {

enum class Server { refusesToolsWithStream, refusesTools, acceptsBoth };

constexpr const char* kStreamed =
    "data: {\"choices\":[{\"delta\":{\"content\":\"Looking.\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"type\":\"function\","
    "\"function\":{\"name\":\"read_file\",\"arguments\":\"{\\\"path\\\":\\\"a.txt\\\"}\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\ndata: [DONE]\n\n";

// The same answer as one completion; the arguments come as an object, as some servers send them.
constexpr const char* kWhole =
    R"({"choices":[{"message":{"role":"assistant","content":"Looking.","tool_calls":[)"
    R"({"id":"c1","type":"function","function":{"name":"read_file","arguments":{"path":"a.txt"}}}]},)"
    R"("finish_reason":"tool_calls"}],"usage":{"prompt_tokens":7,"completion_tokens":3}})";

ScriptedResponse answer(Server kind, const RecordedRequest& request) {
    const auto body = json::parse(request.body).value();
    const bool streamed = body.value("stream", false);
    const bool tools = body.contains("tools");
    if (tools && kind == Server::refusesTools)
        return ScriptedResponse::json(400, R"({"error":{"message":"tools are not supported by this model"}})");
    if (tools && streamed && kind == Server::refusesToolsWithStream)
        return ScriptedResponse::json(500, R"({"message":"Cannot use tools with stream"})");
    return streamed ? ScriptedResponse::sse(kStreamed) : ScriptedResponse::json(200, kWhole);
}

const std::vector<ToolSchema> kTools = {{"read_file", "Read a file", {{"path", "file path", true}}}};

} // namespace

TEST(StreamRefusal, EachKindOfServerGetsItsAnswerOrItsError) {
    struct Case {
        const char* name;
        Server kind;
        const char* error;               // empty: the turn is answered
        std::vector<bool> streamedFirst; // `stream` of each request of the first turn
        size_t secondTurnRequests;
    };
    const Case cases[] = {
        {"refuses tools with stream", Server::refusesToolsWithStream, "", {true, false}, 1},
        {"refuses tools", Server::refusesTools, "http 400: tools are not supported by this model", {true}, 1},
        {"accepts both", Server::acceptsBoth, "", {true}, 1},
    };
    WholeAnswer::forgetRefusals();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server;
        server.setHandler([&](const RecordedRequest& r) { return answer(c.kind, r); });
        OpenAICompatProvider provider(server.baseURL(), "custom-x", "Local", "m", std::nullopt);

        for (int turn = 0; turn < 2; ++turn) {
            const size_t before = server.requestCount();
            if (*c.error) {
                try {
                    runStream(provider, userSays("read a.txt"), kTools);
                    ADD_FAILURE() << "no error";
                } catch (const LLMProviderError& e) {
                    EXPECT_EQ(std::string(e.what()), c.error);
                }
            } else {
                auto run = runStream(provider, userSays("read a.txt"), kTools);
                EXPECT_EQ(run.response.content, "Looking.");
                ASSERT_EQ(run.response.toolCalls.size(), 1u);
                EXPECT_EQ(run.response.toolCalls[0].name, "read_file");
                EXPECT_EQ(run.response.toolCalls[0].arguments.at("path"), "a.txt");
                EXPECT_EQ(run.response.stopReason.kind, StopReason::Kind::toolUse);
                EXPECT_NE(std::find(run.deltas.begin(), run.deltas.end(), "text:Looking."), run.deltas.end());
            }
            const auto requests = server.requests();
            if (turn == 0) {
                ASSERT_EQ(requests.size(), c.streamedFirst.size());
                for (size_t i = 0; i < requests.size(); ++i)
                    EXPECT_EQ(json::parse(requests[i].body)->value("stream", true), c.streamedFirst[i]) << i;
            } else {
                // The refusal is remembered: a later turn does not pay the failed try.
                EXPECT_EQ(requests.size() - before, c.secondTurnRequests);
            }
        }
        // Without tools, even the refusing server streams.
        runStream(provider, userSays("hi"));
        EXPECT_TRUE(json::parse(server.lastRequest().body)->value("stream", false));
    }
}

TEST(StreamRefusal, OnlyAnHTTPErrorThatNamesStreamingAndToolsCounts) {
    struct Case { LLMProviderError error; bool refusal; };
    const Case cases[] = {
        {LLMProviderError::http(500, "Cannot use tools with stream"), true},
        {LLMProviderError::http(400, "Streaming is not supported with function calling"), true},
        {LLMProviderError::http(400, "tools are not supported"), false},
        {LLMProviderError::http(500, "stream closed"), false},
        {LLMProviderError::transport("Cannot use tools with stream"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(WholeAnswer::refusesStreamedTools(c.error), c.refusal) << c.error.what();
}

// The whole answer is one line: it is held to the answer's bound, not the
// bound of one streamed line, and past that bound it ends with its error.
TEST(StreamRefusal, AWholeAnswerIsBoundedAsAWholeNotAsALine) {
    WholeAnswer::forgetRefusals();
    HttpTestServer server;
    const std::string longText(LLMProviderSupport::kMaxStreamLineBytes + 1024, 'w');
    const std::string body = R"({"choices":[{"message":{"role":"assistant","content":")" + longText +
                             R"("},"finish_reason":"stop"}]})";
    server.setHandler([&](const RecordedRequest& r) {
        if (json::parse(r.body)->value("stream", false))
            return ScriptedResponse::json(500, R"({"message":"Cannot use tools with stream"})");
        return ScriptedResponse::json(200, body);
    });
    OpenAICompatProvider provider(server.baseURL(), "custom-x", "Local", "m", std::nullopt);
    EXPECT_EQ(runStream(provider, userSays("write"), kTools).response.content.size(), longText.size());

    HTTPRequest request;
    request.method = "POST";
    request.url = server.baseURL() + "/v1/chat/completions";
    request.body = "{}";
    const size_t limit = size_t(1) << 20;
    try {
        LLMProviderSupport::readBody(request, {}, limit);
        FAIL() << "a body past the bound must end the transfer";
    } catch (const LLMProviderError& e) {
        EXPECT_EQ(e.kind(), LLMProviderError::Kind::decoding);
        EXPECT_NE(std::string(e.what()).find("the answer is larger than 1 MB; the transfer was ended"),
                  std::string::npos)
            << e.what();
    }
}
