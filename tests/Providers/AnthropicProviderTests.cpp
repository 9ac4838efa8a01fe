/*
 * Tests the Anthropic messages client from both ends. One end is the request it builds: URL,
 * headers, body, and the encoding of messages and tools. The other is how its stream decoder turns
 * server-sent events into deltas, a final response, a stop reason and token usage. Streams go
 * either through a local HTTP test server or straight through the line splitter and decoder.
 * decode() replays each body cut at random points to show the result does not depend on how reads
 * are chunked. An error event is shown to fail the call after what arrived has been delivered.
 */
#include <gtest/gtest.h>

#include "ProviderHarness.h"
#include "tests/support/ScopedEnv.h"
#include "VivirovKit/Providers/AnthropicProvider.h"
#include "VivirovKit/Providers/AnthropicStreamDecoder.h"
#include "VivirovKit/Providers/LineSplitter.h"

using namespace vivirov;
using namespace vivirov::test;
using json::Value;
using Strings = std::vector<std::string>;

namespace {

// Frames one server-sent event: an event line, a data line, and the blank line that ends the
// event. The decoder drops an event left without that blank line, as the unclosed case below
// shows.
std::string event(const std::string& type, const std::string& data) {
    return "event: " + type + "\ndata: " + data + "\n\n";
}

// A full turn: text streamed as Hel then lo, a ping to be ignored, and a tool call whose JSON
// input is split mid-string across two fragments. It ends with a message_delta that sets the
// tool_use stop reason and raises output tokens from 1 to 40. The 25 input tokens come from
// message_start.
const std::string kWorkedStream =
    event("message_start", R"({"type":"message_start","message":{"id":"m","usage":{"input_tokens":25,"output_tokens":1}}})") +
    event("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
    event("ping", R"({"type":"ping"})") +
    event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})") +
    event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo"}})") +
    event("content_block_stop", R"({"type":"content_block_stop","index":0})") +
    event("content_block_start",
          R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"read_file","input":{}}})") +
    event("content_block_delta",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"path\": \"a"}})") +
    event("content_block_delta",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":".txt\"}"}})") +
    event("content_block_stop", R"({"type":"content_block_stop","index":1})") +
    event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":40}})") +
    event("message_stop", R"({"type":"message_stop"})");

// Runs a body through the real line splitter and decoder, whole and cut into
// random reads; every cutting must give the same deltas and response.
StreamRun decode(const std::string& body) {
    // once() builds a fresh decoder and splitter for each run, so no state carries over between
    // the whole replay and the cut-up ones.
    auto once = [&](const std::vector<size_t>& cuts) {
        StreamRun run;
        AnthropicStreamDecoder decoder([&](const StreamDelta& d) { run.deltas.push_back(describe(d)); });
        LineSplitter lines;
        auto feed = [&](std::string_view l) { return decoder.consumeLine(l); };
        size_t from = 0;
        for (size_t cut : cuts) {
            // Each slice runs from the previous cut to this one, so together the slices cover the
            // body exactly once. The cut-up results can only match the whole run if the splitter
            // holds a partial line until its end arrives.
            lines.push(std::string_view(body).substr(from, cut - from), feed);
            from = cut;
        }
        lines.push(std::string_view(body).substr(from), feed);
        // The splitter's finish passes on any last unterminated line before the decoder's own
        // finish builds the response.
        lines.finish(feed);
        run.response = decoder.finish();
        return run;
    };
    StreamRun whole = once({});
    // A fixed seed makes the cut points the same on every run. About one byte boundary in seven
    // becomes a cut, so most events are split somewhere.
    std::mt19937 rng(11);
    for (int round = 0; round < 5; ++round) {
        std::vector<size_t> cuts;
        for (size_t i = 1; i < body.size(); ++i)
            if (rng() % 7 == 0) cuts.push_back(i);
        StreamRun cutUp = once(cuts);
        // Only the deltas, stop reason and usage are compared between runs, and the unsplit run is
        // the one returned.
        EXPECT_EQ(cutUp.deltas, whole.deltas);
        EXPECT_EQ(cutUp.response.stopReason, whole.response.stopReason);
        EXPECT_EQ(cutUp.response.usage, whole.response.usage);
    }
    return whole;
}

// Builds one tool_use block at the given index. startExtra is spliced into the content_block
// object, for example ,"id":"a","name":"t". Each fragment is escaped with json::dump so it travels
// as a partial_json string.
std::string toolBlock(int index, const std::string& startExtra, const Strings& fragments) {
    std::string out = event("content_block_start", R"({"index":)" + std::to_string(index) +
                                                       R"(,"content_block":{"type":"tool_use")" + startExtra + "}}");
    for (const auto& f : fragments)
        out += event("content_block_delta", R"({"index":)" + std::to_string(index) +
                                                R"(,"delta":{"type":"input_json_delta","partial_json":)" + json::dump(f) +
                                                "}}");
    return out + event("content_block_stop", R"({"index":)" + std::to_string(index) + "}");
}

} // namespace

TEST(AnthropicRequest, HeadersUrlAndBody) {
    HttpTestServer server;
    // No URL is passed to the provider below, so it takes its base from this variable, as
    // baseURL() confirms.
    ScopedEnv env("ANTHROPIC_BASE_URL", server.baseURL());
    AnthropicProvider p(std::string(AnthropicProvider::kDefaultModel), std::nullopt, "sk-ant");
    EXPECT_EQ(p.baseURL(), server.baseURL());
    server.enqueue(ScriptedResponse::sse(event("message_stop", "{}")));
    auto first = ProviderChatMessage::make(ProviderRole::system, "be brief");
    auto user = ProviderChatMessage::make(ProviderRole::user, "hi");
    auto second = ProviderChatMessage::make(ProviderRole::system, "later");
    // Two system messages surround a user message. Only the first becomes the top-level system
    // field; the later one is folded into the user turn as a second text block, as the body check
    // shows.
    runStream(p, {first, user, second}, {}, 0.25);

    RecordedRequest r = server.lastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/messages");
    EXPECT_EQ(r.header("x-api-key"), "sk-ant");
    EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The key travels only in x-api-key; no Authorization header is sent.
    EXPECT_FALSE(r.header("Authorization"));
    EXPECT_EQ(bodyOf(r), Value::parse(R"({"model":"claude-sonnet-4-5-20250929","max_tokens":4096,"temperature":0.25,
        "stream":true,"system":"be brief","messages":[
        {"role":"user","content":[{"type":"text","text":"hi"},{"type":"text","text":"later"}]}]})"));

    // No system message: no "system" (a blank one is refused).
    EXPECT_FALSE(Value::parse(p.buildRequest({user}, {}, 0).body).contains("system"));
    // A base URL given explicitly is kept as given, trailing slash included. buildRequest then
    // appends /v1/messages without trimming that slash.
    EXPECT_EQ(AnthropicProvider("m", std::string("https://h/")).baseURL(), "https://h/");
    AnthropicProvider slash("m", std::string("https://h/"), "k");
    EXPECT_EQ(slash.buildRequest({user}, {}, 0).url, "https://h//v1/messages");
}

TEST(AnthropicRequest, MessageAndToolEncoding) {
    auto assistant = ProviderChatMessage::make(ProviderRole::assistant, "");
    // An assistant message with empty text and two calls encodes as tool_use blocks only, with no
    // empty text block. With no calls, its content is an empty array.
    assistant.toolCalls = std::vector<ProviderToolCall>{{"t1", "read", {{"n", "3"}}}, {"t2", "list", {}}};
    EXPECT_EQ(AnthropicProvider::encodeMessage(assistant), Value::parse(R"({"role":"assistant","content":[
        {"type":"tool_use","id":"t1","name":"read","input":{"n":"3"}},
        {"type":"tool_use","id":"t2","name":"list","input":{}}]})"));
    EXPECT_EQ(AnthropicProvider::encodeMessage(ProviderChatMessage::make(ProviderRole::assistant, "")),
              Value::parse(R"({"role":"assistant","content":[]})"));
    // A tool message becomes a user turn carrying a tool_result. This message sets no toolCallID,
    // and the id sent is "call".
    EXPECT_EQ(AnthropicProvider::encodeMessage(ProviderChatMessage::make(ProviderRole::tool, "out")),
              Value::parse(R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"call","content":"out"}]})"));
    EXPECT_EQ(AnthropicProvider::encodeTool({"ls", "list", {}}),
              Value::parse(R"({"name":"ls","description":"list","input_schema":{"type":"object","properties":{},"required":[]}})"));
    // The parameter k is declared twice. The later one (description b, not required) is what
    // appears in properties, yet required still lists k once, from the first declaration,
    // alongside z.
    EXPECT_EQ(AnthropicProvider::encodeTool({"t", "d", {{"k", "a", true}, {"k", "b", false}, {"z", "c", true}}})["input_schema"],
              Value::parse(R"({"type":"object","properties":{"k":{"type":"string","description":"b"},
                  "z":{"type":"string","description":"c"}},"required":["k","z"]})"));

    AnthropicProvider p("m", std::string("https://h"), "k");
    auto user = ProviderChatMessage::make(ProviderRole::user, "x");
    // With no tools, the tools key is left out entirely rather than sent as an empty array.
    EXPECT_FALSE(Value::parse(p.buildRequest({user}, {}, 0).body).contains("tools"));
    EXPECT_EQ(Value::parse(p.buildRequest({user}, {{"ls", "list", {}}}, 0).body)["tools"].size(), 1u);
}

TEST(AnthropicStream, WorkedStreamAtEveryChunking) {
    HttpTestServer server;
    AnthropicProvider p("m", server.baseURL(), "k");
    StreamRun run = replayAtRandomChunkings(server, p, kWorkedStream);
    // Each text_delta gives one text delta. The two partial_json fragments are joined and parsed
    // into a single call delta with path=a.txt.
    EXPECT_EQ(run.deltas, (Strings{"text:Hel", "text:lo", "call:toolu_1:read_file:{path=a.txt}"}));
    EXPECT_EQ(run.response.content, "Hello");
    EXPECT_EQ(run.response.stopReason, StopReason::toolUse());
    // Usage takes 25 input tokens from message_start and 40 output tokens from message_delta,
    // replacing the 1 from message_start.
    EXPECT_EQ(run.response.usage, (TokenUsage{25, 40}));
    ASSERT_EQ(run.response.toolCalls.size(), 1u);
}

TEST(AnthropicStream, EventFramingAndBlocks) {
    struct Case { std::string name, body; Strings deltas; StopReason stop; TokenUsage usage; };
    // A text block start with no text field. The case using it shows that input_json and thinking
    // deltas on a text block are ignored, while an empty text_delta still yields a "text:" delta.
    const std::string text = event("content_block_start", R"({"index":0,"content_block":{"type":"text"}})");
    // Each case goes through decode(), so every one is also checked at random chunkings. In the
    // flattening case, 3 shows as 3, true as 1 and null as <null>, with keys sorted b, n, z. A
    // tool block without an id yields no call. An event: line with no space after the colon is not
    // taken as an event name, so its data is dropped. Data lines join whether or not a space
    // follows their colon.
    const Case cases[] = {
        {"values flatten", toolBlock(0, R"(,"id":"a","name":"t")", {"{\"n\":3,\"b\":true,", "\"z\":null}"}),
         {"call:a:t:{b=1;n=3;z=<null>}"}, StopReason::endTurn(), {0, 0}},
        {"no fragment gives an empty map", toolBlock(0, R"(,"id":"a","name":"t")", {}), {"call:a:t:{}"},
         StopReason::endTurn(), {0, 0}},
        {"no id, no call", toolBlock(0, R"(,"name":"t")", {"{}"}), {}, StopReason::endTurn(), {0, 0}},
        {"json delta on a text block does nothing",
         text + event("content_block_delta", R"({"index":0,"delta":{"type":"input_json_delta","partial_json":"{}"}})") +
             event("content_block_delta", R"({"index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})") +
             event("content_block_delta", R"({"index":0,"delta":{"type":"text_delta","text":""}})"),
         {"text:"}, StopReason::endTurn(), {0, 0}},
        {"event name needs the blank",
         "event:content_block_delta\ndata: {\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}\n\n", {},
         StopReason::endTurn(), {0, 0}},
        {"data lines join, with or without the blank",
         "event: content_block_delta\ndata:{\"index\":0,\ndata: \"delta\":{\"type\":\"text_delta\",\"text\":\"y\"}}\n\n",
         {"text:y"}, StopReason::endTurn(), {0, 0}},
        {"an unclosed event at the end is dropped",
         "event: content_block_delta\ndata: {\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"z\"}}\n", {},
         StopReason::endTurn(), {0, 0}},
        {"output tokens 0 keeps the count; a non-string reason is ignored whole",
         event("message_delta", R"({"delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":7}})") +
             event("message_delta", R"({"delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":0}})") +
             event("message_delta", R"({"delta":{"stop_reason":null},"usage":{"output_tokens":99}})"),
         {}, StopReason::endTurn(), {0, 7}},
        {"stop_sequence", event("message_delta", R"({"delta":{"stop_reason":"stop_sequence"}})"), {},
         StopReason::endTurn(), {0, 0}},
        {"refusal", event("message_delta", R"({"delta":{"stop_reason":"refusal"}})"), {}, StopReason::other("refusal"),
         {0, 0}},
        {"max_tokens", event("message_delta", R"({"delta":{"stop_reason":"max_tokens"}})"), {}, StopReason::length(),
         {0, 0}},
        {"calls without message_delta stay endTurn", toolBlock(3, R"(,"id":"a","name":"t")", {}), {"call:a:t:{}"},
         StopReason::endTurn(), {0, 0}},
        {"bad data is skipped", event("content_block_delta", "not json") + event("message_start", "[1]"), {},
         StopReason::endTurn(), {0, 0}},
    };
    // In the usage case, the first message_delta sets 7 output tokens and a later 0 leaves 7 in
    // place. A delta whose stop_reason is null is dropped whole, 99 tokens included. stop_sequence
    // and a missing message_delta both count as endTurn, max_tokens maps to length, and refusal is
    // kept as other.
    for (const auto& c : cases) {
        StreamRun run = decode(c.body);
        EXPECT_EQ(run.deltas, c.deltas) << c.name;
        EXPECT_EQ(run.response.stopReason, c.stop) << c.name;
        EXPECT_EQ(run.response.usage, c.usage) << c.name;
    }
}

// An error event means the stream broke off; what arrived stays delivered,
// but the call fails instead of passing the fragment off as a full answer.
TEST(AnthropicStream, ErrorEventFailsTheCall) {
    HttpTestServer server;
    AnthropicProvider p("m", server.baseURL(), "k");
    // The error event comes after one text delta and before a message_delta carrying end_turn;
    // that later end_turn does not turn the call into a success.
    server.enqueue(ScriptedResponse::sse(
        event("content_block_delta", R"({"index":0,"delta":{"type":"text_delta","text":"partial"}})") +
        event("error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})") +
        event("message_delta", R"({"delta":{"stop_reason":"end_turn"}})")));
    Strings deltas;
    try {
        p.stream(userSays("hi"), {}, 0, [&](const StreamDelta& d) { deltas.push_back(describe(d)); });
        // Getting here means stream returned normally, which this test counts as a failure.
        FAIL() << "expected the error event to fail the call";
    } catch (const LLMProviderError& e) {
        // The overloaded error maps to the transport kind, and the message from the error object
        // is carried into what().
        EXPECT_EQ(e.kind(), LLMProviderError::Kind::transport);
        EXPECT_STREQ(e.what(), "transport error: Overloaded");
    }
    // The partial text reached the callback before the error was raised.
    EXPECT_EQ(deltas, (Strings{"text:partial"}));
}
