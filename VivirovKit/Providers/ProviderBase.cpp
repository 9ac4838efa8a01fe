/*
 * Holds the locked settings accessors and the static helpers that subclasses use to build
 * requests. Every getter and setter takes the one mutex. settings() copies key, model and sampling
 * under a single lock, so a call sees one consistent set. The helpers keep no state: they split
 * off system text, build a string-typed parameter schema, pair and rename a copied history, and
 * merge neighbouring same-role turns.
 */
#include "VivirovKit/Providers/ProviderBase.h"

#include <algorithm>

#include "VivirovKit/Providers/ToolExchanges.h"

namespace vivirov {

ProviderBase::ProviderBase(std::optional<std::string> apiKey, std::string model)
    : apiKey_(std::move(apiKey)), model_(std::move(model)) {}

std::optional<std::string> ProviderBase::apiKey() const {
    std::lock_guard lock(mutex_);
    return apiKey_;
}

void ProviderBase::setApiKey(std::optional<std::string> key) {
    std::lock_guard lock(mutex_);
    apiKey_ = std::move(key);
}

std::string ProviderBase::model() const {
    std::lock_guard lock(mutex_);
    return model_;
}

void ProviderBase::setModel(std::string model) {
    std::lock_guard lock(mutex_);
    model_ = std::move(model);
}

void ProviderBase::setSampling(const SamplingValues& values) {
    std::lock_guard lock(mutex_);
    // Values are stored clamped, so every later read sees clamped values.
    sampling_ = values.clamped();
}

ProviderBase::Settings ProviderBase::settings() const {
    std::lock_guard lock(mutex_);
    return Settings{apiKey_, model_, sampling_};
}

std::pair<std::string, std::vector<const ProviderChatMessage*>> ProviderBase::takeSystemText(
    const std::vector<ProviderChatMessage>& messages) {
    std::pair<std::string, std::vector<const ProviderChatMessage*>> out;
    bool taken = false;
    for (const auto& m : messages) {
        // Only the first system message is taken. Later ones stay among the pointers in order, and
        // those pointers point into `messages`, which must outlive them.
        if (!taken && m.role == ProviderRole::system) {
            out.first = m.content;
            taken = true;
        } else {
            out.second.push_back(&m);
        }
    }
    return out;
}

std::pair<json::Value, json::Value> ProviderBase::stringParameters(const ToolSchema& tool, const char* stringType) {
    json::Value properties = json::Value::object();
    json::Value required = json::Value::array();
    for (const auto& p : tool.parameters) {
        properties[p.key] = {{"type", stringType}, {"description", p.description}};
        // A linear search keeps each required key once, at its first position, while a repeated
        // key's property is overwritten.
        if (p.required && std::find(required.begin(), required.end(), p.key) == required.end())
            required.push_back(p.key);
    }
    return {std::move(properties), std::move(required)};
}

std::vector<ProviderChatMessage> ProviderBase::sentHistory(const std::vector<const ProviderChatMessage*>& rest,
                                                          const ToolNameMap& names) {
    std::vector<ProviderChatMessage> history;
    // The messages are copied, so pairing and renaming work on a history of their own and the
    // caller's messages stay as they were.
    for (const ProviderChatMessage* m : rest) history.push_back(*m);
    return names.renamed(ToolExchanges::paired(history));
}

json::Value ProviderBase::joinedTurns(const std::vector<json::Value>& encoded, const char* listKey,
                                      bool (*isResult)(const json::Value& block)) {
    json::Value turns = json::Value::array();
    for (const auto& message : encoded) {
        const json::Value& blocks = message[listKey];
        // A message without blocks neither adds a turn nor splits a run. User, empty assistant,
        // user gives one user turn.
        if (blocks.empty()) continue;
        if (turns.empty() || turns.back()["role"] != message["role"]) {
            turns.push_back(message);
            continue;
        }
        json::Value& joined = turns.back()[listKey];
        for (const auto& block : blocks) joined.push_back(block);
        // Result blocks move to the front and keep their order within each group. [text, result1]
        // then [result2] gives [result1, result2, text]. A turn made from one message alone is
        // never reordered.
        std::stable_partition(joined.begin(), joined.end(), isResult);
    }
    return turns;
}

} // namespace vivirov
