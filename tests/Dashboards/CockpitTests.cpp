/*
 * Tests the cockpit in two layers: pure text rules and a live view. CockpitFigures::from turns a
 * SwarmFigures snapshot into a title, a rate and six labelled rows, the heads-up chip formats
 * counters and rates, and avatarActivityFor picks a mood. The Cockpit fixture gives the view a
 * swarm whose diagnostic is a HeldDiagnostic, so a test can see the run in progress, release it,
 * and then check the rows it filled. Teardown releases the diagnostic, waits for the swarm to
 * stop, and settles the view before the scheduler goes, because console passes the cockpit started
 * need the scheduler alive.
 */
#include "tests/support/FakeEngine.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QThread>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/Status/AvatarMood.h"
#include "VivirovVizivurad/Views/App/Columns/RuzorAvirHUDChip.h"
#include "VivirovVizivurad/Views/Dashboards/CockpitView.h"
#include "VivirovVizivurad/Views/Dashboards/SwarmJobsView.h"
#include "tests/Activity/DashboardValues.h"
#include "tests/Dashboards/HeldDiagnostic.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

TEST(CockpitFigures, TextsOfEachRow) {
    SwarmFigures fresh; // before any diagnostic
    fresh.blobMB = 5.964244;
    fresh.nAgents = 12;
    fresh.residentSlots = 2;
    fresh.tps = 12.34;
    fresh.ioWaitPct = 3.256;
    fresh.ramMB = 71.6;
    // The rate keeps one decimal (12.34 shows as 12.3), and resident memory rounds to whole
    // megabytes (71.6 shows as 72).
    CockpitFigures f = CockpitFigures::from(fresh);
    EXPECT_EQ(f.tps, "12.3");
    EXPECT_EQ(f.title, "NO ENGINE RUNNING");
    for (int row : {0, 1, 2}) EXPECT_EQ(f.rows[row].value, dash) << "no paging figure before the test has run";
    EXPECT_EQ(f.rows[3].value, dash);
    EXPECT_EQ(f.rows[4].value, dash);
    EXPECT_EQ(f.rows[5].value, "72 MB") << "resident memory always shows";
    EXPECT_EQ(f.status, "idle");

    SwarmFigures ran = fresh;
    ran.diagnosticRan = true;
    ran.flushed = 50;
    ran.swappedMB = 298.2;
    ran.status = QStringLiteral("paging-only");
    // With diagnosticRan set, the paging rows fill in. A model name turns the title to ENGINE
    // LIVE. The blob keeps two decimals (5.964244 shows as 5.96 MB), and swapped memory rounds to
    // whole megabytes (298.2 shows as 298).
    f = CockpitFigures::from(ran, QStringLiteral("q-Q4.gguf"));
    EXPECT_EQ(f.title, "ENGINE LIVE \u00B7 q-Q4.gguf");
    EXPECT_EQ(f.rows[0].value, "5.96 MB");
    EXPECT_EQ(f.rows[1].value, "12 \u00B7 2 resident");
    EXPECT_EQ(f.rows[2].value, "50");
    EXPECT_EQ(f.rows[3].value, "298 MB");
    EXPECT_EQ(f.rows[4].value, "3.26 %") << "number, blank, percent sign";
    EXPECT_EQ(f.status, "paging-only");

    // Default figures marked running: the status switches to the measuring text, and a zero rate
    // and zero memory print as numbers, not dashes.
    SwarmFigures empty;
    empty.isRunning = true;
    f = CockpitFigures::from(empty);
    EXPECT_EQ(f.tps, "0.0");
    EXPECT_EQ(f.rows[0].value, dash) << "no blob size";
    EXPECT_EQ(f.rows[5].value, "0 MB") << "a failed memory read";
    EXPECT_EQ(f.status, "measuring swarm paging\u2026");

    // Row order is fixed: the tests here and in the live view address rows by these indexes.
    const QStringList labels = {"KIVI BLOB", "AGENTS", "FLUSHES", "SWAPPED", "I/O WAIT", "PROC RAM"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f.rows[i].label, labels[i]);
}

// The hit counter prints the full 64-bit maximum in digits, with no wrap or abbreviation. The rate
// rounds to a whole number (23.6 gives 24).
TEST(HUDChip, CounterAndRateTexts) {
    EXPECT_EQ(RuzorAvirHUDChip::hitsText(0), "SG 0");
    EXPECT_EQ(RuzorAvirHUDChip::hitsText(18446744073709551615ull), "SG 18446744073709551615");
    EXPECT_EQ(RuzorAvirHUDChip::rateText(23.6), "24 t/s");
    EXPECT_EQ(RuzorAvirHUDChip::rateText(0), "0 t/s");
}

// The cases pin the priority. An open, validating, rolling-back or penalty transaction gives
// tension whatever the stream and rate. Otherwise streaming gives responding, a nonzero rate
// without a stream gives processing, and anything else is idle, even a tool executing without a
// stream.
TEST(AvatarMood, FirstMatchWins) {
    using Kind = TransactionState::Kind;
    struct Case {
        Kind transaction;
        bool streaming;
        double tps;
        AvatarActivity mood;
    };
    for (const Case& c : {Case{Kind::transactionOpen, false, 0, AvatarActivity::tension},
                          Case{Kind::validating, true, 5, AvatarActivity::tension},
                          Case{Kind::rollingBack, false, 0, AvatarActivity::tension},
                          Case{Kind::penaltyInjected, false, 0, AvatarActivity::tension},
                          Case{Kind::executingTool, true, 0, AvatarActivity::responding},
                          Case{Kind::decodingProse, true, 3, AvatarActivity::responding},
                          Case{Kind::idle, false, 0.5, AvatarActivity::processing},
                          Case{Kind::executingTool, false, 0, AvatarActivity::idle},
                          Case{Kind::idle, false, 0, AvatarActivity::idle}})
        EXPECT_EQ(avatarActivityFor(c.transaction, c.streaming, c.tps), c.mood) << int(c.transaction);
}

// The cockpit over a swarm whose diagnostic holds until released, and a
// console over a scheduler of its own whose bridge never answers.
class Cockpit : public ::testing::Test {
protected:
    // The Qt application must exist before any widget is built. The scheduler gets 12 agents over
    // the fake engine and the fake clock.
    Cockpit() {
        qtApp();
        scheduler = std::make_unique<AgentScheduler>(12, engine, AgentScheduler::Context{&clock, {}, {}});
    }
    // The order matters. Releasing first lets a held run finish so the swarm can stop. Settling
    // ensures no console pass is still in flight. Only then are the view and the scheduler
    // destroyed, view first.
    ~Cockpit() override {
        diagnostic.release();
        EXPECT_TRUE(qtWaitUntil([&] { return !swarm.isRunning(); })) << "the swarm still ran at teardown";
        if (view) settle(*view);
        view.reset();
        scheduler.reset();
    }
    // The scheduler must outlive every console pass a cockpit started.
    static void settle(CockpitView& cockpit) {
        cockpit.hide();
        qtWaitUntil([&] { return !cockpit.console()->passInFlight(); });
    }
    // The memory sampler reads the fixture's `memory` field at each showing, so a test can change
    // the next sample (for example to 0 for a failed read). The 9 port in the health URL is passed
    // as given.
    void make() {
        view = std::make_unique<CockpitView>(swarm, *scheduler, "http://127.0.0.1:9/health");
        view->sampleMemory = [this] { return memory; };
        view->resize(340, 480);
    }
    // The displayed text of the value label in the given row, as indexed by CockpitFigures.
    QString value(int row) const { return view->valueLabel(row)->text(); }

    FakeClock clock;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::unique_ptr<AgentScheduler> scheduler;
    // Declared before `swarm`, whose runner refers to it, so it is built first and destroyed after
    // the swarm.
    HeldDiagnostic diagnostic;
    SwarmOrchestrator swarm{nullptr, diagnostic.runner()};
    // The first showing samples this value and shows it as "321 MB".
    double memory = 321.4;
    std::unique_ptr<CockpitView> view;
};

// The first showing samples memory and starts the diagnostic, which holds, so the status reads as
// measuring and the paging rows stay dashes. After release, the rows carry the runner's figures:
// 50 pages out, 71.6 MB paged out shown as 72, and 3.256 % shown as 3.26 %. A later showing
// samples memory again but does not rerun a diagnostic that succeeded.
TEST_F(Cockpit, EachShowingSamplesMemoryAndTheDiagnosticRunsOnceOffTheGuiThread) {
    make();
    EXPECT_EQ(diagnostic.runs, 0) << "nothing starts before the cockpit shows";
    view->show();
    EXPECT_EQ(swarm.ramMB(), 321.4);
    EXPECT_EQ(value(5), "321 MB");
    ASSERT_TRUE(swarm.isRunning());
    EXPECT_EQ(view->statusLabel()->text(), "measuring swarm paging\u2026");
    EXPECT_EQ(value(2), dash);
    EXPECT_EQ(value(0), dash) << "no blob size before the test";
    EXPECT_EQ(view->titleLabel()->text(), "NO ENGINE RUNNING");
    EXPECT_TRUE(view->console()->isSampling()) << "the swarm console runs inside the cockpit";

    // Hiding and showing again while the first run is still held must not start a second run: runs
    // stays at 1 at the end.
    view->hide();
    view->show(); // while the first run still holds
    diagnostic.release();
    ASSERT_TRUE(qtWaitUntil([&] { return !swarm.isRunning(); }));
    EXPECT_NE(diagnostic.thread(), std::this_thread::get_id());
    EXPECT_EQ(value(2), "50");
    EXPECT_EQ(value(3), "72 MB");
    EXPECT_EQ(value(4), "3.26 %");
    EXPECT_EQ(value(1), "12 \u00B7 2 resident");

    view->hide();
    memory = 0; // a failed read
    view->show();
    EXPECT_EQ(value(5), "0 MB");
    EXPECT_FALSE(swarm.isRunning());
    EXPECT_EQ(diagnostic.runs, 1) << "a succeeded diagnostic is not run again";
    // No tokens were noted, so the rate label shows the zero rate at one decimal.
    EXPECT_EQ(view->rateLabel()->text(), "0.0");
}

// A diagnostic that returns rc 2 leaves the paging rows as dashes and shows the code in the
// status. Unlike a success, the next showing runs it again.
TEST_F(Cockpit, AFailedDiagnosticKeepsTheDashesUnderItsStatus) {
    // This runner still fills the stats and sets ok, but returns 2. The status follows the return
    // code.
    HeldDiagnostic failing(2);
    SwarmOrchestrator failingSwarm(nullptr, failing.runner());
    CockpitView cockpit(failingSwarm, *scheduler, "http://127.0.0.1:9/health");
    cockpit.sampleMemory = [] { return 10.0; };
    cockpit.show();
    failing.release();
    ASSERT_TRUE(qtWaitUntil([&] { return !failingSwarm.isRunning(); }));
    EXPECT_EQ(cockpit.statusLabel()->text(), "diagnostic failed (rc 2)");
    for (int row : {2, 3, 4}) EXPECT_EQ(cockpit.valueLabel(row)->text(), dash) << row;
    cockpit.hide();
    cockpit.show();
    EXPECT_TRUE(failingSwarm.isRunning()) << "a failed diagnostic is tried again on the next showing";
    EXPECT_TRUE(qtWaitUntil([&] { return failing.runs == 2; }));
    ASSERT_TRUE(qtWaitUntil([&] { return !failingSwarm.isRunning(); }));
    // This cockpit is local, not the fixture's `view`, so the destructor does not settle it. It
    // has to be settled here, before the scheduler is destroyed.
    settle(cockpit);
}

} // namespace
} // namespace vivirov::test
