/*
 * Checks the JSON chat-completions request that OpenAIProvider and OpenAICompatProvider build:
 * URL, headers, message and tool encoding, and which extra sampling keys are added for a given
 * provider id and endpoint. Most tests read the body through requestBody, which calls buildRequest
 * and parses the result without any network. A few stream against HttpTestServer to see the
 * request as it is actually sent. VIVIROV_VM_NPREDICT, VIVIROV_THINKING and OPENAI_BASE_URL change
 * the body or URL, so each test sets or clears them through ScopedEnv for its own scope.
 */
#include <gtest/gtest.h>

#include "ProviderHarness.h"
#include "tests/support/ScopedEnv.h"
#include "VivirovKit/Providers/OpenAICompatProvider.h"
#include "VivirovKit/Providers/OpenAIProvider.h"

#include <cmath>

using namespace vivirov;
using namespace vivirov::test;
using json::Value;

namespace {

// Parses the body that buildRequest produces. Temperature defaults to 0.5 and the tool list to
// empty.
Value requestBody(const OpenAIProvider& p, const std::vector<ProviderChatMessage>& messages,
                  const std::vector<ToolSchema>& tools = {}, double temperature = 0.5) {
    return json::parse(p.buildRequest(messages, tools, temperature).body).value();
}

// path is required and limit is optional, so the encoded schema lists only path under required.
const ToolSchema kReadFile{"read_file", "Read a file", {{"path", "file path", true}, {"limit", "max lines", false}}};

} // namespace

TEST(OpenAIRequest, LocalEndpointSendsThePlaceholderKeyAndTheFixedShape) {
    ScopedEnv env;
    // Both variables are cleared so that the default token limit and thinking setting apply.
    env.set("VIVIROV_VM_NPREDICT", std::nullopt).set("VIVIROV_THINKING", std::nullopt);
    HttpTestServer server;
    // No key is given, but the loopback base URL makes the provider ready.
    OpenAIProvider p("openai", "OpenAI", "gpt-4o", server.baseURL());
    EXPECT_TRUE(p.isReady());
    server.enqueue(ScriptedResponse::sse("data: [DONE]\n\n"));
    runStream(p, userSays("hi"), {}, 0.5);

    RecordedRequest r = server.lastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/chat/completions");
    // A local endpoint with no key still sends a bearer header, carrying the placeholder key.
    EXPECT_EQ(r.header("Authorization"), "Bearer qz-plain");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // max_tokens is 2048 because no tools are sent. The id "openai" gets none of the local
    // sampling keys.
    EXPECT_EQ(bodyOf(r), Value::parse(R"({"model":"gpt-4o","stream":true,"temperature":0.5,
        "messages":[{"role":"user","content":"hi"}],"max_tokens":2048})"));
}

TEST(OpenAIRequest, KeysAndReadiness) {
    ScopedEnv env("OPENAI_BASE_URL", std::nullopt);
    OpenAIProvider cloud("openai", "OpenAI", "gpt-4o");
    EXPECT_EQ(cloud.baseURL(), "https://api.openai.com");
    EXPECT_FALSE(cloud.isReady());
    // Both an absent key and an empty key count as not ready. runStream then throws notReady
    // before anything is sent.
    for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>("")}) {
        cloud.setApiKey(key);
        try {
            runStream(cloud, userSays("hi"));
            FAIL() << "expected notReady";
        } catch (const LLMProviderError& e) {
            EXPECT_EQ(e.kind(), LLMProviderError::Kind::notReady);
            EXPECT_STREQ(e.what(), "provider not ready: no openai API key");
        }
    }
    cloud.setApiKey("sk-test");
    EXPECT_TRUE(cloud.isReady());
    // The second header of the built request is the bearer authorization.
    EXPECT_EQ(cloud.buildRequest(userSays("hi"), {}, 0.1).headers.at(1).second, "Bearer sk-test");

    // The base-URL variable is taken as it is, even when empty.
    env.set("OPENAI_BASE_URL", "http://127.0.0.1:9/");
    EXPECT_EQ(OpenAIProvider("openai", "OpenAI", "m").baseURL(), "http://127.0.0.1:9/");
    // The trailing slash is not trimmed, so the path is appended after it and yields a double
    // slash.
    EXPECT_EQ(OpenAIProvider("openai", "OpenAI", "m").buildRequest(userSays("x"), {}, 0).url,
              "http://127.0.0.1:9//v1/chat/completions");
    env.set("OPENAI_BASE_URL", "");
    EXPECT_EQ(OpenAIProvider("openai", "OpenAI", "m").baseURL(), "");

    struct Case { const char* base; bool local; };
    const Case cases[] = {{"http://127.0.0.1:8080", true}, {"http://LocalHost:1234", true},
                          {"https://example.com/localhost/v1", true}, {"http://0.0.0.0:80", true},
                          {"https://api.openai.com", false}, {"http://127.0.0.2:80", false}};
    for (auto c : cases) {
        OpenAIProvider p("x", "X", "m", std::string(c.base));
        EXPECT_EQ(p.isLocalEndpoint(), c.local) << c.base;
        // With no key, a provider is ready exactly when its endpoint is local.
        EXPECT_EQ(p.isReady(), c.local) << c.base;
    }
}

TEST(OpenAIRequest, RizeruFamilyGetsThePersonaAndATemperatureCap) {
    const std::string persona = OpenAIProvider::persona();
    auto user = ProviderChatMessage::make(ProviderRole::user, "hi");
    auto system = ProviderChatMessage::make(ProviderRole::system, "A");
    // The system message's toolCallID is set, yet the expected output carries only role and
    // content.
    system.toolCallID = "kept";

    OpenAIProvider local("rizeru-local", "R", "m", std::string("http://127.0.0.1:8080"));
    // The temperature of 0.7 is capped to 0.35 for this id family.
    Value body = requestBody(local, {user, system}, {}, 0.7);
    // The first system message moves to the front behind the persona.
    EXPECT_EQ(body["messages"], Value::array({{{"role", "system"}, {"content", persona + "\n\nA"}},
                                              {{"role", "user"}, {"content", "hi"}}}));
    EXPECT_EQ(body["temperature"], 0.35);
    // With no system message in the input, the persona alone is put in front.
    EXPECT_EQ(requestBody(local, {user}, {}, 0.2)["messages"],
              Value::array({{{"role", "system"}, {"content", persona}}, {{"role", "user"}, {"content", "hi"}}}));
    // A temperature below the cap passes through unchanged.
    EXPECT_EQ(requestBody(local, {user}, {}, 0.2)["temperature"], 0.2);

    // This id is on a non-local endpoint with a key and is still capped, so the choice follows the
    // id, not the endpoint.
    EXPECT_EQ(requestBody(OpenAIProvider("rizeru-rozazu", "R", "m", std::string("http://h"), "k"), {user}, {}, 0.9)["temperature"],
              0.35);
    // The id prefix match is case-sensitive: "Rizeru-local" gets neither the persona nor the cap,
    // and its messages stay as given.
    Value other = requestBody(OpenAIProvider("Rizeru-local", "R", "m", std::string("http://127.0.0.1:1")), {user}, {}, 0.7);
    EXPECT_EQ(other["temperature"], 0.7);
    EXPECT_EQ(other["messages"].size(), 1u);

    // The persona: twelve lines, no line feed after the last, em dashes kept.
    EXPECT_EQ(std::count(persona.begin(), persona.end(), '\n'), 11);
    EXPECT_NE(persona.back(), '\n');
    // rfind with a start position of 0 can only match at the front, so this is a starts-with
    // check.
    EXPECT_EQ(persona.rfind("You are Vivirov Vizivurad \xE2\x80\x94 Dudive's proprietary local AI agent", 0), 0u);
    EXPECT_NE(persona.find("\n1. Answer the user DIRECTLY. Never narrate planning, steps, or \"thinking process\".\n"),
              std::string::npos);
    EXPECT_NE(persona.find("\n8. Never invent SKU prices or inventory \xE2\x80\x94 use tools or say you don't have live data."),
              std::string::npos);
}

TEST(OpenAIRequest, LocalSamplingKeysByProvider) {
    ScopedEnv env("VIVIROV_THINKING", std::nullopt);
    // These are the keys and values expected whenever local sampling applies.
    const Value sampling = Value::parse(R"({"chat_template_kwargs":{"enable_thinking":false,"preserve_thinking":false},
        "stop":["### User:","### Input:","\nUser:","\nHuman:"],"top_p":0.9,"top_k":30,"min_p":0.05,
        "repeat_penalty":1.08,"cache_prompt":true})");
    // On this computer: the rizeru family, the compatible slot, "gemma" and
    // the user's own endpoints; elsewhere only the rizeru family.
    struct Case { const char* id; const char* base; bool sampling; };
    // Traced from the cases: openai-compat gets sampling only on a local endpoint, and gemma-3
    // matches while "Gemma" does not. The rizeru family gets sampling on any endpoint. The ids
    // openai, cp-x and grok get none, even on loopback.
    const Case cases[] = {{"openai-compat", "http://127.0.0.1:1234", true}, {"gemma-3", "http://localhost:1", true},
                          {"rizeru-local", "http://127.0.0.1:8080", true}, {"rizeru-x", "https://cloud.example", true},
                          {"openai-compat", "https://cloud.example", false}, {"cp-x", "https://cloud.example", false},
                          {"openai", "http://127.0.0.1:1", false},  {"grok", "https://cloud.example", false},
                          {"Gemma", "http://127.0.0.1:1", false}};
    for (auto c : cases) {
        Value body = requestBody(OpenAIProvider(c.id, "X", "m", std::string(c.base), "k"), userSays("hi"));
        for (auto it = sampling.begin(); it != sampling.end(); ++it) {
            if (c.sampling) EXPECT_EQ(body[it.key()], it.value()) << c.id << " " << c.base << " " << it.key();
            else EXPECT_FALSE(body.contains(it.key())) << c.id << " " << c.base << " " << it.key();
        }
        // top_k must be sent as an integer, not as a floating-point number.
        EXPECT_TRUE(body["top_k"].is_number_integer() || !c.sampling);
    }
    OpenAIProvider compat("openai-compat", "C", "m", std::string("http://127.0.0.1:1234"), "k");
    env.set("VIVIROV_THINKING", "1");
    // Only the value "1" flips enable_thinking to true.
    EXPECT_EQ(requestBody(compat, userSays("x"))["chat_template_kwargs"]["enable_thinking"], true);
    env.set("VIVIROV_THINKING", "true"); // only "1" switches thinking on here
    EXPECT_EQ(requestBody(compat, userSays("x"))["chat_template_kwargs"]["enable_thinking"], false);
}

TEST(OpenAIRequest, TokenLimitFromTheEnvironment) {
    struct Case { std::optional<std::string> value; int withTools, withoutTools; };
    // Unset gives 4096 with tools and 2048 without. A number that parses applies to both and is
    // clamped to 256..8192, so 100 becomes 256 and 10000 becomes 8192. A leading + is accepted,
    // but zero, negatives, a leading space, non-numeric text and the empty string all fall back to
    // the defaults.
    const Case cases[] = {{std::nullopt, 4096, 2048}, {"300", 300, 300}, {"+300", 300, 300},
                          {"100", 256, 256},          {"10000", 8192, 8192}, {"0", 4096, 2048},
                          {"-5", 4096, 2048},         {" 300", 4096, 2048}, {"abc", 4096, 2048},
                          {"", 4096, 2048}};
    OpenAIProvider p("openai", "OpenAI", "m", std::string("http://127.0.0.1:1"));
    for (const auto& c : cases) {
        // The variable is set per case and only for that iteration.
        ScopedEnv env("VIVIROV_VM_NPREDICT", c.value);
        EXPECT_EQ(requestBody(p, userSays("x"), {kReadFile})["max_tokens"], c.withTools) << c.value.value_or("unset");
        EXPECT_EQ(requestBody(p, userSays("x"))["max_tokens"], c.withoutTools) << c.value.value_or("unset");
    }
}

TEST(OpenAIRequest, TheUsersSamplingValuesGoOverTheWire) {
    ScopedEnv env;
    env.set("VIVIROV_VM_NPREDICT", std::nullopt).set("VIVIROV_THINKING", std::nullopt);
    HttpTestServer server;
    // This constructor takes the base URL first, then the id, name, model and an optional key.
    OpenAICompatProvider local(server.baseURL(), "openai-compat", "C", "m", std::nullopt);
    SamplingValues values;
    values.temperature = 1.4; // travels with the call, not with the provider
    values.topP = 0.5;
    values.topK = 64;
    values.minP = 0.2;
    values.repeatPenalty = 1.3;
    values.tokenLimit = 1024;
    local.setSampling(values);
    server.enqueue(ScriptedResponse::sse("data: [DONE]\n\n"));
    // The temperature of 1.25 passed with the call overrides the 1.4 stored in the sampling
    // values.
    runStream(local, userSays("hi"), {}, 1.25);
    Value body = bodyOf(server.lastRequest());
    EXPECT_EQ(body["temperature"], 1.25);
    EXPECT_EQ(body["top_p"], 0.5);
    EXPECT_EQ(body["top_k"], 64);
    EXPECT_TRUE(body["top_k"].is_number_integer());
    EXPECT_EQ(body["min_p"], 0.2);
    EXPECT_EQ(body["repeat_penalty"], 1.3);
    EXPECT_EQ(body["max_tokens"], 1024);

    // A cloud endpoint gets the limit and none of the local keys.
    OpenAIProvider cloud("openai", "OpenAI", "m", std::string("https://cloud.example"), "k");
    cloud.setSampling(values);
    // Tools are sent, yet max_tokens is the user's 1024 rather than the 4096 tool default.
    Value cloudBody = requestBody(cloud, userSays("x"), {kReadFile});
    EXPECT_EQ(cloudBody["max_tokens"], 1024);
    EXPECT_FALSE(cloudBody.contains("top_p"));

    // The environment's limit still wins over the user's.
    env.set("VIVIROV_VM_NPREDICT", "300");
    // The environment's 300 beats the user's 1024.
    EXPECT_EQ(requestBody(local, userSays("x"))["max_tokens"], 300);
    env.set("VIVIROV_VM_NPREDICT", std::nullopt);

    // Values outside their ranges are brought inside; a value that is not a
    // number falls back to its default rather than reaching the server.
    SamplingValues wild;
    // Traced below: a NaN top_p falls back to 0.9, and topK 999 is clamped to 200. minP -1 becomes
    // 0, repeatPenalty 0.2 is raised to 1.0, and tokenLimit 64 is raised to 256.
    wild.topP = std::nan("");
    wild.topK = 999;
    wild.minP = -1;
    wild.repeatPenalty = 0.2;
    wild.tokenLimit = 64;
    local.setSampling(wild);
    Value clamped = requestBody(local, userSays("x"));
    EXPECT_EQ(clamped["top_p"], 0.9);
    EXPECT_EQ(clamped["top_k"], 200);
    EXPECT_EQ(clamped["min_p"], 0.0);
    EXPECT_EQ(clamped["repeat_penalty"], 1.0);
    EXPECT_EQ(clamped["max_tokens"], 256);

    // Back to the defaults, the body is the one a user who never set anything sends.
    local.setSampling(SamplingValues{});
    Value plain = requestBody(local, userSays("x"), {kReadFile});
    EXPECT_EQ(plain["top_p"], 0.9);
    EXPECT_EQ(plain["top_k"], 30);
    EXPECT_EQ(plain["min_p"], 0.05);
    EXPECT_EQ(plain["repeat_penalty"], 1.08);
    EXPECT_EQ(plain["max_tokens"], 4096);
}

TEST(OpenAIRequest, MessageAndToolEncoding) {
    // Every message carries "content", empty beside tool calls: strict servers refuse one without it.
    auto assistant = ProviderChatMessage::make(ProviderRole::assistant, "");
    EXPECT_EQ(OpenAIProvider::encodeMessage(assistant), Value::parse(R"({"role":"assistant","content":""})"));
    assistant.toolCalls = std::vector<ProviderToolCall>{};
    // An empty toolCalls list encodes exactly like having none, with no tool_calls key.
    EXPECT_EQ(OpenAIProvider::encodeMessage(assistant), Value::parse(R"({"role":"assistant","content":""})"));
    assistant.toolCalls = std::vector<ProviderToolCall>{{"c1", "read_file", {{"path", "a.txt"}, {"limit", "3"}}}};
    Value encoded = OpenAIProvider::encodeMessage(assistant);
    EXPECT_EQ(encoded["content"], "");
    ASSERT_EQ(encoded["tool_calls"].size(), 1u);
    EXPECT_EQ(encoded["tool_calls"][0]["id"], "c1");
    EXPECT_EQ(encoded["tool_calls"][0]["type"], "function");
    EXPECT_EQ(encoded["tool_calls"][0]["function"]["name"], "read_file");
    // Arguments travel as compact JSON text whose values are all strings.
    EXPECT_EQ(Value::parse(encoded["tool_calls"][0]["function"]["arguments"].get<std::string>()),
              Value::parse(R"({"path":"a.txt","limit":"3"})"));

    auto tool = ProviderChatMessage::make(ProviderRole::tool, "result");
    tool.toolName = "read_file";
    // toolName is not sent, and with no toolCallID set, tool_call_id is the empty string.
    EXPECT_EQ(OpenAIProvider::encodeMessage(tool), Value::parse(R"({"role":"tool","tool_call_id":"","content":"result"})"));
    EXPECT_EQ(OpenAIProvider::encodeMessage(ProviderChatMessage::make(ProviderRole::system, "")),
              Value::parse(R"({"role":"system","content":""})"));

    // For a duplicated parameter name, the later description wins and the name is listed under
    // required only once. The optional o is left out of required.
    ToolSchema dup{"t", "d", {{"k", "first", true}, {"k", "second", true}, {"o", "opt", false}}};
    EXPECT_EQ(OpenAIProvider::encodeTool(dup), Value::parse(R"({"type":"function","function":{"name":"t","description":"d",
        "parameters":{"type":"object","properties":{"k":{"type":"string","description":"second"},
        "o":{"type":"string","description":"opt"}},"required":["k"]}}})"));
    // Even with no parameters, properties and required are present and empty.
    EXPECT_EQ(OpenAIProvider::encodeTool({"n", "d", {}})["function"]["parameters"],
              Value::parse(R"({"type":"object","properties":{},"required":[]})"));

    OpenAIProvider p("openai", "OpenAI", "m", std::string("http://127.0.0.1:1"));
    Value withTools = requestBody(p, userSays("x"), {kReadFile});
    // tool_choice is set to auto only when tools are sent.
    EXPECT_EQ(withTools["tool_choice"], "auto");
    EXPECT_EQ(withTools["tools"], Value::array({OpenAIProvider::encodeTool(kReadFile)}));
    Value without = requestBody(p, userSays("x"));
    EXPECT_FALSE(without.contains("tools"));
    EXPECT_FALSE(without.contains("tool_choice"));
}
