/*
 * Exercises the swarm dispatch backend against a local scripted HTTP server: each test queues a
 * reply, calls dispatchDerovSwarm and checks the returned text, and where useful the request the
 * server saw. Together they fix the request format (a POST carrying a two-key JSON body), the cap
 * on reply bodies, and the error text when nothing listens on the port.
 */
#include <gtest/gtest.h>

#include "VivirovKit/Support/Json.h"
#include "VivirovVizivurad/Core/HostTools/DerovSwarmBackend.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/StderrCapture.h"

using namespace vivirov;
using test::HttpTestServer;
using test::ScriptedResponse;

TEST(DerovSwarmBackend, PostsTheQueryUntrimmedAndTheCountAsAnInteger) {
    HttpTestServer server;
    server.enqueue(ScriptedResponse::text(200, "done"));
    DerovSwarmBackend backend(server.port());
    test::StderrCapture captured;
    // The query keeps its outer spaces and the negative count is passed on unchanged; stderr is
    // captured so the log line can be matched.
    const std::string answer = backend.dispatchDerovSwarm("  map the market ", -3, {});

    EXPECT_EQ(answer, "swarm_dispatched successfully. Response:\ndone");
    EXPECT_NE(captured.text().find("[vivirov] dispatch_derov_swarm EXEC:   map the market  with -3 agents\n"),
              std::string::npos);
    const auto request = server.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/unleash_swarm");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    const auto body = json::parse(request.body);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), 2u);
    EXPECT_EQ((*body)["query"], "  map the market ");
    // The count must arrive as a JSON integer, not as text or a float.
    ASSERT_TRUE((*body)["agent_count"].is_number_integer());
    EXPECT_EQ((*body)["agent_count"].get<int64_t>(), -3);
}

TEST(DerovSwarmBackend, CapsRepliesOnSuccessAndFailure) {
    HttpTestServer server;
    DerovSwarmBackend backend(server.port());
    // 6000 'a' characters then 4000 'b' characters, so a 6000-character cap keeps only the 'a'
    // part, and any 'b' in a result shows the cap was not applied.
    std::string big(6000, 'a');
    big += std::string(4000, 'b');

    server.enqueue(ScriptedResponse::text(200, big));
    const std::string ok = backend.dispatchDerovSwarm("q", 10000, {});
    EXPECT_EQ(ok.substr(0, 40), "swarm_dispatched successfully. Response:");
    EXPECT_EQ(ok.find('b'), std::string::npos);
    EXPECT_EQ(ok, "swarm_dispatched successfully. Response:\n" + ToolExecutionManager::cap(big, 6000));

    // A failure page is capped too, so a large error page cannot flood the model.
    server.enqueue(ScriptedResponse::text(503, big));
    const std::string failed = backend.dispatchDerovSwarm("q", 10000, {});
    EXPECT_EQ(failed, "swarm_dispatched failed with HTTP 503: " + ToolExecutionManager::cap(big, 6000));
    EXPECT_EQ(failed.find('b'), std::string::npos);
}

TEST(DerovSwarmBackend, NothingListeningIsAnErrorText) {
    int port;
    {
        // The server is destroyed when this block ends, leaving a port with nothing listening on
        // it.
        HttpTestServer closed;
        port = closed.port();
    }
    DerovSwarmBackend backend(port);
    const std::string answer = backend.dispatchDerovSwarm("q", 1, {});
    // Only the prefix is fixed; the rest carries the connection error and must not be empty.
    EXPECT_EQ(answer.rfind("swarm_dispatched error: ", 0), 0u) << answer;
    EXPECT_GT(answer.size(), std::string("swarm_dispatched error: ").size());
}
