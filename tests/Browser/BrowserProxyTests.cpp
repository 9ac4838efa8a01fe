// The in-app browser's proxy, spoken to as its page engine speaks to it:
// every connection is judged by the web fetch's rule before it is made,
// and a plain request's answer closes so no later request rides on it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "VivirovVizivurad/Browser/BrowserProxy.h"
#include "VivirovVizivurad/Browser/ProxyAnswerHead.h"
#include "VivirovVizivurad/HostTools/PublicAddressCheck.h"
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
