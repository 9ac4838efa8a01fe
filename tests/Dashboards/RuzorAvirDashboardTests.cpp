/*
 * Checks the dashboard card at two levels. A pure figures builder maps engine, swarm and
 * multiplexing inputs to cell texts, tints, an agent list and an accessible summary, and the card
 * widget shows those figures live. The figure tests change one input at a time and rebuild,
 * tracing rounding, placeholder dashes and thresholds. The card fixture builds the view over a
 * host of its own, with a swarm whose paging test is held until the test releases it. The card
 * tests cover polling while shown, hover, the diagnostic's results, caching of the drawn light
 * rig, and reading preemptions and active agents from a booted host.
 */
#include "tests/support/FakeEngine.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QEnterEvent>
#include <QLabel>

#include "VivirovVizivurad/Views/Appearance/StatusOrbView.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Dashboards/RuzorAvirDashboardView.h"
#include "tests/Activity/DashboardValues.h"
#include "tests/Dashboards/HeldDiagnostic.h"
#include "tests/EngineGateway/HostFixture.h"

namespace vivirov::test {
namespace {

using Fig = RuzorAvirDashboardFigures;
using Path = VizivuradEngine::EnginePath;
using Lane = AgentScheduler::Lane;
using Role = AgentScheduler::AgentRole;

TEST(RuzorAvirDashboardFigures, CellTextsAndTints) {
    Fig::Inputs in;
    in.swarm.blobMB = 5.964244;
    in.swarm.ioWaitPct = 3.256;
    in.swarm.tps = 12.6;
    in.swarm.ramMB = 88.4;
    Fig f = Fig::from(in);
    // Speed and memory are rounded to whole numbers: 12.6 tok/s gives "13" and 88.4 MB gives "88".
    EXPECT_EQ(f.rows[0][0].value, "13");
    EXPECT_EQ(f.rows[0][1].value, "88");
    in.swarm.tps = 0;
    EXPECT_EQ(Fig::from(in).rows[0][0].value, dash) << "no speed where none was measured";
    in.swarm.tps = 12.6;
    // The paging test's figures (agents, blob, flushes, swap, I/O wait,
    // resident slots) show nothing before it has run: none is a fixed guess.
    for (auto [r, side] : {std::pair{1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}})
        EXPECT_EQ(f.rows[r][side].value, dash) << r << side;
    EXPECT_EQ(f.modelLine, "no model loaded");
    EXPECT_EQ(f.rows[4][0].value, dash) << "no batch rate yet";
    EXPECT_EQ(f.rows[4][1].value, "OFF");
    // No poll has landed: the multiplexing cells keep their first values.
    EXPECT_EQ(f.rows[5][0].value, "0");
    EXPECT_EQ(f.rows[5][1].value, "0");
    EXPECT_EQ(f.rows[6][0].value, "0");
    EXPECT_EQ(f.rows[6][1].value, dash);
    EXPECT_EQ(f.rows[7][0].value, "OFF");
    EXPECT_EQ(f.rows[7][1].value, dash);
    // Column 0 is always cyan and column 1 always gold, whatever the values.
    for (const auto& row : f.rows) {
        EXPECT_EQ(row[0].tint, Fig::Tint::cyan);
        EXPECT_EQ(row[1].tint, Fig::Tint::gold);
    }

    in.swarm.diagnosticRan = true;
    in.swarm.nAgents = 12;
    in.swarm.flushed = 50;
    in.swarm.swappedMB = 71.6;
    // The mean of 1 ms and 2 ms preempt latencies is 1.5 ms, shown as "1.50".
    in.multiplexMeanLatencyMs = VizivuradEngine::MultiplexingStats{.preemptLatencyNanos = {1'000'000, 2'000'000}}
                                    .meanPreemptLatencyMs();
    in.interruptCount = 0;
    in.lastYieldLatencyNanos = 2'500'000;
    in.isBackgroundOptimizing = true;
    f = Fig::from(in);
    EXPECT_EQ(f.rows[1][0].value, "12");
    // Blob and I/O wait keep two decimals: 5.964244 gives "5.96" and 3.256 gives "3.26%". Swap is
    // rounded whole: 71.6 gives "72".
    EXPECT_EQ(f.rows[1][1].value, "5.96");
    EXPECT_EQ(f.rows[2][0].value, "50");
    EXPECT_EQ(f.rows[2][1].value, "72");
    EXPECT_EQ(f.rows[3][0].value, "3.26%") << "no blank before the percent sign";
    EXPECT_EQ(f.rows[6][1].value, "1.50");
    EXPECT_EQ(f.rows[7][0].value, "ON");
    // A yield latency is shown only once at least one interrupt has been counted.
    EXPECT_EQ(f.rows[7][1].value, dash) << "no interrupt yet, whatever latency is kept";
    in.interruptCount = 1;
    EXPECT_EQ(Fig::from(in).rows[7][1].value, "2.50");

    struct Batch {
        double tps;
        QString cell;
        Fig::Tint tint;
    };
    // The tint compares the raw rate with 10, while the text rounds to one decimal. So 9.99 reads
    // "10.0" but stays secondary, and 0 gives the dash.
    for (const Batch& b : {Batch{10, "10.0", Fig::Tint::cyan}, Batch{9.99, "10.0", Fig::Tint::secondary},
                           Batch{0, dash, Fig::Tint::secondary}}) {
        in.lastBatchTPS = b.tps;
        f = Fig::from(in);
        EXPECT_EQ(f.rows[4][0].value, b.cell) << b.tps;
        EXPECT_EQ(f.batchTint, b.tint) << b.tps;
    }
    EXPECT_EQ(f.rows[4][1].label, "ENGINE");
    // Only the two GGUF paths count as a live engine; none and scaffold read OFF.
    for (auto [path, text] : {std::pair{Path::none, "OFF"}, {Path::scaffold, "OFF"}, {Path::qwen2GGUF, "LIVE"},
                              {Path::deepseek4GGUF, "LIVE"}}) {
        in.enginePath = path;
        EXPECT_EQ(Fig::from(in).rows[4][1].value, text);
    }
    // A model the in-process provider loaded is a live engine too.
    in.enginePath = Path::none;
    in.loadedModel = QStringLiteral("q-Q4.gguf");
    // A loaded model name makes the engine cell LIVE even with no engine path, and that name
    // becomes the model line.
    EXPECT_EQ(Fig::from(in).rows[4][1].value, "LIVE");
    EXPECT_EQ(Fig::from(in).modelLine, "q-Q4.gguf");
    in.swarm.isRunning = true;
    EXPECT_EQ(Fig::from(in).statusLine, "measuring\u2026");
}

TEST(RuzorAvirDashboardFigures, AgentListAndAccessibleValue) {
    Fig::Inputs in;
    auto agents = [&](int n) {
        in.activeAgents.clear();
        for (int i = 0; i < n; ++i)
            in.activeAgents.push_back({uint32_t(7 + i), i == 1 ? Role::tester : Role::coder,
                                       i == 1 ? Lane::background : Lane::user});
        // Ids start at 7. The second agent is a background tester and every other one is a
        // user-lane coder.
        return Fig::from(in);
    };
    EXPECT_TRUE(agents(0).agents.empty());
    Fig four = agents(4);
    EXPECT_EQ(four.agents.size(), 4u);
    EXPECT_TRUE(four.moreLine.isEmpty());
    EXPECT_EQ(four.agents[0].text, "#7 coder");
    EXPECT_EQ(four.agents[0].tint, Fig::Tint::cyan);
    EXPECT_EQ(four.agents[1].tint, Fig::Tint::gold) << "a background agent";
    Fig five = agents(5);
    EXPECT_EQ(five.agents.size(), 4u);
    // At most four agents are listed; any beyond four are summed into a "+N more" line.
    EXPECT_EQ(five.moreLine, "+1 more");

    in.activeAgents.clear();
    in.orbState = OrbState::swarmConsensus;
    in.swarm.tps = 12.6;
    in.swarm.nAgents = 12;
    in.swarm.swappedMB = 71.6;
    // The summary uses the same rounding as the cells: 12.6 becomes 13 and 71.6 becomes 72.
    EXPECT_EQ(Fig::from(in).accessibleValue, "swarm consensus, 13 tokens per second, 12 agents, 72 megabytes swapped");
}

// The card over an engine host of its own; its scheduler runs on the
// scheduler tests' holding engine once the scaffold has booted.
class DashboardCard : public HostFixture {
protected:
    void make() {
        card = std::make_unique<RuzorAvirDashboardView>(OrbState::idle, 0.3, swarm, *host, *yield);
        // Memory is fixed at 64 MB, so the memory cell reads "64" without sampling the process.
        card->sampleMemory = [] { return 64.0; };
        card->resize(240, 700);
    }
    // The held diagnostic is released and the swarm allowed to finish before the card and host go,
    // so no run outlives the fixture.
    void TearDown() override {
        diagnostic.release();
        EXPECT_TRUE(qtWaitUntil([&] { return !swarm.isRunning(); })) << "the swarm still ran at teardown";
        card.reset();
        HostFixture::TearDown();
    }
    QString value(int row, int side) const { return card->valueLabel(row, side)->text(); }

    HeldDiagnostic diagnostic;
    // The swarm gets no clock and runs its paging test through the held diagnostic's runner, so
    // the test decides when the test completes.
    SwarmOrchestrator swarm{nullptr, diagnostic.runner()};
    std::unique_ptr<RuzorAvirDashboardView> card;
};

TEST_F(DashboardCard, WithoutAnEngineItKeepsItsFirstValuesAndPollsOn) {
    makeHost();
    make();
    card->show();
    // Polling starts when the card is shown. With no engine no poll completes, so the multiplexing
    // cells keep their starting values.
    EXPECT_TRUE(card->isPolling());
    EXPECT_EQ(value(0, 1), "64");
    EXPECT_EQ(card->figures().statusLine, "measuring\u2026");
    for (auto [r, side] : {std::pair{1, 0}, {1, 1}, {3, 1}}) EXPECT_EQ(value(r, side), dash) << "no test yet";
    for (auto [r, side, text] : {std::tuple{5, 0, QString("0")}, {5, 1, QString("0")}, {6, 0, QString("0")},
                                 {6, 1, dash}})
        EXPECT_EQ(value(r, side), text);
    EXPECT_TRUE(card->agentList()->isHidden());
    EXPECT_EQ(card->polls(), 0);

    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(card.get());
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->text(QAccessible::Name), "Ruzor-Avir dashboard");
    EXPECT_EQ(a11y->text(QAccessible::Description),
              "Live measured engine, NVMe paging, multiplexing, and cognitive-yield telemetry.");
    EXPECT_EQ(a11y->text(QAccessible::Value), "idle, 0 tokens per second, 0 agents, 0 megabytes swapped");

    // The pointer over the card: the state lands at once, the wash follows it.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(card.get(), &enter);
    EXPECT_TRUE(card->isHovered());
    // Hover state changes at once, while the wash animates towards 0.08 on enter and back to 0 on
    // leave.
    EXPECT_TRUE(qtWaitUntil([&] { return card->hoverWash() == 0.08; }));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(card.get(), &leave);
    EXPECT_FALSE(card->isHovered());
    EXPECT_TRUE(qtWaitUntil([&] { return card->hoverWash() == 0; }));

    diagnostic.release();
    ASSERT_TRUE(qtWaitUntil([&] { return !swarm.isRunning(); }));
    // The released diagnostic supplies the I/O wait figure, and the status line switches to naming
    // the paging test.
    EXPECT_EQ(value(3, 0), "3.26%");
    EXPECT_TRUE(card->figures().statusLine.startsWith(QStringLiteral("paging test"))) << "says what its figures are";
    card->hide();
    EXPECT_FALSE(card->isPolling());
    card->show();
    // Hiding and showing again does not rerun the paging test.
    EXPECT_EQ(diagnostic.runs, 1);
    // The card fades in on its entrance; once it is drawn, the rig is cached.
    ASSERT_TRUE(qtWaitUntil([&] {
        card->grab();
        return card->lightRigRenders() > 0;
    }));
    card->grab();
    EXPECT_EQ(card->lightRigRenders(), 1) << "the light rig is drawn once";
}

TEST_F(DashboardCard, PollsTheBootedHostAndShowsPreemptionsAndAgents) {
    // The host resolves to the scaffold, so it boots with no model loaded.
    resolve = [](const std::optional<std::string>&) { return resolvedAs(VizivuradEngine::ResolvedModel::Kind::scaffold, ""); };
    makeHost();
    bootstrapAndSettle();
    ASSERT_TRUE(host->isReady());
    auto engine = std::make_shared<FakeEngine>();
    scheduler->setEngine(engine);
    auto add = [&](Lane lane) {
        AgentScheduler::AgentJob job;
        const uint32_t id = scheduler->mintAgentID();
        job.agentID = id;
        job.role = Role::coder;
        job.prompt = {1};
        job.lane = lane;
        job.deadline = clock.uptimeNanos() + 1'000'000'000;
        scheduler->enqueue(std::move(job));
        return id;
    };
    std::vector<uint32_t> background;
    // Four background jobs take the slots. The user job queued next finds them all busy and asks
    // for a preemption.
    for (int i = 0; i < 4; ++i) background.push_back(add(Lane::background));
    add(Lane::user); // finds every slot busy: asks for a preemption
    // The fake engine parks the first background agent and drains, so one preemption is recorded
    // before the card polls.
    engine->preempt(background[0]);
    engine->drain();

    make();
    card->show();
    ASSERT_TRUE(qtWaitUntil([&] { return card->polls() >= 1 && value(5, 0) == "1"; }));
    EXPECT_EQ(card->figures().modelLine, "no model loaded") << "a scaffold holds no model";
    EXPECT_EQ(value(4, 1), "OFF") << "the scaffold is no live engine";
    EXPECT_FALSE(card->agentList()->isHidden());
    ASSERT_EQ(card->figures().agents.size(), 4u);
    for (const auto& agent : card->figures().agents)
        EXPECT_EQ(agent.tint, Fig::Tint::gold) << "the parked agent took its freed slot back; the user job waits";

    card->hide();
    EXPECT_FALSE(card->isPolling());
    // Waits until no polling round is still out, so a late reply cannot raise the poll count after
    // hiding.
    ASSERT_TRUE(qtWaitUntil([&] { return !card->roundDue(); })) << "a round still out lands nowhere";
    const int polls = card->polls();
    QCoreApplication::processEvents();
    EXPECT_EQ(card->polls(), polls) << "a hidden card polls nothing";
    // The fake engine is taken off the scheduler before teardown.
    scheduler->setEngine(nullptr);
}

} // namespace
} // namespace vivirov::test
