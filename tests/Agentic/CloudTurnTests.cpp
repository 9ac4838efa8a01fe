// An agent turn through every cloud client, against a stand-in that refuses
// what the real service refuses: the app's kind of tool list (host tools,
// integrations named "cline.exec", a tool without parameters), several calls
// in one answer, the sentinel's snap-breaks, and a temperature from the
// sampler's whole range.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "VivirovKit/Agentic/AgenticLoop.h"
#include "VivirovKit/Agentic/SentinelDaemon.h"
#include "VivirovKit/Providers/AnthropicProvider.h"
#include "VivirovKit/Providers/GeminiProvider.h"
#include "VivirovKit/Providers/OpenAICompatProvider.h"
#include "VivirovKit/Providers/OpenAIProvider.h"
#include "VivirovKit/Providers/XAIProvider.h"
#include "VivirovKit/Support/Clock.h"
#include "tests/support/CloudStandIn.h"
#include "tests/support/ScopedEnv.h"

using namespace vivirov;
using test::CloudAPI;
using test::CloudStandIn;

namespace {

// The shape of the app's list with its default switches: host tools, one
// without parameters, and the integrations that are on by default.
const std::vector<ToolSchema> kAppTools = {
    {"read_file", "Read a file.", {{"path", "The file's path.", true}}},
    {"write_file", "Write a file.", {{"path", "The file's path.", true}, {"content", "The text.", true}}},
    {"run_command", "Run a shell command.", {{"command", "The command line.", true}}},
    {"web_search", "Search the web.", {{"query", "What to look for.", true}}},
    {"list_windows", "List the open windows.", {}},
    {"cline.exec", "Run a shell command via the Cline MCP session.", {{"command", "The command.", true}}},
    {"cline.read_file", "Read a file's contents via the Cline MCP session.", {{"path", "The path.", true}}},
    {"github.search_repos", "Search GitHub repositories.", {{"query", "Search query.", true}}},
    {"github.create_issue", "Create a GitHub issue.",
     {{"repo", "owner/name.", true}, {"title", "Title.", true}, {"body", "Body.", false}}},
};

struct Client {
    const char* name;
    CloudAPI api;
    std::function<std::shared_ptr<LLMProvider>(const CloudStandIn&)> make;
};

const Client kClients[] = {
    {"OpenAI", CloudAPI::openAI,
     [](const CloudStandIn& s) {
         return std::make_shared<OpenAIProvider>("openai", "OpenAI", "gpt-4o", s.baseURL(), std::string("sk-test"));
     }},
    {"xAI", CloudAPI::openAI,
     [](const CloudStandIn& s) {
         test::ScopedEnv base("XAI_BASE_URL", s.baseURL());
         return std::make_shared<XAIProvider>("grok-4", std::string("xai-test"));
     }},
    // An OpenAI-compatible server elsewhere: nothing is known about it, so
    // it is held to OpenAI's own rules.
    {"OpenAI-compatible", CloudAPI::openAI,
     [](const CloudStandIn& s) {
         return std::make_shared<OpenAICompatProvider>(s.elsewhereBaseURL() + "/v1", "openai-compat", "Compatible",
                                                       "gpt-4o", std::string("sk-test"));
     }},
    {"Anthropic", CloudAPI::anthropic,
     [](const CloudStandIn& s) {
         return std::make_shared<AnthropicProvider>("claude-sonnet-4-5-20250929", s.baseURL(), std::string("sk-ant"));
     }},
    {"Gemini", CloudAPI::gemini,
     [](const CloudStandIn& s) {
         return std::make_shared<GeminiProvider>("gemini-2.0-flash", s.baseURL(), std::string("g-key"));
     }},
    // Its newer models want each call's thought signature back.
    {"Gemini 3", CloudAPI::gemini,
     [](const CloudStandIn& s) {
         return std::make_shared<GeminiProvider>("gemini-3-pro-preview", s.baseURL(), std::string("g-key"));
     }},
};

// The tools of kAppTools, each recording the arguments it was called with.
struct RecordingTools {
    std::shared_ptr<ToolRegistry> registry = std::make_shared<ToolRegistry>();
    std::mutex mutex;
    std::vector<std::string> calls; // "name:key=value;…"

    RecordingTools() {
        for (const auto& schema : kAppTools)
            registry->registerTool(schema, [this, name = schema.name](const std::map<std::string, std::string>& args) {
                std::string line = name + ":";
                for (const auto& [k, v] : args) line += k + "=" + v + ";";
                std::lock_guard lock(mutex);
                calls.push_back(line);
                return "result of " + name;
            });
    }
};

class ResultSink : public AgenticUISink {
public:
    std::function<void()> afterResult;
    void surfaceText(const std::string&) override {}
    void surfaceToolStart(const std::string&) override {}
    void surfaceToolResult(const std::string&, const std::string&) override {
        if (afterResult) afterResult();
    }
};

struct Turn {
    AgenticLoop::Result result;
    std::vector<std::string> thinking;
};

Turn runTurn(const std::shared_ptr<LLMProvider>& provider, RecordingTools& tools,
             const std::shared_ptr<ResultSink>& sink = std::make_shared<ResultSink>()) {
    CapabilityManifest manifest;
    manifest.tools = tools.registry->schema();
    manifest.description = "You can use the listed tools.";
    SentinelDaemon sentinel;
    AgenticLoop::Probes probes;
    probes.sentinel = &sentinel;
    probes.swapUsedMB = [] { return std::optional<double>(0.0); };
    probes.schedulerYield = [] {};
    // Sampler values as a user may set them: over 1 is in OpenAI's range, not in Anthropic's.
    SamplingValues sampling;
    sampling.temperature = 1.4;
    provider->setSampling(sampling);
    AgenticLoop loop(provider, tools.registry, std::make_shared<AlwaysApproveGate>(), sink, 10,
                     AgenticLoop::defaultPersona, {}, probes);
    Turn turn;
    loop.setActivitySink([&](const AgentEvent& e) {
        if (auto* t = std::get_if<AgentEvent::Thinking>(&e.value)) turn.thinking.push_back(t->status);
    });
    turn.result = loop.run("Look around and report.", {}, manifest, sampling.temperature);
    return turn;
}

} // namespace

TEST(CloudTurn, EveryClientTakesTwoRoundsWithTheAppsToolList) {
    for (const auto& client : kClients) {
        SCOPED_TRACE(client.name);
        CloudStandIn standIn(client.api, kAppTools);
        standIn.answerWithCalls({{"cline.exec", {{"command", "ls -la"}}},
                                 {"github.search_repos", {{"query", "vivirov"}}},
                                 {"list_windows", json::Value::object()}});
        standIn.answerWithText("All done.");
        RecordingTools tools;

        const Turn turn = runTurn(client.make(standIn), tools);

        EXPECT_EQ(standIn.refusals(), std::vector<std::string>{});
        EXPECT_EQ(turn.result.stoppedReason, "end_turn");
        EXPECT_EQ(turn.result.iterations, 2);
        EXPECT_EQ(turn.result.finalText, "All done.");
        // Each call reached the tool it named, under the tool's own name (side by side, in any order).
        std::sort(tools.calls.begin(), tools.calls.end());
        EXPECT_EQ(tools.calls, (std::vector<std::string>{"cline.exec:command=ls -la;",
                                                         "github.search_repos:query=vivirov;", "list_windows:"}));
        EXPECT_EQ(standIn.bodies().size(), 2u);
    }
}

// The sentinel's answer to a model that keeps calling tools that do not
// exist rides on that call's one result; every call of the answer is still
// answered exactly once.
TEST(CloudTurn, ASnapBreakAnswersNoCallTwice) {
    for (const auto& client : kClients) {
        SCOPED_TRACE(client.name);
        CloudStandIn standIn(client.api, kAppTools);
        std::vector<CloudStandIn::Call> unknown;
        for (int i = 1; i <= 4; ++i)
            unknown.push_back({"lookup_" + std::to_string(i), {{"key", std::to_string(i)}}, false});
        standIn.answerWithCalls(unknown);
        standIn.answerWithText("I will stop guessing.");
        RecordingTools tools;

        const Turn turn = runTurn(client.make(standIn), tools);

        EXPECT_EQ(standIn.refusals(), std::vector<std::string>{});
        EXPECT_EQ(turn.result.stoppedReason, "end_turn");
        EXPECT_NE(std::find(turn.thinking.begin(), turn.thinking.end(), "sentinel snap-break"), turn.thinking.end());
        ASSERT_EQ(standIn.bodies().size(), 2u);
        EXPECT_NE(json::dump(standIn.bodies()[1]).find("SENTINEL INTERRUPT"), std::string::npos);
    }
}

// A stall found when the next round starts adds its directive after the
// round's results, where every API takes a user's words.
TEST(CloudTurn, TheStallCheckSpeaksAfterTheResults) {
    FakeClock clock;
    Clock::setCurrent(&clock);
    struct Restore { ~Restore() { Clock::setCurrent(nullptr); } } restore;
    for (const auto& client : kClients) {
        SCOPED_TRACE(client.name);
        CloudStandIn standIn(client.api, kAppTools);
        standIn.answerWithCalls({{"read_file", {{"path", "a.txt"}}}, {"cline.read_file", {{"path", "b.txt"}}}});
        standIn.answerWithText("Read both.");
        RecordingTools tools;
        auto sink = std::make_shared<ResultSink>();
        sink->afterResult = [&] { clock.advance(uint64_t(121) * 1'000'000'000); };

        const Turn turn = runTurn(client.make(standIn), tools, sink);

        EXPECT_EQ(standIn.refusals(), std::vector<std::string>{});
        EXPECT_EQ(turn.result.stoppedReason, "end_turn");
        EXPECT_NE(std::find(turn.thinking.begin(), turn.thinking.end(), "sentinel snap-break (stall)"),
                  turn.thinking.end());
    }
}
