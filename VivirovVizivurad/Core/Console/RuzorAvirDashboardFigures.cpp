/*
 * Turns one Inputs snapshot into the telemetry card: a fixed grid of eight two-cell rows plus
 * status, batch, model, agent and spoken lines. The cyan and gold helpers build the left and right
 * cells of each row. A figure with nothing measured behind it shows an em dash instead of a
 * number. The function keeps no state and reads only its input, so the caller rebuilds the whole
 * card after any input change.
 */
#include "VivirovVizivurad/Core/Console/RuzorAvirDashboardFigures.h"

#include "VivirovVizivurad/Core/Activity/InspectorFigures.h"

namespace vivirov {
namespace {

using Fig = RuzorAvirDashboardFigures;

// This is the placeholder for any figure with nothing behind it.
const QString kDash = QStringLiteral("\u2014");

Fig::Cell cyan(const char* symbol, QString value, const char* label) {
    return {QString::fromUtf8(symbol), std::move(value), QString::fromUtf8(label), Fig::Tint::cyan};
}
Fig::Cell gold(const char* symbol, QString value, const char* label) {
    return {QString::fromUtf8(symbol), std::move(value), QString::fromUtf8(label), Fig::Tint::gold};
}

} // namespace

RuzorAvirDashboardFigures RuzorAvirDashboardFigures::from(const Inputs& in) {
    const SwarmFigures& s = in.swarm;
    // This gates the paging test's cells: before the test's first run they all show the dash, even
    // figures that hold a value.
    const bool ran = s.diagnosticRan;
    Fig f;
    // The blob cell also needs a positive size. The engine cell reads LIVE when either the engine
    // path is live or a model name is set. The interrupt latency converts nanoseconds to
    // milliseconds, so 2,500,000 ns shows "2.50", and it stays a dash until at least one interrupt
    // is counted.
    f.rows = {{
        // A speed only while tokens flow: nothing measured shows no figure.
        {cyan("cpu", s.tps > 0 ? QString::asprintf("%.0f", s.tps) : kDash, "TPS"),
         gold("memorychip", QString::asprintf("%.0f", s.ramMB), "MB RAM")},
        // Rows 2 to 4 are the paging test's figures (its simulated agents,
        // not the chat's work): nothing until the test has run, and the
        // status line under them says what they are.
        {cyan("square.stack.3d.up.fill", ran ? QString::number(s.nAgents) : kDash, "AGENTS"),
         gold("externaldrive.fill", ran && s.blobMB > 0 ? QString::asprintf("%.2f", s.blobMB) : kDash, "MB/KIVI")},
        {cyan("arrow.triangle.2.circlepath", ran ? QString::number(s.flushed) : kDash, "FLUSH"),
         gold("arrow.up.arrow.down", ran ? QString::asprintf("%.0f", s.swappedMB) : kDash, "MB SWAP")},
        {cyan("timer", ran ? QString::asprintf("%.2f%%", s.ioWaitPct) : kDash, "I/O WAIT"),
         gold("bolt.horizontal.fill", ran ? QString::number(s.residentSlots) : kDash, "RESIDENT")},
        {cyan("gauge.with.dots.needle.67percent",
              in.lastBatchTPS > 0 ? QString::asprintf("%.1f", in.lastBatchTPS) : kDash, "BATCH TPS"),
         gold("cube.transparent",
              VizivuradEngine::isLive(in.enginePath) || !in.loadedModel.isEmpty() ? QStringLiteral("LIVE")
                                                                                   : QStringLiteral("OFF"),
              "ENGINE")},
        {cyan("arrow.triangle.pullaway", QString::number(in.multiplexPreempt), "PREEMPT"),
         gold("arrow.uturn.forward", QString::number(in.multiplexResume), "RESUME")},
        {cyan("pause.circle", QString::number(in.multiplexPaused), "PAUSED"),
         gold("timer", in.multiplexMeanLatencyMs ? QString::asprintf("%.2f", *in.multiplexMeanLatencyMs) : kDash,
              "ms YIELD")},
        {cyan("moon.zzz.fill", in.isBackgroundOptimizing ? QStringLiteral("ON") : QStringLiteral("OFF"), "BG OPT"),
         gold("bolt.fill",
              in.interruptCount >= 1 ? QString::asprintf("%.2f", double(in.lastYieldLatencyNanos) / 1'000'000.0)
                                     : kDash,
              "ms INTR")},
    }};
    // While a run is under way, its stored status gives way to "measuring…".
    f.statusLine = s.isRunning ? QStringLiteral("measuring\u2026") : s.status;
    f.batchLine = in.lastBatchStatus;
    // The batch line turns cyan from 10 TPS up: 9.9 stays secondary and 10.0 is cyan.
    f.batchTint = in.lastBatchTPS >= 10 ? Tint::cyan : Tint::secondary;
    f.modelLine = in.loadedModel.isEmpty() ? QStringLiteral("no model loaded") : in.loadedModel;
    // Rows are capped at maxAgentRows: with 6 agents, four rows show and moreLine reads "+2 more".
    for (size_t i = 0; i < in.activeAgents.size() && i < size_t(maxAgentRows); ++i) {
        const auto& agent = in.activeAgents[i];
        // The role's symbol and raw name come from the scheduler's helpers. Background-lane agents
        // are gold and every other lane is cyan.
        f.agents.push_back({QString::fromUtf8(symbol(agent.role)),
                            QStringLiteral("#%1 %2").arg(agent.agentID).arg(QString::fromUtf8(rawValue(agent.role))),
                            agent.lane == AgentScheduler::Lane::background ? Tint::gold : Tint::cyan});
    }
    if (in.activeAgents.size() > size_t(maxAgentRows))
        f.moreLine = QStringLiteral("+%1 more").arg(in.activeAgents.size() - maxAgentRows);
    // Unlike the cells, the spoken summary uses the raw figures with no dashes, so before anything
    // runs it says 0 tokens per second and 0 agents.
    f.accessibleValue = QStringLiteral("%1, %2 tokens per second, %3 agents, %4 megabytes swapped")
                            .arg(spokenLabel(in.orbState), QString::asprintf("%.0f", s.tps))
                            .arg(s.nAgents)
                            .arg(QString::asprintf("%.0f", s.swappedMB));
    return f;
}

} // namespace vivirov
