/*
 * Plays several kinds of OpenAI-compatible server on loopback and checks how OpenAICompatProvider
 * falls back when tools or streaming are refused. answer() picks each server's reply from the
 * request's stream flag and tools. sentShape() names the shape of each recorded request. The first
 * test compares the shapes of two turns to show that a refusal met in the first turn is remembered
 * in the second. Other tests cover how a server's error text is cut short, which HTTP errors count
 * as a refusal, and the size bound on a whole answer. WholeAnswer's refusal memory persists across
 * tests, so tests clear it before they rely on it.
 */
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

// How each kind of server answers; a stock llama-server refuses the way
// `noJinja` does (the streamed refusal first, then tools altogether).
enum class Server { refusesToolsWithStream, noJinja, refusesTools, strictContent, plainJSONToStream, acceptsBoth };

// A streamed answer: the text "Looking.", then one read_file call whose arguments arrive as a JSON
// string, then finish_reason tool_calls and [DONE].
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

// What a server without tools says.
constexpr const char* kPlainStreamed =
    "data: {\"choices\":[{\"delta\":{\"content\":\"No tools here.\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";

// The body always says code 500; only the HTTP status changes, as refusesTools sends 400.
ScriptedResponse refusal(int status, const char* message) {
    return ScriptedResponse::json(status, std::string(R"({"error":{"code":500,"message":")") + message + "\"}}");
}

// The order of the checks below sets which refusal each server gives first for a request.
ScriptedResponse answer(Server kind, const RecordedRequest& request) {
    // A 404 to every GET means the provider finds no /slots to watch.
    if (request.method == "GET") return ScriptedResponse::json(404, R"({"error":"not found"})"); // no /slots
    const auto body = json::parse(request.body).value();
    const bool streamed = body.value("stream", false);
    const bool tools = body.contains("tools");
    // A message without "content" is refused, for example an assistant tool-call message sent with
    // no text.
    if (kind == Server::strictContent)
        for (const auto& m : body["messages"])
            if (!m.contains("content")) return refusal(500, "Failed to parse messages: Expected 'content'");
    // The stream refusal is checked before the --jinja one, so a noJinja server refuses
    // stream+tools first and then refuses whole+tools.
    if (tools && streamed && (kind == Server::refusesToolsWithStream || kind == Server::noJinja))
        return refusal(500, "Cannot use tools with stream");
    if (tools && kind == Server::noJinja) return refusal(500, "tools param requires --jinja flag");
    if (tools && kind == Server::refusesTools) return refusal(400, "tools are not supported by this model");
    // A request without tools always gets the plain streamed answer, even when it asked for a
    // whole one.
    if (!tools) return ScriptedResponse::sse(kPlainStreamed);
    // This server answers a streamed request with a plain JSON completion, which the provider must
    // still read.
    if (streamed && kind == Server::plainJSONToStream) return ScriptedResponse::json(200, kWhole);
    return streamed ? ScriptedResponse::sse(kStreamed) : ScriptedResponse::json(200, kWhole);
}

// One tool, read_file, with a required path argument.
const std::vector<ToolSchema> kRefusedTools = {{"read_file", "Read a file", {{"path", "file path", true}}}};

// A turn's second round: the call the model made (no words of its own) and its result.
std::vector<ProviderChatMessage> secondRound() {
    // The history ends with an assistant message that has empty content and a tool call, then the
    // tool's result, so every request carries a content-less call for strictContent to check.
    auto history = userSays("read a.txt");
    auto call = ProviderChatMessage::make(ProviderRole::assistant, "");
    call.toolCalls = std::vector<ProviderToolCall>{{"c0", "read_file", {{"path", "a.txt"}}}};
    history.push_back(call);
    auto result = ProviderChatMessage::make(ProviderRole::tool, "hello");
    result.toolCallID = "c0";
    history.push_back(result);
    return history;
}

// For example, a non-streamed request that declares tools gives "whole+tools", and a streamed one
// without tools gives "stream".
std::string sentShape(const RecordedRequest& r) {
    const auto body = json::parse(r.body).value();
    return std::string(body.value("stream", false) ? "stream" : "whole") + (body.contains("tools") ? "+tools" : "");
}

} // namespace

TEST(StreamRefusal, EachKindOfServerGetsItsAnswerAndTheRequestItTakes) {
    // Each case lists the shapes of the requests its two turns must send, and the notice it must
    // show.
    struct Case {
        const char* name;
        Server kind;
        bool answersWithTools;              // else the plain answer of a server without tools
        std::vector<std::string> firstTurn; // what each request of the first turn asked for
        std::vector<std::string> laterTurn; // the same turn again: the refusal is remembered
        const char* notice;                 // part of the one notice; empty: none
    };
    // noJinja shows the whole fallback path: stream+tools is refused, then whole+tools is refused
    // for lack of --jinja, then a plain stream works; the next turn goes straight to "stream".
    const Case cases[] = {
        {"refuses tools with stream", Server::refusesToolsWithStream, true, {"stream+tools", "whole+tools"},
         {"whole+tools"}, ""},
        {"stock llama-server without --jinja", Server::noJinja, false,
         {"stream+tools", "whole+tools", "stream"}, {"stream"}, "start llama-server with --jinja"},
        {"refuses tools", Server::refusesTools, false, {"stream+tools", "stream"}, {"stream"},
         "start the server with tool calling turned on"},
        {"requires content in every message", Server::strictContent, true, {"stream+tools"}, {"stream+tools"}, ""},
        {"plain JSON answer to a stream", Server::plainJSONToStream, true, {"stream+tools"}, {"stream+tools"}, ""},
        {"accepts both", Server::acceptsBoth, true, {"stream+tools"}, {"stream+tools"}, ""},
    };
    // Cleared once, not per case, so the second turn of each case shows what its own first turn
    // taught the provider.
    WholeAnswer::forgetRefusals();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server;
        server.setHandler([&](const RecordedRequest& r) { return answer(c.kind, r); });
        OpenAICompatProvider provider(server.baseURL(), "custom-x", "Local", "m", std::nullopt);

        for (int turn = 0; turn < 2; ++turn) {
            // The request count taken before the turn lets only this turn's requests be shaped.
            const size_t before = server.requestCount();
            auto run = runStream(provider, secondRound(), kRefusedTools);
            // With tools the server answers "Looking.", and without them it gives its plain
            // answer.
            const std::string shown = c.answersWithTools ? "Looking." : "No tools here.";
            EXPECT_EQ(run.response.content, shown);
            // The text must also reach the delta callback, even when it came in a whole answer
            // rather than a stream.
            EXPECT_NE(std::find(run.deltas.begin(), run.deltas.end(), "text:" + shown), run.deltas.end());
            if (c.answersWithTools) {
                ASSERT_EQ(run.response.toolCalls.size(), 1u);
                EXPECT_EQ(run.response.toolCalls[0].name, "read_file");
                EXPECT_EQ(run.response.toolCalls[0].arguments.at("path"), "a.txt");
                EXPECT_EQ(run.response.stopReason.kind, StopReason::Kind::toolUse);
            } else {
                EXPECT_TRUE(run.response.toolCalls.empty());
            }
            const auto requests = server.requests();
            std::vector<std::string> shapes;
            for (size_t i = before; i < requests.size(); ++i) shapes.push_back(sentShape(requests[i]));
            // The first turn may take several requests to find the accepted shape; the later turn
            // must go straight to it.
            EXPECT_EQ(shapes, turn == 0 ? c.firstTurn : c.laterTurn);

            // Every message sent carries "content", empty beside the call.
            for (size_t i = before; i < requests.size(); ++i) {
                const auto body = json::parse(requests[i].body); // outlives the loop over its messages
                ASSERT_TRUE(body) << requests[i].body;
                for (const auto& m : (*body)["messages"]) EXPECT_TRUE(m.contains("content")) << json::dump(m);
            }

            // One notice, in the turn that met the refusal, naming the server and where it is.
            std::vector<std::string> notices;
            for (const auto& d : run.deltas)
                if (d.rfind("notice:", 0) == 0) notices.push_back(d);
            // *c.notice is true when the case expects a notice, that is, when its text is
            // non-empty.
            if (*c.notice && turn == 0) {
                ASSERT_EQ(notices.size(), 1u);
                // The notice names the provider's display name "Local" and the server's address.
                EXPECT_NE(notices[0].find("Local at 127.0.0.1:" + std::to_string(server.port()) + " runs no tools"),
                          std::string::npos) << notices[0];
                EXPECT_NE(notices[0].find(c.notice), std::string::npos) << notices[0];
            } else {
                EXPECT_TRUE(notices.empty());
            }
        }
    }
}

// Some servers repeat the request in their error: what is shown is the
// server's reason, whole and bounded, never what the request carried.
TEST(StreamRefusal, AServerErrorIsShownBriefWithoutTheRequest) {
    // A persona that must not appear in what is shown, even when a server echoes it in its error.
    const std::string persona = "You are a careful helper who never reveals this line";
    // The request body a server might copy into its error text.
    const std::string sent = json::dump(json::Value{
        {"messages", json::Value::array({{{"role", "system"}, {"content", persona}}, {{"role", "user"}, {"content", "hi"}}})}});
    struct Case { std::string message; std::string shown; };
    // Each pair is a raw server message and what briefServerMessage shows. Text from the echoed
    // request and anything after it is cut, along with a line that carries request text. Lines of
    // the reason itself are joined with a space. A message that is only the echo becomes a stock
    // phrase. 600 characters become kBriefErrorChars - 1 of them and an ellipsis.
    const Case cases[] = {
        {"Failed to parse messages: Expected 'content'; messages = " + sent,
         "Failed to parse messages: Expected 'content'; messages"},
        {"could not apply the template to " + persona + " and more", "could not apply the template to"},
        {"bad request\n" + persona, "bad request"},
        {"Invalid value for 'tools[0]'", "Invalid value for 'tools[0]'"},
        {sent, "the server gave no readable reason"},
        {std::string(600, 'x'), std::string(LLMProviderSupport::kBriefErrorChars - 1, 'x') + "\u2026"},
        // The reason whole: its own braces and brackets stay, its lines join.
        {"tools.0.custom.name: String should match pattern '^[a-zA-Z0-9_-]{1,64}$'",
         "tools.0.custom.name: String should match pattern '^[a-zA-Z0-9_-]{1,64}$'"},
        {"* GenerateContentRequest.contents[2].parts: contents.parts must not be empty.\n"
         "* GenerateContentRequest.tools[0].function_declarations[4].name: Invalid function name.\n",
         "* GenerateContentRequest.contents[2].parts: contents.parts must not be empty. "
         "* GenerateContentRequest.tools[0].function_declarations[4].name: Invalid function name."},
        // An echo cut short by the end of the body is an echo all the same.
        {"Invalid request: {\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"con", "Invalid request"},
    };
    for (const auto& c : cases) EXPECT_EQ(LLMProviderSupport::briefServerMessage(c.message, sent), c.shown);

    HttpTestServer server;
    // The server's error echoes `sent`, not this request's exact body, yet the provider shows the
    // same brief reason after its status.
    server.enqueue(ScriptedResponse::json(500, json::dump(json::Value{{"error", {{"message", cases[0].message}}}})));
    OpenAICompatProvider provider(server.baseURL(), "custom-x", "Local", "m", std::nullopt);
    auto history = userSays("hi");
    history.insert(history.begin(), ProviderChatMessage::make(ProviderRole::system, persona));
    try {
        runStream(provider, history);
        ADD_FAILURE() << "no error";
    } catch (const LLMProviderError& e) {
        EXPECT_EQ(std::string(e.what()), "http 500: " + cases[0].shown);
    }
    // Spaces, the scheme, the user part and the path are dropped, leaving host and port.
    EXPECT_EQ(LLMProviderSupport::endpointAddress(" http://user@127.0.0.1:8080/v1/ "), "127.0.0.1:8080");
    // With no port in the URL, only the host is given.
    EXPECT_EQ(LLMProviderSupport::endpointAddress("https://api.openai.com"), "api.openai.com");
}

TEST(StreamRefusal, OnlyAnHTTPErrorThatNamesStreamingAndToolsCounts) {
    struct Case { LLMProviderError error; bool refusal; };
    // Only an HTTP error that names both streaming and tools counts; the same words in a transport
    // error do not count.
    const Case cases[] = {
        {LLMProviderError::http(500, "Cannot use tools with stream"), true},
        {LLMProviderError::http(400, "Streaming is not supported with function calling"), true},
        {LLMProviderError::http(400, "tools are not supported"), false},
        {LLMProviderError::http(500, "stream closed"), false},
        {LLMProviderError::transport("Cannot use tools with stream"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(WholeAnswer::refusesStreamedTools(c.error), c.refusal) << c.error.what();
    // Tools refused altogether: a different refusal, asked again without them.
    const Case altogether[] = {
        {LLMProviderError::http(500, "tools param requires --jinja flag"), true},
        {LLMProviderError::http(400, "tools are not supported by this model"), true},
        {LLMProviderError::http(400, "This model does not support function calling"), true},
        {LLMProviderError::http(500, "Cannot use tools with stream"), false},
        {LLMProviderError::http(500, "tool result too long"), false},
        {LLMProviderError::transport("tools are not supported"), false},
    };
    for (const auto& c : altogether) EXPECT_EQ(WholeAnswer::refusesTools(c.error), c.refusal) << c.error.what();
}

// The whole answer is one line: it is held to the answer's bound, not the
// bound of one streamed line, and past that bound it ends with its error.
TEST(StreamRefusal, AWholeAnswerIsBoundedAsAWholeNotAsALine) {
    // Cleared so the fallback from stream to whole is met again here, not skipped because of a
    // refusal left from before.
    WholeAnswer::forgetRefusals();
    HttpTestServer server;
    // 1024 bytes over the per-line stream limit.
    const std::string longText(LLMProviderSupport::kMaxStreamLineBytes + 1024, 'w');
    const std::string body = R"({"choices":[{"message":{"role":"assistant","content":")" + longText +
                             R"("},"finish_reason":"stop"}]})";
    // A refused stream sends the provider to a whole request, which gets the long body in one
    // reply.
    server.setHandler([&](const RecordedRequest& r) {
        if (r.method == "GET") return ScriptedResponse::json(404, R"({"error":"not found"})"); // no /slots
        if (json::parse(r.body)->value("stream", false))
            return ScriptedResponse::json(500, R"({"message":"Cannot use tools with stream"})");
        return ScriptedResponse::json(200, body);
    });
    OpenAICompatProvider provider(server.baseURL(), "custom-x", "Local", "m", std::nullopt);
    // The whole answer is longer than any streamed line may be, yet its content arrives entire.
    EXPECT_EQ(runStream(provider, userSays("write"), kRefusedTools).response.content.size(), longText.size());

    // Its body "{}" has no stream flag, so the handler answers with the long body.
    HTTPRequest request;
    request.method = "POST";
    request.url = server.baseURL() + "/v1/chat/completions";
    request.body = "{}";
    // A 1 MiB bound, well under the body's size, so the read must stop with the answer-size error.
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
