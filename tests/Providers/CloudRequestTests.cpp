// What each cloud client sends, read by the services' own rules: tool names
// in the API's alphabet and back, every call answered once and right after
// it, sampling values in range, and no keys a service does not know.
#include <gtest/gtest.h>

#include "ProviderHarness.h"
#include "VivirovKit/Providers/AnthropicProvider.h"
#include "VivirovKit/Providers/GeminiProvider.h"
#include "VivirovKit/Providers/LLMProviderSupport.h"
#include "VivirovKit/Providers/OpenAICompatProvider.h"
#include "VivirovKit/Providers/OpenAIProvider.h"
#include "VivirovKit/Providers/ToolExchanges.h"
#include "VivirovKit/Providers/ToolNameMap.h"
#include "VivirovKit/Providers/XAIProvider.h"
#include "tests/support/CloudRules.h"
#include "tests/support/ScopedEnv.h"

using namespace vivirov;
using namespace vivirov::test;
using json::Value;

namespace {

// Shorthand for a message with only a role and text; calling and result add tool calls, or a
// tool-result id and name, on top of it.
ProviderChatMessage say(ProviderRole role, const std::string& text) { return ProviderChatMessage::make(role, text); }

ProviderChatMessage calling(const std::string& text, std::vector<ProviderToolCall> calls) {
    auto m = say(ProviderRole::assistant, text);
    m.toolCalls = std::move(calls);
    return m;
}

// Results carry both the call id and the tool name, since the Gemini test below pairs each
// functionResponse with its call by name.
ProviderChatMessage result(const std::string& id, const std::string& name, const std::string& text) {
    auto m = say(ProviderRole::tool, text);
    m.toolCallID = id;
    m.toolName = name;
    return m;
}

// The tool list includes dotted names, which some services refuse as they stand, a tool with no
// parameters, and a tool declaring the same parameter twice.
const std::vector<ToolSchema> kTools = {
    {"read_file", "Read a file.", {{"path", "The path.", true}}},
    {"list_windows", "List the open windows.", {}},
    {"cline.exec", "Run a command via Cline.", {{"command", "The command.", true}}},
    {"github.search_repos", "Search GitHub.", {{"query", "Search query.", true}, {"query", "Again.", true}}},
};

// Histories the loop and the chat hand to a client, each of which a careless
// encoding turns into a refused request.
struct History {
    const char* name;
    std::vector<ProviderChatMessage> messages;
};

// Each history breaks a pairing rule in its own way. They cover two calls in one answer, a
// duplicate answer, a call and result written as text, a lone result and an unanswered call, and
// user words between a call and its result with blank texts and an id full of punctuation. The
// last has two calls sharing one id. Tests below index entries 0, 1, 3 and 5, so the order
// matters.
std::vector<History> histories() {
    const auto system = say(ProviderRole::system, "You are a helper.");
    const auto ask = say(ProviderRole::user, "Look around.");
    return {
        {"two calls in one answer, then the stall check's words",
         {system, ask, calling("", {{"c1", "cline.exec", {{"command", "ls"}}}, {"c2", "github.search_repos", {{"query", "x"}}}}),
          result("c1", "cline.exec", "a b"), result("c2", "github.search_repos", "none"),
          say(ProviderRole::user, "You seem stuck; change strategy.")}},
        {"a call answered twice",
         {system, ask, calling("", {{"c1", "read_file", {{"path", "a"}}}}), result("c1", "read_file", "text"),
          result("c1", "read_file", "[SNAP-BREAK]")}},
        {"a call written as text, its result as text",
         {system, ask, calling("<tool_call>{\"tool\":\"read_file\"}</tool_call>", {{"t0", "read_file", {{"path", "a"}}}}),
          say(ProviderRole::user, ToolExchanges::resultText("read_file", "text"))}},
        {"a result with no call, and a call with no result",
         {system, ask, result("gone", "read_file", "stale"), calling("Let me look.", {{"c9", "list_windows", {}}}),
          say(ProviderRole::user, "never mind")}},
        {"words between a call and its result, empty and blank texts",
         {system, say(ProviderRole::user, " "), ask, calling("  ", {{"id.with:odd/characters", "cline.exec", {}}}),
          say(ProviderRole::user, "(continue)"), result("id.with:odd/characters", "cline.exec", "")}},
        {"two calls sharing one id",
         {system, ask, calling("", {{"same", "read_file", {{"path", "a"}}}, {"same", "read_file", {{"path", "b"}}}}),
          result("same", "read_file", "A"), result("same", "read_file", "B")}},
    };
}

// Parses a built request's body into JSON, so the tests can inspect it by key.
Value bodyOf(const HTTPRequest& request) { return json::parse(request.body).value(); }

} // namespace

TEST(ToolNames, EachAPIGetsNamesOfItsAlphabetAndEveryCallComesBackByItsOwn) {
    // These names are chosen to collide once mapped: cline.exec, cline_exec and cline:exec could
    // all end as cline_exec. One name has a leading digit, and two names of 82 characters differ
    // only in their last character.
    const std::vector<ToolSchema> tools = {{"read_file", "", {}},         {"cline.exec", "", {}},
                                           {"cline_exec", "", {}},        {"cline:exec", "", {}},
                                           {"9lives", "", {}},            {std::string(80, 'a') + ".b", "", {}},
                                           {std::string(80, 'a') + ".c", "", {}}};
    // Under each rule, every wire name must be one the rule accepts, no two tools may share one,
    // and each must map back to its own tool.
    for (auto rule : {ToolNameMap::kOpenAI, ToolNameMap::kGemini}) {
        const ToolNameMap names(rule, tools, {});
        std::set<std::string> sent;
        for (const auto& t : tools) {
            const std::string wire = names.wire(t.name);
            EXPECT_TRUE(names.accepts(wire)) << wire;
            EXPECT_TRUE(sent.insert(wire).second) << "two tools share " << wire;
            EXPECT_EQ(names.original(wire), t.name);
        }
        // Accepted names go as they are; the rest read as the name they stand for.
        EXPECT_EQ(names.wire("read_file"), "read_file");
        EXPECT_EQ(names.wire("cline_exec"), "cline_exec");
        // cline_exec already fits, so it keeps its name, and that pushes cline.exec onto a
        // suffixed name starting with cline_exec_.
        EXPECT_EQ(names.wire("cline.exec").rfind("cline_exec_", 0), 0u);
        // A wire name that was never offered comes back unchanged rather than failing.
        EXPECT_EQ(names.original("never_offered"), "never_offered");
        // The same list in another order, or with a history, maps every name alike.
        std::vector<ToolSchema> reversed(tools.rbegin(), tools.rend());
        // Reversing the list, or adding a history that calls cline.exec, must not change any
        // tool's wire name.
        const ToolNameMap again(rule, reversed, {calling("", {{"c", "cline.exec", {}}})});
        for (const auto& t : tools) EXPECT_EQ(again.wire(t.name), names.wire(t.name));
    }
    // The two rules differ on a leading digit: the OpenAI rule accepts 9lives as it is, while the
    // Gemini rule prefixes an underscore.
    EXPECT_EQ(ToolNameMap(ToolNameMap::kOpenAI, tools, {}).wire("9lives"), "9lives");
    EXPECT_EQ(ToolNameMap(ToolNameMap::kGemini, tools, {}).wire("9lives"), "_9lives");
    // A dotted name alone in its list has nothing to collide with, so only its dot becomes an
    // underscore.
    EXPECT_EQ(ToolNameMap(ToolNameMap::kOpenAI, {{"github.search_repos", "", {}}}, {}).wire("github.search_repos"),
              "github_search_repos");
}

TEST(ToolExchanges, EveryCallIsAnsweredOnceRightAfterIt) {
    for (const auto& h : histories()) {
        SCOPED_TRACE(h.name);
        // paired() rewrites a history so that each assistant message with calls is followed
        // directly by one tool message per call, in call order.
        const auto paired = ToolExchanges::paired(h.messages);
        for (size_t i = 0; i < paired.size(); ++i) {
            const auto& m = paired[i];
            // A tool message is met here only when the skip below did not consume it, which means
            // it does not follow its call.
            if (m.role == ProviderRole::tool) ADD_FAILURE() << "a result away from its call at " << i;
            if (m.role != ProviderRole::assistant || !m.toolCalls) continue;
            ASSERT_FALSE(m.toolCalls->empty());
            std::set<std::string> ids;
            for (size_t c = 0; c < m.toolCalls->size(); ++c) {
                const auto& call = (*m.toolCalls)[c];
                EXPECT_TRUE(ids.insert(call.id).second);
                // ASSERT comes before indexing, so a history cut short ends the case instead of
                // reading past the end.
                ASSERT_LT(i + 1 + c, paired.size());
                EXPECT_EQ(paired[i + 1 + c].role, ProviderRole::tool);
                EXPECT_EQ(paired[i + 1 + c].toolCallID, call.id);
            }
            // Skips the results just checked, so the next pass starts after them and any other
            // tool message gets flagged.
            i += m.toolCalls->size();
        }
    }
    // What was said is kept: the second answer joins the first, a lone result is text.
    const auto twice = ToolExchanges::paired(histories()[1].messages);
    ASSERT_EQ(twice.size(), 4u);
    // The second answer to c1 is not dropped: its text joins the first after a blank line. That
    // leaves four messages: system, user, call and one result.
    EXPECT_EQ(twice[3].content, "text\n\n[SNAP-BREAK]");
    const auto lone = ToolExchanges::paired(histories()[3].messages);
    EXPECT_EQ(lone[2].role, ProviderRole::user);
    // The result with no call before it turns into user text built by resultText. The call c9,
    // never answered, loses its tool call and keeps only its words.
    EXPECT_EQ(lone[2].content, ToolExchanges::resultText("read_file", "stale"));
    EXPECT_FALSE(lone[3].toolCalls.has_value());
    EXPECT_EQ(lone[3].content, "Let me look.");
    const auto shared = ToolExchanges::paired(histories()[5].messages);
    // Two calls sharing one id still get their results in order, A then B.
    EXPECT_EQ(shared[3].content, "A");
    EXPECT_EQ(shared[4].content, "B");
}

// Every history, through every client, makes a request its service takes.
TEST(CloudRequests, EveryClientsRequestPassesItsServicesRules) {
    // XAIProvider is given no URL below, so its base comes from this variable for the length of
    // the test.
    ScopedEnv env("XAI_BASE_URL", "https://api.x.ai");
    OpenAIProvider openAI("openai", "OpenAI", "gpt-4o", std::string("https://api.openai.com"), "k");
    XAIProvider xAI("grok-4", "k");
    OpenAICompatProvider compat("https://llm.example.net/v1", "openai-compat", "C", "gpt-4o", "k");
    OpenAICompatProvider custom("https://llm.example.net", "cp-mine", "Mine", "m", "k");
    AnthropicProvider anthropic("claude-sonnet-4-5-20250929", std::string("https://api.anthropic.com"), "k");
    GeminiProvider gemini("gemini-2.0-flash", std::string("https://g.example"), "k");
    SamplingValues sampling;
    // Anthropic's rules refuse a temperature above 1 (see the 1.4 case below), so this stored 2
    // must be brought into range by each client that sends it.
    sampling.temperature = 2;
    for (LLMProvider* p : std::initializer_list<LLMProvider*>{&openAI, &xAI, &compat, &custom, &anthropic, &gemini})
        p->setSampling(sampling);

    for (const auto& h : histories()) {
        // Each history is tried at 0, 0.7 and 2.0, taking in both edges where clamping matters.
        for (double temperature : {0.0, 0.7, 2.0}) {
            SCOPED_TRACE(std::string(h.name) + " at " + std::to_string(temperature));
            // xAI, compat and custom are used through OpenAIProvider pointers, so their bodies are
            // checked against the same OpenAI rules.
            for (const OpenAIProvider* p :
                 std::initializer_list<const OpenAIProvider*>{&openAI, &xAI, &compat, &custom})
                EXPECT_EQ(openAIRefusal(bodyOf(p->buildRequest(h.messages, kTools, temperature))), std::nullopt)
                    << p->id();
            EXPECT_EQ(anthropicRefusal(bodyOf(anthropic.buildRequest(h.messages, kTools, temperature))), std::nullopt);
            EXPECT_EQ(geminiRefusal(bodyOf(gemini.buildRequest(h.messages, kTools, temperature))), std::nullopt);
        }
    }
}

// The stand-ins' rules catch the faults they are there for.
TEST(CloudRequests, TheServicesRulesRefuseWhatTheServicesRefuse) {
    const Value tool = Value::parse(R"({"type":"function","function":{"name":"cline.exec","description":"",
        "parameters":{"type":"object","properties":{}}}})");
    const Value user = Value::parse(R"({"role":"user","content":"hi"})");
    const Value call = Value::parse(R"({"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function",
        "function":{"name":"a","arguments":"{}"}}]})");
    const Value answer = Value::parse(R"({"role":"tool","tool_call_id":"c1","content":"x"})");
    struct OpenAICase { const char* what; Value body; };
    // Each case breaks one rule: a dotted tool name, a key only some servers accept, an answer
    // given twice, a call left unanswered, and user words between a call and its answer.
    const OpenAICase openAICases[] = {
        {"a dotted name", {{"model", "m"}, {"messages", {user}}, {"tools", {tool}}}},
        {"a server's own key", {{"model", "m"}, {"messages", {user}}, {"cache_prompt", true}}},
        {"a call answered twice", {{"model", "m"}, {"messages", {user, call, answer, answer}}}},
        {"a call not answered", {{"model", "m"}, {"messages", {user, call, user}}}},
        {"words before the answer", {{"model", "m"}, {"messages", {user, call, user, answer}}}},
    };
    for (const auto& c : openAICases) EXPECT_NE(openAIRefusal(c.body), std::nullopt) << c.what;
    // The same call followed straight by its one answer passes.
    EXPECT_EQ(openAIRefusal({{"model", "m"}, {"messages", {user, call, answer}}}), std::nullopt);

    const Value aUser = Value::parse(R"({"role":"user","content":[{"type":"text","text":"hi"}]})");
    const Value aCall = Value::parse(R"({"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"a","input":{}}]})");
    const Value aResult = Value::parse(R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"x"}]})");
    const Value base = {{"model", "m"}, {"max_tokens", 10}};
    // with() copies base and adds the case's own fields, so the cases share no body.
    auto with = [&](Value extra) { Value b = base; b.update(extra); return b; };
    // Refused: a temperature above 1, temperature and top_p together, a result sent twice, user
    // text between a call and its result, and an empty text block.
    EXPECT_NE(anthropicRefusal(with({{"messages", {aUser}}, {"temperature", 1.4}})), std::nullopt);
    EXPECT_NE(anthropicRefusal(with({{"messages", {aUser}}, {"temperature", 0.5}, {"top_p", 0.9}})), std::nullopt);
    EXPECT_NE(anthropicRefusal(with({{"messages", {aUser, aCall, aResult, aResult}}})), std::nullopt);
    EXPECT_NE(anthropicRefusal(with({{"messages", {aUser, aCall, aUser, aResult}}})), std::nullopt);
    EXPECT_NE(anthropicRefusal(with({{"messages", {Value::parse(R"({"role":"user","content":[{"type":"text","text":""}]})")}}})),
              std::nullopt);
    // Temperature 1 sits at the limit and passes.
    EXPECT_EQ(anthropicRefusal(with({{"messages", {aUser, aCall, aResult}}, {"temperature", 1}})), std::nullopt);

    const Value gUser = Value::parse(R"({"role":"user","parts":[{"text":"hi"}]})");
    const Value gCalls = Value::parse(R"({"role":"model","parts":[{"functionCall":{"name":"a","args":{}}},
        {"functionCall":{"name":"b","args":{}}}]})");
    const Value gA = Value::parse(R"({"role":"user","parts":[{"functionResponse":{"name":"a","response":{}}}]})");
    const Value gB = Value::parse(R"({"role":"user","parts":[{"functionResponse":{"name":"b","response":{}}}]})");
    const Value gBoth = Value::parse(R"({"role":"user","parts":[{"functionResponse":{"name":"a","response":{}}},
        {"functionResponse":{"name":"b","response":{}}}]})");
    // Two responses in separate user turns are refused; both must come in one turn after the model
    // turn holding the calls, as gBoth does.
    EXPECT_NE(geminiRefusal({{"contents", {gUser, gCalls, gA, gB}}}), std::nullopt);
    EXPECT_NE(geminiRefusal({{"contents", {gUser}}, {"tools", {{{"functionDeclarations", {{{"name", "cline.exec"}}}}}}}}),
              std::nullopt);
    // An OBJECT schema with empty properties is refused, which is why a tool without parameters
    // must declare none, as checked in GeminiAnswersSeveralCallsInOneMessage.
    EXPECT_NE(geminiRefusal({{"contents", {gUser}},
                             {"tools", {{{"functionDeclarations", {{{"name", "n"}, {"parameters", {{"type", "OBJECT"},
                                                                                                  {"properties", Value::object()}}}}}}}}}}),
              std::nullopt);
    EXPECT_EQ(geminiRefusal({{"contents", {gUser, gCalls, gBoth}}}), std::nullopt);
    // The newer models want the first call of each answer of this turn back with its signature.
    EXPECT_NE(geminiRefusal({{"contents", {gUser, gCalls, gBoth}}}, true), std::nullopt);
    Value signed_ = gCalls;
    signed_["parts"][0]["thoughtSignature"] = "s";
    // Passing true applies the newer models' rule, and a thoughtSignature on the first call part
    // satisfies it.
    EXPECT_EQ(geminiRefusal({{"contents", {gUser, signed_, gBoth}}}, true), std::nullopt);
}

TEST(CloudRequests, SamplingValuesStayInEachServicesRange) {
    const auto ask = userSays("hi");
    AnthropicProvider anthropic("claude-sonnet-4-5-20250929", std::string("https://api.anthropic.com"), "k");
    struct Case { double asked, sent; };
    // Anthropic clamps into 0..1: 1.4 and 2.0 become 1.0, -1 becomes 0, and 0.3 goes as it is.
    // top_p is never added.
    for (auto c : {Case{1.4, 1.0}, Case{2.0, 1.0}, Case{0.3, 0.3}, Case{-1, 0}}) {
        Value body = bodyOf(anthropic.buildRequest(ask, {}, c.asked));
        EXPECT_EQ(body["temperature"], c.sent) << c.asked;
        EXPECT_FALSE(body.contains("top_p"));
    }
    GeminiProvider gemini("gemini-2.0-flash", std::string("https://g.example"), "k");
    // Gemini's ceiling is 2, so an asked 3.0 is sent as 2.0.
    EXPECT_EQ(bodyOf(gemini.buildRequest(ask, {}, 3.0))["generationConfig"]["temperature"], 2.0);

    // OpenAI's own API: the limit under its current key; no temperature for its reasoning models.
    OpenAIProvider openAI("openai", "OpenAI", "gpt-4o", std::string("https://api.openai.com"), "k");
    Value body = bodyOf(openAI.buildRequest(ask, {}, 1.4));
    EXPECT_EQ(body["temperature"], 1.4);
    // The limit of 2048 goes under max_completion_tokens, with no max_tokens key beside it.
    EXPECT_EQ(body["max_completion_tokens"], 2048);
    EXPECT_FALSE(body.contains("max_tokens"));
    for (const char* model : {"o3-mini", "o4-mini", "gpt-5", "gpt-5-mini"}) {
        openAI.setModel(model);
        EXPECT_FALSE(bodyOf(openAI.buildRequest(ask, {}, 0.7)).contains("temperature")) << model;
    }
    // gpt-5-chat-latest starts like the gpt-5 models above, yet it still gets a temperature, so
    // the choice does not rest on that prefix alone.
    openAI.setModel("gpt-5-chat-latest");
    EXPECT_TRUE(bodyOf(openAI.buildRequest(ask, {}, 0.7)).contains("temperature"));
}

// llama-server's own keys go to servers on this computer and the local slot,
// never to a server nothing is known about.
TEST(CloudRequests, ServerKeysGoOnlyToServersThatTakeThem) {
    // All six keys go together: each case expects every one of them, or none.
    const char* keys[] = {"cache_prompt", "chat_template_kwargs", "min_p", "repeat_penalty", "top_k", "stop"};
    struct Case { const char* id; const char* base; bool sent; };
    // Local addresses and the rizeru-local id get the keys, and a remote base does not. The openai
    // id gets none even on a local address.
    const Case cases[] = {{"openai-compat", "http://localhost:1234/v1", true},
                          {"openai-compat", "https://api.openai.com/v1", false},
                          {"cp-lab", "http://127.0.0.1:9000", true},
                          {"cp-lab", "https://llm.example.net", false},
                          {"rizeru-local", "http://127.0.0.1:8080", true},
                          {"openai", "http://127.0.0.1:9000", false}};
    for (const auto& c : cases) {
        OpenAICompatProvider p(c.base, c.id, "X", "m", std::string("k"));
        Value body = bodyOf(p.buildRequest(userSays("hi"), {}, 0.5));
        for (const char* key : keys) EXPECT_EQ(body.contains(key), c.sent) << c.id << " at " << c.base << ": " << key;
    }
}

TEST(CloudRequests, GeminiAnswersSeveralCallsInOneMessage) {
    GeminiProvider gemini("gemini-2.0-flash", std::string("https://g.example"), "k");
    Value body = bodyOf(gemini.buildRequest(histories()[0].messages, kTools, 0.5));
    const Value& contents = body["contents"];
    // The system message is not among the contents, so three remain: the user's ask, the model
    // turn with both calls, and one user turn.
    ASSERT_EQ(contents.size(), 3u);
    EXPECT_EQ(contents[1]["role"], "model");
    EXPECT_EQ(contents[1]["parts"].size(), 2u);
    EXPECT_EQ(contents[2]["role"], "user");
    const Value& parts = contents[2]["parts"];
    ASSERT_EQ(parts.size(), 3u); // two responses, then the stall check's words
    // Responses are matched to calls by the declared name, in call order.
    EXPECT_EQ(parts[0]["functionResponse"]["name"], contents[1]["parts"][0]["functionCall"]["name"]);
    EXPECT_EQ(parts[1]["functionResponse"]["name"], contents[1]["parts"][1]["functionCall"]["name"]);
    EXPECT_EQ(parts[2]["text"], "You seem stuck; change strategy.");
    // A tool without parameters declares none.
    EXPECT_FALSE(body["tools"][0]["functionDeclarations"][1].contains("parameters"));
}

// A call that comes back under the name the request declared reaches the
// caller under the tool's own name, in the deltas and in the response, and
// goes back in the next round with what the service asked to get back.
TEST(CloudRequests, CallsComeBackByTheToolsOwnNames) {
    HttpTestServer server;
    // A single Gemini chunk holding a call under the wire name cline_exec, with a thoughtSignature
    // and no id.
    server.enqueue(ScriptedResponse::sse(
        R"(data: {"candidates":[{"content":{"role":"model","parts":[{"functionCall":{"name":"cline_exec","args":{"command":"ls"}},"thoughtSignature":"c2ln"}]},"finishReason":"STOP"}]})"
        "\n\n"));
    GeminiProvider gemini("gemini-3-pro-preview", server.baseURL(), "k");
    auto run = runStream(gemini, userSays("hi"), kTools);
    ASSERT_EQ(run.response.toolCalls.size(), 1u);
    const ProviderToolCall& call = run.response.toolCalls[0];
    EXPECT_EQ(call.name, "cline.exec");
    EXPECT_EQ(call.signature, "c2ln");
    // The call reaches the caller as cline.exec and is given the id cline_exec-0, since the chunk
    // carried none.
    EXPECT_EQ(run.deltas, std::vector<std::string>{"call:cline_exec-0:cline.exec:{command=ls}"});

    auto history = userSays("hi");
    history.push_back(calling("", {call}));
    history.push_back(result(call.id, call.name, "a b"));
    Value body = bodyOf(gemini.buildRequest(history, kTools, 0.5));
    // Sent back, the call goes out under its wire name again with the same signature, and the
    // newer models' rule accepts the body.
    EXPECT_EQ(body["contents"][1]["parts"][0],
              Value::parse(R"({"functionCall":{"name":"cline_exec","args":{"command":"ls"}},"thoughtSignature":"c2ln"})"));
    EXPECT_EQ(geminiRefusal(body, true), std::nullopt);
}
