/*
 * Drives OpenAIProvider against a loopback HttpTestServer and checks what reaches the stream
 * callback and what ends up in the final ProviderResponse. Each payload is framed as an SSE data
 * event and replayed at random chunkings, so every expectation must hold wherever the bytes are
 * split. The cases cover think tags, the reasoning_content field, tool calls built from indexed
 * fragments, finish reasons, which lines are skipped, and HTTP errors. The last two tests call
 * OpenAIStreamDecoder and stripEmptyThinkWrappers directly, with no server. VIVIROV_THINKING is
 * cleared before each test, and some tests turn it on partway through to compare the two modes.
 */
#include <gtest/gtest.h>

#include "ProviderHarness.h"
#include "tests/support/ScopedEnv.h"
#include "VivirovKit/Providers/OpenAIProvider.h"
#include "VivirovKit/Providers/OpenAIStreamDecoder.h"
#include "VivirovKit/Providers/ThinkStreamParser.h"

using namespace vivirov;
using namespace vivirov::test;
using Strings = std::vector<std::string>;

namespace {

// Builds one chunk whose delta carries answer text; json::dump quotes and escapes it, so
// content("Hel") gives {"choices":[{"delta":{"content":"Hel"}}]}.
std::string content(const std::string& text) {
    return R"({"choices":[{"delta":{"content":)" + json::dump(text) + "}}]}";
}
// Same shape as content(), but the text goes in the reasoning_content field, which the provider
// treats as thinking, not answer.
std::string reasoning(const std::string& text) {
    return R"({"choices":[{"delta":{"reasoning_content":)" + json::dump(text) + "}}]}";
}
// The reason is spliced in unescaped, and the delta is empty, so this chunk adds no text.
std::string finish(const std::string& reason) {
    return R"({"choices":[{"delta":{},"finish_reason":")" + reason + R"("}]})";
}
// The fields are spliced in raw after the index, with a comma only when there are any:
// toolFragment(1, "") yields {"index":1}, and toolFragment(0, "\"id\":\"c\"") yields
// ...[{"index":0,"id":"c"}]...
std::string toolFragment(int index, const std::string& fields) {
    return R"({"choices":[{"delta":{"tool_calls":[{"index":)" + std::to_string(index) + (fields.empty() ? "" : ",") +
           fields + "}]}}]}";
}

class OpenAIStream : public ::testing::Test {
protected:
    // Both variables change how reasoning is handled, so they are cleared before any test runs; a
    // value left in the shell would otherwise change the expected deltas.
    void SetUp() override { env_.set("VIVIROV_THINKING", std::nullopt).set("VIVIROV_VM_NPREDICT", std::nullopt); }
    // The id decides how think blocks are treated: "rizeru-local" drops them from the content,
    // while "openai" keeps them.
    OpenAIProvider provider(const char* id = "openai") { return OpenAIProvider(id, "X", "m", server_.baseURL()); }
    // With done left true, the stream ends with the [DONE] sentinel; passing false tests streams
    // that simply end.
    StreamRun replay(OpenAIProvider& p, const Strings& payloads, bool done = true) {
        std::string sse = dataEvents(payloads);
        if (done) sse += "data: [DONE]\n\n";
        return replayAtRandomChunkings(server_, p, sse);
    }
    ScopedEnv env_;
    HttpTestServer server_;
};

} // namespace

TEST_F(OpenAIStream, ThinkTagsSplitAcrossChunks) {
    const Strings chunks = {content("Hel"), content("lo <thi"), content("nk>plan</think>World"), finish("stop")};
    auto openai = provider("openai");
    StreamRun run = replay(openai, chunks);
    // "<thi" is held back until "nk>" arrives, so no partial tag leaks out as text, and "plan" is
    // never sent as a text delta.
    EXPECT_EQ(run.deltas, (Strings{"text:Hello ", "text:World"}));
    // The stored content puts the normalised think block first, followed by all the answer text,
    // even though "Hello " streamed before the block.
    EXPECT_EQ(run.response.content, "<think>\nplan\n</think>\nHello World");
    EXPECT_EQ(run.response.stopReason, StopReason::endTurn());
    // The stream has no usage object, so both counts stay zero.
    EXPECT_EQ(run.response.usage, (TokenUsage{0, 0}));

    auto rizeru = provider("rizeru-local");
    // For the Rizeru family the same stream stores only the answer.
    EXPECT_EQ(replay(rizeru, chunks).response.content, "Hello World");
}

// With thinking off, reasoning_content produces no delta but is still kept in the content as a
// think block; with VIVIROV_THINKING=1 it is also streamed as "reasoning:" deltas.
TEST_F(OpenAIStream, ReasoningFieldIsSurfacedOnlyWhenThinking) {
    const Strings chunks = {reasoning("plan"), content("Answer")};
    auto openai = provider();
    StreamRun quiet = replay(openai, chunks);
    EXPECT_EQ(quiet.deltas, (Strings{"text:Answer"}));
    EXPECT_EQ(quiet.response.content, "<think>\nplan\n</think>\nAnswer");

    env_.set("VIVIROV_THINKING", "1");
    StreamRun loud = replay(openai, chunks);
    EXPECT_EQ(loud.deltas, (Strings{"reasoning:plan", "text:Answer"}));

    // Only reasoning: the content is the think block alone, or nothing for
    // the Rizeru family with thinking off.
    env_.set("VIVIROV_THINKING", std::nullopt);
    // With no answer text, the content is the think block with its trailing newline.
    EXPECT_EQ(replay(openai, {reasoning("r")}).response.content, "<think>\nr\n</think>\n");
    auto rizeru = provider("rizeru-local");
    EXPECT_EQ(replay(rizeru, {reasoning("r")}).response.content, "");

    env_.set("VIVIROV_THINKING", "1");
    // Even with thinking on, a whitespace-only think block is removed, along with the blank space
    // that follows it.
    EXPECT_EQ(replay(rizeru, {content("<think>\n\n</think>\n\n  Answer")}).response.content, "Answer");
}

// Fragments for indices 0 and 1 interleave. Each index appends its arguments in arrival order and
// takes its name and id from whichever fragment supplies them.
TEST_F(OpenAIStream, ToolCallsAssembleFromFragments) {
    auto p = provider();
    StreamRun run = replay(
        p, {toolFragment(0, R"("id":"call_a","type":"function","function":{"name":"read_file","arguments":""})"),
            toolFragment(0, R"("function":{"arguments":"{\"path\":"})"),
            toolFragment(1, R"("id":"call_b","function":{"name":"search"})"),
            toolFragment(0, R"("function":{"arguments":"\"a.txt\"}"})"),
            toolFragment(1, R"("function":{"arguments":"{\"q\":\"x\",\"n\":3,"})"),
            toolFragment(1, R"("function":{"arguments":"\"all\":true,\"z\":null}"})"),
            finish("tool_calls"),
            R"({"choices":[],"usage":{"prompt_tokens":99,"completion_tokens":99}})",
            R"({"choices":[{"delta":{}}],"usage":{"prompt_tokens":25,"completion_tokens":40}})"});
    // Progress is sent only when a fragment adds argument text, so index 0's empty first arguments
    // and index 1's name-only fragment send none. The calls follow at the end in index order, with
    // parsed arguments shown by describe() with sorted keys.
    EXPECT_EQ(run.deltas, (Strings{"progress:0:read_file:{\"path\":", "progress:0:read_file:{\"path\":\"a.txt\"}",
                                   "progress:1:search:{\"q\":\"x\",\"n\":3,",
                                   "progress:1:search:{\"q\":\"x\",\"n\":3,\"all\":true,\"z\":null}",
                                   "call:call_a:read_file:{path=a.txt}", "call:call_b:search:{all=1;n=3;q=x;z=<null>}"}));
    EXPECT_EQ(run.response.stopReason, StopReason::toolUse());
    EXPECT_EQ(run.response.toolCalls.size(), 2u);
    // The later usage (25/40) replaces the earlier 99/99 one, even though the earlier one came in
    // a chunk with an empty choices list.
    EXPECT_EQ(run.response.usage, (TokenUsage{25, 40}));
    // Tool calls add nothing to the text content.
    EXPECT_EQ(run.response.content, "");
}

// Words streamed before a call reach the caller before the call's progress,
// the held-back tail included, so they stand above the call's row.
TEST_F(OpenAIStream, TextBeforeACallIsReleasedBeforeTheCall) {
    auto p = provider();
    StreamRun run = replay(
        p, {content("I will run a command. "),
            toolFragment(0, R"("id":"c1","type":"function","function":{"name":"execute_bash","arguments":"{}"})"),
            finish("tool_calls")});
    // The loop checks that every text delta comes before the first non-text delta, and that the
    // text pieces join to the whole sentence.
    ASSERT_GE(run.deltas.size(), 2u);
    std::string text;
    // Starting at size() means no call has been seen yet; the first non-text index replaces it
    // once.
    size_t firstCall = run.deltas.size();
    for (size_t i = 0; i < run.deltas.size(); ++i) {
        // rfind with position 0 is a starts-with test; 5 is the length of "text:".
        if (run.deltas[i].rfind("text:", 0) == 0) {
            EXPECT_LT(i, firstCall) << "text after the call: " << run.deltas[i];
            text += run.deltas[i].substr(5);
        } else if (firstCall == run.deltas.size()) firstCall = i;
    }
    // The trailing space must be there: text held back in case it starts a tag is flushed before
    // the call's progress.
    EXPECT_EQ(text, "I will run a command. ");
    EXPECT_EQ(run.response.content, "I will run a command. ");
}

// Index 2 arrives first, yet the calls come out as 0 then 2. Index 1 has an id but no name, so it
// is dropped. The last chunk's entries have no index and are ignored. There is no finish chunk,
// yet the stop reason is still tool use.
TEST_F(OpenAIStream, ToolCallEdgeCases) {
    auto p = provider();
    // No id: call_<index>; no name: no call; indices come back in order;
    // progress before a name is known says "tool".
    StreamRun run = replay(p, {toolFragment(2, R"("function":{"name":"b","arguments":"{}"})"),
                               toolFragment(0, R"("function":{"arguments":"{\"k\":"})"),
                               toolFragment(0, R"("function":{"name":"a","arguments":"1}"})"),
                               toolFragment(1, R"("id":"nameless","function":{"arguments":"{}"})"),
                               R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"no_index"}},{}]}}]})"});
    // Index 0's first progress says "tool" because its name only arrives with the next fragment.
    EXPECT_EQ(run.deltas, (Strings{"progress:2:b:{}", "progress:0:tool:{\"k\":", "progress:0:a:{\"k\":1}",
                                   "progress:1:tool:{}", "call:call_0:a:{k=1}", "call:call_2:b:{}"}));
    EXPECT_EQ(run.response.stopReason, StopReason::toolUse());

    // Progress carries the arguments' head, at most 1 KB of it, and stops
    // once that head is whole.
    std::string longArgs = "{\"path\":\"a.txt\",\"content\":\"" + std::string(3000, 'x') + "\"}";
    StreamRun lengthy = replay(p, {toolFragment(0, R"("function":{"name":"w","arguments":)" + json::dump(longArgs.substr(0, 2000)) + "}"),
                                   toolFragment(0, R"("function":{"arguments":)" + json::dump(longArgs.substr(2000)) + "}")});
    // The head is cut at exactly 1024 characters of the first fragment's arguments.
    EXPECT_EQ(lengthy.deltas.front(), "progress:0:w:" + longArgs.substr(0, 1024));
    // The second fragment adds nothing to a head that is already complete, so exactly one progress
    // delta is sent.
    EXPECT_EQ(std::count_if(lengthy.deltas.begin(), lengthy.deltas.end(),
                            [](const std::string& d) { return d.starts_with("progress:"); }),
              1);
}

// A tool_calls list that yields no call leaves a finished answer a finished
// answer; promoting it to tool use would send the caller looking for calls.
TEST_F(OpenAIStream, NoAssembledCallKeepsTheAnswerFinished) {
    auto p = provider();
    const Strings emptyList = {content("Done."), R"({"choices":[{"delta":{"tool_calls":[]}}]})", finish("stop")};
    EXPECT_EQ(replay(p, emptyList).response.stopReason, StopReason::endTurn());
    // An id with no name assembles no call, and with no finish chunk the answer still ends as
    // endTurn.
    const Strings nameless = {toolFragment(0, R"("id":"x","function":{"arguments":"{}"})")};
    StreamRun run = replay(p, nameless);
    EXPECT_TRUE(run.response.toolCalls.empty());
    EXPECT_EQ(run.response.stopReason, StopReason::endTurn());
}

TEST_F(OpenAIStream, FinishReasons) {
    auto p = provider();
    const std::string call = toolFragment(0, R"("id":"c","function":{"name":"t","arguments":"{}"})");
    struct Case { Strings chunks; StopReason expected; };
    // A "stop" with a call becomes toolUse; "length" stays length even with a call; an unknown
    // reason is passed through as other(reason); a null finish_reason leaves the default endTurn.
    const Case cases[] = {
        {{content("a"), finish("stop")}, StopReason::endTurn()},
        {{call, finish("stop")}, StopReason::toolUse()},
        {{call, finish("length")}, StopReason::length()},
        {{content("a"), finish("content_filter")}, StopReason::contentFilter()},
        {{content("a"), finish("refusal")}, StopReason::other("refusal")},
        {{content("a"), finish("length"), finish("stop")}, StopReason::endTurn()}, // the last one wins
        {{content("a"), R"({"choices":[{"delta":{},"finish_reason":null}]})"}, StopReason::endTurn()},
    };
    for (const auto& c : cases) EXPECT_EQ(replay(p, c.chunks).response.stopReason, c.expected);
}

TEST_F(OpenAIStream, OnlyDataLinesCountAndDoneEndsTheReading) {
    auto p = provider();
    // Lines that are not data, not JSON, or without a usable choice are
    // skipped; "[DONE]" without a blank ends the reading, and the server then
    // stalls: a reader that went on would hang.
    std::string sse = "event: chunk\n: comment\n\ndata: not json\n\ndata: [1,2]\n\n"
                      "data: {\"choices\":[\"x\"],\"usage\":{\"prompt_tokens\":5}}\n\n"
                      "data:\t" + content("ok") + "\t\n\ndata:[DONE]\n\n";
    // These bytes are never sent: the server stalls at sse.size(), so the test would hang if the
    // reader kept going after [DONE].
    std::string rest = "data: " + content("never") + "\n\n";
    server_.enqueue(ScriptedResponse::sse(sse + rest).stallAfter(sse.size()));
    StreamRun run = runStream(p, userSays("hi"));
    EXPECT_EQ(run.deltas, (Strings{"text:ok"}));
    EXPECT_EQ(run.response.content, "ok");
    // Zero here shows that the prompt_tokens of 5 on the skipped line were ignored.
    EXPECT_EQ(run.response.usage, (TokenUsage{0, 0}));
}

TEST_F(OpenAIStream, HttpErrorCarriesTheServersMessage) {
    auto p = provider();
    server_.enqueue(ScriptedResponse::json(500, R"({"error":{"message":"overloaded","type":"server_error"}})"));
    try {
        runStream(p, userSays("hi"));
        FAIL();
    } catch (const LLMProviderError& e) {
        EXPECT_EQ(e.kind(), LLMProviderError::Kind::http);
        // The message comes from the JSON body's error.message, prefixed with the status code.
        EXPECT_STREQ(e.what(), "http 500: overloaded");
    }
}

// A think block that never closes (8 MB here; the markdown_bombs benchmark
// times 50 MB): the answer is empty and the content holds no reasoning.
TEST(OpenAIStripThinkWrappers, AnUnclosedThinkIsReasoningToTheEnd) {
    ScopedEnv env("VIVIROV_THINKING", std::nullopt);
    std::string text;
    // The decoder is fed SSE lines directly; only Text deltas are collected, so any reasoning leak
    // would show up in text.
    OpenAIStreamDecoder decoder("rizeru-local", [&](const StreamDelta& d) {
        if (auto* t = std::get_if<StreamDelta::Text>(&d.value)) text += t->text;
    });
    // 128 lines of 64 KiB each give 8 MiB inside a think block that never closes.
    const std::string piece(64 * 1024, 'r');
    decoder.consumeLine(R"(data: {"choices":[{"delta":{"content":"<think>"}}]})");
    const std::string line = R"(data: {"choices":[{"delta":{"content":")" + piece + R"("}}]})";
    for (int i = 0; i < 128; ++i) decoder.consumeLine(line);
    // finish() ends the stream without [DONE]; the open block counts as reasoning up to the end.
    const ProviderResponse response = decoder.finish();
    EXPECT_EQ(text, "");
    EXPECT_EQ(response.content, "");
    // A closed block of the same size is removed whole, leaving only the answer after it.
    EXPECT_EQ(ThinkStreamParser::withoutReasoning("<think>\n" + std::string(8u << 20, 'r') + "\n</think>\nok"), "ok");
}

TEST(OpenAIStripThinkWrappers, ByThinkingSwitch) {
    struct Case { std::optional<std::string> thinking; std::string in, out; };
    // Tags match in any case and as <thinking>; stray open or close tags are removed; the result
    // is trimmed; an open block with no close runs to the end and is dropped. "true" does not keep
    // blocks, but "1" does, except empty ones.
    const Case cases[] = {
        {std::nullopt, "<think>\nplan\n</think>\nHello", "Hello"},
        {std::nullopt, "<THINK>a</Think>  b <thinking>c</thinking>d", "b d"},
        {std::nullopt, "x</think>y<think>", "xy"},
        {std::nullopt, "  plain  \n", "plain"},
        // Reasoning that never closed ran to the end of the stream: none of it is answer.
        {std::nullopt, "Answer first <think>plan that never closed", "Answer first"},
        {std::nullopt, "<|think|>a<|/think|>b \xE2\x97\x81think\xE2\x96\xB7" "c", "b"},
        {"true", "<think>p</think>q", "q"},
        {"1", "<think>p</think>q", "<think>p</think>q"},
        {"1", "<think>\n \n</think>\n\nAnswer <thinking></thinking>", "Answer"},
    };
    for (const auto& c : cases) {
        // Each case sets its own value, which lasts only for that loop iteration.
        ScopedEnv env("VIVIROV_THINKING", c.thinking);
        EXPECT_EQ(OpenAIProvider::stripEmptyThinkWrappers(c.in), c.out) << c.in;
    }
}
