/*
 * Sends chat requests through one process-wide HTTPSession and turns the replies into lines, whole
 * bodies, tool arguments or one-line messages for the user. performBounded is the single transfer
 * path. streamLines feeds its reads to a LineSplitter and readBody gathers them whole, both under
 * a byte bound. A non-2xx status instead collects a capped error body, which errorMessage and
 * briefServerMessage reduce to a readable reason. The argument helpers share flattenedValue, so
 * every tool call ends as a string-to-string map whatever JSON shape the model sent.
 */
#include "VivirovKit/Providers/LLMProviderSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "VivirovKit/Providers/HTTPSession.h"
#include "VivirovKit/Providers/LineSplitter.h"
#include "VivirovKit/Providers/ProviderTypes.h"
#include "VivirovKit/Support/Text.h"

namespace vivirov::LLMProviderSupport {

namespace {
// Cap, in graphemes, on the fallback text errorMessage shows when the body has no message field.
constexpr size_t kErrorTextLimit = 300;

// Only floating numbers can be NaN or infinite, so only those are tested. Arrays and objects
// recurse into each element their iteration yields and fail on the first bad one; strings,
// booleans, null and integers pass.
bool allNumbersFinite(const json::Value& value) {
    switch (value.type()) {
    case json::Value::value_t::number_float:
        return std::isfinite(value.get<double>());
    case json::Value::value_t::array:
    case json::Value::value_t::object:
        for (const auto& element : value)
            if (!allNumbersFinite(element)) return false;
        return true;
    default:
        return true;
    }
}
} // namespace

// A function-local static is initialised once even when several threads make the first call at the
// same time, so every caller gets the same session.
HTTPSession& session() {
    // Never destroyed: requests may still run on detached threads at exit.
    static HTTPSession* shared = new HTTPSession(HTTPSession::Configuration{});
    return *shared;
}

namespace {

// Sends the request and hands each read of a 2xx body to `onBytes` until it
// returns false; any other status throws its http error. A body past
// `limit` ends the transfer and throws, naming the bound and then `ended`.
void performBounded(const HTTPRequest& request, std::stop_token cancel, size_t limit, std::string_view ended,
                    const std::function<bool(std::string_view bytes)>& onBytes) {
    // The status callback fills this before any body bytes arrive, so the body callback can tell
    // an error body from an answer.
    int status = 0;
    std::string errorBody;
    bool tooLarge = false;
    size_t received = 0;
    try {
        session().perform(
            request, cancel, [&](int s) { status = s; return true; },
            [&](std::string_view bytes) {
                // A non-2xx body is only collected, up to kErrorBodyLimit bytes in all. The
                // transfer stops once that much is held, so a huge error page is never read whole.
                if (status < 200 || status > 299) {
                    errorBody.append(bytes.substr(0, kErrorBodyLimit - errorBody.size()));
                    return errorBody.size() < kErrorBodyLimit;
                }
                // Only 2xx bytes are counted; the same count tells transportFailure whether the
                // connection broke mid-answer.
                received += bytes.size();
                // Passing the bound only sets tooLarge and stops the transfer; the throw comes
                // after perform returns.
                if (received > limit) {
                    tooLarge = true;
                    return false;
                }
                return onBytes(bytes);
            });
    } catch (const TransportError& error) {
        // The error code is kept, so callers can still tell a timeout from a refused connection;
        // only the message is replaced.
        throw TransportError(error.code(), transportFailure(error, request, received > 0));
    }
    // The status is checked before the size, so a failed status is always reported by the server's
    // reason, never as an oversized answer.
    if (status < 200 || status > 299)
        throw LLMProviderError::http(status, briefServerMessage(errorMessage(errorBody), request.body));
    // The bound is shown in whole MB by shifting 20 bits: kMaxStreamBytes, 256 << 20, reads "256
    // MB".
    if (tooLarge)
        throw LLMProviderError::decoding("the answer is larger than " + std::to_string(limit >> 20) +
                                         " MB; " + std::string(ended));
}

} // namespace

// Each message names the host:port of the request URL, never its path or credentials.
std::string transportFailure(const TransportError& error, const HTTPRequest& request, bool midAnswer) {
    const std::string where = endpointAddress(request.url);
    switch (error.code()) {
    case TransportError::Code::invalidURL:
        return "\u201C" + request.url + "\u201D is not an http or https address; correct it in Settings & Vault "
               "\u2192 Providers";
    case TransportError::Code::cannotConnect:
        return "could not reach the server at " + where +
               "; check that it is running and that its address in Settings & Vault \u2192 Providers is right";
    // The reported limit is the one that applied: the session's timeout, or the request's own when
    // that is positive and shorter, rounded to whole seconds (59.6 becomes 60).
    case TransportError::Code::timedOut: {
        double limit = session().configuration().requestTimeout;
        if (request.timeoutInterval > 0) limit = std::min(limit, request.timeoutInterval);
        return "no answer from " + where + " for " + std::to_string(int64_t(limit + 0.5)) +
               " s; it may still be loading a model \u2014 try again in a moment";
    }
    case TransportError::Code::connectionLost:
        return "the server at " + where + " closed the connection " +
               (midAnswer ? "in the middle of the answer" : "before it answered") +
               "; try again, and if it happens again look at the server's own log";
    case TransportError::Code::other:
        break;
    }
    return "the request to " + where + " failed (" + error.what() + "); try again";
}

void streamLines(const HTTPRequest& request, std::stop_token cancel,
                 const std::function<bool(std::string_view line)>& onLine) {
    // Lines are bounded apart from the body, so one event that never ends cannot hold up to 256
    // MB.
    LineSplitter lines(kMaxStreamLineBytes);
    bool stopped = false;
    performBounded(request, cancel, kMaxStreamBytes, "the stream was ended", [&](std::string_view bytes) {
        // push returns false both when onLine asks to stop and when a line overflows; stopped
        // records either case.
        stopped = !lines.push(bytes, onLine);
        return !stopped;
    });
    // An overflow ends the transfer through the callback's false, not as an error, so it is
    // detected only here, after performBounded returns.
    if (lines.overflowed())
        throw LLMProviderError::decoding("a line of the answer is longer than " +
                                         std::to_string(kMaxStreamLineBytes >> 20) + " MB; the stream was ended");
    // A last line without a terminator is delivered only when nothing stopped the splitting.
    if (!stopped) lines.finish(onLine);
}

// Bytes are gathered raw and decoded once at the end, so a multibyte character split across two
// reads is not replaced.
std::string readBody(const HTTPRequest& request, std::stop_token cancel, size_t limit) {
    std::string body;
    performBounded(request, cancel, limit, "the transfer was ended", [&](std::string_view bytes) {
        body.append(bytes);
        return true;
    });
    return text::decodeUTF8Lossy(body);
}

// "data: {\"a\":1} " gives "{\"a\":1}"; a bare "data:" gives an empty but present payload.
std::optional<std::string_view> dataPayload(std::string_view line) {
    if (line.substr(0, 5) != "data:") return std::nullopt;
    line.remove_prefix(5);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
}

// Fields are tried in order. {"error":{"message":"bad key"}} gives "bad key", and an object with
// none of the fields shows its JSON text cut to 300 graphemes.
std::string errorMessage(std::string_view body) {
    auto parsed = json::parse(body);
    if (parsed && parsed->is_object()) {
        if (const json::Value* error = json::objectMember(*parsed, "error"))
            if (auto message = json::stringMember(*error, "message")) return *message;
        if (auto message = json::stringMember(*parsed, "message")) return *message;
        if (auto error = json::stringMember(*parsed, "error")) return *error;
        return text::graphemePrefix(json::dump(*parsed), kErrorTextLimit);
    }
    // A body that is not a JSON object, such as an HTML page, is shown as decoded text cut to the
    // same length.
    return text::graphemePrefix(text::decodeUTF8Lossy(body), kErrorTextLimit);
}

namespace {

// Texts the request carried that an echo would repeat: its messages' contents.
std::vector<std::string> carriedTexts(std::string_view requestBody) {
    // Only non-empty string contents are taken. A body that is not a JSON object, or has no
    // messages list, gives none.
    std::vector<std::string> texts;
    auto body = json::parse(requestBody);
    if (!body || !body->is_object()) return texts;
    const json::Value* messages = json::arrayMember(*body, "messages");
    if (!messages) return texts;
    for (const auto& m : *messages)
        if (m.is_object())
            if (auto content = json::stringMember(m, "content"); content && !content->empty()) texts.push_back(*content);
    return texts;
}

// One past the end of the bracketed value opening at `at`, or npos when it
// runs to the end of the text unclosed.
size_t bracketedEnd(std::string_view text, size_t at) {
    // Both kinds of bracket count toward one depth, and brackets inside strings are ignored. A
    // backslash skips the next character, so an escaped quote does not end a string.
    int depth = 0;
    bool inString = false;
    for (size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// Where an echo of JSON begins: a whole JSON object or list, or one cut off
// by the end of the body. A reason's own braces (a pattern's "{1,64}") are
// not JSON and stay.
size_t jsonEchoStart(std::string_view shown) {
    size_t cut = std::string_view::npos;
    for (std::string_view opener : {"{\"", "{", "[{", "[\"", "[["}) {
        // The search starts at offset 1, so a message that is itself one JSON value is not cut;
        // briefServerMessage then reports no readable reason. Each search also stops at the
        // earliest echo found so far.
        for (size_t at = shown.find(opener, 1); at != std::string_view::npos && at < cut; at = shown.find(opener, at + 1)) {
            const size_t end = bracketedEnd(shown, at);
            // An unclosed value counts as an echo unless it opens with a bare brace; a closed one
            // counts only if it parses. In "pattern {1,64} failed", "{1,64}" does not parse, so it
            // stays.
            const bool echo = end == std::string_view::npos ? opener != "{"
                                                            : json::parse(shown.substr(at, end - at)).has_value();
            if (echo) cut = at;
        }
    }
    return cut;
}

} // namespace

std::string briefServerMessage(std::string_view message, std::string_view requestBody) {
    constexpr size_t kEchoProbe = 24; // an echo is found by the start of a carried text
    std::string shown(message);
    size_t cut = jsonEchoStart(shown);
    for (const auto& carried : carriedTexts(requestBody)) {
        const std::string probe = carried.substr(0, std::min(carried.size(), kEchoProbe));
        // Probes shorter than 8 characters are skipped, so a short message such as "hi" cannot cut
        // the reason at a common word.
        if (probe.size() < 8) continue;
        if (size_t at = shown.find(probe); at != std::string::npos) cut = std::min(cut, at);
    }
    if (cut != std::string::npos) shown.erase(cut);
    // A reason over several lines (one per refused field) is shown on one.
    std::string joined;
    // Leading blanks are dropped and each run of newlines, tabs and spaces becomes one space:
    // "bad\n\n  field" becomes "bad field".
    for (char c : shown) {
        const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (blank && (joined.empty() || joined.back() == ' ')) continue;
        joined.push_back(blank ? ' ' : c);
    }
    shown = std::move(joined);
    // Punctuation left dangling by a cut is stripped, so "invalid value: " shortens to "invalid
    // value".
    while (!shown.empty() && std::string_view(" \t:;,=-(").find(shown.back()) != std::string_view::npos)
        shown.pop_back();
    shown = text::trimmed(shown);
    // A reason that still opens with a bracket is JSON that was not cut, and is not shown.
    if (shown.empty() || shown.front() == '{' || shown.front() == '[') return "the server gave no readable reason";
    // Over 500 graphemes, 499 are kept and an ellipsis is added, which makes 500 in all.
    if (text::graphemeCount(shown) > kBriefErrorChars)
        shown = text::graphemePrefix(shown, kBriefErrorChars - 1) + "\u2026";
    return shown;
}

std::string endpointAddress(std::string_view baseURL) {
    const std::string trimmed = text::trimmed(baseURL);
    std::string_view rest = trimmed;
    if (size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    return std::string(rest);
}

std::optional<std::string> jsonBody(const json::Value& value) {
    // JSON has no form for NaN or infinity, so such a value yields none instead of invalid text.
    if (!allNumbersFinite(value)) return std::nullopt;
    return json::dump(value);
}

bool isTerminalHTTP(int status) {
    // 429, 430, every status below 400 and every 5xx are left out, so callers may retry them.
    return (status >= 400 && status <= 428) || (status >= 431 && status <= 499);
}

std::string flattenedValue(const json::Value& value) {
    switch (value.type()) {
    case json::Value::value_t::string:
        return value.get<std::string>();
    case json::Value::value_t::boolean:
        return value.get<bool>() ? "1" : "0";
    case json::Value::value_t::null:
        return "<null>";
    case json::Value::value_t::number_integer:
        return std::to_string(value.get<int64_t>());
    case json::Value::value_t::number_unsigned:
        return std::to_string(value.get<uint64_t>());
    case json::Value::value_t::number_float: {
        // A whole number written with a fraction or exponent (3.0, 1e2) is
        // still a whole number: give its plain decimal text.
        double d = value.get<double>();
        // The bound keeps d below 2^53, where each whole double is exact and fits int64. 3.0 gives
        // "3" and 1e2 gives "100", while 2.5 or 1e16 keep their JSON text.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return std::to_string(int64_t(d));
        return json::dump(value);
    }
    default:
        return json::dump(value);
    }
}

std::map<std::string, std::string> flattenArguments(const json::Value& object) {
    std::map<std::string, std::string> out;
    if (!object.is_object()) return out;
    // Each member is flattened by flattenedValue: {"n":3,"ok":true} gives n "3" and ok "1".
    for (auto it = object.begin(); it != object.end(); ++it) out[it.key()] = flattenedValue(it.value());
    return out;
}

std::map<std::string, std::string> parseArgsJSON(std::string_view text) {
    // Empty or unparseable text gives an empty map and never throws, unlike nativeCallArguments.
    if (text.empty()) return {};
    auto parsed = json::parse(text);
    if (!parsed) return {};
    return flattenArguments(*parsed);
}

std::optional<json::Value> parseEvent(std::string_view payload) {
    // Too-deep text throws, while merely invalid JSON gives none.
    if (!json::nestsWithin(payload))
        throw LLMProviderError::decoding(json::nestedTooDeep("the answer holds JSON", "it was not read"));
    return json::parse(payload);
}

std::optional<std::map<std::string, std::string>> objectArguments(const json::Value& value) {
    if (value.is_object()) return flattenArguments(value);
    if (!value.is_string()) return std::nullopt;
    // A string is parsed again and used only when it holds an object, so the string "{\"a\":1}"
    // gives a "1". A string holding a list, or nested too deep, gives none.
    const std::string& inner = value.get_ref<const std::string&>();
    if (!json::nestsWithin(inner)) return std::nullopt;
    auto parsed = json::parse(inner);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return flattenArguments(*parsed);
}

std::string argumentsNotAnObject(const std::string& what, std::string_view consequence) {
    return "the arguments of " + what + " are not a JSON object; " + std::string(consequence);
}

std::map<std::string, std::string> nativeCallArguments(std::string_view tool, std::string_view text) {
    // The depth test runs first, so a too-deep reply gets its own message instead of the
    // not-an-object one.
    if (!json::nestsWithin(text))
        throw LLMProviderError::decoding(
            json::nestedTooDeep("the arguments of " + std::string(tool) + " are", "the call was not run"));
    // Blank text means no arguments. Any other text must yield an object, so "[1]" or "yes"
    // throws.
    if (text::trimmed(text).empty()) return {};
    const auto parsed = json::parse(text);
    auto arguments = parsed ? objectArguments(*parsed) : std::nullopt;
    if (!arguments) throw LLMProviderError::decoding(argumentsNotAnObject(std::string(tool), "the call was not run"));
    return std::move(*arguments);
}

} // namespace vivirov::LLMProviderSupport
