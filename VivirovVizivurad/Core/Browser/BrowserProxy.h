#pragma once
// The in-app browser's way to the network. Its page engine sends every
// request through this proxy on 127.0.0.1, so each connection is judged by
// the web fetch's address rule before it is made: the page's own requests,
// its subresources and every hop of a redirect, which the page engine's
// request interceptor sees only once a subresource's redirect has been
// followed. The proxy resolves names itself and connects to the address it
// checked, so a second lookup cannot lead elsewhere.
//
// One thread runs every connection; the address decisions, which may wait
// for a name lookup, run on the shared worker pool. The proxy lives until
// the process ends; its thread ends when the app quits.
#include <memory>

namespace vivirov {

class BrowserProxy {
public:
    // Starts the process's proxy (once) and points the page engine at it,
    // loopback and link-local addresses included, which it would otherwise
    // reach directly. The page engine reads this when it starts: call it
    // before the first web page, profile or view exists.
    static void routeWebEngine();

    // True once `routeWebEngine` pointed the page engine at the proxy.
    static bool routesWebEngine();

    // The proxy's port, 0 when it could not listen or once stopped.
    static int port();

    // Closes the proxy's connections and listener and joins its thread, if
    // it was ever started; the app calls it when it quits.
    static void stop();

private:
    class Loop;
    static BrowserProxy& shared();
    BrowserProxy();
    std::unique_ptr<Loop> loop_;
};

} // namespace vivirov
