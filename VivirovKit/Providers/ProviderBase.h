#pragma once
// The settable key, model and sampling values every HTTP client keeps. The
// router may write them while calls run on other threads; a call reads them
// once, when it starts, so a change affects only later calls.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VivirovKit/Providers/ProviderTypes.h"
#include "VivirovKit/Providers/SamplingValues.h"
#include "VivirovKit/Providers/ToolNameMap.h"
#include "VivirovKit/Support/Json.h"

namespace vivirov {

class ProviderBase : public LLMProvider {
public:
    std::optional<std::string> apiKey() const override;
    void setApiKey(std::optional<std::string> key) override;
    std::string model() const override;
    void setModel(std::string model) override;
    void setSampling(const SamplingValues& values) override;

protected:
    ProviderBase(std::optional<std::string> apiKey, std::string model);

    struct Settings {
        std::optional<std::string> apiKey;
        std::string model;
        SamplingValues sampling;
        // A key that is present and not empty.
        std::optional<std::string> usableKey() const {
            return apiKey && !apiKey->empty() ? apiKey : std::nullopt;
        }
    };
    Settings settings() const;

    // The content of the first system message, taken out of the history
    // (empty text when there is none); later system messages stay.
    static std::pair<std::string, std::vector<const ProviderChatMessage*>> takeSystemText(
        const std::vector<ProviderChatMessage>& messages);
    // Every parameter declared as a string of the given type name, and the
    // keys of the required ones in order (a repeated key: the later
    // description wins, and it is listed once: schemas refuse a repeat).
    static std::pair<json::Value, json::Value> stringParameters(const ToolSchema& tool, const char* stringType);

    // The messages after the system text as a tool-calling API takes them:
    // each call answered once, right after it (ToolExchanges::paired), and
    // every tool name as `names` sends it.
    static std::vector<ProviderChatMessage> sentHistory(const std::vector<const ProviderChatMessage*>& rest,
                                                        const ToolNameMap& names);

    // Encoded messages as APIs that want one turn per side take them
    // (Anthropic, Gemini): each message {"role", <listKey>: [blocks]};
    // messages without blocks are left out, and neighbours of one role are
    // joined into one turn whose result blocks (`isResult`) come first, so
    // the results of several calls travel together, right after the calls.
    static json::Value joinedTurns(const std::vector<json::Value>& encoded, const char* listKey,
                                   bool (*isResult)(const json::Value& block));

private:
    mutable std::mutex mutex_;
    std::optional<std::string> apiKey_;
    std::string model_;
    SamplingValues sampling_;
};

} // namespace vivirov
