/*
 * Installs DispatchRun::run as the DispatchManager runner over scripted providers and a registry
 * holding one "note" tool. The tests check run outcomes, tool and iteration counts, token totals,
 * the stderr log line, activity text, iteration limits, and that parallel runs leave the shared
 * sentinel untouched. The runner builds its setup from the fixture's current provider and gate at
 * each job, so a test swaps them before enqueueing. Agent events and token usage come back through
 * outlets into the events and usage fields.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "VivirovKit/Agentic/SentinelDaemon.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchManager.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchRun.h"
#include "VivirovVizivurad/Core/Providers/ProviderAddress.h"
#include "tests/support/QtHarness.h"
#include "tests/support/ScriptedProvider.h"
#include "tests/support/StderrCapture.h"

namespace vivirov::test {
namespace {

using Status = Dispatch::Status;

// Streams its pieces but answers with no content, as a provider whose
// answer came only as streamed text.
class StreamOnlyProvider : public ScriptedProvider {
public:
    using ScriptedProvider::ScriptedProvider;
    // Delegates and then clears content, so the answer exists only as streamed deltas; the
    // "streamed only" case still expects the HTML artifact.
    ProviderResponse stream(const std::vector<ProviderChatMessage>& messages, const std::vector<ToolSchema>& tools,
                            double t, const OnDelta& onDelta, std::stop_token cancel) override {
        auto response = ScriptedProvider::stream(messages, tools, t, onDelta, cancel);
        response.content.clear();
        return response;
    }
};

// Waits on every call until the run is stopped.
class StallingGate final : public AgenticPermissionGate {
public:
    // Nothing ever notifies this condition variable, so only the run's stop ends the wait, and the
    // call is then refused.
    bool approve(const ProviderToolCall&, std::stop_token cancel) override {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait(lock, cancel, [] { return false; });
        return false;
    }
};

// Builds a "note" call whose text argument is value.
ProviderToolCall call(std::string id, std::string value) { return {std::move(id), "note", {{"text", std::move(value)}}}; }

// A queue whose runner is the real dispatch run over a scripted provider.
class DispatchRunFixture : public ::testing::Test {
protected:
    DispatchRunFixture() {
        qtApp();
        // The tool requires its text argument and always answers "noted".
        registry->registerTool({"note", "Take a note", {{"text", "the note", true}}},
                               [](const std::map<std::string, std::string>&) { return std::string("noted"); });
        // The provider and gate are read when each job runs, so a change made between jobs applies
        // to the next one.
        manager.setRunner([this](const Dispatch& job, std::stop_token stop) {
            DispatchRun::Setup setup;
            setup.provider = provider;
            setup.registry = registry;
            setup.gate = gate;
            setup.manifest.tools = registry->schema();
            setup.maxIterations = 4;
            // Fixed probe answers, no swap use and a yield that does nothing, keep the run
            // independent of the machine.
            setup.probes.swapUsedMB = [] { return std::optional<double>(0.0); };
            setup.probes.schedulerYield = [] {};
            DispatchRun::Outlets outlets;
            outlets.manager = [this] { return &manager; };
            outlets.feed = [this](const AgentEvent& e) { events.push_back(e); };
            // Each call replaces the stored usage for its id.
            outlets.accumulate = [this](const std::string& id, const TokenUsage& u) { usage[id] = u; };
            DispatchRun::run(job, std::move(setup), std::move(outlets), stop);
        });
    }

    // Runs one job to its end and returns its entry.
    Dispatch runOne(const std::string& objective = "build it") {
        // The newest job is at the front, so front() is the one just enqueued.
        manager.enqueue(objective);
        const UUID id = manager.dispatches().front().id;
        // Waiting for both an inactive job and no running id makes sure the worker has fully let
        // go of the job.
        EXPECT_TRUE(qtWaitUntil([&] { return !manager.find(id)->isActive() && !manager.runningID(); }));
        return *manager.find(id);
    }

    std::shared_ptr<LLMProvider> provider;
    std::shared_ptr<ToolRegistry> registry = std::make_shared<ToolRegistry>();
    std::shared_ptr<AgenticPermissionGate> gate = std::make_shared<AlwaysApproveGate>();
    DispatchManager manager;
    std::vector<AgentEvent> events;
    std::map<std::string, TokenUsage> usage;
};

TEST_F(DispatchRunFixture, OutcomesOfARun) {
    const std::string html = "Here:\n```html\n<p>hi</p>\n```\n";
    const std::string longText(1000, 'x');
    struct Case {
        std::string name;
        std::shared_ptr<LLMProvider> provider;
        Status status;
        std::string activity, summary, fullResponse;
        std::optional<ArtifactKind> artifact;
    };
    // The turn streams "half" and then fails in transport, so the expected response is "half" with
    // a failed status.
    ScriptedTurn failing = ScriptedTurn::text("half");
    failing.failure = LLMProviderError::transport("socket closed");
    const std::vector<Case> cases = {
        {"not ready", std::make_shared<ScriptedProvider>(std::vector<ScriptedTurn>{}, false), Status::failed,
         "Engine not ready", "Scripted isn't ready \xE2\x80\x94 enter its API key on its card in " + std::string(providersSettingsPath) + ".", "",
         std::nullopt},
        {"error", std::make_shared<ScriptedProvider>(std::vector<ScriptedTurn>{failing}), Status::failed, "Failed",
         "", "half", std::nullopt},
        {"completed", std::make_shared<ScriptedProvider>(std::vector<ScriptedTurn>{ScriptedTurn::text(longText)}),
         Status::completed, "Completed", text::graphemePrefix(longText, 320), longText, std::nullopt},
        {"artifact", std::make_shared<ScriptedProvider>(std::vector<ScriptedTurn>{ScriptedTurn::text(html)}),
         Status::completed, "Built HTML", html, html, ArtifactKind::html},
        {"streamed only", std::make_shared<StreamOnlyProvider>(std::vector<ScriptedTurn>{ScriptedTurn::text(html)}),
         Status::completed, "Built HTML", html, html, ArtifactKind::html},
    };
    // Each case swaps the provider and runs one fresh job.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        provider = c.provider;
        // Stderr is captured per case to check whether a DISPATCH log line was written.
        StderrCapture err;
        const Dispatch job = runOne();
        EXPECT_EQ(job.status, c.status);
        EXPECT_EQ(job.activity, c.activity);
        // The transport message is not fixed, so only the "error: " prefix is checked.
        if (c.name == "error") EXPECT_TRUE(job.summary.starts_with("error: ")) << job.summary;
        else EXPECT_EQ(job.summary, c.summary);
        EXPECT_EQ(job.fullResponse, c.fullResponse);
        EXPECT_EQ(job.artifact ? std::optional(job.artifact->kind) : std::nullopt, c.artifact);
        EXPECT_TRUE(job.finishedAt.has_value());
        // Every case writes a DISPATCH log line except "not ready".
        EXPECT_EQ(err.text().find("DISPATCH[") == std::string::npos, c.name == "not ready") << err.text();
    }
}

TEST_F(DispatchRunFixture, ToolCallsCountTheLargerOfStartedAndReportedAndTheLogLineSaysSo) {
    // Two distinct notes and a repeat: two tools start, the loop counts three.
    ScriptedTurn tools = ScriptedTurn::calls({call("a", "one"), call("b", "two"), call("c", "one")});
    ScriptedTurn answer = ScriptedTurn::text("Noted.");
    answer.usage = TokenUsage{7, 3};
    provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedTurn>{tools, answer});
    StderrCapture err;
    Dispatch job = runOne();
    // Three is the larger of two tools started and three calls reported.
    EXPECT_EQ(job.toolCalls, 3);
    // Two provider rounds: the tool calls, then the answer.
    EXPECT_EQ(job.iterations, 2);
    EXPECT_EQ(usage.at("scripted"), (TokenUsage{7, 3}));
    // The log line carries the first 8 characters of the job id, the stop reason and the counts.
    EXPECT_EQ(err.text(), "[vivirov] DISPATCH[" + job.id.string().substr(0, 8) +
                              "] end_turn \xC2\xB7 2 iters \xC2\xB7 3 tools \xC2\xB7 artifact=none\n");
    ASSERT_FALSE(events.empty());
    // The first event names the provider and the dispatch persona.
    EXPECT_EQ(events.front(), (AgentEvent{AgentEvent::TurnStarted{"Scripted", "Dispatch"}}));

    // A run cancelled while its one started tool waits: counted 1, reported 0.
    gate = std::make_shared<StallingGate>();
    // Its single call waits at the stalling gate until the job is cancelled.
    provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedTurn>{ScriptedTurn::calls({call("a", "x")})});
    manager.enqueue("stopped");
    const UUID id = manager.dispatches().front().id;
    // "Running note" shows the tool has started and is waiting at the gate.
    ASSERT_TRUE(qtWaitUntil([&] { return manager.find(id)->activity == "Running note"; }))
        << manager.find(id)->activity;
    // The cancel requests a stop, and the stop wakes the stalling gate.
    manager.cancel(id);
    ASSERT_TRUE(qtWaitUntil([&] { return !manager.find(id)->isActive(); }));
    job = *manager.find(id);
    EXPECT_EQ(job.status, Status::cancelled);
    EXPECT_EQ(job.activity, "Cancelled");
    EXPECT_EQ(job.summary, "");
    // The tool started but never reported, so the count is 1.
    EXPECT_EQ(job.toolCalls, 1);
}

// Streams the arguments of its tool calls in fragments before returning them.
class FragmentingProvider : public ScriptedProvider {
public:
    using ScriptedProvider::ScriptedProvider;
    // After the scripted response, emits three growing argument fragments, each with index 0, for
    // every call.
    ProviderResponse stream(const std::vector<ProviderChatMessage>& messages, const std::vector<ToolSchema>& tools,
                            double t, const OnDelta& onDelta, std::stop_token cancel) override {
        auto response = ScriptedProvider::stream(messages, tools, t, onDelta, cancel);
        for (const auto& call : response.toolCalls)
            for (const char* partial : {"{", "{\"text\"", "{\"text\": \"on"})
                onDelta(StreamDelta{StreamDelta::ToolArgProgress{0, call.name, partial}});
        return response;
    }
};

TEST_F(DispatchRunFixture, StreamedArgumentsAreNoNewCallsAndEveryRoundsTokensCount) {
    ScriptedTurn first = ScriptedTurn::calls({call("a", "one")});
    first.usage = TokenUsage{100, 20};
    ScriptedTurn second = ScriptedTurn::calls({call("b", "two")});
    second.usage = TokenUsage{50, 5};
    ScriptedTurn answer = ScriptedTurn::text("Noted.");
    answer.usage = TokenUsage{7, 3};
    provider = std::make_shared<FragmentingProvider>(std::vector<ScriptedTurn>{first, second, answer});
    std::vector<std::string> activities;
    // Records the newest job's activity on each change, so intermediate texts can be checked.
    QObject::connect(&manager, &DispatchManager::changed, [&] {
        if (!manager.dispatches().empty()) activities.push_back(manager.dispatches().front().activity);
    });
    const Dispatch job = runOne();
    // Argument fragments add no calls, so only the two scripted calls count.
    EXPECT_EQ(job.toolCalls, 2);
    // Usage is summed over all three rounds: 100+50+7 = 157 and 20+5+3 = 28.
    EXPECT_EQ(usage.at("scripted"), (TokenUsage{157, 28}));
    // No activity text may contain the middle dot used in the log line.
    for (const auto& activity : activities) EXPECT_EQ(activity.find("\xC2\xB7"), std::string::npos) << activity;
}

TEST(DispatchRunLimits, GodModeThenContinuousModeThenEight) {
    // A true first flag gives 25 whatever the second says; the second alone gives 12, and neither
    // gives 8.
    EXPECT_EQ(DispatchRun::iterationLimit(true, true), 25);
    EXPECT_EQ(DispatchRun::iterationLimit(true, false), 25);
    EXPECT_EQ(DispatchRun::iterationLimit(false, true), 12);
    EXPECT_EQ(DispatchRun::iterationLimit(false, false), 8);
}

// Runs side by side keep their own watch: the process-wide sentinel sees nothing.
TEST_F(DispatchRunFixture, RunsLeaveTheProcessWideSentinelAlone) {
    // The shared sentinel's observation count is read before any run starts.
    const auto before = SentinelDaemon::shared().stats().observations;
    provider = std::make_shared<ScriptedProvider>(
        std::vector<ScriptedTurn>{ScriptedTurn::calls({call("a", "one")}), ScriptedTurn::text("done")});
    auto other = std::make_shared<ScriptedProvider>(
        std::vector<ScriptedTurn>{ScriptedTurn::calls({call("b", "two")}), ScriptedTurn::text("done too")});
    // A separate loop on another provider runs the same tools in parallel with the dispatch.
    AgenticLoop loop(other, registry, gate, {}, 4, AgenticLoop::defaultPersona, {});
    CapabilityManifest manifest;
    manifest.tools = registry->schema();
    // The side loop runs on its own thread while the dispatch completes on the worker.
    auto side = std::async(std::launch::async, [&] { return loop.run("other", {}, manifest, 0.2); });
    EXPECT_EQ(runOne().status, Status::completed);
    EXPECT_EQ(side.get().finalText, "done too");
    // Neither the dispatch nor the side loop adds observations to the shared sentinel.
    EXPECT_EQ(SentinelDaemon::shared().stats().observations, before);
}

} // namespace
} // namespace vivirov::test
