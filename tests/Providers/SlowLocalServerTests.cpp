// A llama-server of early 2025 on a CPU, played on loopback: it refuses
// streaming when tools are declared, writes a whole answer long after any
// fixed time limit would have cut it, and shows its progress at /slots.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>

#include "ProviderHarness.h"
#include "VivirovKit/Agentic/AgenticLoop.h"
#include "VivirovKit/Agentic/SentinelDaemon.h"
#include "VivirovKit/Providers/OpenAICompatProvider.h"
#include "VivirovKit/Providers/ServerProgressWatch.h"
#include "VivirovKit/Providers/WholeAnswer.h"
#include "VivirovKit/Support/Cancellation.h"
#include "VivirovKit/Support/Json.h"
#include "tests/support/WaitUntil.h"

using namespace vivirov;
using namespace vivirov::test;

namespace {

constexpr uint64_t kSecondNs = 1'000'000'000;

std::string completion(const std::string& content, const std::string& callJSON = {}) {
    json::Value message = {{"role", "assistant"}, {"content", content}};
    if (!callJSON.empty()) message["tool_calls"] = json::Value::array({*json::parse(callJSON)});
    return json::dump({{"choices", json::Value::array({{{"message", message},
                                                        {"finish_reason", callJSON.empty() ? "stop" : "tool_calls"}}})},
                       {"usage", {{"prompt_tokens", 9}, {"completion_tokens", 4}}}});
}

std::string readCall(const std::string& id, const std::string& path) {
    return json::dump({{"id", id},
                       {"type", "function"},
                       {"function", {{"name", "read_file"}, {"arguments", json::dump({{"path", path}})}}}});
}

class SlowServer {
public:
    struct Options {
        bool refusesStreamedTools = true;
        bool refusesTools = false; // started without --jinja
        int port = 0;
    };
    explicit SlowServer(Options options) : options_(options), http(options.port) {
        http.setHandler([this](const RecordedRequest& request) { return answer(request); });
    }

    // The whole answers to give, in order; each waits until let go.
    void script(std::vector<std::string> answers) {
        std::lock_guard lock(mutex_);
        for (auto& a : answers) answers_.push_back(std::move(a));
    }
    // The answer being written goes out.
    void finishAnswer() {
        busy = false;
        std::lock_guard lock(mutex_);
        if (gate_) *gate_ = true;
    }
    size_t wholeRequests() const { return whole_; }
    size_t slotReads() const { return slotReads_; }

    std::atomic<bool> busy{false};
    std::atomic<bool> stuck{false}; // the count stops growing
    std::atomic<int64_t> decoded{0};

private:
    ScriptedResponse answer(const RecordedRequest& request) {
        if (request.method == "GET" && request.path() == "/slots") {
            if (busy && !stuck) decoded += 7;
            ++slotReads_;
            return ScriptedResponse::json(
                200, json::dump(json::Value::array(
                         {{{"id", 0}, {"is_processing", busy.load()}, {"next_token", {{"n_decoded", decoded.load()}}}}})));
        }
        const auto body = json::parse(request.body).value();
        const bool streamed = body.value("stream", false), tools = body.contains("tools");
        auto refuse = [](const char* message) {
            return ScriptedResponse::json(500, std::string(R"({"error":{"code":500,"message":")") + message + "\"}}");
        };
        if (tools && streamed && options_.refusesStreamedTools) return refuse("Cannot use tools with stream");
        if (tools && options_.refusesTools) return refuse("tools param requires --jinja flag");
        if (streamed)
            return ScriptedResponse::sse(
                "data: {\"choices\":[{\"delta\":{\"content\":\"streamed\"},\"finish_reason\":\"stop\"}]}\n\n"
                "data: [DONE]\n\n");
        std::lock_guard lock(mutex_);
        std::string text = answers_.empty() ? completion("done") : answers_.front();
        if (!answers_.empty()) answers_.pop_front();
        gate_ = ScriptedResponse::closedGate();
        decoded = 0;
        busy = true;
        ++whole_;
        return ScriptedResponse::json(200, text).holdChunk(0, gate_);
    }

    Options options_;
    std::mutex mutex_;
    std::deque<std::string> answers_;
    ScriptedResponse::Gate gate_;
    std::atomic<size_t> whole_{0}, slotReads_{0};

public:
    HttpTestServer http;
};

// Moves the process clock on a second at a time, each after the server's
// /slots was read again, as a CPU server's minutes pass.
void letTimePass(FakeClock& clock, SlowServer& server, uint64_t seconds) {
    for (uint64_t s = 0; s < seconds; ++s) {
        const size_t reads = server.slotReads();
        clock.advance(kSecondNs);
        ASSERT_TRUE(waitUntil([&] { return server.slotReads() > reads; })) << "the progress watch stopped reading";
    }
}

struct RecordingSink : AgenticUISink {
    std::mutex mutex;
    std::string text, progress;
    void surfaceText(const std::string& t) override {
        std::lock_guard lock(mutex);
        text += t;
    }
    void surfaceToolStart(const std::string&) override {}
    void surfaceToolResult(const std::string&, const std::string&) override {}
    void surfaceAnswerComesWhole(const std::string& p) override {
        std::lock_guard lock(mutex);
        if (!p.empty()) progress = p;
    }
};

class SlowLocalServer : public ::testing::Test {
protected:
    void SetUp() override { WholeAnswer::forgetRefusals(); }
    void TearDown() override { WholeAnswer::forgetRefusals(); }
    FakeClockScope time;
};

const std::vector<ToolSchema> kReadTools = {{"read_file", "Read a file", {{"path", "file path", true}}}};

} // namespace

// Three rounds, each answered whole after more than three minutes of the
// process clock (past the old 60 s and 120 s limits), finish the turn; the
// row is told how far the server has got meanwhile.
TEST_F(SlowLocalServer, AThreeRoundAgentTurnFinishes) {
    SlowServer server({});
    server.script({completion("", readCall("c1", "a.txt")), completion("", readCall("c2", "b.txt")),
                   completion("Both files say hello.")});
    auto registry = std::make_shared<ToolRegistry>();
    registry->registerTool(kReadTools[0], [](const std::map<std::string, std::string>& args) {
        return "hello from " + args.at("path");
    });
    CapabilityManifest manifest;
    manifest.tools = registry->schema();
    auto provider = std::make_shared<OpenAICompatProvider>(server.http.baseURL(), "cp-slow", "Slow", "m", std::nullopt);
    auto sink = std::make_shared<RecordingSink>();
    SentinelDaemon sentinel;
    AgenticLoop::Probes probes;
    probes.sentinel = &sentinel;
    probes.swapUsedMB = [] { return std::optional<double>(0.0); };
    probes.schedulerYield = [] {};
    AgenticLoop loop(provider, registry, std::make_shared<AlwaysApproveGate>(), sink, 10,
                     AgenticLoop::defaultPersona, {"TASK COMPLETE"}, probes);

    auto turn = std::async(std::launch::async, [&] { return loop.run("read a.txt and b.txt", {}, manifest, 0.2); });
    for (size_t round = 1; round <= 3; ++round) {
        ASSERT_TRUE(waitUntil([&] { return server.wholeRequests() == round; })) << "round " << round;
        {
            std::lock_guard lock(sink->mutex);
            sink->progress.clear();
        }
        letTimePass(time.clock, server, 200);
        // Every round, not only the first, tells the count.
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard lock(sink->mutex);
            return sink->progress.ends_with(" tokens written so far");
        })) << "round " << round << ": " << sink->progress;
        server.finishAnswer();
    }
    const auto result = turn.get();
    EXPECT_EQ(result.stoppedReason, "end_turn");
    EXPECT_EQ(result.iterations, 3);
    EXPECT_EQ(result.toolCalls, 2);
    EXPECT_EQ(result.finalText, "Both files say hello.");
}

// Tokens that stop growing end the wait after the stated time, in words.
TEST_F(SlowLocalServer, AServerThatStopsMakingProgressEndsTheWait) {
    SlowServer server({});
    OpenAICompatProvider provider(server.http.baseURL(), "cp-slow", "Slow", "m", std::nullopt);
    auto answer = std::async(std::launch::async, [&] {
        return provider.stream(userSays("read a.txt"), kReadTools, 0.2, {});
    });
    ASSERT_TRUE(waitUntil([&] { return server.wholeRequests() == 1; }));
    letTimePass(time.clock, server, 30);
    server.stuck = true;
    const auto ended = [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    for (uint64_t s = 0; s < uint64_t(ServerProgressWatch::kStallSeconds) + 3 && !ended(); ++s) {
        const size_t reads = server.slotReads();
        time.clock.advance(kSecondNs);
        ASSERT_TRUE(waitUntil([&] { return server.slotReads() > reads || ended(); }));
    }
    try {
        answer.get();
        FAIL() << "a stuck server's answer was waited for";
    } catch (const TransportError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "the server at 127.0.0.1:" + std::to_string(server.http.port()) +
                      " stopped making progress on the answer (no new tokens for 120 s); check that it is still "
                      "running, then try again");
    }
}

// Stop ends the wait at once and drops the connection, which frees the slot.
TEST_F(SlowLocalServer, StopMidAnswerFreesTheSlot) {
    SlowServer server({});
    OpenAICompatProvider provider(server.http.baseURL(), "cp-slow", "Slow", "m", std::nullopt);
    std::stop_source stop;
    auto answer = std::async(std::launch::async, [&] {
        return provider.stream(userSays("read a.txt"), kReadTools, 0.2, {}, stop.get_token());
    });
    ASSERT_TRUE(waitUntil([&] { return server.wholeRequests() == 1; }));
    letTimePass(time.clock, server, 5);
    stop.request_stop();
    EXPECT_THROW(answer.get(), CancellationError);
    EXPECT_TRUE(server.http.waitForClientCloses(1)) << "the answer's connection stayed open";
}

// A server that refused tools and is restarted with them turned on gets
// them again at the next turn, without a restart of the app; the notice that
// it runs no tools comes once.
TEST_F(SlowLocalServer, ARestartedServerThatTakesToolsGetsThemAgain) {
    auto first = std::make_unique<SlowServer>(SlowServer::Options{.refusesStreamedTools = true, .refusesTools = true});
    const int port = first->http.port();
    OpenAICompatProvider provider(first->http.baseURL(), "cp-slow", "Slow", "m", std::nullopt);
    std::vector<std::string> notices;
    auto onDelta = [&](const StreamDelta& d) {
        if (auto* n = std::get_if<StreamDelta::Notice>(&d.value); n && n->kind == StreamDelta::Notice::Kind::notice)
            notices.push_back(n->text);
    };
    for (int turn = 0; turn < 2; ++turn)
        EXPECT_EQ(provider.stream(userSays("hi"), kReadTools, 0.2, onDelta).content, "streamed");
    EXPECT_EQ(notices.size(), 1u) << "the notice comes once per endpoint";
    EXPECT_FALSE(json::parse(first->http.lastRequest().body)->contains("tools"));

    first.reset();
    try {
        provider.stream(userSays("hi"), kReadTools, 0.2, onDelta);
        FAIL() << "nothing listens";
    } catch (const TransportError& error) {
        EXPECT_EQ(std::string(error.what()), "could not reach the server at 127.0.0.1:" + std::to_string(port) +
                                                 "; check that it is running and that its address in Settings & "
                                                 "Vault \u2192 Providers is right");
    }

    SlowServer restarted({.refusesStreamedTools = false, .refusesTools = false, .port = port});
    EXPECT_EQ(provider.stream(userSays("hi"), kReadTools, 0.2, onDelta).content, "streamed");
    const auto sent = json::parse(restarted.http.lastRequest().body).value();
    EXPECT_TRUE(sent.contains("tools"));
    EXPECT_TRUE(sent.value("stream", false));
    EXPECT_EQ(notices.size(), 1u);
}

// Without a sign of a change, a refusal is tried again after the stated interval.
TEST_F(SlowLocalServer, ARefusalIsForgottenAfterTheStatedInterval) {
    const std::string url = "http://127.0.0.1:9/v1/chat/completions";
    WholeAnswer::rememberToolsRefused(url);
    WholeAnswer::rememberRefusal(url);
    time.clock.advance(uint64_t(WholeAnswer::kRefusalMemorySeconds - 1) * kSecondNs);
    EXPECT_TRUE(WholeAnswer::toolsRefusedBefore(url));
    EXPECT_TRUE(WholeAnswer::refusedBefore(url));
    time.clock.advance(2 * kSecondNs);
    EXPECT_FALSE(WholeAnswer::toolsRefusedBefore(url));
    EXPECT_FALSE(WholeAnswer::refusedBefore(url));
    // A server found silent is asked afresh at once, its neighbour's port not.
    WholeAnswer::rememberToolsRefused(url);
    WholeAnswer::rememberToolsRefused("http://127.0.0.1:90/v1/chat/completions");
    WholeAnswer::forgetRefusalsAt("http://127.0.0.1:9");
    EXPECT_FALSE(WholeAnswer::toolsRefusedBefore(url));
    EXPECT_TRUE(WholeAnswer::toolsRefusedBefore("http://127.0.0.1:90/v1/chat/completions"));
}

// What a /slots answer says: only a working slot's tokens count, and an
// answer of another shape tells nothing.
TEST(ServerProgressWatchSlots, ReadsTheBusiestWorkingSlot) {
    struct Case {
        const char* body;
        std::optional<std::pair<bool, int64_t>> expected;
    } cases[] = {
        {R"([{"id":0,"is_processing":true,"next_token":{"n_decoded":40}},)"
         R"({"id":1,"is_processing":true,"next_token":{"n_decoded":12}}])",
         std::pair{true, int64_t(40)}},
        {R"([{"id":0,"is_processing":false,"next_token":{"n_decoded":900}}])", std::pair{false, int64_t(0)}},
        {R"([{"id":0,"is_processing":true}])", std::pair{true, int64_t(0)}}, // still reading the prompt
        {R"({"error":"slots endpoint is disabled"})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto slots = ServerProgressWatch::readSlots(c.body);
        ASSERT_EQ(slots.has_value(), c.expected.has_value());
        if (!slots) continue;
        EXPECT_EQ(slots->working, c.expected->first);
        EXPECT_EQ(slots->tokens, c.expected->second);
    }
    EXPECT_EQ(ServerProgressWatch::describe({int64_t(1), 42.9, false}), "1 token written so far");
    EXPECT_EQ(ServerProgressWatch::describe({std::nullopt, 3725, false}), "");
    EXPECT_EQ(ServerProgressWatch::elapsedText(42.9), "42 s");
    EXPECT_EQ(ServerProgressWatch::elapsedText(3725), "62 min 5 s");
}
