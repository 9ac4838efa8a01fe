/*
 * Stands up a chat controller whose provider requests all reach an in-process HTTP server. The
 * constructor points the provider settings at that server and installs a handler that answers chat
 * requests from a queue and everything else with an empty success. A test enqueues scripted
 * streams built with the sse helpers, calls build(), drives a turn, and then inspects what arrived
 * through chatRequests(), events, rowTexts() or stored(). A mutex guards the queue, which both
 * enqueue() and the server's handler touch.
 */
#pragma once
// A controller over fake services whose active provider is a real client
// talking to a loopback server that speaks OpenAI-style server-sent events,
// and whose graph plays a scripted recall.
#include <gtest/gtest.h>

#include <QObject>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include "VivirovKit/Support/Json.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "VivirovVizivurad/Core/HostTools/CommandSandbox.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"
#include "tests/Chat/FakeServices.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/QtHarness.h"
#include "tests/support/ScopedEnv.h"

namespace vivirov::test {

// Answers recall with `ids` once the test opens it (open at start).
class ScriptedGraph final : public GraphContext {
public:
    // Returned by every recall once the gate is open; the test may change it between turns.
    std::vector<uint32_t> ids;
    // An id with no entry here reaches recallTitles as std::nullopt.
    std::map<uint32_t, std::string> titles;

    // Records the query first, so queries() shows it even while the gate holds this call blocked.
    GraphRecall recall(const std::string& text, std::stop_token) override {
        std::unique_lock lock(mutex_);
        // Each query is stored with the fixed "|2|24" suffix, so tests compare against exactly
        // that form.
        queries_.push_back(text + "|2|24");
        // The wait releases the mutex while blocked, which lets release() take it and open the
        // gate.
        opened_.wait(lock, [&] { return open_; });
        return {ids, recallTitles(ids, [&](uint32_t id) {
                    auto it = titles.find(id);
                    return it == titles.end() ? std::nullopt : std::optional(it->second);
                })};
    }
    // Makes the next recall block until release(); a recall that already returned is not affected.
    void hold() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    // Setting the flag under the lock means a recall cannot check the predicate and then miss the
    // notify.
    void release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    // Returns a copy, so the caller reads it without holding the lock.
    std::vector<std::string> queries() {
        std::lock_guard lock(mutex_);
        return queries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    // Open at start, so recall returns at once unless a test calls hold() first.
    bool open_ = true;
    std::vector<std::string> queries_;
};

class GraphServices : public FakeServices {
public:
    using FakeServices::FakeServices;
    // Stays null until makeGraph runs; it does not own the graph, so it is only valid while the
    // returned unique_ptr lives.
    ScriptedGraph* graph = nullptr;
    std::unique_ptr<GraphContext> makeGraph() override {
        auto made = std::make_unique<ScriptedGraph>();
        graph = made.get();
        return made;
    }
};

// json::dump quotes and escapes the text, so quotes or newlines in it still give valid JSON.
inline std::string sseContent(const std::string& text) {
    return R"({"choices":[{"delta":{"content":)" + json::dump(text) + "}}]}";
}
inline std::string sseReasoning(const std::string& text) {
    return R"({"choices":[{"delta":{"reasoning_content":)" + json::dump(text) + "}}]}";
}
// The id and name are spliced in unescaped, while args goes through json::dump, so the arguments
// arrive as a JSON string: args {"path":"a"} is sent as "arguments":"{\"path\":\"a\"}".
inline std::string sseToolCall(int index, const std::string& id, const std::string& name, const std::string& args) {
    return R"({"choices":[{"delta":{"tool_calls":[{"index":)" + std::to_string(index) + R"(,"id":")" + id +
           R"(","type":"function","function":{"name":")" + name + R"(","arguments":)" + json::dump(args) + "}}]}}]}";
}
// A closing chunk with an empty delta, the finish reason, and prompt and completion token counts.
inline std::string sseFinish(const std::string& reason, int prompt, int completion) {
    return R"({"choices":[{"delta":{},"finish_reason":")" + reason + R"("}],"usage":{"prompt_tokens":)" +
           std::to_string(prompt) + R"(,"completion_tokens":)" + std::to_string(completion) + "}}";
}
// Each payload is framed as "data: …" plus a blank line, and a final [DONE] event ends the stream,
// so two payloads give three events.
inline ScriptedResponse sseStream(const std::vector<std::string>& payloads) {
    std::string body;
    for (const auto& p : payloads) body += "data: " + p + "\n\n";
    return ScriptedResponse::sse(body + "data: [DONE]\n\n");
}

// The pillar's rows as "user:…", "assistant:…" and "tool:<name>=<result>".
inline std::vector<std::string> rowTexts(const PillarContext& pillar) {
    std::vector<std::string> out;
    for (const auto& m : pillar.messages()) {
        // A tool row with no result reads "(running)" and one with no name reads "?"; any role
        // other than user is labelled assistant.
        if (m.role == Role::toolCall)
            out.push_back("tool:" + m.toolName.value_or("?") + "=" + m.toolResult.value_or("(running)"));
        else
            out.push_back(std::string(m.role == Role::user ? "user:" : "assistant:") + m.content);
    }
    return out;
}

class TurnFixture : public ::testing::Test {
protected:
    // qtApp() comes first, and the shared models exist before any test code runs.
    TurnFixture() {
        qtApp();
        AgentActivityModel::shared();
        SwarmOrchestrator::shared();
        VizivuradEngine::shared();
        // The local server key gets the bare base URL, while the two compat-style keys get it with
        // "/v1" appended.
        env.set("HOME", dir.path())
            .set("VIVIROV_HW_PROFILE", "16g")
            .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent")
            .set("VIVIROV_PROVIDER", "openai-compat")
            .set("VIVIROV_RIZERU_BASE_URL", server.baseURL())
            .set("RIZERU_ROZAZU_URL", server.baseURL() + "/v1")
            .set("VIVIROV_ENABLE_ROZAZU", "1")
            .set("VIVIROV_COMPAT_BASE_URL", server.baseURL() + "/v1")
            .set("VIVIROV_SHOW_LEGACY_ENGINES", "1")
            .set("VIVIROV_DEFAULT_ASK", std::nullopt)
            .set("VIVIROV_THINKING", std::nullopt);
        // Health probes get an empty success; model turns take the queue.
        server.setHandler([this](const RecordedRequest& request) {
            // Requests other than chat completions, such as health probes, get 200 with "{}" and
            // never touch the queue.
            if (request.path().find("chat/completions") == std::string::npos)
                return ScriptedResponse::json(200, "{}");
            std::lock_guard lock(mutex_);
            // Once the script runs out, a turn that makes more requests than scripted gets a 500
            // instead of blocking.
            if (turns_.empty()) return ScriptedResponse::json(500, R"({"error":"script exhausted"})");
            // First in, first out: the first enqueued response answers the first chat request.
            auto next = turns_.front();
            turns_.pop_front();
            return next;
        });
        // The connection is kept so the destructor can disconnect it, because the lambda captures
        // this and the shared model outlives the fixture.
        events_ = QObject::connect(&AgentActivityModel::shared(), &AgentActivityModel::eventFed,
                                   [this](const AgentEvent& e) { events.push_back(e); });
    }
    ~TurnFixture() override { QObject::disconnect(events_); }

    // Call this before the turn that makes the request, or that request meets an empty queue.
    void enqueue(ScriptedResponse response) {
        std::lock_guard lock(mutex_);
        turns_.push_back(std::move(response));
    }

    // Each call replaces the services and the view model; hostScript defaults to a single "ready".
    QuintoraViewModel& build(std::vector<std::string> hostScript = {"ready"}) {
        services = std::make_unique<GraphServices>(dir, std::move(hostScript));
        // prepare() runs on its own thread and is joined before the view model is made, so build()
        // returns only after it has finished.
        std::thread([&] { services->prepare(); }).join();
        vm = std::make_unique<QuintoraViewModel>(*services);
        return *vm;
    }

    // The chat bodies the server received, as sent.
    std::vector<json::Value> chatRequests() const {
        // A body that fails to parse becomes an empty object, so the indices still match the order
        // of the requests.
        std::vector<json::Value> out;
        for (const auto& r : server.requests())
            if (r.path().find("chat/completions") != std::string::npos) out.push_back(json::parse(r.body).value_or(json::Value::object()));
        return out;
    }

    // A path every conversation's commands can write: their sandbox keeps
    // the rest of the test's folder read-only and gives each conversation
    // folders of its own, so the test opens a workspace folder, which is
    // every conversation's work folder.
    std::string workFile(const std::string& name) const {
        // The folder is created on each call, and it is set as the workspace only when the
        // executor has a sandbox.
        const std::string folder = dir.path() + "/workspace";
        std::filesystem::create_directories(folder);
        if (const auto& sandbox = vm->toolExecutor().sandbox()) sandbox->setWorkspace(folder);
        return folder + "/" + name;
    }

    // Returns qtWaitUntil's result, so a false means streaming did not stop within its wait.
    bool turnEnded(PillarContext& pillar) {
        return qtWaitUntil([&] { return !pillar.isStreaming(); });
    }

    // Saved rows of the pillar's conversation as "role:content".
    std::vector<std::string> stored(PillarContext& pillar) {
        // Waits for pending saves before reading, and dereferences the active conversation id, so
        // the pillar must already have one.
        pillar.waitForSaves();
        std::vector<std::string> out;
        for (const auto& m : services->store().messages(*pillar.activeConversationID()))
            out.push_back(m.role + ":" + m.content);
        return out;
    }

    // env is declared first and vm last, so vm is destroyed before services, which it was built
    // over.
    ScopedEnv env;
    TempDir dir;
    HttpTestServer server;
    std::vector<AgentEvent> events;
    std::unique_ptr<GraphServices> services;
    std::unique_ptr<QuintoraViewModel> vm;

private:
    // Guards turns_ between enqueue() and the server handler.
    std::mutex mutex_;
    std::deque<ScriptedResponse> turns_;
    QMetaObject::Connection events_;
};

} // namespace vivirov::test
