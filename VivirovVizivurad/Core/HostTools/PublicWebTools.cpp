/*
 * Implements two tools. webSearch runs a Python helper script, found through environment variables
 * or the bundled resource, via ProcessRegistry and returns its capped stdout, or its stderr
 * otherwise. webFetch checks the URL, gets a pinned address from PublicAddressCheck, then drives a
 * private HTTPSession through a redirect loop: each Location target passes FetchRedirectGuard and
 * decideHost and is pinned afresh before the next hop. The body is capped at maxDownloadBytes,
 * decoded by its content type, cut to maxDecodedCharacters, turned from HTML into text and capped
 * again for the reply. Each failure is returned as text rather than thrown.
 */
#include "VivirovVizivurad/Core/HostTools/PublicWebTools.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <curl/curl.h>

#include "VivirovKit/Providers/HTTPSession.h"
#include "VivirovKit/Providers/ProviderTypes.h"
#include "VivirovKit/Support/Cancellation.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/HostTools/FetchRedirectGuard.h"
#include "VivirovVizivurad/Core/HostTools/ProcessRegistry.h"
#include "VivirovVizivurad/Core/HostTools/PublicAddressCheck.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"
#include "VivirovVizivurad/Core/HostTools/WebPageText.h"

#ifndef VIVIROV_RESOURCES_DIR
#define VIVIROV_RESOURCES_DIR "resources"
#endif

namespace vivirov {

namespace {

constexpr const char* kUserAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X) VivirovVizivurad/1.0";
constexpr int kMaxRedirects = 16;

void log(const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

// An unset or empty variable, or one that names a missing file, falls through to the next
// candidate.
std::optional<std::string> scriptFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value && *value && fileExists(value)) return std::string(value);
    return std::nullopt;
}

// Resolves `location` against `base` as a browser would.
std::optional<std::string> resolveLocation(const std::string& base, const std::string& location) {
    CURLU* u = curl_url();
    std::optional<std::string> result;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_ALLOW_SPACE) == CURLUE_OK) {
        char* full = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) result = std::string(full);
        curl_free(full);
    }
    curl_url_cleanup(u);
    return result;
}

// The header's value when `line` is "Name: value" (name compared without case).
std::optional<std::string> headerValue(std::string_view line, std::string_view name) {
    // Only the name part is lowercased, so callers must pass the name in lower case.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || text::lowercased(line.substr(0, colon)) != name) return std::nullopt;
    return text::trimmed(line.substr(colon + 1));
}

// A host the fetch may contact: public by name (or the test allowance) and by
// every address it resolves to.
struct HostDecision {
    bool refused = false;
    std::string error;
    std::vector<std::string> pinned;
};

// Address and port are dropped; callers take "not refused and no error" as permission to go ahead.
HostDecision decideHost(const std::string& url) {
    HostDecision decision;
    PublicAddressCheck check = PublicAddressCheck::decide(url);
    decision.refused = check.refused;
    decision.error = check.error;
    decision.pinned = check.pinnedAddresses;
    return decision;
}

// CURLU_NON_SUPPORT_SCHEME still yields a host for a scheme the fetch will not use, so the refusal
// message can name it; otherwise the host is "?".
std::string hostForMessage(const std::string& url) {
    CURLU* u = curl_url();
    std::string host = "?";
    char* h = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h && *h)
        host = h;
    curl_free(h);
    curl_url_cleanup(u);
    return host;
}

// The state of one hop; it is reset at the start of each hop, so only the last hop's response is
// reported.
struct FetchedResponse {
    int status = 0;
    std::string contentType;
    // -1 means no Content-Length header was seen; oversized bodies without it are stopped by the
    // body cap instead.
    long long announcedLength = -1;
    std::string body;
    bool capped = false;
    bool tooLarge = false;
};

} // namespace

PublicWebTools::PublicWebTools() : PublicWebTools(std::string(VIVIROV_RESOURCES_DIR) + "/web_search.py") {}

PublicWebTools::PublicWebTools(std::string bundledScript) : bundledScript_(std::move(bundledScript)) {}

// Candidates in order: the two environment variables, then the bundled script.
std::optional<std::string> PublicWebTools::resolveWebSearchScript() const {
    if (auto path = scriptFromEnvironment("VIVIROV_WEB_SEARCH_SCRIPT")) return path;
    if (auto path = scriptFromEnvironment("VIVIROV_WEBSEARCH_SCRIPT")) return path;
    if (fileExists(bundledScript_)) return bundledScript_;
    return std::nullopt;
}

std::string PublicWebTools::webSearch(const std::string& query, ProcessRegistry& registry, std::stop_token stop) {
    const std::string trimmed = text::trimmed(query);
    if (trimmed.empty()) return "error: empty web_search query";
    auto script = resolveWebSearchScript();
    if (!script) {
        log("[vivirov] web_search UNAVAILABLE: no helper script found");
        return "error: web_search helper script not found \xE2\x80\x94 checked $VIVIROV_WEB_SEARCH_SCRIPT, the app "
               "bundle (Resources/web_search.py), and the legacy DudiveKelvor path. Set VIVIROV_WEB_SEARCH_SCRIPT to "
               "a valid web_search.py to enable live search.";
    }
    log("[vivirov] web_search EXEC: " + trimmed + " [script: " + *script + "]");
    // The helper runs straight from its arguments: no login shell reads the
    // user's start-up files first.
    ProcessRequest request;
    request.program = ProgramPaths::path("python3");
    request.arguments = {*script, trimmed};
    // No time limit is set; only the stop token ends the helper.
    request.timeLimit = std::chrono::seconds(0);
    request.stopToken = std::move(stop);
    ProcessRegistry::Result run = registry.run(std::move(request));
    // stdout wins even when stderr also has text, and its dropped-byte count is passed to cap.
    if (!run.out.empty()) {
        std::string result = ToolExecutionManager::cap(run.out, 6000, run.outDropped);
        log("[vivirov] web_search OK: " + std::to_string(text::graphemeCount(result)) + " chars");
        return result;
    }
    // stderr is capped at 200 for the log and at 1200 for the reply.
    if (!run.err.empty()) {
        log("[vivirov] web_search ERR: " + ToolExecutionManager::cap(run.err, 200, run.errDropped));
        return "web_search error: " + ToolExecutionManager::cap(run.err, 1200, run.errDropped);
    }
    log("[vivirov] web_search EMPTY (exit " + std::to_string(run.exit) + ")");
    return "web_search returned no output (exit " + std::to_string(run.exit) + ").";
}

std::string PublicWebTools::webFetch(const std::string& urlText, std::stop_token stop) {
    const std::string trimmed = text::trimmed(urlText);
    CURLU* parsed = curl_url();
    char* normalized = nullptr;
    // The normalized form of a parseable URL is what gets checked, fetched and reported.
    const bool parses = !trimmed.empty() &&
                        curl_url_set(parsed, CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                        curl_url_get(parsed, CURLUPART_URL, &normalized, 0) == CURLUE_OK;
    // Text that does not parse is kept as typed, so the host rule judges it.
    const std::string absolute = normalized ? normalized : trimmed;
    curl_free(normalized);
    curl_url_cleanup(parsed);
    // Characters that never belong in a URL get a dedicated message; other unparseable text still
    // reaches decideHost.
    if (!parses) {
        // A bare word has no scheme: the host rule refuses it below.
        if (trimmed.empty() || trimmed.find_first_of(" \t\n\r<>\"{}|\\^`") != std::string::npos)
            return "error: web_fetch needs a valid http(s) URL (got: " + text::graphemePrefix(trimmed, 80) + ")";
    }
    const std::string refusal = "' \xE2\x80\x94 only public http(s) hosts are allowed (loopback / LAN / link-local / "
                                "metadata are blocked).";
    // A URL that does not parse cannot report a host, so the message shows "?".
    HostDecision first = decideHost(parses ? absolute : trimmed);
    if (first.refused) return "error: web_fetch refused host '" + (parses ? hostForMessage(absolute) : "?") + refusal;
    log("[vivirov] web_fetch EXEC: " + trimmed);
    const std::string arrow = " \xE2\x86\x92 HTTP ";

    try {
        // A lookup failure is thrown so that the catch below turns it into "web_fetch error: …".
        if (!first.error.empty()) throw TransportError(TransportError::Code::cannotConnect, first.error);
        // A session of its own: nothing (connections, lookups) is shared with
        // other transfers, so the pinned addresses hold for this fetch alone.
        // Only the idle time-out ends a slow download, not its total length.
        HTTPSession session(HTTPSession::Configuration{idleTimeoutSeconds, 7 * 24 * 3600.0, 1});
        FetchRedirectGuard guard;
        std::string current = absolute;
        std::vector<std::string> pinned = first.pinned;
        FetchedResponse response;
        // Each pass performs one request; a hop that sets follow moves on to the next URL and its
        // own pinned addresses.
        for (int hop = 0;; ++hop) {
            response = FetchedResponse{};
            std::optional<std::string> location;
            bool follow = false;
            std::string next;
            std::vector<std::string> nextPinned;
            HTTPRequest request;
            request.url = current;
            request.timeoutInterval = idleTimeoutSeconds;
            request.userAgent = kUserAgent;
            // The pins come from the decision on this hop's URL, so libcurl connects only to the
            // address that was checked.
            request.pinnedAddresses = pinned;
            auto onHeader = [&](std::string_view line) {
                // After a 1xx interim response, a new head begins, and the headers gathered so far
                // no longer apply.
                if (text::startsWith(line, "HTTP/")) { // a new response head (after a 1xx)
                    response.contentType.clear();
                    response.announcedLength = -1;
                    location.reset();
                } else if (auto v = headerValue(line, "content-type")) {
                    response.contentType = *v;
                } else if (auto v = headerValue(line, "content-length")) {
                    // Text that is not a number reads as 0.
                    response.announcedLength = std::atoll(v->c_str());
                } else if (auto v = headerValue(line, "location")) {
                    location = *v;
                }
            };
            auto onResponse = [&](int status) {
                response.status = status;
                // A redirect is followed only for a 3xx with a Location header while hop is below
                // 16; at the limit, the 3xx response itself becomes the result.
                if (status >= 300 && status < 400 && location && hop < kMaxRedirects) {
                    if (auto target = resolveLocation(current, *location)) {
                        const bool allowedByTest = PublicAddressCheck::isAllowedForTesting(*target);
                        // A target covered by the test allowance skips the redirect guard, but it
                        // still goes through decideHost.
                        if (allowedByTest || guard.willPerformHTTPRedirection(*target)) {
                            HostDecision decision = decideHost(*target);
                            if (!decision.refused) {
                                // A redirect target whose lookup fails ends the fetch with that
                                // error; a refused target is logged, and the 3xx response is kept
                                // instead.
                                if (!decision.error.empty())
                                    throw TransportError(TransportError::Code::cannotConnect, decision.error);
                                follow = true;
                                next = *target;
                                nextPinned = decision.pinned;
                                return false;
                            }
                        }
                        log("[vivirov] web_fetch redirect refused: " + *target);
                    }
                }
                // An announced length over the cap is refused before any body is read, and the
                // reply reports that length.
                if (response.announcedLength > (long long)maxDownloadBytes) {
                    response.tooLarge = true;
                    return false;
                }
                response.body.reserve(65536);
                return true;
            };
            auto onBody = [&](std::string_view bytes) {
                // The body never exceeds the cap, so room is never negative; with 10 bytes of
                // room, a 100-byte chunk keeps 10 bytes and marks the response capped.
                const size_t room = maxDownloadBytes - response.body.size();
                response.body.append(bytes.substr(0, room));
                if (response.body.size() >= maxDownloadBytes) {
                    response.capped = true;
                    return false;
                }
                return true;
            };
            session.perform(request, stop, onResponse, onBody, onHeader);
            // A hop that does not follow a redirect ends the loop with its own response.
            if (!follow) break;
            current = next;
            pinned = nextPinned;
        }

        const std::string status = std::to_string(response.status);
        // This reply gives only the status and the announced size; no body was read.
        if (response.tooLarge)
            return "web_fetch " + absolute + arrow + status + ": response too large (" +
                   std::to_string(response.announcedLength) + " bytes; cap 8 MB).";
        std::string decoded = webtext::decodeBody(response.body, response.contentType);
        // The raw bytes are freed once decoded, before the text is copied further.
        response.body = {};
        // The decoded text is cut by graphemes before the HTML-to-text conversion, which bounds
        // that step's work.
        if (text::graphemeCount(decoded) > maxDecodedCharacters)
            decoded = text::graphemePrefix(decoded, maxDecodedCharacters);
        const std::string readable = webtext::htmlToText(decoded);
        const std::string count = std::to_string(text::graphemeCount(readable));
        log("[vivirov] web_fetch OK: HTTP " + status + ", " + count + " chars" + (response.capped ? " (capped)" : ""));
        return "web_fetch " + absolute + arrow + status + ", " + count + " chars of readable text" +
               (response.capped ? " (download capped at 8 MB)" : "") + ":\n\n" +
               ToolExecutionManager::cap(readable, 6000);
    } catch (const CancellationError&) {
        // A stop request ends with a fixed "cancelled" message.
        log("[vivirov] web_fetch ERR: cancelled");
        return "web_fetch error: cancelled";
    } catch (const std::exception& error) {
        // Any other exception, including the thrown lookup errors, is returned with its message.
        log(std::string("[vivirov] web_fetch ERR: ") + error.what());
        return std::string("web_fetch error: ") + error.what();
    }
}

} // namespace vivirov
