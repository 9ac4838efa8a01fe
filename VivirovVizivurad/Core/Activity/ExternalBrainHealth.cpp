/*
 * Asks the local bridge server for its health and reads the answer. fetch() builds one request
 * with fixed timeouts, pins numeric hosts, and sends it through sendProbe() on one shared session
 * with a 64 KiB body cap. It then passes the status and body to parse(), which accepts only a 2xx
 * JSON object not reporting "brain" as false and fills in defaults for missing members.
 */
#include "VivirovVizivurad/Core/Activity/ExternalBrainHealth.h"

#include <QUrl>

#include "VivirovKit/Providers/HTTPProbe.h"
#include "VivirovKit/Support/Json.h"

namespace vivirov {
namespace {

constexpr size_t kBodyLimit = 64 * 1024;

HTTPSession& probeSession() {
    // Created once and never freed, so every fetch shares this one session.
    static auto* session = new HTTPSession(HTTPSession::Configuration{ExternalBrainHealth::timeoutSeconds,
                                                                      ExternalBrainHealth::timeoutSeconds, 2});
    return *session;
}

long long integerMember(const json::Value& object, const char* key) {
    auto found = object.find(key);
    // Absent or non-integer members, floats included, read as 0.
    return found != object.end() && found->is_number_integer() ? found->get<long long>() : 0;
}

} // namespace

std::optional<ExternalBrainHealth> ExternalBrainHealth::parse(int status, std::string_view body) {
    if (status < 200 || status > 299) return std::nullopt;
    auto document = json::parse(std::string(body));
    if (!document || !document->is_object()) return std::nullopt;
    auto brain = document->find("brain");
    // Only an explicit false rejects the answer; a missing or non-boolean "brain" is accepted.
    if (brain != document->end() && brain->is_boolean() && !brain->get<bool>()) return std::nullopt;
    ExternalBrainHealth health;
    auto model = document->find("brain_model");
    // A missing or non-string model gets the placeholder, so an accepted answer always carries
    // some model text.
    health.model = model != document->end() && model->is_string() ? model->get<std::string>() : "(unknown model)";
    health.inflight = integerMember(*document, "inflight");
    health.maxInflight = integerMember(*document, "max_inflight");
    return health;
}

std::optional<ExternalBrainHealth> ExternalBrainHealth::fetch(const std::string& url) {
    HTTPRequest request;
    request.url = url;
    request.timeoutInterval = timeoutSeconds;
    request.totalTimeout = timeoutSeconds;
    // An unsupported URL returns none before any network traffic.
    if (!HTTPSession::isSupportedURL(url)) return std::nullopt;
    // Pinning a numeric address to itself keeps the request off any proxy.
    const QUrl parsed(QString::fromStdString(url));
    const std::string host = parsed.host().toStdString();
    if (!host.empty() && host.find_first_not_of("0123456789.") == std::string::npos)
        request.pinnedAddresses.push_back(host + ":" + std::to_string(parsed.port(80)) + ":" + host);
    auto answer = sendProbe(probeSession(), request, kBodyLimit);
    // A failed send and an unusable answer both give none.
    return answer ? parse(answer->status, answer->body) : std::nullopt;
}

} // namespace vivirov
