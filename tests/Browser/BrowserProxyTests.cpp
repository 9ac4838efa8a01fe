// The in-app browser's proxy, spoken to as its page engine speaks to it:
// every connection is judged by the web fetch's rule before it is made,
// and a plain request's answer closes so no later request rides on it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Browser/BrowserProxy.h"
#include "VivirovVizivurad/Core/Browser/ProxyAnswerHead.h"
#include "VivirovVizivurad/Core/HostTools/PublicAddressCheck.h"
#include "tests/support/HttpTestServer.h"

namespace vivirov::test {
namespace {

// One connection to the proxy, read until the proxy closes it or a text arrives.
class ProxyClient {
public:
    ProxyClient() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        // Only so that a broken proxy fails the test instead of hanging it.
        timeval limit{120, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(uint16_t(BrowserProxy::port()));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    }
    ~ProxyClient() { close(fd_); }

    std::string exchange(const std::string& bytes, const std::string& until = {}) {
        if (!connected_ || send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size())) return {};
        std::string got;
        char buffer[4096];
        while (until.empty() || got.find(until) == std::string::npos) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, size_t(n));
        }
        return got;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class BrowserProxyTest : public ::testing::Test {
protected:
    BrowserProxyTest() {
        site.setHandler([](const RecordedRequest&) { return ScriptedResponse::text(200, "from the site"); });
        canary.setHandler([](const RecordedRequest&) { return ScriptedResponse::text(200, "reached"); });
        PublicAddressCheck::allowLoopbackPortForTesting(site.port());
    }
    ~BrowserProxyTest() override { PublicAddressCheck::allowLoopbackPortForTesting(0); }

    HttpTestServer site, canary;
};

TEST_F(BrowserProxyTest, RefusesWhatTheWebFetchMayNotReachAndWhatItCannotRead) {
    const std::string port = std::to_string(canary.port());
    struct Case {
        std::string head, status;
    };
    const Case cases[] = {
        {"GET http://127.0.0.1:" + port + "/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 403"},
        {"GET http://[::ffff:7f00:1]:" + port + "/ HTTP/1.1\r\n\r\n", "HTTP/1.1 403"},
        {"GET http://localhost:" + port + "/ HTTP/1.1\r\n\r\n", "HTTP/1.1 403"},
        {"CONNECT 127.0.0.1:" + port + " HTTP/1.1\r\n\r\n", "HTTP/1.1 403"},
        {"CONNECT [::1]:" + port + " HTTP/1.1\r\n\r\n", "HTTP/1.1 403"},
        {"GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", "HTTP/1.1 400"},
        {"GET ftp://127.0.0.1:" + port + "/ HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        {"CONNECT 127.0.0.1:" + port + "/x HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        {"GET http://127.0.0.1:" + port + "/ HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", "HTTP/1.1 400"},
        {"nonsense\r\n\r\n", "HTTP/1.1 400"},
    };
    for (const auto& c : cases) {
        const std::string answer = ProxyClient().exchange(c.head);
        EXPECT_TRUE(answer.starts_with(c.status)) << c.head.substr(0, 60) << " -> " << answer;
    }
    EXPECT_EQ(canary.requestCount(), 0u);
}

TEST_F(BrowserProxyTest, CarriesAllowedRequestsToTheCheckedAddress) {
    const std::string authority = "127.0.0.1:" + std::to_string(site.port());

    // A plain request goes on in origin form, without the proxy's headers,
    // and its answer closes the connection.
    const std::string plain =
        ProxyClient().exchange("GET http://" + authority + "/page?q=1 HTTP/1.1\r\nHost: " + authority +
                                   "\r\nProxy-Connection: keep-alive\r\nConnection: keep-alive\r\n\r\n",
                               "from the site");
    EXPECT_TRUE(plain.starts_with("HTTP/1.1 200")) << plain;
    EXPECT_NE(plain.find("Connection: close\r\nProxy-Connection: close\r\n"), std::string::npos) << plain;
    ASSERT_EQ(site.requestCount(), 1u);
    const RecordedRequest forwarded = site.lastRequest();
    EXPECT_EQ(forwarded.target, "/page?q=1");
    EXPECT_EQ(forwarded.header("connection"), "close");
    EXPECT_EQ(forwarded.header("proxy-connection"), std::nullopt);
    EXPECT_EQ(forwarded.header("host"), authority);

    // A tunnel opens, then carries whatever the two ends say.
    ProxyClient tunnel;
    EXPECT_EQ(tunnel.exchange("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n", "\r\n\r\n"),
              "HTTP/1.1 200 Connection established\r\n\r\n");
    const std::string through = tunnel.exchange("GET /tunnelled HTTP/1.1\r\nHost: x\r\n\r\n", "from the site");
    EXPECT_TRUE(through.starts_with("HTTP/1.1 200")) << through;
    EXPECT_EQ(site.lastRequest().target, "/tunnelled");
}

// How long a thread of this process, found by its name, has run. The file
// stays open, so it reads even when the process is out of descriptors.
class ThreadRunTime {
public:
    explicit ThreadRunTime(const std::string& name) {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::string comm;
            std::getline(std::ifstream(task.path() / "comm"), comm);
            if (comm == name) fd_ = open((task.path() / "schedstat").c_str(), O_RDONLY | O_CLOEXEC);
        }
    }
    ~ThreadRunTime() {
        if (fd_ >= 0) close(fd_);
    }
    bool found() const { return fd_ >= 0; }
    long long nanoseconds() const {
        char text[128] = {};
        return pread(fd_, text, sizeof text - 1, 0) > 0 ? std::atoll(text) : -1;
    }

private:
    int fd_ = -1;
};

// Runs this thread for `ns` of its own processor time: a yardstick that
// moves with the share of the machine the test gets, however loaded.
void runFor(long long ns) {
    timespec at{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
    const long long until = at.tv_sec * 1000000000LL + at.tv_nsec + ns;
    volatile unsigned sink = 0;
    do {
        for (int i = 0; i < 10000; ++i) sink = sink + unsigned(i);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
    } while (at.tv_sec * 1000000000LL + at.tv_nsec < until);
}

// Out of file descriptors the proxy cannot accept, and its listener stays
// readable: it must rest instead of spinning, and serve the waiting
// connection once descriptors are free again. Says what failed and returns
// non-zero on a fault; it runs in a process of its own, since the whole
// process runs out of descriptors meanwhile.
int restsOutOfDescriptors(int sitePort) {
    auto fail = [](const std::string& why) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    };
    if (BrowserProxy::port() == 0) return fail("the proxy does not listen");
    const ThreadRunTime proxy("vivirov.bproxy");
    if (!proxy.found()) return fail("no proxy thread");
    rlimit before{};
    getrlimit(RLIMIT_NOFILE, &before);
    rlimit low = before;
    low.rlim_cur = std::min<rlim_t>(before.rlim_cur, 512);
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) return fail("setrlimit");
    std::vector<int> held;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
    if (held.empty()) return fail("no descriptor to hold");
    close(held.back()); // the client's own socket takes the last one
    held.pop_back();

    ProxyClient waiting;
    const long long ranBefore = proxy.nanoseconds();
    constexpr long long yardstick = 200'000'000;
    runFor(yardstick);
    const long long ran = proxy.nanoseconds() - ranBefore;
    for (int fd : held) close(fd);
    setrlimit(RLIMIT_NOFILE, &before);
    // A spinning loop would have run about as long as this thread did.
    if (ran >= yardstick / 8)
        return fail("the proxy ran " + std::to_string(ran / 1000000) + " ms while the test ran " +
                    std::to_string(yardstick / 1000000) + " ms");

    const std::string authority = "127.0.0.1:" + std::to_string(sitePort);
    const std::string answer = waiting.exchange(
        "GET http://" + authority + "/late HTTP/1.1\r\nHost: " + authority + "\r\n\r\n", "from the site");
    if (!answer.starts_with("HTTP/1.1 200")) return fail("the waiting connection got: " + answer);
    return 0;
}

TEST_F(BrowserProxyTest, OutOfDescriptorsItRestsAndServesTheWaitingConnectionLater) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(restsOutOfDescriptors(site.port())), ::testing::ExitedWithCode(0), "");
}

// Stopping the proxy, as the app does when it quits: its thread is joined,
// a connection it holds is closed instead of left waiting, and nothing
// listens any more. Runs in a process of its own, since the proxy of a
// process is stopped for good.
int stopsJoinsAndCloses() {
    auto fail = [](const std::string& why) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    };
    const int port = BrowserProxy::port();
    if (port == 0) return fail("the proxy does not listen");
    if (!ThreadRunTime("vivirov.bproxy").found()) return fail("no proxy thread");
    const int held = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{120, 0}; // only so that a connection left open fails instead of hanging
    setsockopt(held, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(held, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return fail("connect");
    const std::string partial = "GET http://example.com/ HTTP/1.1\r\n"; // a head still being read
    send(held, partial.data(), partial.size(), MSG_NOSIGNAL);

    BrowserProxy::stop();
    if (ThreadRunTime("vivirov.bproxy").found()) return fail("the proxy thread outlived stop()");
    char byte;
    if (recv(held, &byte, 1, 0) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return fail("the held connection was left open");
    close(held);
    if (BrowserProxy::port() != 0) return fail("a stopped proxy still reports a port");
    const int late = socket(AF_INET, SOCK_STREAM, 0);
    const bool reached = connect(late, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    close(late);
    if (reached) return fail("something still listens on the proxy's port");
    BrowserProxy::stop(); // a second stop finds nothing to end
    return 0;
}

TEST(BrowserProxyStop, JoinsTheThreadClosesTheConnectionsAndStopsListening) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(stopsJoinsAndCloses()), ::testing::ExitedWithCode(0), "");
}

TEST(ProxyAnswer, TheFinalHeadClosesTheConnection) {
    struct Case {
        std::string pending;
        ProxyAnswerHead::State state;
        std::string out, left;
    };
    const std::string interim = "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n";
    const Case cases[] = {
        {interim + "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5\r\nContent-Length: 2\r\n\r\nhi",
         ProxyAnswerHead::State::closed,
         interim + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\nProxy-Connection: close\r\n\r\nhi",
         ""},
        {interim + "HTTP/1.1 200 OK\r\nContent-Le", ProxyAnswerHead::State::incomplete, interim,
         "HTTP/1.1 200 OK\r\nContent-Le"},
        {"<html>\r\n\r\n", ProxyAnswerHead::State::invalid, "", "<html>\r\n\r\n"},
        {std::string(70000, 'a'), ProxyAnswerHead::State::invalid, "", std::string(70000, 'a')},
    };
    for (const auto& c : cases) {
        std::string pending = c.pending, out;
        EXPECT_EQ(ProxyAnswerHead::close(pending, out), c.state) << c.pending.substr(0, 60);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(pending, c.left);
    }
}

} // namespace
} // namespace vivirov::test
