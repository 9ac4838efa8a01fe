/*
 * Runs each HTTP request on its own libcurl easy handle inside a multi handle borrowed from a
 * Pool, polling on the calling thread. A Transfer holds the state that libcurl's write, header and
 * progress callbacks share with run. The callbacks report the status once through reportResponse,
 * hand body bytes to the caller, stamp activity times for the idle limit, and capture handler
 * exceptions. run sets the options and loops until the transfer ends, a handler stops it, a stop
 * is requested or a limit passes. It then returns the multi handle to the pool and turns the
 * outcome into a return or an exception. perform and download both go through run.
 */
#include "VivirovKit/Providers/HTTPSession.h"
#include "VivirovKit/Support/Text.h"

#include <chrono>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>

#include <cerrno>
#include <unistd.h>

#include "VivirovKit/Providers/ProviderTypes.h"
#include "VivirovKit/Support/Cancellation.h"
#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/CoreAllowance.h"

namespace vivirov {

namespace {

// Each loop round waits at most this long for socket activity, so time limits and whileWaiting are
// checked a few times a second. A stop request wakes the wait early.
constexpr long kPollMillis = 50;

// libcurl's global setup runs once per process before the first handle. isSupportedURL calls this
// too because it is static and may run before any session exists.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Once a handler stops, draining gives up after 64 KiB or 250 ms, and the connection is dropped
// instead of being kept.
constexpr size_t kDrainBytes = 64 * 1024;
constexpr auto kDrainTime = std::chrono::milliseconds(250);

// A non-positive value gives 0; for example, 1.5 s gives 1'500'000'000 ns.
uint64_t secondsToNanos(double s) { return s <= 0 ? 0 : uint64_t(s * 1e9); }

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
    CURL* easy = nullptr;
    // These point at run's handler arguments, which outlive the transfer because run blocks until
    // it ends.
    const HTTPSession::OnResponse* onResponse = nullptr;
    const HTTPSession::OnBody* onBody = nullptr;
    const HTTPSession::OnHeader* onHeader = nullptr;
    // Makes onResponse run at most once, whichever of the header callback, the write callback or
    // run triggers it first.
    bool responseReported = false;
    bool followsRedirects = false;
    bool headHasLocation = false; // the head being read names a redirect target
    bool stoppedByHandler = false;
    // After the handler has what it needs (an SSE "[DONE]"), the rest of a
    // short body is read and dropped, so the connection ends cleanly and stays
    // cached for the next round instead of being torn down.
    bool draining = false;
    size_t drained = 0;
    std::chrono::steady_clock::time_point drainStart;
    std::exception_ptr handlerError;
    // Null unless run was called from download, which points it at the result's expectedBytes.
    int64_t* contentLength = nullptr; // filled when the response head is reported
    // Uptime in nanoseconds of the last callback, or of the last upload progress; run compares it
    // with the idle limit.
    uint64_t lastActivity = 0;
    // The last upload count seen, so that only a change in it counts as activity.
    curl_off_t uploaded = 0;

    void touch() { lastActivity = Clock::current().uptimeNanos(); }

    // False when the handler wants no more.
    bool reportResponse() {
        if (responseReported) return true;
        responseReported = true;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (contentLength) {
            curl_off_t length = -1;
            curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            *contentLength = int64_t(length);
        }
        try {
            if (*onResponse && !(*onResponse)(int(status))) stoppedByHandler = true;
        } catch (...) {
            handlerError = std::current_exception();
        }
        return !stoppedByHandler && !handlerError;
    }
};

size_t writeCallback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->touch();
    // While draining, bytes are counted and dropped. Returning 0 past the cap makes libcurl abort
    // the transfer.
    if (t->draining) {
        t->drained += n;
        return t->drained > kDrainBytes ? 0 : n;
    }
    // This reports the status for a body that arrives before the header callback did so.
    if (!t->reportResponse()) return 0;
    try {
        // When the handler declines more, this chunk is still accepted so the transfer can drain.
        // Returning less than n would make libcurl abort and close the connection.
        if (*t->onBody && !(*t->onBody)(std::string_view(data, n))) {
            t->stoppedByHandler = true;
            t->draining = true;
            t->drainStart = std::chrono::steady_clock::now();
            return n;
        }
    } catch (...) {
        t->handlerError = std::current_exception();
        // Returning 0 aborts the transfer; run rethrows the stored exception afterwards.
        return 0;
    }
    return n;
}

size_t headerCallback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->touch();
    const std::string_view line(data, size * count);
    // The line is passed raw, with its line terminator, and before any status is reported.
    if (t->onHeader && *t->onHeader) {
        try {
            (*t->onHeader)(line);
        } catch (...) {
            t->handlerError = std::current_exception();
            return 0;
        }
    }
    // The blank line ends a head; a final (non-1xx) one is reported before any
    // body byte, so a handler can refuse a body that never comes.
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        // A redirect that libcurl is about to follow is not the answer.
        const bool followed = t->followsRedirects && status >= 300 && status < 400 && t->headHasLocation;
        t->headHasLocation = false;
        if (status >= 200 && !followed && !t->reportResponse()) return 0;
    } else if (line.size() > 9 && (line[0] == 'L' || line[0] == 'l') &&
               text::lowercased(line.substr(0, 9)) == "location:") {
        t->headHasLocation = true;
    }
    return size * count;
}

// Only a change in the upload count counts as activity, so a long upload does not trip the idle
// limit. Returning 0 lets the transfer go on.
int progressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (ulnow != t->uploaded) {
        t->uploaded = ulnow;
        t->touch();
    }
    return 0;
}

// Any code not listed maps to other; run adds libcurl's own message text.
TransportError::Code codeFor(CURLcode code) {
    switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return TransportError::Code::invalidURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
        return TransportError::Code::cannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return TransportError::Code::timedOut;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return TransportError::Code::connectionLost;
    default:
        return TransportError::Code::other;
    }
}

} // namespace

// Multi handles whose connection caches outlive a transfer. A transfer borrows
// one (each multi serves one transfer at a time), so the next request finds
// the kept-alive connection; DNS and TLS sessions are shared by all of them.
// (libcurl's shared connection cache is not safe across concurrent threads.)
struct HTTPSession::Pool {
    // Guards only the idle list; the share handle has its own locks.
    std::mutex mutex;
    std::vector<CURLM*> idle;
    // The most idle multi handles kept. Multi handles in use at once are not capped, since take
    // creates new ones.
    size_t limit;
    CURLSH* share = nullptr;
    // One mutex per kind of shared data, so DNS and TLS-session accesses do not block each other.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

    explicit Pool(size_t keep) : limit(keep) {
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Pool() {
        for (CURLM* m : idle) curl_multi_cleanup(m);
        curl_share_cleanup(share);
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        // The modulo keeps the index inside the array for any value libcurl passes.
        static_cast<Pool*>(user)->shareLocks[size_t(data) % CURL_LOCK_DATA_LAST].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Pool*>(user)->shareLocks[size_t(data) % CURL_LOCK_DATA_LAST].unlock();
    }
    // Pops the most recently returned handle, whose connections are the likeliest to still be
    // open. When none is idle, a new one is created outside the lock.
    CURLM* take() {
        {
            std::lock_guard guard(mutex);
            if (!idle.empty()) {
                CURLM* m = idle.back();
                idle.pop_back();
                return m;
            }
        }
        return curl_multi_init();
    }
    // Past the limit a handle is destroyed, and its cached connections with it.
    void give(CURLM* m) {
        {
            std::lock_guard guard(mutex);
            if (idle.size() < limit) {
                idle.push_back(m);
                return;
            }
        }
        curl_multi_cleanup(m);
    }
};

HTTPSession::HTTPSession() : HTTPSession(Configuration{}) {}

// The pool keeps at most keptConnectionSlots idle multi handles.
HTTPSession::HTTPSession(Configuration configuration) : configuration_(configuration) {
    globalInit();
    pool_ = std::make_unique<Pool>(configuration_.keptConnectionSlots);
}

HTTPSession::~HTTPSession() = default;

// Accepts a URL only when libcurl parses it, its scheme is http or https, and its host is not
// empty.
bool HTTPSession::isSupportedURL(const std::string& url) {
    globalInit();
    CURLU* u = curl_url();
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* scheme = nullptr;
    if (ok && curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        std::string s = scheme;
        ok = s == "http" || s == "https";
        curl_free(scheme);
    } else {
        ok = false;
    }
    char* host = nullptr;
    if (ok && curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        ok = host[0] != '\0';
        curl_free(host);
    } else {
        ok = false;
    }
    curl_url_cleanup(u);
    return ok;
}

void HTTPSession::perform(const HTTPRequest& request, std::stop_token cancel, const OnResponse& onResponse,
                          const OnBody& onBody, const OnHeader& onHeader) {
    run(request, cancel, onResponse, onBody, onHeader, nullptr);
}

HTTPDownloadResult HTTPSession::download(const HTTPRequest& request, std::stop_token cancel, int fd,
                                         const OnProgress& onProgress) {
    HTTPDownloadResult result;
    // reportResponse has already filled expectedBytes, so this first progress call shows the
    // announced length. Any status outside 2xx stops the transfer without an error, and the status
    // stays in the result.
    auto onResponse = [&](int status) {
        result.status = status;
        if (onProgress) onProgress(0, result.expectedBytes);
        return status >= 200 && status < 300;
    };
    auto onBody = [&](std::string_view bytes) {
        // Partial writes loop until every byte is written. EINTR retries, and a write of 0 bytes
        // is reported as EIO.
        while (!bytes.empty()) {
            ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "writing the download");
            bytes.remove_prefix(size_t(n));
            result.receivedBytes += n;
        }
        if (onProgress) onProgress(result.receivedBytes, result.expectedBytes);
        return true;
    };
    run(request, cancel, onResponse, onBody, {}, &result.expectedBytes);
    return result;
}

void HTTPSession::run(const HTTPRequest& request, std::stop_token cancel, const OnResponse& onResponse,
                      const OnBody& onBody, const OnHeader& onHeader, int64_t* contentLength) {
    // A stop that was already requested ends the call before any handle is created.
    throwIfCancelled(cancel);
    if (!isSupportedURL(request.url)) throw TransportError(TransportError::Code::invalidURL, "unsupported URL");

    Transfer t;
    t.onResponse = &onResponse;
    t.onBody = &onBody;
    t.onHeader = &onHeader;
    t.contentLength = contentLength;
    t.followsRedirects = request.maxRedirects > 0;
    t.easy = curl_easy_init();
    if (!t.easy) throw TransportError(TransportError::Code::other, "could not create a transfer");
    CURL* easy = t.easy;

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Only http and https can be used, even if libcurl supports other schemes.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    if (request.maxRedirects > 0) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(request.maxRedirects));
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // libcurl keeps a custom "Authorization" header to the first host only
        // while this stays off; set it anyway so no default can change that.
        curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    } else {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    }
    // Keeps libcurl from using signals, which the calling threads do not expect.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SHARE, pool_->share);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent.empty() ? "Vivirov/1.0" : request.userAgent.c_str());
    curl_slist* pinned = nullptr;
    for (const auto& entry : request.pinnedAddresses) pinned = curl_slist_append(pinned, entry.c_str());
    // With pinned addresses the proxy is turned off, so the connection goes to the pinned address
    // itself.
    if (pinned) {
        curl_easy_setopt(easy, CURLOPT_RESOLVE, pinned);
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    }
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        // Every method other than GET sends the body, with length 0 when it is empty. libcurl
        // reads it from request.body during the transfer without taking its own copy.
        if (request.method == "POST") curl_easy_setopt(easy, CURLOPT_POST, 1L);
        else curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // The whole body goes at once; waiting for "100 Continue" only adds a round trip.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &headerCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &progressCallback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    // Turns on the progress callback, which the upload-activity tracking needs.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    // The tighter limit applies. For example, a session with 120 s idle and a request with 60 s
    // gives 60 s, and a resourceTimeout of 600 with a totalTimeout of 30 gives 30 s. untimed sets
    // both to UINT64_MAX, which the checks below can never reach.
    uint64_t idleLimit = secondsToNanos(configuration_.requestTimeout);
    if (request.timeoutInterval > 0) idleLimit = std::min(idleLimit, secondsToNanos(request.timeoutInterval));
    uint64_t totalLimit = secondsToNanos(configuration_.resourceTimeout);
    if (request.totalTimeout > 0) totalLimit = std::min(totalLimit, secondsToNanos(request.totalTimeout));
    if (request.untimed) idleLimit = totalLimit = UINT64_MAX;

    CURLM* multi = pool_->take();
    curl_multi_add_handle(multi, easy);
    std::atomic<bool> cancelled{false};
    // The callback runs on the thread that requests the stop, or at once if a stop was already
    // requested. It wakes curl_multi_poll so cancellation does not wait out the poll interval.
    std::optional<std::stop_callback<std::function<void()>>> wake;
    wake.emplace(cancel, std::function<void()>([&] {
                     cancelled = true;
                     curl_multi_wakeup(multi);
                 }));

    const uint64_t start = Clock::current().uptimeNanos();
    t.lastActivity = start;
    CURLcode result = CURLE_OK;
    bool finished = false;
    std::optional<uint64_t> timedOut; // the limit passed, in nanoseconds
    for (;;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        // Reads every queued message; only the one for this easy handle ends the loop.
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                result = msg->data.result;
                finished = true;
            }
        }
        if (finished || t.handlerError || cancelled) break;
        // A handler that refused before any body arrived ends the loop at once. A draining one
        // waits for the transfer to finish, which keeps the connection, until the byte or time cap
        // is passed.
        if (t.stoppedByHandler && (!t.draining || t.drained > kDrainBytes ||
                                   std::chrono::steady_clock::now() - t.drainStart > kDrainTime))
            break;
        uint64_t now = Clock::current().uptimeNanos();
        // Clamped at 0 in case a callback stamped a time later than this reading.
        uint64_t idleFor = now > t.lastActivity ? now - t.lastActivity : 0;
        if (now - start >= totalLimit || idleFor >= idleLimit) {
            // When both limits have passed, the idle limit is the one named in the error.
            timedOut = idleFor >= idleLimit ? idleLimit : totalLimit;
            break;
        }
        if (request.whileWaiting) {
            try {
                request.whileWaiting();
            } catch (...) {
                t.handlerError = std::current_exception();
                break;
            }
        }
        {
            CoreAllowance::Blocked blocked; // waiting on the peer is not busy
            curl_multi_poll(multi, nullptr, 0, int(kPollMillis), nullptr);
        }
    }
    // Detaching the stop callback before the handle goes back to the pool keeps a later stop
    // request from waking a handle that another transfer now uses.
    wake.reset();
    // Makes sure a transfer that finished normally has reported its status, including one with an
    // empty body.
    if (finished && result == CURLE_OK && !t.handlerError && !cancelled) t.reportResponse();

    // Removing an unfinished transfer closes its connection; a finished one
    // leaves it in this multi's cache for the next request.
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(pinned);
    pool_->give(multi);

    // Outcomes are checked in this order: a handler exception wins, then a handler stop (which
    // returns normally even after a stop request), then cancellation, then a time-out, and last a
    // libcurl error.
    if (t.handlerError) std::rethrow_exception(t.handlerError);
    if (t.stoppedByHandler) return;
    if (cancelled || cancel.stop_requested()) throw CancellationError();
    if (timedOut)
        throw TransportError(TransportError::Code::timedOut,
                             "the request timed out (" + std::to_string((*timedOut + 500'000'000) / 1'000'000'000) + " s)");
    if (result != CURLE_OK) throw TransportError(codeFor(result), curl_easy_strerror(result));
}

} // namespace vivirov
