#include "VivirovVizivurad/Core/Browser/BrowserProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/ProcessRunner.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Core/Browser/ProxyAnswerHead.h"
#include "VivirovVizivurad/Core/Browser/ProxyRequestHead.h"
#include "VivirovVizivurad/Core/HostTools/PublicAddressCheck.h"

namespace vivirov {

namespace {

// Bytes held for one direction before its source is read again.
constexpr size_t heldBytes = 256 * 1024;

// How long accepting rests when the process is out of descriptors, unless a
// connection closes first: the waiting connection stays queued meanwhile.
constexpr std::chrono::milliseconds acceptRest{200};

std::string answer(int status, const char* reason, const std::string& body = {}) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A connection under way to the checked address, or -1.
int connectTo(const std::string& address, int port) {
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const sockaddr* to = nullptr;
    socklen_t size = 0;
    if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(uint16_t(port));
        to = reinterpret_cast<const sockaddr*>(&v4);
        size = sizeof v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(uint16_t(port));
        to = reinterpret_cast<const sockaddr*>(&v6);
        size = sizeof v6;
    } else {
        return -1;
    }
    const int fd = socket(to->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, to, size) == 0 || errno == EINPROGRESS) return fd;
    close(fd);
    return -1;
}

struct Connection {
    enum class Stage { head, deciding, connecting, relaying, closing };
    Stage stage = Stage::head;
    int client = -1;
    int site = -1;
    std::string toSite;   // the head while it is read, then bytes for the site
    std::string toClient; // bytes for the page engine
    ProxyRequestHead head;
    std::string answerHead; // a plain request's answer until its head went out closing
    bool answerClosed = false;
    bool shutDown = false; // the page engine was told the answer ended
};

// Reads what is waiting into `into`; false at the end of the stream or on an error.
bool readInto(int fd, std::string& into) {
    char buffer[16384];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) into.append(buffer, size_t(n));
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

// Sends what it can of `from`; false when the peer is gone.
bool sendFrom(int fd, std::string& from) {
    const ssize_t n = send(fd, from.data(), from.size(), MSG_NOSIGNAL);
    if (n > 0) from.erase(0, size_t(n));
    return n >= 0 || errno == EAGAIN || errno == EINTR;
}

} // namespace

class BrowserProxy::Loop {
public:
    Loop() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
            listen(listener_, 128) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0 ||
            pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0)
            return;
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { run(); });
        pthread_setname_np(thread_.native_handle(), "vivirov.bproxy");
    }

    int port() const { return port_; }

    // Wakes the thread, which closes every connection and the listener, and
    // joins it. The wake pipe stays open: a decision still running on the
    // pool writes to it, and a closed descriptor could by then be another's.
    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        const char byte = 1;
        (void)!write(wake_[1], &byte, 1);
        thread_.join();
    }

private:
    using Stage = Connection::Stage;

    void run() {
        std::vector<pollfd> polled;
        std::vector<uint64_t> owners; // the connection of each polled entry after the first two
        // stop() sets the flag before its wake byte, so a pass that drains
        // the byte sees the flag on its way back here.
        while (!stopping_) {
            int timeout = -1;
            if (acceptResting_) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(restUntil_ - std::chrono::steady_clock::now());
                acceptResting_ = left.count() > 0;
                timeout = acceptResting_ ? int(left.count()) : -1;
            }
            // A negative descriptor is skipped by poll: the listener rests while accepting cannot succeed.
            polled.assign({{wake_[0], POLLIN, 0}, {acceptResting_ ? -1 : listener_, POLLIN, 0}});
            owners.clear();
            for (auto& [id, c] : connections_) {
                // An answer sent in full ends with the stream; the rest of what the page
                // engine sends is read and dropped until it closes, so no reset cuts the answer.
                if (c.stage == Stage::closing && c.toClient.empty() && !c.shutDown) {
                    shutdown(c.client, SHUT_WR);
                    c.shutDown = true;
                }
                polled.push_back({c.client, clientEvents(c), 0});
                owners.push_back(id);
                if (c.site >= 0 && (c.stage == Stage::connecting || c.stage == Stage::relaying)) {
                    short events = c.stage == Stage::connecting ? POLLOUT : 0;
                    if (c.stage == Stage::relaying) {
                        if (c.toClient.size() < heldBytes) events |= POLLIN;
                        if (!c.toSite.empty()) events |= POLLOUT;
                    }
                    polled.push_back({c.site, events, 0});
                    owners.push_back(id);
                }
            }
            if (poll(polled.data(), polled.size(), timeout) < 0) continue;
            if (polled[0].revents) takeDecisions();
            if (polled[1].revents) acceptAll();
            for (size_t i = 2; i < polled.size(); ++i) {
                if (!polled[i].revents) continue;
                auto it = connections_.find(owners[i - 2]);
                if (it == connections_.end()) continue;
                const bool alive = polled[i].fd == it->second.client ? onClient(it->first, it->second, polled[i].revents)
                                                                     : onSite(it->second, polled[i].revents);
                if (!alive) drop(it);
            }
        }
        while (!connections_.empty()) drop(connections_.begin());
        close(listener_);
        listener_ = -1;
        port_ = 0;
    }

    static short clientEvents(const Connection& c) {
        switch (c.stage) {
        case Stage::head:
            return POLLIN;
        case Stage::deciding:
        case Stage::connecting:
            return POLLRDHUP; // only whether the page engine gave up
        case Stage::relaying:
            return short((c.toSite.size() < heldBytes ? POLLIN : 0) | (c.toClient.empty() ? 0 : POLLOUT));
        case Stage::closing:
            return short(POLLIN | (c.toClient.empty() ? 0 : POLLOUT));
        }
        return 0;
    }

    void acceptAll() {
        for (;;) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors the listener stays readable, and polling it again
                // at once would spin; rest until a connection closes or a while passes.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    if (!acceptResting_)
                        logLine("[browser] the proxy is out of file descriptors; new connections wait");
                    acceptResting_ = true;
                    restUntil_ = std::chrono::steady_clock::now() + acceptRest;
                }
                return;
            }
            connections_[nextID_++].client = fd;
        }
    }

    void drop(std::map<uint64_t, Connection>::iterator it) {
        close(it->second.client);
        if (it->second.site >= 0) close(it->second.site);
        connections_.erase(it);
        acceptResting_ = false;
    }

    // Answers the page engine and closes once the answer is out.
    static void finish(Connection& c, std::string text) {
        c.toClient += text;
        c.stage = Stage::closing;
        if (c.site >= 0) close(c.site);
        c.site = -1;
    }

    bool onClient(uint64_t id, Connection& c, short revents) {
        switch (c.stage) {
        case Stage::head: {
            if (!readInto(c.client, c.toSite)) return false;
            c.head = ProxyRequestHead::read(c.toSite);
            if (c.head.kind == ProxyRequestHead::Kind::incomplete) return true;
            if (c.head.kind == ProxyRequestHead::Kind::invalid) {
                finish(c, answer(400, "Bad Request"));
                return true;
            }
            c.toSite.erase(0, c.head.length);
            c.stage = Stage::deciding;
            WorkerPool::shared().submit([this, id, url = c.head.decisionURL] {
                PublicAddressCheck decision = PublicAddressCheck::decide(url);
                {
                    std::lock_guard guard(lock_);
                    decided_.emplace_back(id, std::move(decision));
                }
                const char byte = 1;
                (void)!write(wake_[1], &byte, 1);
            });
            return true;
        }
        case Stage::deciding:
        case Stage::connecting:
            return !(revents & (POLLRDHUP | POLLHUP | POLLERR));
        case Stage::relaying:
            if ((revents & (POLLIN | POLLHUP | POLLERR)) && !readInto(c.client, c.toSite)) return false;
            return !(revents & POLLOUT) || sendFrom(c.client, c.toClient);
        case Stage::closing: {
            std::string dropped;
            if ((revents & (POLLIN | POLLHUP | POLLERR)) && !readInto(c.client, dropped)) return false;
            return sendFrom(c.client, c.toClient);
        }
        }
        return false;
    }

    bool onSite(Connection& c, short revents) {
        if (c.stage == Stage::connecting) {
            int error = 0;
            socklen_t size = sizeof error;
            if (getsockopt(c.site, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
                finish(c, answer(502, "Bad Gateway", "The site could not be reached."));
                return true;
            }
            c.stage = Stage::relaying;
            c.answerClosed = c.head.kind == ProxyRequestHead::Kind::tunnel;
            if (c.answerClosed)
                c.toClient += "HTTP/1.1 200 Connection established\r\n\r\n";
            else
                c.toSite.insert(0, c.head.forwarded);
            return true;
        }
        if (revents & POLLOUT && !sendFrom(c.site, c.toSite)) return false;
        if (!(revents & (POLLIN | POLLHUP | POLLERR))) return true;
        const bool more = readInto(c.site, c.answerClosed ? c.toClient : c.answerHead);
        if (!c.answerClosed) {
            const auto state = ProxyAnswerHead::close(c.answerHead, c.toClient);
            if (state == ProxyAnswerHead::State::invalid) return false;
            c.answerClosed = state == ProxyAnswerHead::State::closed;
        }
        if (more) return true;
        // The site is done: what it sent still goes out, then the connection closes.
        c.toClient += c.answerHead;
        finish(c, {});
        return true;
    }

    void takeDecisions() {
        char drain[64];
        while (read(wake_[0], drain, sizeof drain) > 0) {
        }
        std::deque<std::pair<uint64_t, PublicAddressCheck>> decided;
        {
            std::lock_guard guard(lock_);
            decided.swap(decided_);
        }
        for (auto& [id, decision] : decided) {
            auto it = connections_.find(id);
            if (it == connections_.end() || it->second.stage != Stage::deciding) continue;
            Connection& c = it->second;
            if (!decision.allowed) {
                if (decision.refused)
                    logLine("[browser] refused a connection to a local or private address: " + c.head.decisionURL);
                finish(c, decision.refused ? answer(403, "Forbidden",
                                                    "The in-app browser does not open local or private network "
                                                    "addresses.")
                                           : answer(502, "Bad Gateway", decision.error));
                continue;
            }
            c.site = connectTo(decision.address, decision.port);
            if (c.site < 0)
                finish(c, answer(502, "Bad Gateway", "The site could not be reached."));
            else
                c.stage = Stage::connecting;
        }
    }

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<int> port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
    std::mutex lock_; // guards decided_, which the pool's jobs fill
    std::deque<std::pair<uint64_t, PublicAddressCheck>> decided_;
    // The proxy's thread alone touches these.
    std::map<uint64_t, Connection> connections_;
    uint64_t nextID_ = 1;
    bool acceptResting_ = false;
    std::chrono::steady_clock::time_point restUntil_;
};

BrowserProxy::BrowserProxy() : loop_(std::make_unique<Loop>()) {}

namespace {
// Set once the proxy exists, so stopping never starts it.
std::atomic<BrowserProxy*> startedProxy{nullptr};
} // namespace

BrowserProxy& BrowserProxy::shared() {
    // Never destroyed: a decision left running on the pool at quit still
    // reports to it. Its thread ends with stop().
    static BrowserProxy* proxy = [] {
        auto* made = new BrowserProxy;
        startedProxy = made;
        return made;
    }();
    return *proxy;
}

void BrowserProxy::stop() {
    if (BrowserProxy* proxy = startedProxy.load()) proxy->loop_->stop();
}

int BrowserProxy::port() { return shared().loop_->port(); }

namespace {
std::atomic<bool> webEngineRouted{false};
} // namespace

bool BrowserProxy::routesWebEngine() { return webEngineRouted.load(); }

void BrowserProxy::routeWebEngine() {
    static const bool routed = [] {
        const int at = port();
        if (at == 0) {
            logLine("[browser] the in-app browser's proxy could not listen; only its request filter guards it");
            return false;
        }
        // Without the bypass rule the page engine would reach loopback and
        // link-local addresses directly, around the proxy.
        // Programs the app starts (the shell tool's) keep the user's own flags.
        std::optional<std::string> inherited;
        if (qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
            inherited = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").toStdString();
        ProcessRunner::keepFromChildren("QTWEBENGINE_CHROMIUM_FLAGS", inherited);
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        flags += " --proxy-server=http://127.0.0.1:" + QByteArray::number(at) + " --proxy-bypass-list=<-loopback>";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
        webEngineRouted = true;
        return true;
    }();
    (void)routed;
}

} // namespace vivirov
