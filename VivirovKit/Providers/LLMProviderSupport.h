#pragma once
// Helpers shared by every HTTP provider client: the text of an HTTP error
// body, compact JSON request bodies, and the one rule by which a tool call's
// JSON arguments become the flat text map every ProviderToolCall carries.
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "VivirovKit/Providers/ProviderTypes.h"
#include "VivirovKit/Support/Json.h"

namespace vivirov {

class HTTPSession;
struct HTTPRequest;

namespace LLMProviderSupport {

// The one HTTP session of the chat clients (created on first use, lives until
// the process ends; safe to use from many threads at once).
HTTPSession& session();

// At most this many bytes of an error body are read.
constexpr size_t kErrorBodyLimit = 4097;

// Bounds of a streamed answer, generous for any real one and far below a
// desktop's memory: one line (a server-sent event) and the whole body. Past
// either the stream ends with LLMProviderError::decoding naming the bound.
constexpr size_t kMaxStreamLineBytes = size_t(16) << 20;
constexpr size_t kMaxStreamBytes = size_t(256) << 20;

// Sends a chat request through session(). A 2xx body is split into lines (at
// LF, CR or CR LF, decoded as UTF-8) handed to `onLine` as they arrive, until
// it returns false or the body ends. Any other status reads at most
// kErrorBodyLimit bytes of the body and throws LLMProviderError::http with
// errorMessage() of them. A line or a body past its bound above throws
// LLMProviderError::decoding. Transport failures and cancellation pass through.
void streamLines(const HTTPRequest& request, std::stop_token cancel,
                 const std::function<bool(std::string_view line)>& onLine);

// The whole 2xx body of a request that is not streamed, decoded as UTF-8,
// under the same errors as streamLines and the same bound on the body (no
// line bound: such a body is often one line). Past `limit` bytes the transfer
// ends with LLMProviderError::decoding naming the bound in MB.
std::string readBody(const HTTPRequest& request, std::stop_token cancel, size_t limit = kMaxStreamBytes);

// The one-line message of a failed transfer in the user's words: what
// happened, where, and what to do. `midAnswer` when part of the answer had
// arrived. streamLines and readBody throw their transport errors with it.
std::string transportFailure(const TransportError& error, const HTTPRequest& request, bool midAnswer);

// Streams the answer of a chat request through a protocol decoder (anything
// with consumeLine(line) -> bool and finish() -> ProviderResponse).
template <class Decoder>
ProviderResponse decodeStream(const HTTPRequest& request, std::stop_token cancel, Decoder& decoder) {
    streamLines(request, cancel, [&](std::string_view line) { return decoder.consumeLine(line); });
    return decoder.finish();
}

// The payload of a server-sent-event data line: the text after "data:" with
// blanks and tabs trimmed at both ends; none for any other line.
std::optional<std::string_view> dataPayload(std::string_view line);

// A short message for an HTTP error body: error.message, else message, else a
// string error (each whole); else the first 300 characters of the object's
// JSON text or, for anything that is not a JSON object, of the body decoded
// as UTF-8. Never fails.
std::string errorMessage(std::string_view body);

// What a failed request shows of the server's message: the reason whole, its
// lines joined, at most kBriefErrorChars characters, cut where an echo of
// the request begins (a JSON object or list, or text of the request's
// messages). Some servers repeat the whole request in their error; none of
// it reaches the user. Braces that are part of the reason (a pattern's
// "{1,64}") are kept.
constexpr size_t kBriefErrorChars = 500;
std::string briefServerMessage(std::string_view message, std::string_view requestBody);

// "host:port" of a base URL (scheme, credentials and path left out), so a
// message can say where a provider was asked.
std::string endpointAddress(std::string_view baseURL);

// Compact UTF-8 JSON text; none when the value cannot be written as JSON (a
// number that is not finite). Invalid UTF-8 inside strings is written as
// U+FFFD, as text that reached us in bytes is still text to send.
std::optional<std::string> jsonBody(const json::Value& value);

// True for 400-428 and 431-499: client errors that will not go away by
// trying again (429 and 430 are rate limits).
bool isTerminalHTTP(int status);

// Argument flattening: JSON object text to a flat map. Strings keep their
// text, whole numbers become decimal text, booleans "1"/"0", null "<null>",
// anything else its compact JSON text. Empty, invalid or non-object text
// gives an empty map.
std::map<std::string, std::string> parseArgsJSON(std::string_view text);
// A reply nested past json::kMaxNestingDepth cannot be read, and a call
// whose arguments were refused must never run as a call without arguments:
// these two end the stream with LLMProviderError::decoding saying so.
// One event of a stream (or a whole answer); none when it is not JSON.
std::optional<json::Value> parseEvent(std::string_view payload);
// The arguments of the native call `tool` by parseArgsJSON's rule; none
// given is no arguments. Text that gives no object (not JSON, a list, a
// bare word) would run the call without what the model meant, shown on a
// card with nothing to judge: it ends the stream as refused arguments do.
std::map<std::string, std::string> nativeCallArguments(std::string_view tool, std::string_view text);
// The arguments `value` gives: an object's members, or those of an object
// written as a JSON string (a model that encoded its arguments twice); none
// for anything else.
std::optional<std::map<std::string, std::string>> objectArguments(const json::Value& value);
// "the arguments of <what> are not a JSON object; <consequence>".
std::string argumentsNotAnObject(const std::string& what, std::string_view consequence);
// The same rule applied to an already parsed value (empty unless an object).
std::map<std::string, std::string> flattenArguments(const json::Value& object);
// The text form of one argument value under that rule.
std::string flattenedValue(const json::Value& value);

} // namespace LLMProviderSupport
} // namespace vivirov
