#include "VivirovKit/Agentic/ToolCallPreview.h"

#include <array>
#include <optional>
#include <utility>

#include "VivirovKit/Support/Json.h"
#include "VivirovKit/Support/Text.h"

namespace vivirov {

namespace {

// The arguments that name what a call acts on, the most telling first.
constexpr std::array<std::string_view, 6> kActedOn = {"command", "path", "url", "root", "query", "prompt"};
constexpr int kHeaderLimit = 240;

// The JSON string that starts at `quote` in `text`, decoded, and the place
// of its closing quote; none when it has not arrived whole (or is invalid).
std::optional<std::pair<std::string, size_t>> wholeString(std::string_view text, size_t quote) {
    for (size_t i = quote + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] != '"') continue;
        auto parsed = json::parse(text.substr(quote, i - quote + 1));
        if (!parsed || !parsed->is_string()) return std::nullopt;
        return std::pair{parsed->get<std::string>(), i};
    }
    return std::nullopt;
}

// The value of the top-level member `key` in the head of a JSON object,
// when it is a string that has arrived whole.
std::optional<std::string> memberOfHead(std::string_view head, std::string_view key) {
    int depth = 0;
    bool expectKey = false;
    for (size_t i = 0; i < head.size(); ++i) {
        const char c = head[i];
        if (c == '{' || c == '[') {
            ++depth;
            expectKey = c == '{' && depth == 1;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            expectKey = true;
        } else if (c == '"') {
            auto name = wholeString(head, i);
            if (!name) return std::nullopt;
            const bool isKey = expectKey && depth == 1;
            expectKey = false;
            i = name->second;
            if (!isKey || name->first != key) continue;
            size_t at = head.find_first_not_of(" \t\r\n", i + 1);
            if (at == std::string_view::npos || head[at] != ':') return std::nullopt;
            at = head.find_first_not_of(" \t\r\n", at + 1);
            if (at == std::string_view::npos || head[at] != '"') return std::nullopt;
            auto value = wholeString(head, at);
            if (!value) return std::nullopt;
            return value->first;
        }
    }
    return std::nullopt;
}

std::string onOneLine(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\n' || c == '\t') c = ' ';
    return out;
}
} // namespace

std::string ToolCallPreview::activityPreview(std::string_view text, int limit) {
    if (limit <= 0) return "";
    size_t n = size_t(limit);
    // Only the first limit + 1 characters matter: this stays cheap on huge outputs.
    if (text::graphemeByteOffset(text, n) == text.size()) return onOneLine(text);
    std::string head = onOneLine(text::graphemePrefix(text, n));
    return text::graphemePrefix(head, n - 1) + "\u2026";
}

std::string ToolCallPreview::argsPreview(const ProviderToolCall& call) {
    static constexpr std::array<const char*, 6> telling = {"command", "path", "query", "url", "content", "input"};
    std::string line;
    for (const char* key : telling) {
        auto it = call.arguments.find(key);
        if (it != call.arguments.end() && !it->second.empty()) {
            line = std::string(key) + ": " + it->second;
            break;
        }
    }
    if (line.empty()) {
        if (call.arguments.empty()) {
            line = "(no arguments)";
        } else {
            for (const auto& [key, value] : call.arguments) { // std::map: sorted by key
                if (!line.empty()) line += ", ";
                line += key + ": " + value;
            }
        }
    }
    return activityPreview(line, 240);
}

std::string ToolCallPreview::header(const ProviderToolCall& call) {
    for (std::string_view key : kActedOn) {
        auto it = call.arguments.find(std::string(key));
        if (it != call.arguments.end() && !text::trimmed(it->second).empty())
            return activityPreview(text::trimmed(it->second), kHeaderLimit);
    }
    return argsPreview(call);
}

std::string ToolCallPreview::partialHeader(std::string_view partialJson) {
    for (std::string_view key : kActedOn) {
        auto value = memberOfHead(partialJson, key);
        if (value && !text::trimmed(*value).empty()) return activityPreview(text::trimmed(*value), kHeaderLimit);
    }
    return {};
}

} // namespace vivirov
