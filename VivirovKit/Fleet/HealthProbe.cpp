/*
 * Checks whether HTTP servers answer. probeAll runs one libcurl easy handle per URL side by side
 * on a single multi handle, waits until all finish or time out, then maps each finished transfer
 * back to its URL's position. probe is the one-URL case, and healthURL builds the loopback address
 * both are usually given.
 */
#include "VivirovKit/Fleet/HealthProbe.h"

#include <curl/curl.h>

#include "VivirovKit/Fleet/LocalServerPorts.h"
#include "VivirovKit/Providers/HTTPSession.h"
#include "VivirovKit/Support/CoreAllowance.h"

namespace vivirov {

namespace {

// The body is not needed, but returning the full size tells libcurl it was taken, so the transfer
// is not aborted.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

CURL* makeProbe(const std::string& url, HealthProbe::Timing timing) {
    CURL* easy = curl_easy_init();
    if (!easy) return nullptr;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed, and a 3xx answer itself counts as up below.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A proxy from the environment must not stand in for a loopback server.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timing.request.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timing.wait.count()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discardBody);
    return easy;
}

} // namespace

bool HealthProbe::probe(const std::string& url, Timing timing) { return probeAll({url}, timing).front(); }

std::vector<bool> HealthProbe::probeAll(const std::vector<std::string>& urls, Timing timing) {
    std::vector<bool> up(urls.size(), false);
    CURLM* multi = curl_multi_init();
    if (!multi) return up;
    std::vector<CURL*> handles(urls.size(), nullptr);
    for (size_t i = 0; i < urls.size(); ++i) {
        // Also initialises libcurl; a text that is no URL sends nothing.
        if (!HTTPSession::isSupportedURL(urls[i])) continue;
        handles[i] = makeProbe(urls[i], timing);
        if (handles[i]) curl_multi_add_handle(multi, handles[i]);
    }
    int running = 0;
    {
        // A probe only waits on the network: its thread is not busy meanwhile.
        CoreAllowance::Blocked blocked;
        // Loops until no transfer is running; poll waits at most 100 ms per round, and a multi
        // error ends the wait early, leaving unfinished URLs down.
        do {
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            if (running > 0 && curl_multi_poll(multi, nullptr, 0, 100, nullptr) != CURLM_OK) break;
        } while (running > 0);
    }

    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        // A transfer that failed, such as refused or timed out, stays false; any HTTP status from
        // 1 to 499 counts as up, so a 404 from a running server still means it answers.
        if (message->msg != CURLMSG_DONE || message->data.result != CURLE_OK) continue;
        long status = 0;
        curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
        for (size_t i = 0; i < handles.size(); ++i)
            if (handles[i] == message->easy_handle) up[i] = status > 0 && status < 500;
    }
    for (CURL* easy : handles) {
        if (!easy) continue;
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi);
    return up;
}

std::string HealthProbe::healthURL(int usualPort) {
    return "http://127.0.0.1:" + std::to_string(LocalServerPorts::resolve(usualPort)) + "/health";
}

} // namespace vivirov
