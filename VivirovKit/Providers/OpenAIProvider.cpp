/*
 * Builds OpenAI-style chat-completion requests and reads their answers through
 * OpenAIStreamDecoder. stream maps tool names out and back with a ToolNameMap. streamWithFallbacks
 * then drops tool declarations for a URL that refused them, and streamOrWhole switches to a
 * non-streamed request for a URL that refused streamed tool calls. WholeAnswer remembers both
 * refusals per URL, so later calls skip the attempt that failed. readStream reads event streams or
 * plain bodies; answerWhole waits for a whole body while reporting progress.
 */
#include "VivirovKit/Providers/OpenAIProvider.h"
#include "VivirovKit/Providers/ThinkStreamParser.h"

#include <algorithm>

#include "VivirovKit/Providers/LLMProviderSupport.h"
#include "VivirovKit/Providers/HTTPSession.h"
#include "VivirovKit/Providers/OpenAIStreamDecoder.h"
#include "VivirovKit/Providers/ServerProgressWatch.h"
#include "VivirovKit/Providers/ToolExchanges.h"
#include "VivirovKit/Providers/WholeAnswer.h"
#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Regex.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Support/UUID.h"

namespace vivirov {

namespace {

// How long a whole answer is waited for before the row says it comes whole.
constexpr double kWholeNoticeDelay = 0.5;

// Every value is sent as a JSON string, since the map is already flat, so arguments read as
// {"n":3} go back as {"n":"3"}. If the object cannot be written, "{}" is sent.
std::string encodeArguments(const std::map<std::string, std::string>& arguments) {
    json::Value object = json::Value::object();
    for (const auto& [key, value] : arguments) object[key] = value;
    return LLMProviderSupport::jsonBody(object).value_or("{}");
}

} // namespace

// The base URL is the given one, else the OPENAI_BASE_URL environment variable, else
// kDefaultBaseURL.
OpenAIProvider::OpenAIProvider(std::string id, std::string displayName, std::string model,
                               std::optional<std::string> baseURL, std::optional<std::string> apiKey)
    : ProviderBase(std::move(apiKey), std::move(model)),
      id_(std::move(id)),
      displayName_(std::move(displayName)),
      baseURL_(baseURL ? std::move(*baseURL)
                       : env::string("OPENAI_BASE_URL").value_or(std::string(kDefaultBaseURL))) {}

bool OpenAIProvider::isLocalEndpoint() const {
    std::string lower = text::lowercased(baseURL_);
    return lower.find("127.0.0.1") != std::string::npos || lower.find("localhost") != std::string::npos ||
           lower.find("0.0.0.0") != std::string::npos;
}

// A local server counts as ready without a key; buildRequest then sends kLocalPlaceholderKey.
bool OpenAIProvider::isReady() const {
    if (isLocalEndpoint()) return true;
    return settings().usableKey().has_value();
}

// Only the host:port text is compared, so the scheme and path of the base URL do not matter.
bool OpenAIProvider::isOpenAIsOwnAPI() const {
    return text::lowercased(LLMProviderSupport::endpointAddress(baseURL_)) == "api.openai.com";
}

// The isRizeruFamily ids always get the extra fields; the other usesLocalSampling ids get them
// only on a local endpoint.
bool OpenAIProvider::sendsServerFields() const {
    return isRizeruFamily(id_) || (usesLocalSampling(id_) && isLocalEndpoint());
}

bool OpenAIProvider::takesTemperature(std::string_view model) {
    const std::string lower = text::lowercased(model);
    // Names starting "o1", "o3" or "o4" count as reasoning models, and "gpt-5" names do unless
    // they contain "chat". So "gpt-5-mini" takes no temperature and "gpt-5-chat-latest" does, in
    // any letter case.
    const bool reasoning = lower.rfind("o1", 0) == 0 || lower.rfind("o3", 0) == 0 || lower.rfind("o4", 0) == 0 ||
                           (lower.rfind("gpt-5", 0) == 0 && lower.find("chat") == std::string::npos);
    return !reasoning;
}

ToolNameMap OpenAIProvider::toolNames(const std::vector<ToolSchema>& tools,
                                      const std::vector<ProviderChatMessage>& messages) const {
    // The local server slot takes any name, and its model reads the tools'
    // own names in the system text: they go as they are. Any other server
    // may hold to OpenAI's rule.
    return ToolNameMap(isRizeruFamily(id_) ? ToolNameMap::kAnyName : ToolNameMap::kOpenAI, tools, messages);
}

bool OpenAIProvider::isRizeruFamily(std::string_view id) {
    return id == "rizeru-local" || id.substr(0, 6) == "rizeru";
}

// "cp-" and "gemma" match as id prefixes, "openai-compat" only exactly.
bool OpenAIProvider::usesLocalSampling(std::string_view id) {
    return isRizeruFamily(id) || id == "openai-compat" || id.substr(0, 3) == "cp-" || id.substr(0, 5) == "gemma";
}

// Built once and shared; buildRequest puts it at the head of the system text for the
// isRizeruFamily ids only.
const std::string& OpenAIProvider::persona() {
    static const std::string text =
        "You are Vivirov Vizivurad \xE2\x80\x94 Dudive's proprietary local AI agent on the user's computer.\n"
        "Powered by Vivirov-Vizivurad-27B (Rizeru 1Q). You are NOT ChatGPT, Claude, or a generic assistant.\n"
        "Domain expertise: Indian luxury jewelry (Kundan, Polki, Meenakari, Rajputi, Temple), Dudive brand voice, "
        "e-commerce ops.\n"
        "RULES (non-negotiable):\n"
        "1. Answer the user DIRECTLY. Never narrate planning, steps, or \"thinking process\".\n"
        "2. Never write meta lines like \"Analyze User Input\", \"Formulate Response\", or numbered reasoning "
        "outlines.\n"
        "3. Never invent fake dialogue (### User: / ### Assistant: / ### Input: / ### Output:).\n"
        "4. Never open with \"Here's a thinking process\" or similar.\n"
        "5. Prefer one clear answer unless the user asks for detail.\n"
        "6. When tools are offered and the task needs host data (files, shell, web), you MUST call a tool via the "
        "tools API \xE2\x80\x94 never invent file contents or command output.\n"
        "7. After a tool result arrives, use it and either call another tool or give the final answer.\n"
        "8. Never invent SKU prices or inventory \xE2\x80\x94 use tools or say you don't have live data.";
    return text;
}

json::Value OpenAIProvider::encodeMessage(const ProviderChatMessage& m) {
    json::Value out = json::Value::object();
    switch (m.role) {
    case ProviderRole::system:
    case ProviderRole::user:
        // The system and user roles send rawValue of the role; the assistant and tool branches
        // spell their role out.
        out["role"] = rawValue(m.role);
        out["content"] = m.content;
        break;
    case ProviderRole::assistant:
        out["role"] = "assistant";
        // Always present, empty beside tool calls: strict servers refuse a message without it.
        out["content"] = m.content;
        // tool_calls is left out, not sent empty, when there are no calls.
        if (m.toolCalls && !m.toolCalls->empty()) {
            json::Value calls = json::Value::array();
            for (const auto& call : *m.toolCalls)
                calls.push_back({{"id", call.id},
                                 {"type", "function"},
                                 {"function", {{"name", call.name}, {"arguments", encodeArguments(call.arguments)}}}});
            out["tool_calls"] = std::move(calls);
        }
        break;
    case ProviderRole::tool:
        out["role"] = "tool";
        // A tool message without a call id sends an empty string, so the field is always present.
        out["tool_call_id"] = m.toolCallID.value_or("");
        out["content"] = m.content;
        break;
    }
    return out;
}

json::Value OpenAIProvider::encodeTool(const ToolSchema& tool) {
    auto [properties, required] = stringParameters(tool, "string");
    return {{"type", "function"},
            {"function",
             {{"name", tool.name},
              {"description", tool.description},
              {"parameters", {{"type", "object"}, {"properties", properties}, {"required", required}}}}}};
}

std::map<std::string, std::string> OpenAIProvider::parseArgsJSON(std::string_view text) {
    return LLMProviderSupport::parseArgsJSON(text);
}

// With VIVIROV_THINKING off, all reasoning is removed. With it on, only empty <think> or
// <thinking> pairs go, in any case and with the whitespace after them, so "<think> </think>Hi"
// gives "Hi" and real reasoning stays.
std::string OpenAIProvider::stripEmptyThinkWrappers(std::string_view content) {
    if (!env::isOn("VIVIROV_THINKING")) return text::trimmed(ThinkStreamParser::withoutReasoning(content));
    std::string out(content);
    static const Regex emptyThink("(?is)<think>\\s*</think>\\s*");
    static const Regex emptyThinking("(?is)<thinking>\\s*</thinking>\\s*");
    out = emptyThink.replaceAll(out, "");
    out = emptyThinking.replaceAll(out, "");
    return text::trimmed(out);
}

HTTPRequest OpenAIProvider::buildRequest(const std::vector<ProviderChatMessage>& messages,
                                         const std::vector<ToolSchema>& tools, double temperature,
                                         bool streamed) const {
    const Settings current = settings();
    const std::string& model = current.model;
    // Without a usable key, a local endpoint gets the placeholder and any other endpoint throws
    // notReady before anything is sent.
    std::string key;
    if (auto usable = current.usableKey()) key = *usable;
    else if (isLocalEndpoint()) key = kLocalPlaceholderKey;
    else throw LLMProviderError::notReady("no " + id_ + " API key");

    const bool rizeru = isRizeruFamily(id_);
    std::vector<ProviderChatMessage> history = messages;
    // The persona joins the first system message, which moves to the front with a fresh id. With
    // no system message, a new one holding only the persona goes first. Later system messages stay
    // where they are.
    if (rizeru) {
        auto first = std::find_if(history.begin(), history.end(),
                                  [](const ProviderChatMessage& m) { return m.role == ProviderRole::system; });
        if (first != history.end()) {
            ProviderChatMessage amended = *first;
            amended.id = UUID::random();
            amended.content = persona() + "\n\n" + first->content;
            history.erase(first);
            history.insert(history.begin(), std::move(amended));
        } else {
            history.insert(history.begin(), ProviderChatMessage::make(ProviderRole::system, persona()));
        }
        // The cap is applied before the 0 to 2 clamp below, so the lower of the two wins.
        temperature = std::min(temperature, kRizeruTemperatureCap);
    }

    // Pairing runs on the copy that is sent, after the persona step.
    history = ToolExchanges::paired(history);
    // The map is built from the caller's messages, as in stream(), so the names sent here match
    // the ones restored there.
    const ToolNameMap names = toolNames(tools, messages);
    const bool openAIsOwn = isOpenAIsOwnAPI();

    json::Value body = json::Value::object();
    body["model"] = model;
    body["stream"] = streamed;
    // OpenAI's reasoning models refuse any temperature but their own.
    if (!openAIsOwn || takesTemperature(model)) body["temperature"] = std::clamp(temperature, 0.0, 2.0);
    // Messages and tools are renamed by the same map before they are encoded.
    json::Value encoded = json::Value::array();
    for (const auto& m : names.renamed(std::move(history))) encoded.push_back(encodeMessage(m));
    body["messages"] = std::move(encoded);
    if (!tools.empty()) {
        json::Value list = json::Value::array();
        for (const auto& t : names.renamed(tools)) list.push_back(encodeTool(t));
        body["tools"] = std::move(list);
        body["tool_choice"] = "auto";
    }
    // OpenAI's own API names the limit anew and refuses the old key for its newer models.
    body[openAIsOwn ? "max_completion_tokens" : "max_tokens"] = current.sampling.tokenLimitFor(!tools.empty());
    // Sampling fields and stop strings go only where sendsServerFields allows. The stop strings
    // match made-up dialogue markers, so the answer ends at such a line.
    if (sendsServerFields()) {
        body["chat_template_kwargs"] = {{"enable_thinking", env::isOn("VIVIROV_THINKING")}, {"preserve_thinking", false}};
        body["stop"] = {"### User:", "### Input:", "\nUser:", "\nHuman:"};
        body["top_p"] = current.sampling.topP;
        body["top_k"] = current.sampling.topK;
        body["min_p"] = current.sampling.minP;
        body["repeat_penalty"] = current.sampling.repeatPenalty;
        body["cache_prompt"] = true;
    }
    // Serialising fails only on a non-finite number, such as a NaN sampling value.
    auto serialised = LLMProviderSupport::jsonBody(body);
    if (!serialised) throw LLMProviderError::decoding("could not encode request body");

    HTTPRequest request;
    request.method = "POST";
    request.url = chatURL();
    // transportFailure reports the shorter of this and the session's own timeout.
    request.timeoutInterval = 60;
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key}};
    request.body = std::move(*serialised);
    return request;
}

ProviderResponse OpenAIProvider::stream(const std::vector<ProviderChatMessage>& messages,
                                        const std::vector<ToolSchema>& tools, double temperature,
                                        const OnDelta& onDelta, std::stop_token cancel) {
    const ToolNameMap names = toolNames(tools, messages);
    // Deltas are renamed back as they stream; the final response is restored separately
    // afterwards.
    ProviderResponse response = streamWithFallbacks(messages, tools, temperature, names.restoring(onDelta), cancel);
    names.restore(response);
    return response;
}

ProviderResponse OpenAIProvider::streamWithFallbacks(const std::vector<ProviderChatMessage>& messages,
                                                     const std::vector<ToolSchema>& tools, double temperature,
                                                     const OnDelta& onDelta, std::stop_token cancel) {
    const std::string url = chatURL();
    const std::vector<ToolSchema> none;
    // A URL already known to refuse tools gets none from the start, so its refusal is not met
    // again.
    const bool toolsOff = !tools.empty() && WholeAnswer::toolsRefusedBefore(url);
    try {
        return streamOrWhole(messages, toolsOff ? none : tools, temperature, onDelta, cancel);
    } catch (const TransportError& error) {
        // Whatever answers here next may be another server: it is asked afresh.
        if (error.code() == TransportError::Code::cannotConnect) WholeAnswer::forgetRefusalsAt(baseURL_);
        // Other transport errors are rethrown unchanged.
        throw;
    } catch (const LLMProviderError& error) {
        // The refusal comes before any answer text, so asking again shows nothing twice.
        if (toolsOff || tools.empty() || !WholeAnswer::refusesTools(error)) throw;
        // Only the first refusal is retried; the retry runs with no tools, so this branch cannot
        // loop.
        WholeAnswer::rememberToolsRefused(url);
        logLine("[" + id_ + "] " + url + " refuses tool declarations (" + error.message() +
                "): asking again without tools");
        // The notice goes out only the first time for this URL, and only when there is a delta
        // callback.
        if (onDelta && WholeAnswer::firstToolsNotice(url))
            onDelta(StreamDelta::notice(WholeAnswer::toolsRefusedNotice(
                displayName_, LLMProviderSupport::endpointAddress(baseURL_), error.message())));
    }
    // Reached only after a tools refusal, so the retry sends no tools.
    return streamOrWhole(messages, none, temperature, onDelta, cancel);
}

ProviderResponse OpenAIProvider::streamOrWhole(const std::vector<ProviderChatMessage>& messages,
                                               const std::vector<ToolSchema>& tools, double temperature,
                                               const OnDelta& onDelta, std::stop_token cancel) const {
    HTTPRequest request = buildRequest(messages, tools, temperature);
    // A URL known to refuse streamed tools goes straight to the non-streamed request. A request
    // without tools always tries streaming.
    if (!tools.empty() && WholeAnswer::refusedBefore(request.url))
        return answerWhole(buildRequest(messages, tools, temperature, false), cancel, onDelta);
    try {
        return readStream(request, cancel, onDelta);
    } catch (const LLMProviderError& error) {
        // Only a streamed-tools refusal with tools present falls back; any other error propagates.
        if (tools.empty() || !WholeAnswer::refusesStreamedTools(error)) throw;
        WholeAnswer::rememberRefusal(request.url);
        logLine("[" + id_ + "] " + request.url + " refuses streamed tool calls (" + error.message() +
                "): asking again without streaming");
    }
    // The request is rebuilt so that its body asks for no streaming.
    return answerWhole(buildRequest(messages, tools, temperature, false), cancel, onDelta);
}

ProviderResponse OpenAIProvider::readStream(const HTTPRequest& request, std::stop_token cancel,
                                            const OnDelta& onDelta) const {
    OpenAIStreamDecoder decoder(id_, onDelta);
    // A server may answer a streamed request with one plain completion: what
    // comes before any event is kept, and read whole when no event came.
    bool sawEvent = false;
    std::string plain;
    LLMProviderSupport::streamLines(request, cancel, [&](std::string_view line) {
        // Once an event has come, other lines (blank separators, comments) are ignored. Before the
        // first one, each line is kept in plain with a newline.
        if (LLMProviderSupport::dataPayload(line)) {
            sawEvent = true;
            return decoder.consumeLine(line);
        }
        if (!sawEvent) plain.append(line).push_back('\n');
        return true;
    });
    // The plain body is read as one completion only when no event came and some text did. If
    // asStreamLine cannot convert it, finish runs with nothing consumed.
    if (!sawEvent && !text::trimmed(plain).empty())
        if (auto line = WholeAnswer::asStreamLine(plain)) decoder.consumeLine(*line);
    return decoder.finish();
}

ProviderResponse OpenAIProvider::answerWhole(HTTPRequest request, std::stop_token cancel,
                                             const OnDelta& onDelta) const {
    // A local server on a CPU may take many minutes over a whole answer: no
    // time limit cuts it while its /slots show progress; tokens that stop
    // growing end it, and Stop drops the connection, which frees the slot.
    std::optional<ServerProgressWatch> watch;
    // Only a local server is watched and untimed. A remote one keeps its timeout, and only elapsed
    // time is filled into its progress.
    if (isLocalEndpoint()) {
        watch.emplace(baseURL_);
        request.untimed = true;
    }
    // A local type thrown out of the waiting callback to abandon the read, and caught just below.
    struct Stalled {};
    const uint64_t start = Clock::current().uptimeNanos();
    std::string shown;
    bool announced = false;
    // The callback captures the locals above by reference. A stall ends the wait, and a notice is
    // sent only after kWholeNoticeDelay seconds.
    request.whileWaiting = [&] {
        ServerProgressWatch::Progress progress;
        if (watch) progress = watch->progress();
        else progress.elapsedSeconds = double(Clock::current().uptimeNanos() - start) / 1e9;
        if (progress.stalled) throw Stalled{};
        // A refusal comes at once; only a request the server took is said to
        // come whole. The time waited is the app's to tick: only a new count
        // is news.
        if (!onDelta || progress.elapsedSeconds < kWholeNoticeDelay) return;
        std::string text = ServerProgressWatch::describe(progress);
        // A notice is sent only when its text changes, so an unchanged count is not repeated.
        if (announced && text == shown) return;
        announced = true;
        shown = text;
        onDelta(StreamDelta::answerComesWhole(std::move(text)));
    };
    std::string body;
    try {
        // A stall is turned into a timedOut transport error that names the server and the stall
        // time.
        body = LLMProviderSupport::readBody(request, cancel);
    } catch (const Stalled&) {
        throw TransportError(TransportError::Code::timedOut,
                             "the server at " + LLMProviderSupport::endpointAddress(baseURL_) +
                                 " stopped making progress on the answer (no new tokens for " +
                                 std::to_string(int64_t(watch->stallSeconds())) +
                                 " s); check that it is still running, then try again");
    }
    // The whole body becomes one stream event for a fresh decoder, so both paths give the same
    // kind of ProviderResponse. A body that is not a completion throws.
    OpenAIStreamDecoder decoder(id_, onDelta);
    auto line = WholeAnswer::asStreamLine(body);
    if (!line) throw LLMProviderError::decoding("the answer without streaming is not a chat completion");
    decoder.consumeLine(*line);
    return decoder.finish();
}

} // namespace vivirov
