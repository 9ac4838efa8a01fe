// The app's whole tool list, host tools and every integration's tools, goes
// to each cloud client in requests its service takes, in every round.
#include <gtest/gtest.h>

#include <set>

#include "VivirovKit/Providers/AnthropicProvider.h"
#include "VivirovKit/Providers/GeminiProvider.h"
#include "VivirovKit/Providers/OpenAICompatProvider.h"
#include "VivirovKit/Providers/OpenAIProvider.h"
#include "VivirovKit/Providers/ToolNameMap.h"
#include "VivirovVizivurad/Core/HostTools/HostToolCatalogue.h"
#include "VivirovVizivurad/Core/Providers/EcosystemPlugin.h"
#include "tests/support/CloudRules.h"

using namespace vivirov;

// The tool list is the host catalogue followed by each plugin's schemas, so a name repeated across
// them fails the set check below. Each name-mapping rule must give every tool a distinct wire name
// that it accepts and maps back. Each of the four providers must then build request bodies in
// which the refusal checks find nothing, for both the opening round and a round after tool calls.
TEST(CloudToolList, EveryCloudClientTakesTheAppsWholeToolList) {
    std::vector<ToolSchema> tools = HostToolCatalogue::schemas();
    for (const auto& plugin : EcosystemPlugin::fleet())
        tools.insert(tools.end(), plugin.toolSchemas.begin(), plugin.toolSchemas.end());

    // A later round: the model called every tool at once and got every result.
    std::vector<ProviderChatMessage> history = {ProviderChatMessage::make(ProviderRole::system, "You are a helper."),
                                                ProviderChatMessage::make(ProviderRole::user, "Use everything.")};
    auto calls = ProviderChatMessage::make(ProviderRole::assistant, "");
    // The call list is given an empty value so the push_back calls below have something to add to.
    calls.toolCalls = std::vector<ProviderToolCall>{};
    std::vector<ProviderChatMessage> results;
    for (size_t i = 0; i < tools.size(); ++i) {
        // Ids run call_0, call_1 and so on by index, so each result's toolCallID pairs with
        // exactly one call.
        const ProviderToolCall call{"call_" + std::to_string(i), tools[i].name, {}};
        calls.toolCalls->push_back(call);
        auto result = ProviderChatMessage::make(ProviderRole::tool, "done");
        result.toolCallID = call.id;
        result.toolName = call.name;
        results.push_back(result);
    }
    history.push_back(calls);
    history.insert(history.end(), results.begin(), results.end());

    for (auto rule : {ToolNameMap::kOpenAI, ToolNameMap::kGemini}) {
        const ToolNameMap names(rule, tools, history);
        std::set<std::string> sent;
        for (const auto& t : tools) {
            EXPECT_TRUE(names.accepts(names.wire(t.name))) << t.name;
            // insert reports false on a repeat, which catches two tools mapped to the same wire
            // name.
            EXPECT_TRUE(sent.insert(names.wire(t.name)).second) << t.name;
            EXPECT_EQ(names.original(names.wire(t.name)), t.name);
        }
    }

    auto body = [](const HTTPRequest& r) { return json::parse(r.body).value(); };
    OpenAIProvider openAI("openai", "OpenAI", "gpt-4o", std::string("https://api.openai.com"), "k");
    OpenAICompatProvider compat("https://llm.example.net/v1", "openai-compat", "C", "gpt-4o", "k");
    AnthropicProvider anthropic("claude-sonnet-4-5-20250929", std::string("https://api.anthropic.com"), "k");
    GeminiProvider gemini("gemini-2.0-flash", std::string("https://g.example"), "k");
    // Only the system and user messages: the request before any tool has been called.
    const std::vector<ProviderChatMessage> firstRound(history.begin(), history.begin() + 2);
    for (const auto& sent : {firstRound, history}) {
        EXPECT_EQ(test::openAIRefusal(body(openAI.buildRequest(sent, tools, 0.7))), std::nullopt);
        EXPECT_EQ(test::openAIRefusal(body(compat.buildRequest(sent, tools, 0.7))), std::nullopt);
        EXPECT_EQ(test::anthropicRefusal(body(anthropic.buildRequest(sent, tools, 0.7))), std::nullopt);
        EXPECT_EQ(test::geminiRefusal(body(gemini.buildRequest(sent, tools, 0.7))), std::nullopt);
    }
}
