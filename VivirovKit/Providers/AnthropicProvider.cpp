/*
 * Turns the app's chat history and tool schemas into one streamed Anthropic messages request and
 * decodes the reply. buildRequest reads the settings once, moves system text into the body's
 * system field, renames tools through a ToolNameMap, encodes each remaining message with
 * encodeMessage, and passes the list through joinedTurns. stream builds an equal name map from the
 * same inputs, so AnthropicStreamDecoder's deltas and the final response carry the original tool
 * names. callID gives tool_use ids and tool_result references the same form on both sides of a
 * call.
 */
#include "VivirovKit/Providers/AnthropicProvider.h"

#include <algorithm>
#include <cctype>

#include "VivirovKit/Providers/AnthropicStreamDecoder.h"
#include "VivirovKit/Providers/LLMProviderSupport.h"
#include "VivirovKit/Providers/ToolNameMap.h"
#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Text.h"

namespace vivirov {

namespace {
// Every argument becomes a JSON string member and is not re-parsed, so "3" stays the string "3"
// rather than the number 3.
json::Value stringValues(const std::map<std::string, std::string>& arguments) {
    json::Value object = json::Value::object();
    for (const auto& [key, value] : arguments) object[key] = value;
    return object;
}

// The API refuses empty and blank text blocks.
bool hasText(const std::string& text) { return !text::trimmed(text).empty(); }

json::Value textBlocks(const std::string& text) {
    json::Value blocks = json::Value::array();
    // Blank text gives an empty array rather than one empty block, so "  " yields [].
    if (hasText(text)) blocks.push_back({{"type", "text"}, {"text", text}});
    return blocks;
}

// This is the block test given to joinedTurns. A block with no type is not a tool result.
bool isToolResult(const json::Value& block) { return block.value("type", "") == "tool_result"; }
} // namespace

std::string AnthropicProvider::callID(const std::string& id) {
    // Call ids must match ^[a-zA-Z0-9_-]+$; ids made by other servers may not.
    std::string out;
    // Each byte outside the allowed set becomes one '_', so "call.7:x" becomes "call_7_x" and a
    // multibyte character becomes several '_'.
    for (char c : id) out.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_');
    return out.empty() ? "call" : out;
}

AnthropicProvider::AnthropicProvider(std::string model, std::optional<std::string> baseURL,
                                     std::optional<std::string> apiKey)
    : ProviderBase(std::move(apiKey), std::move(model)),
      baseURL_(baseURL ? std::move(*baseURL)
                       : env::string("ANTHROPIC_BASE_URL").value_or(std::string(kDefaultBaseURL))) {}

bool AnthropicProvider::isReady() const {
    // This is the same condition under which buildRequest throws notReady.
    return settings().usableKey().has_value();
}

json::Value AnthropicProvider::encodeMessage(const ProviderChatMessage& m) {
    switch (m.role) {
    case ProviderRole::system:
    // System messages that reach this point go out as user turns; buildRequest encodes only what
    // takeSystemText leaves.
    case ProviderRole::user:
        return {{"role", "user"}, {"content", textBlocks(m.content)}};
    case ProviderRole::assistant: {
        json::Value blocks = textBlocks(m.content);
        // Text blocks come before tool_use blocks. Each id goes through callID, the same mapping
        // the matching tool_result's tool_use_id gets, so the pair still matches after rewriting.
        if (m.toolCalls)
            for (const auto& call : *m.toolCalls)
                blocks.push_back({{"type", "tool_use"},
                                  {"id", callID(call.id)},
                                  {"name", call.name},
                                  {"input", stringValues(call.arguments)}});
        return {{"role", "assistant"}, {"content", blocks}};
    }
    case ProviderRole::tool:
        // A tool result goes out as a user turn holding one tool_result block. A missing
        // toolCallID becomes "call" through callID.
        return {{"role", "user"},
                {"content", json::Value::array({{{"type", "tool_result"},
                                                 {"tool_use_id", callID(m.toolCallID.value_or(""))},
                                                 {"content", m.content}}})}};
    }
    // Reached only when role holds a value outside the four cases above.
    return json::Value::object();
}

json::Value AnthropicProvider::encodeTool(const ToolSchema& tool) {
    auto [properties, required] = stringParameters(tool, "string");
    return {{"name", tool.name},
            {"description", tool.description},
            {"input_schema", {{"type", "object"}, {"properties", properties}, {"required", required}}}};
}

std::map<std::string, std::string> AnthropicProvider::parseArgsJSON(std::string_view text) {
    return LLMProviderSupport::parseArgsJSON(text);
}

HTTPRequest AnthropicProvider::buildRequest(const std::vector<ProviderChatMessage>& messages,
                                            const std::vector<ToolSchema>& tools, double temperature) const {
    // One settings snapshot, so the model and the key come from the same state.
    const Settings current = settings();
    const std::string& model = current.model;
    auto key = current.usableKey();
    if (!key) throw LLMProviderError::notReady("no Anthropic API key");

    auto [system, rest] = takeSystemText(messages);
    // stream builds an equal map from the same tools and messages, so the names it restores match
    // the ones sent here.
    const ToolNameMap names(ToolNameMap::kOpenAI, tools, messages);
    std::vector<json::Value> encoded;
    for (const auto& m : sentHistory(rest, names)) encoded.push_back(encodeMessage(m));
    // Only a temperature, in the API's range of 0 to 1: its newer models
    // refuse a temperature and a top P together.
    json::Value body = {{"model", model},
                        {"max_tokens", kMaxTokens},
                        {"temperature", std::clamp(temperature, 0.0, 1.0)},
                        {"stream", true},
                        {"messages", joinedTurns(encoded, "content", isToolResult)}};
    // System text is added only when it is not blank, since blank text is refused. The clamp above
    // sends a temperature of 1.4 as 1.0 and -0.2 as 0.0.
    if (hasText(system)) body["system"] = system;
    if (!tools.empty()) {
        json::Value list = json::Value::array();
        // Tools are sent under the names this map gives them, the same map sentHistory was given
        // for the history.
        for (const auto& t : names.renamed(tools)) list.push_back(encodeTool(t));
        body["tools"] = std::move(list);
    }
    auto serialised = LLMProviderSupport::jsonBody(body);
    // A body that cannot be serialised throws a decoding error before any request is made.
    if (!serialised) throw LLMProviderError::decoding("could not encode request body");

    HTTPRequest request;
    request.method = "POST";
    request.url = baseURL_ + "/v1/messages";
    request.timeoutInterval = 60;
    request.headers = {{"Content-Type", "application/json"},
                       {"x-api-key", *key},
                       {"anthropic-version", std::string(kAPIVersion)}};
    request.body = std::move(*serialised);
    return request;
}

ProviderResponse AnthropicProvider::stream(const std::vector<ProviderChatMessage>& messages,
                                           const std::vector<ToolSchema>& tools, double temperature,
                                           const OnDelta& onDelta, std::stop_token cancel) {
    // Throws before anything is sent when no usable key is set.
    HTTPRequest request = buildRequest(messages, tools, temperature);
    const ToolNameMap names(ToolNameMap::kOpenAI, tools, messages);
    AnthropicStreamDecoder decoder(names.restoring(onDelta));
    ProviderResponse response = LLMProviderSupport::decodeStream(request, cancel, decoder);
    names.restore(response);
    return response;
}

} // namespace vivirov
