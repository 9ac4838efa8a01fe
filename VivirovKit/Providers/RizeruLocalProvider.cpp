/*
 * Wraps a local OpenAI-style server as a provider and keeps a cached answer to whether it is up.
 * The answer lives in a shared Reachability record, filled by probing the server's /health.
 * isReady reads it without waiting and, once the answer is older than kCacheTTL, hands one refresh
 * to the shared worker pool. probeReachability probes on demand, and noteProbeResult stores a
 * result learned elsewhere; both stamp the time, so the cache counts as fresh again.
 */
#include "VivirovKit/Providers/RizeruLocalProvider.h"

#include <mutex>

#include "VivirovKit/Providers/HTTPProbe.h"
#include "VivirovKit/Providers/HTTPSession.h"
#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Json.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Support/WorkerPool.h"

namespace vivirov {

namespace {

constexpr size_t kHealthBodyLimit = 64 * 1024;

// Short time-outs, no waiting for the network: a probe must answer quickly.
HTTPSession& probeClient() {
    // Built once on first use and shared by every probe.
    static HTTPSession* client = new HTTPSession(HTTPSession::Configuration{RizeruLocalProvider::kProbeTimeout, 2.0, 2});
    return *client;
}

// No answer, an unsupported URL or a non-2xx status means down. A 2xx whose body is a JSON object
// with a string status is up only when that string is "ok"; any other 2xx body (not JSON, or no
// status) counts as up.
bool probe(const std::string& base, double timeout, double total) {
    HTTPRequest request;
    request.url = base + "/health";
    request.timeoutInterval = timeout;
    request.totalTimeout = total;
    if (!HTTPSession::isSupportedURL(request.url)) return false;
    auto answer = sendProbe(probeClient(), request, kHealthBodyLimit);
    if (!answer || answer->status < 200 || answer->status > 299) return false;
    auto document = json::parse(answer->body);
    if (document && document->is_object())
        if (auto state = json::stringMember(*document, "status")) return *state == "ok";
    return true;
}

} // namespace

struct RizeruLocalProvider::Reachability {
    explicit Reachability(std::string base) : base(std::move(base)) {}
    const std::string base;
    std::mutex lock;
    bool reachable = false;
    std::optional<uint64_t> lastProbe; // none: never, as if in the distant past
    bool probeInFlight = false;

    // Stale when never probed, when the clock reads earlier than the last probe, or when kCacheTTL
    // seconds or more have passed; the caller must hold lock.
    bool staleLocked() const {
        if (!lastProbe) return true;
        uint64_t now = Clock::current().uptimeNanos();
        return now < *lastProbe || double(now - *lastProbe) / 1e9 >= kCacheTTL;
    }

    // The probe runs outside the lock, so readers never wait on the network. While one probe is in
    // flight, any other caller, even a forced one, gets the cached value at once instead of
    // starting a second probe.
    bool refresh(bool force) {
        {
            std::lock_guard guard(lock);
            if (!force && !staleLocked()) return reachable;
            if (probeInFlight) return reachable;
            probeInFlight = true;
        }
        bool answer = probeHealth(base);
        std::lock_guard guard(lock);
        reachable = answer;
        lastProbe = Clock::current().uptimeNanos();
        probeInFlight = false;
        return answer;
    }
};

std::string RizeruLocalProvider::trimmedBase(std::string_view base) {
    std::string out = text::trimmed(base);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

std::string RizeruLocalProvider::normalizedBase(std::string_view base) {
    std::string out = trimmedBase(base);
    if (text::endsWith(out, "/v1")) out.resize(out.size() - 3);
    return out;
}

std::string RizeruLocalProvider::resolvedBase() {
    return normalizedBase(env::string("VIVIROV_RIZERU_BASE_URL").value_or(std::string(kDefaultBase)));
}

RizeruLocalProvider::RizeruLocalProvider(std::optional<std::string> baseURL, std::string model)
    : OpenAIProvider("rizeru-local", "Vivirov Vizivurad \xC2\xB7 27B", std::move(model),
                     baseURL ? normalizedBase(*baseURL) : resolvedBase(), std::string(kPlaceholderKey)),
      reach_(std::make_shared<Reachability>(this->baseURL())) {}

RizeruLocalProvider::~RizeruLocalProvider() = default;

bool RizeruLocalProvider::probeHealth(const std::string& base) { return probe(base, kProbeTimeout, 0); }

bool RizeruLocalProvider::probeHealthSync(const std::string& base, double timeout) {
    return probe(base, timeout, timeout + 0.5);
}

bool RizeruLocalProvider::isReady() const {
    bool reachable, startProbe;
    {
        std::lock_guard guard(reach_->lock);
        reachable = reach_->reachable;
        startProbe = reach_->staleLocked() && !reach_->probeInFlight;
    }
    if (startProbe) {
        // The task holds only a weak reference, so once the record has no owner left it skips the
        // probe.
        std::weak_ptr<Reachability> weak = reach_;
        // On the shared pool, which outlives every provider: a read of the
        // cache starts no thread of its own.
        WorkerPool::shared().submit([weak] {
            if (auto state = weak.lock()) state->refresh(false);
        });
    }
    return reachable;
}

bool RizeruLocalProvider::probeReachability(bool force) { return reach_->refresh(force); }

void RizeruLocalProvider::noteProbeResult(bool reachable) {
    std::lock_guard guard(reach_->lock);
    reach_->reachable = reachable;
    reach_->lastProbe = Clock::current().uptimeNanos();
}

} // namespace vivirov
