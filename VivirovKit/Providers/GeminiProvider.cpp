/*
 * Builds and runs one streamed Gemini generate-content call. buildRequest reads the settings once,
 * moves the system text into systemInstruction, turns the rest of the history into user and model
 * turns through encodeMessage and the tools into function declarations through encodeTool, and
 * puts the percent-encoded model name and key into the URL. stream sends that request through
 * LLMProviderSupport::decodeStream into a GeminiStreamDecoder. It builds a ToolNameMap from the
 * same tools and messages as buildRequest does, and uses it to restore tool names in each delta
 * and in the final response.
 */
#include "VivirovKit/Providers/GeminiProvider.h"

#include <algorithm>

#include "VivirovKit/Providers/GeminiStreamDecoder.h"
#include "VivirovKit/Providers/LLMProviderSupport.h"
#include "VivirovKit/Providers/ToolNameMap.h"
#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Text.h"

namespace vivirov {

// The base URL comes from the argument when given, else from GEMINI_BASE_URL, else from
// kDefaultBaseURL; it is fixed for the provider's lifetime.
GeminiProvider::GeminiProvider(std::string model, std::optional<std::string> baseURL, std::optional<std::string> apiKey)
    : ProviderBase(std::move(apiKey), std::move(model)),
      baseURL_(baseURL ? std::move(*baseURL) : env::string("GEMINI_BASE_URL").value_or(std::string(kDefaultBaseURL))) {}

// Only the key decides readiness; the model name is not checked here.
bool GeminiProvider::isReady() const {
    return settings().usableKey().has_value();
}

// Every byte outside the unreserved set A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%" and two
// uppercase hex digits, so a space becomes "%20" and "/" becomes "%2F". A model name or key
// therefore cannot add path segments or query parameters. Multi-byte UTF-8 is encoded byte by
// byte, and reading bytes as unsigned char keeps c >> 4 within 0..15.
std::string GeminiProvider::percentEncoded(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

namespace {

// The API refuses an empty text part.
json::Value textParts(const std::string& text) {
    json::Value parts = json::Value::array();
    // Text that is empty or only whitespace gives an empty parts array, not a part with blank
    // text.
    if (!text::trimmed(text).empty()) parts.push_back({{"text", text}});
    return parts;
}

bool isFunctionResponse(const json::Value& part) { return part.contains("functionResponse"); }

} // namespace

// Gemini knows only "user" and "model" turns, so system and tool messages are sent as user turns.
// A tool result becomes a single functionResponse part under the tool's name, or "tool" when the
// message names none. The final return is reached only for a role outside the switch.
json::Value GeminiProvider::encodeMessage(const ProviderChatMessage& m) {
    switch (m.role) {
    case ProviderRole::system:
    case ProviderRole::user:
        return {{"role", "user"}, {"parts", textParts(m.content)}};
    case ProviderRole::assistant: {
        json::Value parts = textParts(m.content);
        if (m.toolCalls)
            for (const auto& call : *m.toolCalls) {
                // Arguments go out as an object, so a call without arguments sends "args": {}.
                json::Value args = json::Value::object();
                for (const auto& [key, value] : call.arguments) args[key] = value;
                json::Value part = {{"functionCall", {{"name", call.name}, {"args", args}}}};
                // The decoder stores an empty signature when the call came without one, so only
                // signatures that were actually received are sent back.
                if (!call.signature.empty()) part["thoughtSignature"] = call.signature;
                parts.push_back(std::move(part));
            }
        return {{"role", "model"}, {"parts", parts}};
    }
    case ProviderRole::tool:
        return {{"role", "user"},
                {"parts", json::Value::array({{{"functionResponse",
                                                {{"name", m.toolName.value_or("tool")},
                                                 {"response", {{"output", m.content}}}}}}})}};
    }
    return json::Value::object();
}

json::Value GeminiProvider::encodeTool(const ToolSchema& tool) {
    json::Value declaration = {{"name", tool.name}, {"description", tool.description}};
    // An OBJECT without properties is refused: a tool without parameters declares none.
    if (tool.parameters.empty()) return declaration;
    // Parameters are declared through stringParameters with the type name "STRING".
    auto [properties, required] = stringParameters(tool, "STRING");
    declaration["parameters"] = {{"type", "OBJECT"}, {"properties", properties}, {"required", required}};
    return declaration;
}

HTTPRequest GeminiProvider::buildRequest(const std::vector<ProviderChatMessage>& messages,
                                         const std::vector<ToolSchema>& tools, double temperature) const {
    // Model and key are taken from one copy of the settings, so both belong to the same
    // configuration.
    const Settings current = settings();
    const std::string& model = current.model;
    auto key = current.usableKey();
    if (!key) throw LLMProviderError::notReady("no Gemini API key");

    // The system text travels in systemInstruction, not as a turn in contents.
    auto [system, rest] = takeSystemText(messages);
    // Tool names in the declarations and in the history are rewritten through the same map, so
    // earlier calls match the declared tools.
    const ToolNameMap names(ToolNameMap::kGemini, tools, messages);
    std::vector<json::Value> encoded;
    for (const auto& m : sentHistory(rest, names)) encoded.push_back(encodeMessage(m));
    // One turn per side: the responses to a turn's calls travel in one
    // message, as many as there were calls, right after them.
    json::Value body = {{"contents", joinedTurns(encoded, "parts", isFunctionResponse)},
                        {"generationConfig",
                         {{"temperature", std::clamp(temperature, 0.0, 2.0)}, {"maxOutputTokens", kMaxOutputTokens}}}};
    // A system text that is blank leaves systemInstruction out entirely.
    if (!text::trimmed(system).empty())
        body["systemInstruction"] = {{"parts", json::Value::array({{{"text", system}}})}};
    // With no tools the "tools" key is left out rather than sent empty.
    if (!tools.empty()) {
        json::Value declarations = json::Value::array();
        for (const auto& t : names.renamed(tools)) declarations.push_back(encodeTool(t));
        body["tools"] = json::Value::array({{{"functionDeclarations", std::move(declarations)}}});
    }
    auto serialised = LLMProviderSupport::jsonBody(body);
    if (!serialised) throw LLMProviderError::decoding("could not encode request body");

    HTTPRequest request;
    request.method = "POST";
    // alt=sse makes the reply a stream of "data:" lines, which is the form GeminiStreamDecoder
    // reads.
    request.url = baseURL_ + "/v1beta/models/" + percentEncoded(model) + ":streamGenerateContent?alt=sse&key=" +
                  percentEncoded(*key);
    // Sixty seconds is the longest wait for further data; the session's own limit still applies
    // when it is shorter.
    request.timeoutInterval = 60;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(*serialised);
    return request;
}

ProviderResponse GeminiProvider::stream(const std::vector<ProviderChatMessage>& messages,
                                        const std::vector<ToolSchema>& tools, double temperature,
                                        const OnDelta& onDelta, std::stop_token cancel) {
    HTTPRequest request = buildRequest(messages, tools, temperature);
    // This map is built from the same tools and messages as the one in buildRequest, so it can map
    // the sent names back.
    const ToolNameMap names(ToolNameMap::kGemini, tools, messages);
    GeminiStreamDecoder decoder(names.restoring(onDelta));
    ProviderResponse response = LLMProviderSupport::decodeStream(request, cancel, decoder);
    // Tool calls in the finished response get their original names back, as the deltas already did
    // through restoring.
    names.restore(response);
    return response;
}

} // namespace vivirov
