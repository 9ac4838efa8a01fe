// The main window's automation hooks over the real controller, router and
// Quick Ask controller, on a clock the test moves.
#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <QWidget>

#include "VivirovVizivurad/Views/App/ContentViewQAHooks.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchManager.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Views/QuickAsk/QuickAskController.h"
#include "VivirovVizivurad/Core/SelfTest/StubAgenticProvider.h"
#include "VivirovVizivurad/Core/HostTools/PublicAddressCheck.h"
#include "tests/SelfTest/HookFixture.h"
#include "tests/support/ChildTest.h"
#include "tests/support/HttpTestServer.h"

namespace vivirov::test {
namespace {

// The hooks run over the fixture's view model, a Quick Ask controller and router owned here, and
// the fixture's timer. Exit requests land in `exits` instead of ending the process.
class WindowHooks : public HookFixture {
protected:
    // Builds the view model with empty options if needed, then replaces any earlier hooks object
    // and applies it at once. Rows with no delay have therefore already acted when this returns,
    // as ImmediateAndDelayedRows checks.
    ContentViewQAHooks& hooks(HookEnvironment::Values values) {
        if (!vm) build({});
        ContentViewQAHooks::Targets targets{*vm, quickAsk, router, [this](bool on) { deepReadApplied = on; }};
        qa = std::make_unique<ContentViewQAHooks>(std::move(targets), HookEnvironment(std::move(values)), timer,
                                                  [this](int status) { exits.push_back(status); });
        qa->applyQAHooks();
        return *qa;
    }
    // Moves the clock to `seconds` after the hooks ran, `step` at a time.
    void runTo(double seconds, double step = 0.1) {
        // A condition that is never true makes drive run the whole span. The span counts from the
        // last runTo, so runTo(0.8) then runTo(1.0) moves the clock 0.2 s.
        drive([] { return false; }, seconds - elapsedTotal, step, 0.05);
        elapsedTotal = seconds;
    }
    // Active objectives come before history ones, so callers sort the result or expect a single
    // entry.
    std::vector<std::string> objectives() {
        std::vector<std::string> all;
        for (const auto& d : vm->dispatchManager().active()) all.push_back(d.objective);
        for (const auto& d : vm->dispatchManager().history()) all.push_back(d.objective);
        return all;
    }

    QuickAskController quickAsk;
    NavigationRouter router;
    std::unique_ptr<ContentViewQAHooks> qa;
    // Stays empty until the deep-read callback runs, which tells "never called" apart from "called
    // with false".
    std::optional<bool> deepReadApplied;
    // Each status the hooks asked to exit with, in order.
    std::vector<int> exits;
    double elapsedTotal = 0;
};

TEST_F(WindowHooks, RoutesOfOneDelayLandInTableOrder) {
    // The prompt list ends in an empty part, which must not become a job.
    hooks({{"VIVIROV_ROUTE", "code"}, {"VIVIROV_ARTIFACT_DEMO", "Mermaid"}, {"VIVIROV_DISPATCH_PROMPT", "a ||| b |||  "}});
    // At 0.8 s none of the delayed rows has acted yet.
    runTo(0.8);
    EXPECT_EQ(router.currentRoute(), AppRoute::chat);
    EXPECT_FALSE(vm->currentArtifact());
    runTo(1.0);
    // The artifact row routes to co-work first; the route row, later in the table, ends on code.
    EXPECT_EQ(router.currentRoute(), AppRoute::code);
    ASSERT_TRUE(vm->currentArtifact());
    EXPECT_EQ(vm->currentArtifact()->title, "Checkout Flow");
    EXPECT_EQ(vm->coworkContext().currentArtifact(), vm->currentArtifact());
    // At 1.3 s a later row has moved the route again, to co-work.
    runTo(1.3);
    EXPECT_EQ(router.currentRoute(), AppRoute::cowork);
    // No provider gets ready here: the prompts go after the whole wait.
    EXPECT_TRUE(objectives().empty());
    // 182 s in 1 s steps reaches past the whole wait. Sorting is needed because objectives() lists
    // active jobs before finished ones.
    runTo(182, 1.0);
    auto queued = objectives();
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, (std::vector<std::string>{"a", "b"}));
}

TEST_F(WindowHooks, OtherTextsChangeNothing) {
    build({});
    // Both modes are captured before the hooks run, so the test can show the unrecognised texts
    // left them as they were.
    const auto mode = vm->workspaceMode();
    const auto permission = vm->permissionMode();
    int routeChanges = 0;
    // Counts every route announcement, including any the hooks would make.
    QObject::connect(&router, &NavigationRouter::currentRouteChanged, [&] { ++routeChanges; });
    // "chat" is the route the window already shows: it is not announced again.
    hooks({{"VIVIROV_WORKSPACE", "CoWork"}, {"VIVIROV_PERMISSION", "ask"}, {"VIVIROV_VAULT", "true"},
           {"VIVIROV_ROUTE", "chat"}});
    runTo(2);
    EXPECT_EQ(vm->workspaceMode(), mode);
    EXPECT_EQ(vm->permissionMode(), permission);
    EXPECT_FALSE(vm->showVault());
    EXPECT_EQ(routeChanges, 0);
}

TEST_F(WindowHooks, ImmediateAndDelayedRows) {
    hooks({{"VIVIROV_WORKSPACE", "taskboard"},
           {"VIVIROV_PERMISSION", "god"},
           {"VIVIROV_QUICKASK", "1"},
           {"VIVIROV_COMMANDCARD", "1"},
           {"VIVIROV_DEEPREAD", "1"},
           {"VIVIROV_DEMO_INPUT", "typed by the demo"}});
    // All of these hold before the clock moves: they come from rows with no delay.
    EXPECT_EQ(vm->workspaceMode(), QuintoraViewModel::WorkspaceMode::taskBoard);
    EXPECT_EQ(vm->permissionMode(), QuintoraViewModel::PermissionMode::god);
    EXPECT_TRUE(vm->deepReadMode());
    EXPECT_EQ(quickAsk.draft().toStdString(),
              "Audit the Q3 revenue deck, then draft a reply to the Etsy seller-support thread.");
    EXPECT_FALSE(quickAsk.isVisible());
    ASSERT_TRUE(vm->pendingCommand());
    EXPECT_EQ(vm->pendingCommand()->toolName, "Bash");
    // The pending command's text is 60 characters.
    EXPECT_EQ(vm->pendingCommand()->command.size(), 60u);
    EXPECT_EQ(vm->input(), "");
    // By 0.7 s the delayed rows have shown Quick Ask, called the deep-read callback with true, and
    // typed the demo input.
    runTo(0.7);
    EXPECT_TRUE(quickAsk.isVisible());
    EXPECT_EQ(deepReadApplied, std::optional<bool>(true));
    EXPECT_EQ(vm->input(), "typed by the demo");
}

TEST_F(WindowHooks, ActivityDemoFeedsItsNineEventsAtTheirTimes) {
    build({});
    // Times are measured from just before the hooks run, on the fixture clock that runTo moves.
    const uint64_t start = clock.uptimeNanos();
    std::vector<std::pair<double, AgentEvent>> fed;
    // The model is the process's own: the connection ends with this test.
    QObject listener;
    QObject::connect(&vm->activity(), &AgentActivityModel::eventFed, &listener, [&](const AgentEvent& event) {
        // Nanoseconds become seconds for comparison with the table below.
        fed.emplace_back(double(clock.uptimeNanos() - start) / 1e9, event);
    });
    hooks({{"VIVIROV_ACTIVITY_DEMO", "1"}});
    runTo(4);
    ASSERT_EQ(fed.size(), 9u);
    const double times[] = {0.2, 0.5, 0.8, 1.6, 1.8, 2.2, 2.4, 3.2, 3.5};
    // The 0.11 s tolerance is just over runTo's 0.1 s step, so each event may land up to one step
    // off its time.
    for (size_t i = 0; i < fed.size(); ++i) EXPECT_NEAR(fed[i].first, times[i], 0.11) << i;
    EXPECT_EQ(fed[0].second, (AgentEvent{AgentEvent::TurnStarted{"Demo Provider", std::string("QA")}}));
    EXPECT_EQ(fed[4].second, AgentEvent::thinking("drafting\xE2\x80\xA6"));
    EXPECT_EQ(fed[7].second, AgentEvent::toolCallFinished("t2", false, 812, "error: no such module 'Demo'"));
    EXPECT_EQ(fed[8].second, AgentEvent::turnFinished("end_turn"));
}

TEST_F(WindowHooks, DispatchDemoAndEmptyCoWorkAndVault) {
    build({});
    const auto session = vm->activeSessionID();
    hooks({{"VIVIROV_DISPATCH_DEMO", "1"}, {"VIVIROV_COWORK_EMPTY", "1"}, {"VIVIROV_VAULT", "1"}});
    // The vault row acts at once, while the dispatch demo is still waiting.
    EXPECT_TRUE(vm->showVault());
    EXPECT_TRUE(objectives().empty());
    runTo(1.0);
    EXPECT_EQ(router.currentRoute(), AppRoute::cowork);
    EXPECT_NE(vm->activeSessionID(), session); // a new chat was started
    EXPECT_EQ(objectives(), (std::vector<std::string>{ContentViewQAHooks::demoDispatchObjective()}));
}

TEST_F(WindowHooks, DispatchFocusShowsTheFirstFinishedJobWithAnArtifact) {
    build({});
    // The stub replies with an SVG code block, so the finished job carries an artifact for focus
    // to show.
    vm->router().installTestProvider(StubAgenticProvider::withReply(
        "```svg\n<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><circle r=\"4\"/></svg>\n```"));
    hooks({{"VIVIROV_DISPATCH_FOCUS", "1"}});
    runTo(1.0);
    // With no finished job yet, focus stays empty.
    EXPECT_FALSE(vm->focusedDispatch());
    vm->dispatchManager().enqueue("draw a dot");
    auto focused = [&] { return vm->focusedDispatch().has_value(); };
    // Gives the job up to 60 s of driven clock, in 0.2 s steps, to finish and be focused.
    ASSERT_TRUE(drive(focused, 60, 0.2));
    EXPECT_EQ(vm->focusedDispatch()->objective, "draw a dot");
    ASSERT_TRUE(vm->focusedDispatch()->artifact);
    EXPECT_EQ(router.currentRoute(), AppRoute::cowork);
}

TEST_F(WindowHooks, ScreenshotSeriesStopsAtItsLimit) {
    QWidget window;
    window.resize(200, 120);
    window.show();
    // A nested path: the test expects the series to create the folders itself.
    const std::string folder = dir.file("frames/nested");
    hooks({{"VIVIROV_SHOT_SERIES", folder}, {"VIVIROV_SHOT_SERIES_MAX", "3"}});
    runTo(1.9);
    // Before 1.9 s the folder either does not exist or holds no files.
    EXPECT_FALSE(QDir(QString::fromStdString(folder)).exists() &&
                 !QDir(QString::fromStdString(folder)).entryList(QDir::Files).isEmpty());
    runTo(12);
    const QStringList frames = QDir(QString::fromStdString(folder)).entryList(QDir::Files, QDir::Name);
    // Frames are numbered from 1 with four digits, and the limit of 3 stops the series long before
    // 12 s.
    EXPECT_EQ(frames, (QStringList{"frame_0001.png", "frame_0002.png", "frame_0003.png"}));
}

TEST_F(WindowHooks, ScreenshotFailureEndsTheRunAsAFailure) {
    QWidget window;
    window.show();
    hooks({{"VIVIROV_SHOT", dir.file("no/such/folder/a.png")}, {"VIVIROV_SHOT_EXIT", "1"},
           {"VIVIROV_SHOT_DELAY", "inf"}});
    runTo(2.9);
    EXPECT_TRUE(exits.empty()); // an unusable delay is the default 3 s
    runTo(3.1);
    // The failure ends the run exactly once, with status 1.
    EXPECT_EQ(exits, (std::vector<int>{1}));
}

// Runs in a child process of its own (the probe ends its process): the
// fetch may reach the parent's loopback server at that one port.
TEST_F(WindowHooks, WebFetchProbeChild) {
    // In an ordinary run this returns at once and passes; only the child started below does the
    // work.
    if (!isChildTest("WindowHooks.WebFetchProbeChild")) return;
    // The parent passes its server's port, so the fetch to loopback at that one port is allowed.
    PublicAddressCheck::allowLoopbackPortForTesting(std::atoi(std::getenv("PROBE_PORT")));
    build({});
    ContentViewQAHooks::Targets targets{*vm, quickAsk, router, {}};
    // capture() reads the child's real environment, where the parent put VIVIROV_WEBFETCH. No exit
    // callback is given, so the probe ends the process.
    ContentViewQAHooks probe(std::move(targets), HookEnvironment::capture(), timer);
    probe.applyQAHooks();
    // Waits up to 30000 ms. Getting past this line means the process was never ended.
    qtWaitUntil([] { return false; }, 30000);
    ADD_FAILURE() << "the probe did not end the process";
}

TEST(WindowHookProbe, WebFetchPassesOnASuccessfulPageAndFailsOnAServerError) {
    HttpTestServer server;
    // Responses are served in order: the first child gets 200, the second 500.
    server.enqueue(ScriptedResponse::text(200, "<p>hello from the probe</p>", "text/html"));
    server.enqueue(ScriptedResponse::text(500, "down"));
    // The port is the text after the last colon of the base URL.
    const std::string port = server.baseURL().substr(server.baseURL().rfind(':') + 1);
    // The first run must exit 0 and print PASS, the second exit 1 and print FAIL.
    for (const auto& [status, verdict] : {std::pair{0, "PASS"}, std::pair{1, "FAIL"}}) {
        const auto run = runChildTest("WindowHooks.WebFetchProbeChild",
                                      {{"VIVIROV_WEBFETCH", server.baseURL() + "/page"}, {"PROBE_PORT", port}});
        // Only the first 3000 characters of the child's stderr are shown on failure.
        EXPECT_EQ(run.exitStatus, status) << run.stderrData.substr(0, 3000);
        const std::string line = std::string("WEBFETCH_E2E: ") + verdict + " \xE2\x80\x94 web_fetch " +
                                 server.baseURL() + "/page \xE2\x86\x92 HTTP " + (status == 0 ? "200" : "500");
        EXPECT_NE(run.stderrData.find(line), std::string::npos) << run.stderrData.substr(0, 3000);
    }
}

TEST(WindowHookFixtures, DemoArtifactsByKind) {
    struct Case {
        const char* kind;
        ArtifactKind artifactKind;
        const char* title;
        size_t length;
    };
    // Kind names match in any case ("React", "MERMAID"), and "png" yields the same SVG artifact as
    // "svg".
    const Case cases[] = {{"html", ArtifactKind::html, "Hello Page", 484},
                          {"React", ArtifactKind::react, "Counter", 449},
                          {"MERMAID", ArtifactKind::mermaid, "Checkout Flow", 132},
                          {"png", ArtifactKind::svg, "Quarterly Sales", 623},
                          {"svg", ArtifactKind::svg, "Quarterly Sales", 623}};
    for (const auto& c : cases) {
        const Artifact a = ContentViewQAHooks::demoArtifact(c.kind);
        EXPECT_EQ(a.kind, c.artifactKind) << c.kind;
        EXPECT_EQ(a.title, c.title) << c.kind;
        EXPECT_EQ(a.content.size(), c.length) << c.kind;
        EXPECT_FALSE(a.isStreaming);
    }
    // Each call makes a fresh id, even for the same kind.
    EXPECT_NE(ContentViewQAHooks::demoArtifact("html").id, ContentViewQAHooks::demoArtifact("html").id);
    EXPECT_EQ(std::string(ContentViewQAHooks::demoDispatchObjective()).size(), 162u);
}

TEST(WindowHookFixtures, WebFetchPassesOnlyOnASuccessfulStatus) {
    const std::string arrow = " \xE2\x86\x92 HTTP ";
    // Only the line with status 200 after the arrow passes. A 500 status and both error lines
    // fail.
    EXPECT_TRUE(ContentViewQAHooks::webFetchPassed("web_fetch http://a.example/" + arrow + "200, 5 chars"));
    EXPECT_FALSE(ContentViewQAHooks::webFetchPassed("web_fetch http://a.example/" + arrow + "500, 5 chars"));
    EXPECT_FALSE(ContentViewQAHooks::webFetchPassed("web_fetch error: could not connect"));
    EXPECT_FALSE(ContentViewQAHooks::webFetchPassed("error: web_fetch refused host '127.0.0.1'"));
}

TEST(WindowHookFixtures, PromptListsSplitAtTheirMarks) {
    using V = std::vector<std::string>;
    // Parts are split at "|||" and trimmed, including a trailing newline. Empty parts are dropped,
    // so a lone mark gives no parts.
    EXPECT_EQ(ContentViewQAHooks::dispatchParts("a ||| b |||  "), (V{"a", "b"}));
    EXPECT_EQ(ContentViewQAHooks::dispatchParts("one\n"), (V{"one"}));
    EXPECT_EQ(ContentViewQAHooks::dispatchParts("|||"), V{});
}

TEST(WindowHookFixtures, EnvironmentNumbers) {
    const HookEnvironment env({{"ok", "0.5"}, {"word", "abc"}, {"inf", "inf"}, {"neg", "-1"}, {"blank", " 1"},
                               {"n", "+3"}, {"bad", "3x"}});
    EXPECT_DOUBLE_EQ(env.seconds("ok", 3), 0.5);
    // A word, "inf", a negative number, a leading space and a missing name all fall back to the
    // default 3.
    for (const char* name : {"word", "inf", "neg", "blank", "absent"}) EXPECT_DOUBLE_EQ(env.seconds(name, 3), 3) << name;
    // A leading plus sign is accepted, but trailing characters such as "3x" give the default.
    EXPECT_EQ(env.integer("n", 600), 3);
    EXPECT_EQ(env.integer("bad", 600), 600);
    // Only the exact text "1" counts as one, and an empty value counts as unset.
    EXPECT_TRUE(HookEnvironment(HookEnvironment::Values{{"x", "1"}}).isOne("x"));
    EXPECT_FALSE(HookEnvironment(HookEnvironment::Values{{"x", "true"}}).isOne("x"));
    EXPECT_FALSE(HookEnvironment(HookEnvironment::Values{{"x", ""}}).isSet("x"));
}

} // namespace
} // namespace vivirov::test
