#include "VivirovVizivurad/Core/Browser/BrowserRequestGuard.h"

#include <QUrl>
#include <QWebEngineUrlRequestInfo>

#include <optional>

#include "VivirovKit/Support/Log.h"
#include "VivirovVizivurad/Core/Browser/BrowserProxy.h"
#include "VivirovVizivurad/Core/HostTools/PublicAddressCheck.h"
#include "VivirovVizivurad/Core/HostTools/SecretFiles.h"

namespace vivirov {

namespace {

// The web address the URL asks for (ws(s) as http(s)), empty for a scheme
// that makes no network request, nullopt for one the browser refuses.
std::optional<std::string> webAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file") || scheme == QLatin1String("data") || scheme == QLatin1String("blob") ||
        scheme == QLatin1String("about"))
        return std::string();
    QUrl asked = url;
    if (scheme == QLatin1String("ws"))
        asked.setScheme(QStringLiteral("http"));
    else if (scheme == QLatin1String("wss"))
        asked.setScheme(QStringLiteral("https"));
    else if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return asked.toString(QUrl::FullyEncoded).toStdString();
}

} // namespace

bool BrowserRequestGuard::decide(const QUrl& url) {
    const auto address = webAddress(url);
    if (!address) return false;
    // A failed lookup is refused too: the page's own lookup could answer otherwise.
    return address->empty() || PublicAddressCheck::decide(*address).allowed;
}

bool BrowserRequestGuard::decideWithoutLookup(const QUrl& url) {
    const auto address = webAddress(url);
    return address && (address->empty() || !PublicAddressCheck::refusedByText(*address));
}

bool BrowserRequestGuard::allows(const QUrl& url) {
    // A page (a local one above all) never reads the user's keys: a secret
    // file is refused whatever asks for it. Judged by path, so never cached.
    if (url.isLocalFile())
        return !SecretFiles::isSecret(url.toLocalFile().toStdString(), FileToolPlaces::of(nullptr));
    // Paths and queries do not change the decision; scheme, host and port do.
    const std::string key = url.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                         QUrl::RemoveUserInfo | QUrl::FullyEncoded)
                                .toStdString();
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard guard(lock_);
        auto it = decided_.find(key);
        if (it != decided_.end() && now - it->second.second < remembered) return it->second.first;
    }
    // Behind the proxy a name is looked up and judged there, off this thread;
    // here only what the address's text decides.
    const bool allowed = BrowserProxy::routesWebEngine() ? decideWithoutLookup(url) : decide(url);
    std::lock_guard guard(lock_);
    if (decided_.size() > 256) decided_.clear();
    decided_[key] = {allowed, now};
    return allowed;
}

bool BrowserRequestGuard::admits(const QUrl& url) {
    if (allows(url)) return true;
    logLine("[browser] refused a request to a local or private address: " +
            url.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toStdString());
    return false;
}

void BrowserRequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (!admits(info.requestUrl())) info.block(true);
}

} // namespace vivirov
