/*
 * Runs the host's tool calls. handle() decodes a JSON call strictly, logs it, and dispatches on
 * the tool name to a member handler or to one of the optional backends in backends_, returning
 * every result, refusal or error as text. An absent backend turns its tools into an "unavailable"
 * error. Shell commands must pass DestructiveCommandFilter before executeBash runs them. cap and
 * capTail shorten long output by character count and add a note of how much was left out.
 */
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "VivirovKit/Support/Json.h"
#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/ToolVocabulary.h"
#include "VivirovVizivurad/Core/HostTools/DestructiveCommandFilter.h"

namespace vivirov {

namespace {

using Args = std::map<std::string, std::string>;

// args stays empty when the call has no args or a null one; handle then uses an empty map.
struct Call {
    std::string tool;
    std::optional<Args> args;
};

// The strict decoding of handle(): an object with a string "tool" and, when
// present and not null, an object "args" whose values are all strings.
std::optional<Call> decodeCall(const std::string& text) {
    auto value = json::parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    auto tool = value->find("tool");
    if (tool == value->end() || !tool->is_string()) return std::nullopt;
    Call call{tool->get<std::string>(), std::nullopt};
    auto args = value->find("args");
    if (args != value->end() && !args->is_null()) {
        if (!args->is_object()) return std::nullopt;
        Args map;
        for (auto it = args->begin(); it != args->end(); ++it) {
            // A single non-string value, such as a number, rejects the whole call instead of being
            // converted.
            if (!it->is_string()) return std::nullopt;
            map[it.key()] = it->get<std::string>();
        }
        call.args = std::move(map);
    }
    return call;
}

// A string written as a double-quoted literal with its special characters escaped.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u{%X}", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

std::string describe(const Args& args) {
    // Keys come out in the map's sorted order, as in ["path": "a", "x": "1"].
    if (args.empty()) return "[:]";
    std::string out = "[";
    bool first = true;
    for (const auto& [k, v] : args) {
        if (!first) out += ", ";
        first = false;
        out += quoted(k) + ": " + quoted(v);
    }
    return out + "]";
}

std::optional<std::string> optionalArg(const Args& args, const std::string& key) {
    auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    return it->second;
}

// An argument given as an empty string is returned as such, not replaced by the fallback.
std::string arg(const Args& args, const std::string& key, const std::string& fallback = "") {
    return optionalArg(args, key).value_or(fallback);
}

// The whole text must be a floating-point literal, without blanks.
std::optional<double> strictDouble(const std::string& s) {
    // Comparing with the trimmed text rejects surrounding blanks, which strtod would otherwise
    // skip at the front. `end` must reach the last character, so "1.5px" fails.
    if (s.empty() || text::trimmed(s).size() != s.size()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return std::nullopt;
    return v;
}

// An optional sign followed by decimal digits only, within 64 bits.
std::optional<int64_t> strictInt64(std::string_view s) {
    bool negative = false;
    // std::from_chars rejects a leading '+', so the sign is removed, the rest is checked to be
    // digits, and a '-' is put back: "+42" gives 42. A value beyond 64 bits fails with
    // result_out_of_range.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::string digits = (negative ? "-" : "") + std::string(s);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// A missing backend turns each of its tools into this error text.
std::string unavailable(const std::string& tool) { return "error: " + tool + " is unavailable"; }

std::string truncationNote(size_t cut) { return "…[truncated " + std::to_string(cut) + " chars]"; }

} // namespace

ToolExecutionManager::ToolExecutionManager(HostToolBackends backends) : backends_(std::move(backends)) {}

const std::set<std::string>& ToolExecutionManager::readOnlyTools() { return ToolVocabulary::readOnlyNames(); }

// Returns the tool string as sent, or "" when the text is not an object with a string "tool".
std::string ToolExecutionManager::rawToolName(const std::string& json) {
    auto value = json::parse(text::trimmed(json));
    if (!value || !value->is_object()) return "";
    return json::stringMember(*value, "tool").value_or("");
}

// Returns the card label for the name, or "tool" when no name can be read.
std::string ToolExecutionManager::toolName(const std::string& json) {
    auto value = json::parse(text::trimmed(json));
    std::optional<std::string> name;
    if (value && value->is_object()) name = json::stringMember(*value, "tool");
    return name ? ToolVocabulary::cardLabel(*name) : "tool";
}

// `uncounted` adds characters dropped before `text` arrived, so they count against the limit and
// show in the note. With limit 4000 and 4500 characters within the byte bound, the first 4000 are
// kept, followed by "…[truncated 500 chars]".
std::string ToolExecutionManager::cap(std::string_view text, size_t limit, size_t uncounted) {
    const size_t count = text::graphemeCount(text) + uncounted;
    const size_t byteLimit = capBytes(limit);
    if (count <= limit && text.size() <= byteLimit) return std::string(text);
    const size_t keep = text::boundedPrefixLength(text, limit, byteLimit);
    // Cut by the byte bound (a few characters of enormous length): the
    // note counts what was left out in bytes.
    if (keep < text::graphemeByteOffset(text, limit))
        return std::string(text.substr(0, keep)) + "\n…[truncated " +
               std::to_string(text.size() - keep + uncounted) + " bytes]";
    return std::string(text.substr(0, keep)) + "\n" + truncationNote(count - limit);
}

// Keeps the end instead, with the note first and no byte bound: 150 characters with limit 100 give
// "…[truncated 50 chars]", a line feed, then the last 100. When `uncounted` alone passes the
// limit, all of `text` is kept.
std::string ToolExecutionManager::capTail(std::string_view text, size_t limit, size_t uncounted) {
    const size_t shown = text::graphemeCount(text);
    const size_t count = shown + uncounted;
    if (count <= limit) return std::string(text);
    return truncationNote(count - limit) + "\n" + text::graphemeSuffix(text, std::min(limit, shown));
}

std::string ToolExecutionManager::handle(const std::string& json, std::stop_token stop, Placement placement) {
    const std::string trimmed = text::trimmed(json);
    auto call = decodeCall(trimmed);
    if (!call) {
        // Unparseable input is logged with its first 120 characters and echoed with its first 160
        // in the error.
        logLine("[tool] PARSE-FAIL: " + text::graphemePrefix(trimmed, 120));
        return "error: could not parse tool call JSON: " + text::graphemePrefix(trimmed, 160);
    }
    // A call without args runs with an empty map, so every arg() lookup falls back to its default.
    const Args args = call->args.value_or(Args{});
    const std::string& tool = call->tool;
    logLine("[tool] run " + tool + " args=" + describe(args));

    if (tool == "execute_bash") {
        const std::string command = arg(args, "command");
        // The filter runs before executeBash, so a blocked command is never started; its reason
        // goes to both the log and the caller.
        if (auto reason = DestructiveCommandFilter::isBlocked(command)) {
            logLine("[tool] execute_bash BLOCKED: " + *reason);
            return "error: command refused by safety filter: " + *reason;
        }
        return executeBash(command, stop, placement);
    }
    if (tool == "read_file") return readFile(arg(args, "path"));
    if (tool == "write_file") return writeFile(arg(args, "path"), arg(args, "content"));
    if (tool == "git_clone_repo") {
        if (!backends_.cloner) return unavailable(tool);
        return backends_.cloner->gitCloneRepo(arg(args, "url"), optionalArg(args, "dest"), optionalArg(args, "branch"),
                                              registry_, stop);
    }
    if (tool == "web_search") {
        if (!backends_.web) return unavailable(tool);
        return backends_.web->webSearch(arg(args, "query"), registry_, stop);
    }
    if (tool == "web_fetch") {
        if (!backends_.web) return unavailable(tool);
        return backends_.web->webFetch(arg(args, "url"), stop);
    }
    if (tool == "browser_navigate" || tool == "browser_refresh" || tool == "browser_extract") {
        auto& browser = backends_.browser;
        if (!browser) return unavailable(tool);
        if (tool == "browser_navigate")
            return browser->navigate(optionalArg(args, "url").value_or(arg(args, "path")));
        if (tool == "browser_refresh") return browser->refresh();
        // Extracted page text is capped at 4000 characters.
        return cap(browser->extractText(), 4000);
    }
    // A ui_ name not listed below falls through to the unknown-tool error at the end.
    if (text::startsWith(tool, "ui_")) {
        // The Accessibility calls block for as long as the other app takes to
        // answer; they run here, on the caller's worker, never on the GUI thread.
        auto& ax = backends_.accessibility;
        if (tool == "ui_apps") return ax ? ax->runningAppsSummary() : unavailable(tool);
        if (tool == "ui_dump") return ax ? ax->dumpUIMap(optionalArg(args, "app"), 18, 350, false, 18000) : unavailable(tool);
        if (tool == "ui_click")
            return ax ? ax->click(optionalArg(args, "app"), optionalArg(args, "role"), arg(args, "title")) : unavailable(tool);
        if (tool == "ui_set_value")
            return ax ? ax->setValue(optionalArg(args, "app"), optionalArg(args, "role"), arg(args, "title"),
                                     arg(args, "value"))
                      : unavailable(tool);
        if (tool == "ui_place_window") {
            if (!ax) return unavailable(tool);
            // A coordinate that is missing or not wholly numeric uses its default, so w="half"
            // gives 0.5.
            auto number = [&](const char* key, double fallback) {
                auto v = optionalArg(args, key);
                return v ? strictDouble(*v).value_or(fallback) : fallback;
            };
            return ax->placeWindow(arg(args, "app"), number("x", 0), number("y", 0), number("w", 0.5),
                                   number("h", 1.0));
        }
    }
    if (tool == "dispatch_derov_swarm") {
        if (!backends_.swarm) return unavailable(tool);
        // An absent, malformed or out-of-range count becomes 10000.
        const int64_t agents = strictInt64(arg(args, "agent_count", "10000")).value_or(10000);
        return backends_.swarm->dispatchDerovSwarm(arg(args, "query"), agents, stop);
    }
    return "error: unknown tool '" + tool + "'";
}

} // namespace vivirov
