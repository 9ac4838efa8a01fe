/*
 * Derives what the navigator shows for dispatches. A job's status and its steps' verdicts give it
 * an outcome class, and the text, symbol, tone and tooltip are all built from that class. The file
 * also supplies a live card's tone, an iteration label, and the avatar's mood from transaction
 * state and streaming. Text and look both pass through historyOutcome, so a change there moves
 * both together.
 */
#include "VivirovVizivurad/Core/Dispatch/NavigatorModel.h"

#include <QStringList>

#include <algorithm>

#include "VivirovVizivurad/Core/Transcript/ToolOutcome.h"

namespace vivirov::NavigatorModel {

QString statusRawValue(Dispatch::Status status) { return QString::fromLatin1(Dispatch::statusText(status)); }

namespace {

// The calls of a job that did not run as asked: failed (the filter's
// refusals and calls never run included) and denied by the user.
struct StepTally {
    int failed = 0;
    int denied = 0;
};

// Denied steps count as denied; failed, refused, not run and stopped steps count as failed; any
// other verdict is ignored.
StepTally tally(const Dispatch& dispatch) {
    StepTally counts;
    for (const auto& step : dispatch.steps) {
        switch (ToolOutcome::verdict(step.result)) {
        case ToolOutcome::Verdict::denied: ++counts.denied; break;
        case ToolOutcome::Verdict::failed:
        case ToolOutcome::Verdict::refused:
        case ToolOutcome::Verdict::notRun:
        case ToolOutcome::Verdict::stopped: ++counts.failed; break;
        default: break;
        }
    }
    return counts;
}

QString counted(int n, const char* one, const char* many) {
    // For example, 1 gives the singular phrase, while 3 gives "3 calls denied".
    return n == 1 ? QString::fromLatin1(one) : QStringLiteral("%1 %2").arg(n).arg(QLatin1String(many));
}

} // namespace

HistoryOutcome historyOutcome(const Dispatch& dispatch) {
    switch (dispatch.status) {
    case Dispatch::Status::failed: return HistoryOutcome::failed;
    case Dispatch::Status::cancelled: return HistoryOutcome::stopped;
    case Dispatch::Status::completed: {
        const StepTally counts = tally(dispatch);
        // Denials outrank failures, so a job with both is classed denied, though its text still
        // lists both.
        if (counts.denied > 0) return HistoryOutcome::denied;
        if (counts.failed > 0) return HistoryOutcome::callsFailed;
        return HistoryOutcome::clean;
    }
    // Any other status, queued or running included, is classed as stopped.
    default: return HistoryOutcome::stopped;
    }
}

QString historyOutcomeText(const Dispatch& dispatch) {
    const StepTally counts = tally(dispatch);
    switch (historyOutcome(dispatch)) {
    case HistoryOutcome::clean: return QStringLiteral("Completed");
    case HistoryOutcome::failed: return QStringLiteral("Failed");
    case HistoryOutcome::stopped: return QStringLiteral("Stopped");
    case HistoryOutcome::denied:
    case HistoryOutcome::callsFailed: {
        QStringList parts;
        if (counts.denied > 0) parts << counted(counts.denied, "a call denied", "calls denied");
        if (counts.failed > 0) parts << counted(counts.failed, "a call failed", "calls failed");
        // For example, 2 denied and 1 failed gives "Finished, but 2 calls denied and a call
        // failed".
        return QStringLiteral("Finished, but %1").arg(parts.join(QStringLiteral(" and ")));
    }
    }
    return QString();
}

HistoryLook historyLook(const Dispatch& dispatch) {
    HistoryLook look;
    switch (historyOutcome(dispatch)) {
    case HistoryOutcome::failed:
        look.symbol = QStringLiteral("exclamationmark.triangle.fill");
        look.tone = Tone::crimson;
        break;
    case HistoryOutcome::callsFailed:
        look.symbol = QStringLiteral("exclamationmark.triangle.fill");
        look.tone = Tone::gold;
        break;
    case HistoryOutcome::denied:
        look.symbol = QStringLiteral("hand.raised");
        look.tone = Tone::gold;
        break;
    case HistoryOutcome::clean:
        // A clean run with an artifact gets a different symbol from one without.
        look.symbol = dispatch.artifact ? QStringLiteral("square.on.square.dashed") : QStringLiteral("checkmark.circle.fill");
        look.tone = Tone::cyan;
        break;
    case HistoryOutcome::stopped:
        look.symbol = QStringLiteral("xmark.circle.fill");
        look.tone = Tone::secondary;
        break;
    }
    // A run's steps are worth opening even when it ended without an answer.
    look.openable = dispatch.hasResult() || !dispatch.steps.empty();
    // The tooltip is the open hint when there is something to open, otherwise the summary,
    // otherwise the raw status text.
    if (look.openable) look.tooltip = QStringLiteral("Open this dispatch's result on the canvas");
    else if (!dispatch.summary.empty()) look.tooltip = QString::fromStdString(dispatch.summary);
    else look.tooltip = statusRawValue(dispatch.status);
    // A job that finished with calls gone wrong says so first.
    const HistoryOutcome outcome = historyOutcome(dispatch);
    // The outcome text is put in front of whichever tooltip was chosen.
    if (outcome == HistoryOutcome::denied || outcome == HistoryOutcome::callsFailed)
        look.tooltip = historyOutcomeText(dispatch) + QStringLiteral(" \u00B7 ") + look.tooltip;
    return look;
}

std::vector<Dispatch> historyRows(const std::vector<Dispatch>& history) {
    return history;
}

Tone cardTone(const Dispatch& dispatch) {
    // Only a running job is cyan; every other status is gold.
    return dispatch.status == Dispatch::Status::running ? Tone::cyan : Tone::gold;
}

QString iterationText(const Dispatch& dispatch) {
    if (dispatch.iterations < 1) return QString();
    return QStringLiteral("\u00B7 %1 it").arg(dispatch.iterations);
}

AvatarActivity avatarMood(const TransactionState& state, bool coworkStreaming, double tps) {
    using Kind = TransactionState::Kind;
    switch (state.kind) {
    case Kind::transactionOpen:
    case Kind::validating:
    case Kind::rollingBack:
    // These four transaction states show tension ahead of streaming or throughput.
    case Kind::penaltyInjected: return AvatarActivity::tension;
    default: break;
    }
    if (coworkStreaming) return AvatarActivity::responding;
    // Streaming outranks throughput; zero or negative tokens per second is idle.
    if (tps > 0) return AvatarActivity::processing;
    return AvatarActivity::idle;
}

} // namespace vivirov::NavigatorModel
