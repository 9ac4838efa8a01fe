/*
 * Tests the bridge health fetch, the jobs view model's text, lanes and counters, and a console
 * fixture that puts a SwarmJobsView over a real 12-lane AgentScheduler. The fixture's scheduler
 * runs on a FakeEngine, a FakeClock and a ManualExecutor, and an HttpTestServer stands in for the
 * bridge. The view samples the scheduler and the bridge in passes, and the tests wait for those
 * passes to finish through qtWaitUntil. Teardown hides the view and waits until no pass is in
 * flight before it destroys the view and then the scheduler.
 */
#include "tests/support/FakeEngine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/Look/Theme.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Appearance/RollingText.h"
#include "VivirovVizivurad/Views/Dashboards/SwarmJobsView.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "tests/Activity/DashboardValues.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/MotionClock.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

using JobsVM = SwarmJobsViewModel;
using Lane = AgentScheduler::Lane;
using Role = AgentScheduler::AgentRole;
using Job = JobsVM::Job;
using State = Job::State;


// An explicit "brain":false, a non-200 status, a top-level array or truncated JSON each give
// nullopt. A missing or wrongly typed field falls back to "(unknown model)" and 0 instead, so a
// body without "brain" still counts as online.
TEST(ExternalBrainHealth, ReadsTheBridgesAnswer) {
    struct Case {
        ScriptedResponse answer;
        std::optional<ExternalBrainHealth> health;
    };
    const std::vector<Case> cases = {
        {ScriptedResponse::json(200, R"({"brain":false,"brain_model":"m"})"), std::nullopt},
        {ScriptedResponse::json(200, R"({"brain":true,"brain_model":"m","inflight":2,"max_inflight":4})"),
         ExternalBrainHealth{"m", 2, 4}},
        {ScriptedResponse::json(200, R"({"inflight":0})"), ExternalBrainHealth{"(unknown model)", 0, 0}},
        {ScriptedResponse::json(200, R"({"brain_model":7,"inflight":true,"max_inflight":1.5})"),
         ExternalBrainHealth{"(unknown model)", 0, 0}},
        {ScriptedResponse::json(503, R"({"brain_model":"m"})"), std::nullopt},
        {ScriptedResponse::json(200, R"([{"brain_model":"m"}])"), std::nullopt},
        {ScriptedResponse::json(200, R"({"brain_model":)"), std::nullopt},
    };
    // One server serves every case: each fetch consumes the single response just enqueued, so the
    // cases stay in step.
    HttpTestServer server;
    for (const Case& c : cases) {
        server.enqueue(c.answer);
        EXPECT_EQ(ExternalBrainHealth::fetch(server.baseURL() + "/health"), c.health) << c.answer.body();
    }
    // Only the last case's request is checked for method and path.
    EXPECT_EQ(server.lastRequest().method, "GET");
    EXPECT_EQ(server.lastRequest().path(), "/health");
}

TEST(ExternalBrainHealth, AClosedPortOrASilentServerIsOffline) {
    // Taking the port from a server that has already been destroyed leaves a port nobody listens
    // on.
    int port;
    {
        HttpTestServer gone;
        port = gone.port();
    }
    EXPECT_EQ(ExternalBrainHealth::fetch("http://127.0.0.1:" + std::to_string(port) + "/health"), std::nullopt);

    HttpTestServer silent;
    silent.enqueue(ScriptedResponse::neverAnswer());
    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(ExternalBrainHealth::fetch(silent.baseURL() + "/health"), std::nullopt);
    // The 1400 ms floor leaves slack below the 1.5 s time-out for timer granularity.
    EXPECT_GE(waited.elapsed(), 1400) << "it gave up at its own 1.5 s time-out";
    // The client must close the connection itself after giving up, rather than leave it to the
    // server.
    EXPECT_TRUE(silent.waitForClientCloses(1));
}

// The lane index defaults to nullopt, which the lane gauge treats as a job holding no lane, and
// the two times default to 0.
Job job(uint32_t id, State state, Lane lane, std::optional<int64_t> index = std::nullopt, uint64_t deadline = 0,
        uint64_t started = 0) {
    Job j;
    j.id = id;
    j.state = state;
    j.lane = lane;
    j.laneIndex = index;
    j.deadlineNanos = deadline;
    j.startedAtNanos = started;
    return j;
}

TEST(SwarmJobsViewModel, TimingsLabelsAndLanes) {
    const uint64_t now = 10'000 * ms;
    struct Case {
        Job job;
        const char* text;
    };
    // Running shows now minus started (10000 − 8766 = 1234 ms), and paused does the same. A queued
    // user job shows its deadline minus now with a sign, so a deadline equal to now prints "-0". A
    // queued background job shows "fifo".
    for (const Case& c : {Case{job(1, State::running, Lane::user, 0, 0, now - 1234 * ms), "1234 ms"},
                          Case{job(2, State::queuedUser, Lane::user, {}, now + 250 * ms), "sla +250 ms"},
                          Case{job(3, State::queuedUser, Lane::user, {}, now - 40 * ms), "sla -40 ms"},
                          Case{job(4, State::queuedUser, Lane::user, {}, now), "sla -0 ms"},
                          Case{job(5, State::queuedBackground, Lane::background), "fifo"},
                          Case{job(6, State::paused, Lane::background, {}, 0, now - 7 * ms), "paused 7 ms"}})
        EXPECT_EQ(JobsVM::detail(c.job, now), c.text) << c.job.id;

    JobsVM::Snapshot snap;
    snap.laneCount = 12;
    snap.runningCount = 4;
    // Jobs 2 and 3 both name lane 4, and job 4 names none, so only lanes 0 and 4 end up filled.
    snap.runningJobs = {job(1, State::running, Lane::user, 0), job(2, State::running, Lane::user, 4),
                        job(3, State::running, Lane::background, 4), job(4, State::running, Lane::user)};
    snap.queuedUserCount = 30;
    snap.queuedBackgroundCount = 50;
    snap.queuedJobsPreview.resize(64);
    snap.queuedPreviewTruncated = 16;
    auto lanes = JobsVM::laneOccupancy(snap);
    ASSERT_EQ(lanes.size(), 12u);
    EXPECT_EQ(lanes[0], Lane::user);
    EXPECT_EQ(lanes[4], Lane::user) << "the first job naming a lane keeps it";
    EXPECT_EQ(std::count(lanes.begin(), lanes.end(), std::nullopt), 10) << "a job without a lane colours nothing";
    // The queued total is the user count plus the background count (30 + 50 = 80), while "showing"
    // is the preview's size and "more" is queuedPreviewTruncated.
    EXPECT_EQ(JobsVM::headline(snap), "12 lanes \u00B7 4 running \u00B7 80 queued");
    EXPECT_EQ(JobsVM::gaugeLabel(snap), "4 of 12 lanes occupied");
    EXPECT_EQ(JobsVM::queuedLabel(snap), "QUEUED \u00B7 80 (showing 64)");
    EXPECT_EQ(JobsVM::moreLine(snap), "\u2026 16 more in queue");

    auto counters = JobsVM::counters(snap);
    // PAUSED appears only once pausedCount is nonzero, and the second and third counters turn from
    // secondary to danger and amber once their totals are nonzero.
    ASSERT_EQ(counters.size(), 3u) << "no PAUSED at 0";
    EXPECT_EQ(counters[1].tone, JobsVM::Tone::secondary);
    EXPECT_EQ(counters[2].tone, JobsVM::Tone::secondary);
    snap.failedTotal = snap.preemptionsTotal = snap.pausedCount = 1;
    counters = JobsVM::counters(snap);
    ASSERT_EQ(counters.size(), 4u);
    EXPECT_EQ(counters[1].tone, JobsVM::Tone::danger);
    EXPECT_EQ(counters[2].tone, JobsVM::Tone::amber);
    EXPECT_EQ(counters[3], (JobsVM::Counter{"PAUSED", "1", JobsVM::Tone::amber}));

    EXPECT_EQ(JobsVM::brain(ExternalBrainHealth{"m", 2, 4}),
              (JobsVM::Brain{true, "m", "server agents: 2/4 busy", JobsVM::Tone::cyan, {}}));
    // With max_inflight 0 the busy tone drops from cyan to secondary.
    EXPECT_EQ(JobsVM::brain(ExternalBrainHealth{"(unknown model)", 0, 0}).busyTone, JobsVM::Tone::secondary);
    EXPECT_EQ(JobsVM::brain(std::nullopt).offline, "rizeru bridge \u00B7 offline");
}

// The console over a real scheduler whose engine holds every job it starts.
class Console : public ::testing::Test {
protected:
    Console() {
        // Ensures a Qt application exists before any widget or timer is made.
        qtApp();
        AgentScheduler::Context context;
        context.clock = &clock;
        // Scheduler work goes to the manual executor, so nothing runs on the scheduler's behalf
        // unless the executor is run.
        context.post = [this](std::function<void()> job) { executor.post(std::move(job)); };
        scheduler = std::make_unique<AgentScheduler>(12, engine, context);
    }
    // Hiding stops further passes; the wait then lets a pass already started finish while the
    // scheduler it reads is still alive.
    ~Console() override {
        // The scheduler must outlive every pass the console started.
        if (view) {
            view->hide();
            EXPECT_TRUE(qtWaitUntil([&] { return !view->passInFlight(); })) << "a console pass still ran at teardown";
        }
        view.reset();
        scheduler.reset();
    }
    void add(Lane lane, Role role = Role::coder, uint64_t deadline = 0) {
        AgentScheduler::AgentJob job;
        job.agentID = scheduler->mintAgentID();
        job.role = role;
        // A one-token prompt is enough for the FakeEngine, which holds every job it starts.
        job.prompt = {1};
        job.lane = lane;
        job.deadline = deadline;
        scheduler->enqueue(std::move(job));
    }
    void show(const std::string& healthURL) {
        view = std::make_unique<SwarmJobsView>(swarm, *scheduler, healthURL);
        view->resize(420, 900);
        // Showing the view starts sampling, so the placeholder text is visible before the first
        // pass completes.
        view->show();
    }
    // Waits for the pass under way to finish.
    bool sampled(int passes) {
        // A pass count alone is not enough: a following pass may already be reading when the count
        // is reached.
        return qtWaitUntil([&] { return view->passesCompleted() >= passes && !view->passInFlight(); });
    }

    // The clock never moves by itself, so deadlines set from it keep a fixed distance from now
    // across passes.
    FakeClock clock{5'000 * ms};
    ManualExecutor executor;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::unique_ptr<AgentScheduler> scheduler;
    SwarmOrchestrator swarm;
    std::unique_ptr<SwarmJobsView> view;
};

TEST_F(Console, SamplesTheLiveSchedulerAndTheBridge) {
    HttpTestServer bridge;
    bridge.setHandler([](const RecordedRequest&) {
        return ScriptedResponse::json(200, R"({"brain_model":"qwen","inflight":2,"max_inflight":4})");
    });
    // The three jobs start at once because 12 lanes are free: the user jobs take lanes 0 and 1 and
    // the background job takes lane 2.
    add(Lane::user);
    add(Lane::user);
    add(Lane::background, Role::tester);
    show(bridge.baseURL() + "/health");
    EXPECT_TRUE(view->texts().contains("sampling scheduler\u2026"));
    EXPECT_TRUE(view->texts().contains(JobsVM::explainer(std::nullopt)));
    ASSERT_TRUE(sampled(1));

    EXPECT_TRUE(view->texts().contains("12 lanes \u00B7 3 running \u00B7 0 queued"));
    EXPECT_FALSE(view->texts().contains("sampling scheduler\u2026"));
    const auto& cells = view->laneCells();
    ASSERT_EQ(cells.size(), 12u);
    EXPECT_EQ(cells[0], Lane::user);
    EXPECT_EQ(cells[2], Lane::background);
    EXPECT_EQ(cells[3], std::nullopt);
    EXPECT_TRUE(view->texts().contains("qwen"));
    EXPECT_TRUE(view->texts().contains("server agents: 2/4 busy"));
    EXPECT_TRUE(view->texts().contains("RUNNING \u00B7 3"));

    // The gauge as painted: user lanes cyan, the background lane amber.
    QWidget* gauge = view->findChild<QWidget*>("lane-gauge");
    ASSERT_NE(gauge, nullptr);
    const QImage shot = gauge->grab().toImage();
    // The gauge puts 3 px gaps between its 12 cells. With a width of 393, each cell is (393 − 33)
    // / 12 = 30 px, and the centre of lane 2 sits at 2 × 33 + 15 = 81 px before scaling by the
    // device pixel ratio.
    const double cell = (gauge->width() - 3 * 11) / 12.0;
    auto colourAt = [&](int lane) {
        return shot.pixelColor(int((lane * (cell + 3) + cell / 2) * shot.devicePixelRatio()), shot.height() / 2).rgb();
    };
    EXPECT_EQ(colourAt(0), ThemeSnapshot::palette.cyan.rgb());
    EXPECT_EQ(colourAt(2), Theme::amber().rgb());

    // Fill every lane, then queue 79 background jobs and one user job 250 ms ahead.
    for (int i = 0; i < 9; ++i) add(Lane::user);
    for (int i = 0; i < 79; ++i) add(Lane::background);
    add(Lane::user, Role::planner, clock.uptimeNanos() + 250 * ms);
    // A pass already under way may have taken its snapshot before the adds.
    ASSERT_TRUE(qtWaitUntil([&] { return view->texts().contains("QUEUED \u00B7 80 (showing 64)"); }));
    const QStringList texts = view->texts();
    EXPECT_TRUE(texts.contains("12 lanes \u00B7 12 running \u00B7 80 queued"));
    EXPECT_TRUE(texts.contains("QUEUED \u00B7 80 (showing 64)"));
    EXPECT_TRUE(texts.contains("\u2026 16 more in queue"));
    EXPECT_TRUE(texts.contains("sla +250 ms"));
    EXPECT_TRUE(texts.contains("fifo"));
    // One line per running job plus one per previewed queued job.
    EXPECT_EQ(view->jobLines().size(), 12u + 64u);

    view->hide();
    EXPECT_FALSE(view->isSampling());
    ASSERT_TRUE(qtWaitUntil([&] { return !view->passInFlight(); }));
    // Once the last pass ends after hiding, no timer remains to start another.
    EXPECT_FALSE(view->nextPassScheduled()) << "nothing is left to start another pass";
}

TEST_F(Console, AnIdleSchedulerAndAnOfflineBridge) {
    HttpTestServer bridge;
    // A 503 makes the bridge offline, and the scheduler gets no jobs at all.
    bridge.setHandler([](const RecordedRequest&) { return ScriptedResponse::json(503, "{}"); });
    show(bridge.baseURL() + "/health");
    ASSERT_TRUE(sampled(1));
    const QStringList texts = view->texts();
    EXPECT_TRUE(texts.contains("idle \u2014 no jobs in flight"));
    EXPECT_TRUE(texts.contains("rizeru bridge \u00B7 offline"));
    EXPECT_FALSE(texts.contains("PAUSED"));
    // With no jobs running, the throughput still shows a formatted zero.
    EXPECT_TRUE(texts.contains("0.0 tok/s"));
}

// The headline's changed digits roll on the window's spring; the counter
// figures are kept from pass to pass, so theirs roll too.
TEST_F(Console, ChangedFiguresRollTheirDigits) {
    HttpTestServer bridge;
    bridge.setHandler([](const RecordedRequest&) { return ScriptedResponse::json(503, "{}"); });
    // Animation time advances only through this clock, so the roll values are deterministic.
    MotionClock motion;
    show(bridge.baseURL() + "/health");
    ASSERT_TRUE(sampled(1));
    auto figure = [&](const QString& start) -> const RollingText* {
        for (const RollingText* f : view->findChildren<RollingText*>())
            if (f->text().startsWith(start)) return f;
        return nullptr;
    };
    const RollingText* headline = figure("12 lanes");
    ASSERT_NE(headline, nullptr);
    // The number of figures after the first pass, compared later to show that passes reuse the
    // same widgets.
    const int counters = int(view->findChildren<RollingText*>().size());

    add(Lane::user);
    // Adding a job changes the running figure from 0 to 1, which starts the headline's digit roll.
    ASSERT_TRUE(qtWaitUntil([&] { return headline->text() == "12 lanes · 1 running · 0 queued"; }));
    EXPECT_EQ(headline->roll(), 0) << "the change starts from the old figure";
    EXPECT_EQ(int(view->findChildren<RollingText*>().size()), counters) << "the same figures, not new ones";
    motion.advanceMs(96);
    // After 96 ms, the roll equals the spring model's value at 0.096 s.
    EXPECT_NEAR(headline->roll(), Theme::springModel.value(0.096), 1e-9);
    motion.runFor(Theme::springModel.settleSeconds());
    // Once the spring has settled, the roll reaches its end at 1.
    EXPECT_EQ(headline->roll(), 1);
}

} // namespace
} // namespace vivirov::test
