/*
 * Exercises the HTTP layer the providers stream through: LineSplitter, which cuts bytes into lines
 * across any read boundary; LLMProviderSupport::streamLines, which posts a request and hands each
 * body line to a callback; and HTTPSession::perform with its time-outs. The network tests talk to
 * a local HttpTestServer, whose scripted answers can split, pause, stall or close a body at chosen
 * byte offsets. Two failure families are kept apart: LLMProviderError for answers with a
 * non-success status, and TransportError for connection, URL, time-out and truncation failures.
 * CancellationError is expected when a stop token fires.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "ProviderHarness.h"
#include "VivirovKit/Providers/HTTPSession.h"
#include "VivirovKit/Providers/LLMProviderSupport.h"
#include "VivirovKit/Providers/LineSplitter.h"
#include "VivirovKit/Providers/ProviderTypes.h"
#include "VivirovKit/Support/Cancellation.h"
#include "VivirovKit/Support/Clock.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/WaitUntil.h"

using namespace vivirov;
using namespace std::chrono_literals;
using test::HttpTestServer;
using test::ScriptedResponse;

namespace {

// Each string is pushed as one read, then finish flushes a last line that had no line end. The
// callback always returns true, so nothing stops early.
std::vector<std::string> splitAll(const std::vector<std::string>& reads) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    auto collect = [&](std::string_view line) { lines.emplace_back(line); return true; };
    for (const auto& r : reads) splitter.push(r, collect);
    splitter.finish(collect);
    return lines;
}

HTTPRequest post(const std::string& url, std::string body = "{}") {
    HTTPRequest r;
    r.method = "POST";
    r.url = url;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    return r;
}

} // namespace

TEST(LineSplitter, LineEndsInEveryFormAndEverySplit) {
    struct Case { std::string body; std::vector<std::string> lines; };
    // A CR followed by LF is one line end, but LF followed by CR is two, so the splitter merges
    // the pair only in that order. A byte that is not valid UTF-8 is replaced in the delivered
    // line.
    const Case cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},   // a blank line is a line
        {"a\r\rb", {"a", "", "b"}},       // two CRs are two line ends
        {"a\n\rb", {"a", "", "b"}},       // LF then CR: two line ends
        {"\n\nx", {"", "", "x"}},
        {"no end", {"no end"}},
        {"bad \xFF\n", {"bad \xEF\xBF\xBD"}},
        {"", {}},
    };
    // Each case is checked three ways: as a single read, at every two-read cut, and one byte per
    // read. A CR that ends a read therefore has to wait for the next read to see whether an LF
    // follows.
    for (const auto& c : cases) {
        EXPECT_EQ(splitAll({c.body}), c.lines);
        // cut runs from 0 to the full size, so an empty first or second read is covered as well.
        for (size_t cut = 0; cut <= c.body.size(); ++cut)
            ASSERT_EQ(splitAll({c.body.substr(0, cut), c.body.substr(cut)}), c.lines) << cut;
        std::vector<std::string> bytes;
        for (char ch : c.body) bytes.emplace_back(1, ch);
        EXPECT_EQ(splitAll(bytes), c.lines);
    }
}

TEST(LineSplitter, StopsAtOnceWhenAskedTo) {
    LineSplitter splitter;
    std::vector<std::string> seen;
    // The callback returns false on "two", so "three" is never delivered and push reports false.
    bool more = splitter.push("one\ntwo\nthree\n", [&](std::string_view l) {
        seen.emplace_back(l);
        return l != "two";
    });
    EXPECT_FALSE(more);
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
}

TEST(HTTPTransport, LinesSurviveReadsThatSplitACarriageReturnAndLineFeed) {
    HttpTestServer server;
    const std::string body = "first\r\nsecond\r\n\r\nthird";
    // Cut between every CR and its LF, with a pause so they arrive in separate reads.
    server.enqueue(ScriptedResponse::sse(body).splitAt({6, 7, 14, 15, 16, 17}, 5ms));
    std::vector<std::string> lines;
    // An empty stop token is passed, so nothing can cancel this call.
    LLMProviderSupport::streamLines(post(server.baseURL() + "/x"), {}, [&](std::string_view l) {
        lines.emplace_back(l);
        return true;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "", "third"}));
    auto request = server.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "{}");
    // The request is sent without an Expect header and with a User-Agent.
    EXPECT_FALSE(request.header("Expect"));
    EXPECT_TRUE(request.header("User-Agent"));
}

TEST(HTTPTransport, ErrorBodiesAreReadOnlyToTheLimit) {
    HttpTestServer server;
    // The server sends more than the limit and then stalls: a reader that
    // wanted the whole body would hang here.
    server.enqueue(ScriptedResponse::text(401, std::string(10000, 'e')).splitEvery(1000).stallAfter(6000));
    try {
        LLMProviderSupport::streamLines(post(server.baseURL() + "/x"), {}, [](std::string_view) { return true; });
        FAIL() << "expected an http error";
    } catch (const LLMProviderError& e) {
        EXPECT_EQ(e.kind(), LLMProviderError::Kind::http);
        EXPECT_EQ(e.status(), 401);
        // What is shown of a body that is not JSON is its beginning, bounded.
        EXPECT_EQ(e.message(), std::string(300, 'e'));
    }
    // A JSON error body gives its error.message, which the exception text formats as "http
    // <status>: <message>".
    server.enqueue(ScriptedResponse::json(500, R"({"error":{"message":"overloaded"}})"));
    // The inner catch checks the text and rethrows, so EXPECT_THROW still sees the exception type.
    EXPECT_THROW(
        {
            try {
                LLMProviderSupport::streamLines(post(server.baseURL() + "/x"), {}, [](std::string_view) { return true; });
            } catch (const LLMProviderError& e) {
                EXPECT_STREQ(e.what(), "http 500: overloaded");
                throw;
            }
        },
        LLMProviderError);
}

TEST(HTTPTransport, SequentialRequestsReuseOneConnection) {
    HttpTestServer server;
    // Ten answers are queued and used in order, one for each request below.
    for (int i = 0; i < 10; ++i) server.enqueue(ScriptedResponse::sse("data: " + std::to_string(i) + "\n\n"));
    for (int i = 0; i < 10; ++i) {
        std::string got;
        LLMProviderSupport::streamLines(post(server.baseURL() + "/x"), {}, [&](std::string_view l) {
            got += l;
            return true;
        });
        EXPECT_EQ(got, "data: " + std::to_string(i));
    }
    // A single accepted connection for ten requests shows that the connection was kept alive and
    // reused.
    EXPECT_EQ(server.acceptedConnections(), 1);
}

TEST(HTTPTransport, CancellationFromAnotherThreadDropsTheConnection) {
    HttpTestServer server;
    // "data: a\n\n" is exactly 9 bytes, so the first event and its blank line arrive, and then the
    // body stalls with the second event unsent.
    server.enqueue(ScriptedResponse::sse("data: a\n\ndata: b\n\n").stallAfter(9));
    std::stop_source stop;
    std::vector<std::string> lines;
    std::atomic<size_t> seen{0};
    auto call = std::async(std::launch::async, [&] {
        LLMProviderSupport::streamLines(post(server.baseURL() + "/x"), stop.get_token(), [&](std::string_view l) {
            lines.emplace_back(l);
            ++seen;
            return true;
        });
    });
    ASSERT_TRUE(server.waitForRequests(1));
    // seen reaching 2 means "data: a" and its blank line were both delivered while the worker
    // thread is still blocked reading.
    ASSERT_TRUE(test::waitUntil([&] { return seen >= 2; })) << "the first event never arrived";
    stop.request_stop();
    // Cancellation must end the blocked read within 5 s rather than waiting for the server.
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    EXPECT_THROW(call.get(), CancellationError);
    // The client, not the server, closes the connection on cancellation.
    EXPECT_TRUE(server.waitForClientCloses(1));
    EXPECT_EQ(lines, (std::vector<std::string>{"data: a", ""}));
}

TEST(HTTPTransport, IdleAndTotalTimeOutsFollowTheClock) {
    // Inside this scope the session measures time by fake.clock, so the time-outs below fire only
    // when the test advances it.
    test::FakeClockScope fake;
    HttpTestServer server;
    server.enqueue(ScriptedResponse::neverAnswer());
    HTTPSession session;
    auto idle = std::async(std::launch::async, [&] {
        session.perform(post(server.baseURL() + "/x"), {}, nullptr, nullptr);
    });
    ASSERT_TRUE(server.waitForRequests(1));
    // The client notes the end of its upload as activity, possibly a moment
    // after the server has the request: let that happen before time moves.
    std::this_thread::sleep_for(300ms);
    // The clock counts nanoseconds, so this advance is 59 s.
    fake.clock.advance(59'000'000'000ull); // the request's own 60 s is not over yet
    EXPECT_EQ(idle.wait_for(200ms), std::future_status::timeout);
    bool ended = false;
    // Steps of 2 s are taken up to 100 times, giving at most 200 s more before giving up.
    for (int i = 0; i < 100 && !ended; ++i) { // never hang the suite if the upload was noted late
        fake.clock.advance(2'000'000'000ull);
        ended = idle.wait_for(50ms) == std::future_status::ready;
    }
    ASSERT_TRUE(ended);
    try {
        idle.get();
        FAIL() << "expected a time-out";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.code(), TransportError::Code::timedOut);
    }

    // With no idle limit of its own the whole transfer still ends at 600 s.
    server.enqueue(ScriptedResponse::neverAnswer());
    // The 600.0 in this configuration is the whole-transfer bound that the advance below goes
    // past.
    HTTPSession patient(HTTPSession::Configuration{1000.0, 600.0, 8});
    auto total = std::async(std::launch::async, [&] {
        HTTPRequest r = post(server.baseURL() + "/x");
        // A timeoutInterval of 0 removes the request's own idle limit, leaving only the session's
        // total bound.
        r.timeoutInterval = 0;
        patient.perform(r, {}, nullptr, nullptr);
    });
    ASSERT_TRUE(server.waitForRequests(2));
    // Advancing 601 s passes the 600 s total.
    fake.clock.advance(601'000'000'000ull);
    ASSERT_EQ(total.wait_for(5s), std::future_status::ready);
    EXPECT_THROW(total.get(), TransportError);
}

TEST(HTTPTransport, FailuresOfTheTransportAreNotProviderErrors) {
    // A closed port on loopback is refused at once.
    int closedPort;
    {
        // The server is destroyed at the end of this block, leaving its port closed.
        HttpTestServer gone;
        closedPort = gone.port();
    }
    try {
        LLMProviderSupport::streamLines(post("http://127.0.0.1:" + std::to_string(closedPort) + "/x"), {},
                                        [](std::string_view) { return true; });
        FAIL();
    } catch (const TransportError& e) {
        EXPECT_EQ(e.code(), TransportError::Code::cannotConnect);
    }

    // Only http and https: a file URL is never read.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "", "not a url", "http://"})
        EXPECT_THROW(LLMProviderSupport::streamLines(post(url), {}, [](std::string_view) { return true; }),
                     TransportError)
            << url;

    // A body cut off mid-event fails after what arrived was delivered.
    HttpTestServer server;
    // The body is 19 bytes, but the server closes after 18, in the middle of the second event. The
    // split at 11 delivers the first event before that happens.
    server.enqueue(ScriptedResponse::sse("data: one\n\ndata: tw").splitAt({11}, 5ms).closeAfter(18));
    std::vector<std::string> lines;
    EXPECT_THROW(LLMProviderSupport::streamLines(post(server.baseURL() + "/x"), {}, [&](std::string_view l) {
                     lines.emplace_back(l);
                     return true;
                 }),
                 TransportError);
    // Only the completed event's lines are delivered; the unfinished last line is not passed on.
    EXPECT_EQ(lines, (std::vector<std::string>{"data: one", ""}));
}

TEST(HTTPTransport, RedirectsAreAnswersNotFollowed) {
    HttpTestServer server;
    server.enqueue(ScriptedResponse::text(302, "moved").header("Location", server.baseURL() + "/elsewhere"));
    EXPECT_THROW(LLMProviderSupport::streamLines(post(server.baseURL() + "/x"), {}, [](std::string_view) { return true; }),
                 LLMProviderError);
    // A single request means the Location was never visited. The 302 is reported as a non-success
    // answer.
    EXPECT_EQ(server.requestCount(), 1u);
}
