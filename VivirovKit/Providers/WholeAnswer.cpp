#include "VivirovKit/Providers/WholeAnswer.h"

#include <map>
#include <mutex>
#include <set>

#include "VivirovKit/Providers/LLMProviderSupport.h"
#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/Json.h"
#include "VivirovKit/Support/Text.h"

namespace vivirov::WholeAnswer {

namespace {

struct Refusals {
    std::mutex mutex;
    // When each was heard (uptime nanoseconds).
    std::map<std::string, uint64_t> urls;      // streamed tools refused
    std::map<std::string, uint64_t> toolsUrls; // tools refused altogether
    std::set<std::string> noticed;             // told the user they run no tools
};

Refusals& refusals() {
    static Refusals* shared = new Refusals; // read by detached request threads up to exit
    return *shared;
}

void remember(std::map<std::string, uint64_t> Refusals::*kind, const std::string& url) {
    std::lock_guard lock(refusals().mutex);
    (refusals().*kind)[url] = Clock::current().uptimeNanos();
}

bool heard(std::map<std::string, uint64_t> Refusals::*kind, const std::string& url) {
    std::lock_guard lock(refusals().mutex);
    auto& heardAt = refusals().*kind;
    auto entry = heardAt.find(url);
    if (entry == heardAt.end()) return false;
    if (double(Clock::current().uptimeNanos() - entry->second) / 1e9 < kRefusalMemorySeconds) return true;
    heardAt.erase(entry);
    return false;
}

} // namespace

bool refusesStreamedTools(const LLMProviderError& error) {
    if (error.kind() != LLMProviderError::Kind::http || error.status() < 400) return false;
    const std::string message = text::lowercased(error.message());
    return message.find("stream") != std::string::npos &&
           (message.find("tool") != std::string::npos || message.find("function") != std::string::npos);
}

void rememberRefusal(const std::string& url) { remember(&Refusals::urls, url); }
bool refusedBefore(const std::string& url) { return heard(&Refusals::urls, url); }
void rememberToolsRefused(const std::string& url) { remember(&Refusals::toolsUrls, url); }
bool toolsRefusedBefore(const std::string& url) { return heard(&Refusals::toolsUrls, url); }

bool refusesTools(const LLMProviderError& error) {
    if (error.kind() != LLMProviderError::Kind::http || error.status() < 400) return false;
    if (refusesStreamedTools(error)) return false;
    const std::string message = text::lowercased(error.message());
    if (message.find("tool") == std::string::npos && message.find("function") == std::string::npos) return false;
    for (std::string_view refusal : {"not supported", "unsupported", "does not support", "doesn't support", "requires",
                                     "require ", "--jinja", "not enabled", "not allowed", "cannot use"})
        if (message.find(refusal) != std::string::npos) return true;
    return false;
}

void forgetRefusalsAt(const std::string& url) {
    std::lock_guard lock(refusals().mutex);
    for (auto* heardAt : {&refusals().urls, &refusals().toolsUrls})
        std::erase_if(*heardAt, [&](const auto& entry) {
            return entry.first.starts_with(url) && (entry.first.size() == url.size() || entry.first[url.size()] == '/');
        });
}

bool firstToolsNotice(const std::string& url) {
    std::lock_guard lock(refusals().mutex);
    return refusals().noticed.insert(url).second;
}

void forgetRefusals() {
    std::lock_guard lock(refusals().mutex);
    refusals().noticed.clear();
    refusals().urls.clear();
    refusals().toolsUrls.clear();
}

std::string toolsRefusedNotice(const std::string& displayName, const std::string& address,
                               const std::string& serverMessage) {
    const bool llamaServer = serverMessage.find("--jinja") != std::string::npos;
    return displayName + " at " + address + " runs no tools (it said \u201C" + serverMessage +
           "\u201D), so it was asked without them; a call it makes anyway still runs. To give it tools, " +
           (llamaServer ? std::string("start llama-server with --jinja.")
                        : std::string("start the server with tool calling turned on, or choose another provider "
                                      "in Settings & Vault \u2192 Providers."));
}

std::optional<std::string> asStreamLine(std::string_view body) {
    auto completion = LLMProviderSupport::parseEvent(body);
    if (!completion || !completion->is_object()) return std::nullopt;
    const json::Value* choices = json::arrayMember(*completion, "choices");
    if (!choices) return std::nullopt;

    json::Value chunk = json::Value::object();
    json::Value deltas = json::Value::array();
    for (const auto& choice : *choices) {
        if (!choice.is_object()) return std::nullopt;
        json::Value delta = json::Value::object();
        if (const json::Value* message = json::objectMember(choice, "message")) {
            for (const char* key : {"content", "reasoning_content"})
                if (auto text = json::stringMember(*message, key)) delta[key] = *text;
            if (const json::Value* calls = json::arrayMember(*message, "tool_calls")) {
                json::Value fragments = json::Value::array();
                int64_t index = 0;
                for (const auto& call : *calls) {
                    if (!call.is_object()) continue;
                    json::Value fragment = call;
                    fragment["index"] = index++;
                    // A whole answer may carry the arguments as an object, a stream only as text.
                    if (json::Value* function = fragment.contains("function") ? &fragment["function"] : nullptr;
                        function && function->is_object() && function->contains("arguments") &&
                        !(*function)["arguments"].is_string())
                        (*function)["arguments"] = json::dump((*function)["arguments"]);
                    fragments.push_back(std::move(fragment));
                }
                delta["tool_calls"] = std::move(fragments);
            }
        }
        json::Value streamed = json::Value::object();
        streamed["delta"] = std::move(delta);
        if (auto finish = json::stringMember(choice, "finish_reason")) streamed["finish_reason"] = *finish;
        deltas.push_back(std::move(streamed));
    }
    chunk["choices"] = std::move(deltas);
    if (const json::Value* usage = json::objectMember(*completion, "usage")) chunk["usage"] = *usage;
    auto text = LLMProviderSupport::jsonBody(chunk);
    if (!text) return std::nullopt;
    return "data: " + *text;
}

} // namespace vivirov::WholeAnswer
