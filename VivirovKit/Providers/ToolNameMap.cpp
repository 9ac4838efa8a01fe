#include "VivirovKit/Providers/ToolNameMap.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace vivirov {

namespace {

bool wordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool letterOrUnderscore(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// FNV-1a: stable across runs and builds, unlike std::hash.
std::string shortHash(std::string_view text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    char out[9];
    std::snprintf(out, sizeof out, "%08x", h);
    return out;
}

} // namespace

ToolNameMap::ToolNameMap(Rule rule, const std::vector<ToolSchema>& tools,
                         const std::vector<ProviderChatMessage>& messages)
    : rule_(rule) {
    // The offered tools are named first, so a name that only the history
    // holds (a call of an earlier tool list, a name the model made up) never
    // changes what a tool is called within a turn.
    std::vector<std::string> offered;
    for (const auto& t : tools) offered.push_back(t.name);
    std::vector<std::string> history;
    for (const auto& m : messages) {
        if (m.toolCalls)
            for (const auto& c : *m.toolCalls) history.push_back(c.name);
        if (m.toolName) history.push_back(*m.toolName);
    }
    nameGroup(offered);
    nameGroup(history);
}

void ToolNameMap::nameGroup(const std::vector<std::string>& group) {
    std::vector<std::string> pending;
    for (const auto& n : group) {
        if (toWire_.count(n) || std::find(pending.begin(), pending.end(), n) != pending.end()) continue;
        if (accepts(n) && !toOriginal_.count(n)) {
            toWire_[n] = n;
            toOriginal_[n] = n;
        } else {
            pending.push_back(n);
        }
    }
    // A spelling two names would share goes to neither: each is marked by
    // its own hash, so which name gets which never depends on their order.
    std::map<std::string, int> wanted;
    for (const auto& n : pending) ++wanted[derived(n, false)];
    for (const auto& n : pending) {
        const std::string plain = derived(n, false);
        std::string candidate = wanted[plain] > 1 || toOriginal_.count(plain) ? derived(n, true) : plain;
        for (int k = 2; toOriginal_.count(candidate); ++k) {
            const std::string tail = "_" + std::to_string(k);
            candidate = derived(n, true);
            candidate.resize(std::min(candidate.size(), rule_.maxLength - tail.size()));
            candidate += tail;
        }
        toWire_[n] = candidate;
        toOriginal_[candidate] = n;
    }
}

bool ToolNameMap::accepts(std::string_view name) const {
    if (rule_.anyName) return true;
    if (name.empty() || name.size() > rule_.maxLength) return false;
    if (rule_.letterFirst && !letterOrUnderscore(name.front())) return false;
    for (char c : name)
        if (!wordCharacter(c)) return false;
    return true;
}

std::string ToolNameMap::derived(const std::string& name, bool hashed) const {
    std::string out;
    for (char c : name) out.push_back(wordCharacter(c) ? c : '_');
    if (out.empty() || (rule_.letterFirst && !letterOrUnderscore(out.front()))) out.insert(out.begin(), '_');
    const std::string suffix = hashed ? "_" + shortHash(name) : std::string();
    if (out.size() + suffix.size() > rule_.maxLength) out.resize(rule_.maxLength - suffix.size());
    return out + suffix;
}

std::string ToolNameMap::wire(const std::string& name) const {
    if (auto it = toWire_.find(name); it != toWire_.end()) return it->second;
    return accepts(name) ? name : derived(name, true);
}

std::string ToolNameMap::original(const std::string& wireName) const {
    auto it = toOriginal_.find(wireName);
    return it == toOriginal_.end() ? wireName : it->second;
}

std::vector<ToolSchema> ToolNameMap::renamed(std::vector<ToolSchema> tools) const {
    for (auto& t : tools) t.name = wire(t.name);
    return tools;
}

std::vector<ProviderChatMessage> ToolNameMap::renamed(std::vector<ProviderChatMessage> messages) const {
    for (auto& m : messages) {
        if (m.toolCalls)
            for (auto& c : *m.toolCalls) c.name = wire(c.name);
        if (m.toolName) m.toolName = wire(*m.toolName);
    }
    return messages;
}

OnDelta ToolNameMap::restoring(OnDelta onDelta) const {
    if (!onDelta) return onDelta;
    return [this, onDelta = std::move(onDelta)](const StreamDelta& delta) {
        if (auto* call = std::get_if<StreamDelta::ToolCall>(&delta.value)) {
            StreamDelta renamed = delta;
            auto& c = std::get<StreamDelta::ToolCall>(renamed.value).call;
            c.name = original(call->call.name);
            onDelta(renamed);
        } else if (auto* progress = std::get_if<StreamDelta::ToolArgProgress>(&delta.value)) {
            onDelta(StreamDelta::toolArgProgress(progress->index, original(progress->name), progress->partialArgs));
        } else {
            onDelta(delta);
        }
    };
}

void ToolNameMap::restore(ProviderResponse& response) const {
    for (auto& call : response.toolCalls) call.name = original(call.name);
}

} // namespace vivirov
