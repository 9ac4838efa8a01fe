#pragma once
#include <QWebEngineUrlRequestInterceptor>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

class QUrl;

namespace vivirov {

// Holds every request of the in-app browser's pages to the web fetch's
// address rule: the main frame, each redirect and every subresource. It is
// the profile's request interceptor, and the page also asks it before a
// frame follows a redirect (Qt does not stop those from the interceptor). The
// browser opens pages without asking the user, so a page must not reach
// this machine or the local network through it, whatever spelling of an
// address it uses or however a name resolves. Local files stay allowed.
// It is the first line: a subresource's redirect reaches it only once
// followed, so `BrowserProxy` judges every connection as well.
//
// Decisions run on the GUI thread (where Qt asks), so once the proxy routes
// the page engine they look up no name: the proxy judges names off this
// thread. Without the proxy the addresses a name resolves to are looked up
// here and remembered for a short time, so a page's many requests to one
// host cost one lookup.
class BrowserRequestGuard : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    // True when the browser may request the URL.
    bool allows(const QUrl& url);
    // As `allows`, and a refusal is logged.
    bool admits(const QUrl& url);

    // The decision without memory: schemes without a network request
    // (file, data, blob, about) pass, http(s) and ws(s) addresses must pass
    // the web fetch's rule, everything else is refused.
    static bool decide(const QUrl& url);
    // As `decide` for what the address's text decides, without a name
    // lookup: a name passes, every spelling of a non-public address does not.
    static bool decideWithoutLookup(const QUrl& url);

private:
    static constexpr std::chrono::seconds remembered{30};
    std::mutex lock_;
    std::map<std::string, std::pair<bool, std::chrono::steady_clock::time_point>> decided_;
};

} // namespace vivirov
