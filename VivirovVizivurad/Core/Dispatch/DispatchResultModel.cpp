/*
 * Turns one dispatch into what its result view shows, with no window involved: which body to
 * display, the counts line, the summary, the state label, and each step as a transcript tool row
 * with its outcome in words. Each function reads only the dispatch it is given, so they can be
 * called in any order.
 */
#include "VivirovVizivurad/Core/Dispatch/DispatchResultModel.h"

#include "VivirovVizivurad/Core/Transcript/ToolOutcome.h"

namespace vivirov::DispatchResultModel {

// An artifact always leads, and the response follows only when fullResponse is non-empty; with
// neither, the view falls back to the summary.
Body body(const Dispatch& dispatch) {
    const bool response = !dispatch.fullResponse.empty();
    if (dispatch.artifact) return response ? Body::artifactThenResponse : Body::artifact;
    return response ? Body::response : Body::summary;
}

QString countsText(const Dispatch& dispatch) {
    if (dispatch.iterations < 1) return QString();
    return QStringLiteral("%1 it \u00B7 %2 tools").arg(dispatch.iterations).arg(dispatch.toolCalls);
}

QString summaryText(const Dispatch& dispatch) {
    if (dispatch.summary.empty()) return QStringLiteral("No output produced.");
    return QString::fromStdString(dispatch.summary);
}

QString stateText(const Dispatch& dispatch) {
    switch (dispatch.status) {
    case Dispatch::Status::queued: return QStringLiteral("Queued");
    case Dispatch::Status::running:
        // While running, the latest activity the run wrote, such as Reasoning or Running followed
        // by a tool name, replaces the generic word.
        return dispatch.activity.empty() ? QStringLiteral("Running") : QString::fromStdString(dispatch.activity);
    case Dispatch::Status::completed: return QStringLiteral("Finished");
    case Dispatch::Status::failed: return QStringLiteral("Failed");
    case Dispatch::Status::cancelled: return QStringLiteral("Cancelled");
    }
    return QString();
}

ChatMessage stepRow(const DispatchStep& step) {
    ChatMessage row;
    row.role = Role::toolCall;
    row.toolName = step.tool;
    row.toolArgsPreview = step.args;
    row.toolResult = step.result;
    // A step with no result yet is drawn as a call still executing.
    row.toolExecuting = !step.result;
    return row;
}

QString stepWords(const Dispatch& dispatch, size_t index) {
    if (index >= dispatch.steps.size()) return QString();
    const auto& result = dispatch.steps[index].result;
    if (!result) {
        // Calls wait for their verdict one at a time: the newest open step is the one on the card.
        const bool waiting = dispatch.isAwaitingApproval() && index + 1 == dispatch.steps.size();
        return waiting ? QStringLiteral("waiting for your approval") : QStringLiteral("running");
    }
    const auto verdict = ToolOutcome::verdict(result);
    QString words = QString::fromLatin1(ToolOutcome::words(verdict));
    // Only calls that ran or failed are searched for an exit code; other verdicts show their words
    // alone.
    if (verdict == ToolOutcome::Verdict::ran || verdict == ToolOutcome::Verdict::failed)
        if (auto code = ToolOutcome::exitCode(*result)) words += QStringLiteral(" \u00B7 exit code %1").arg(*code);
    return words;
}

} // namespace vivirov::DispatchResultModel
