/*
 * Turns a scheduler snapshot, a single job summary or the bridge's health reply into the console's
 * strings, tones and lane cells. Every function is static and reads only its arguments, with the
 * caller passing the `now` stamp used for timings. jobLine builds its timing through detail, so
 * the two cannot disagree.
 */
#include "VivirovVizivurad/Core/Activity/SwarmJobsViewModel.h"

namespace vivirov {
namespace {

using VM = SwarmJobsViewModel;
using State = VM::Job::State;

// Milliseconds between two monotonic stamps, never wrapping below zero.
double millisBetween(uint64_t later, uint64_t earlier) {
    // Subtracts the smaller stamp from the larger so the unsigned difference cannot wrap, then
    // restores the sign, so an earlier `later` gives a negative count.
    return later >= earlier ? double(later - earlier) / 1e6 : -double(earlier - later) / 1e6;
}

} // namespace

QString VM::rate(double tps) { return QString::asprintf("%.1f tok/s", tps); }

QString VM::headline(const Snapshot& snap) {
    return QStringLiteral("%1 lanes \u00B7 %2 running \u00B7 %3 queued")
        .arg(snap.laneCount)
        .arg(snap.runningCount)
        .arg(snap.queuedUserCount + snap.queuedBackgroundCount);
}

std::vector<std::optional<AgentScheduler::Lane>> VM::laneOccupancy(const Snapshot& snap) {
    // A negative lane count becomes zero lanes. Example: laneCount 3 with running jobs on lanes 0
    // and 2 gives [lane, none, lane]; a job with no index, or with index 5, is skipped.
    std::vector<std::optional<AgentScheduler::Lane>> lanes(size_t(std::max<int64_t>(snap.laneCount, 0)));
    for (const Job& job : snap.runningJobs) {
        if (!job.laneIndex || *job.laneIndex < 0 || *job.laneIndex >= int64_t(lanes.size())) continue;
        auto& cell = lanes[size_t(*job.laneIndex)];
        if (!cell) cell = job.lane; // the first job naming a lane keeps it
    }
    return lanes;
}

QString VM::gaugeLabel(const Snapshot& snap) {
    return QStringLiteral("%1 of %2 lanes occupied").arg(snap.runningCount).arg(snap.laneCount);
}

std::vector<VM::Counter> VM::counters(const Snapshot& snap) {
    std::vector<Counter> out{
        {QStringLiteral("DONE"), QString::number(snap.completedTotal), Tone::cyan},
        {QStringLiteral("FAILED"), QString::number(snap.failedTotal), snap.failedTotal >= 1 ? Tone::danger : Tone::secondary},
        {QStringLiteral("PREEMPTED"), QString::number(snap.preemptionsTotal),
         snap.preemptionsTotal >= 1 ? Tone::amber : Tone::secondary},
    };
    // The list therefore holds three entries, or four while any job is paused.
    if (snap.pausedCount >= 1) out.push_back({QStringLiteral("PAUSED"), QString::number(snap.pausedCount), Tone::amber});
    return out;
}

QString VM::explainer(const std::optional<Snapshot>& snap) {
    // Without a snapshot the sentence falls back to 12 lanes.
    return QStringLiteral("Mass agency = %1 lanes \u00D7 deep queue with preemption \u2014 every number here is "
                          "measured from the live scheduler.")
        .arg(snap ? snap->laneCount : 12);
}

VM::Brain VM::brain(const std::optional<ExternalBrainHealth>& health) {
    Brain b;
    // Offline only fills the offline line; online, model and busy stay at their defaults.
    if (!health) {
        b.offline = QStringLiteral("rizeru bridge \u00B7 offline");
        return b;
    }
    b.online = true;
    b.model = QString::fromStdString(health->model);
    b.busy = QStringLiteral("server agents: %1/%2 busy").arg(health->inflight).arg(health->maxInflight);
    // Cyan as soon as one server agent is in flight.
    b.busyTone = health->inflight < 1 ? Tone::secondary : Tone::cyan;
    return b;
}

QString VM::runningLabel(const Snapshot& snap) {
    return QStringLiteral("RUNNING \u00B7 %1").arg(snap.runningJobs.size());
}

QString VM::queuedLabel(const Snapshot& snap) {
    QString label = QStringLiteral("QUEUED \u00B7 %1").arg(snap.queuedUserCount + snap.queuedBackgroundCount);
    // Example: 30 queued jobs, with 20 cut from a preview of 10, give "QUEUED · 30 (showing 10)".
    if (snap.queuedPreviewTruncated >= 1) label += QStringLiteral(" (showing %1)").arg(snap.queuedJobsPreview.size());
    return label;
}

QString VM::moreLine(const Snapshot& snap) {
    if (snap.queuedPreviewTruncated < 1) return {};
    return QStringLiteral("\u2026 %1 more in queue").arg(snap.queuedPreviewTruncated);
}

VM::JobLine VM::jobLine(const Job& job, uint64_t now) {
    JobLine line;
    line.id = job.id;
    line.dot = job.state == State::running ? Tone::cyan : job.state == State::paused ? Tone::amber : Tone::faint;
    line.idText = QStringLiteral("#%1").arg(job.id);
    line.role = QString::fromUtf8(rawValue(job.role));
    const bool background = job.lane == AgentScheduler::Lane::background;
    line.laneTag = background ? QStringLiteral("BG") : QStringLiteral("USER");
    line.laneTone = background ? Tone::amber : Tone::cyan;
    line.timing = detail(job, now);
    return line;
}

QString VM::detail(const Job& job, uint64_t now) {
    switch (job.state) {
    case State::running: return QString::asprintf("%.0f ms", millisBetween(now, job.startedAtNanos));
    case State::queuedUser:
        // The sign is written out and the magnitude is computed in the matching order: a deadline
        // 5 ms ahead reads "sla +5 ms", and one 5 ms past reads "sla -5 ms".
        if (job.deadlineNanos > now) return QString::asprintf("sla +%.0f ms", millisBetween(job.deadlineNanos, now));
        return QString::asprintf("sla -%.0f ms", millisBetween(now, job.deadlineNanos));
    case State::queuedBackground: return QStringLiteral("fifo");
    case State::paused: return QString::asprintf("paused %.0f ms", millisBetween(now, job.startedAtNanos));
    }
    // Reached only for a state value outside the four cases; it yields an empty timing.
    return {};
}

} // namespace vivirov
