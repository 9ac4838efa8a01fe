#include "VivirovVizivurad/Core/Dispatch/NavigatorModel.h"

#include <algorithm>

namespace vivirov::NavigatorModel {

QString statusRawValue(Dispatch::Status status) { return QString::fromLatin1(Dispatch::statusText(status)); }

HistoryLook historyLook(const Dispatch& dispatch) {
    HistoryLook look;
    switch (dispatch.status) {
    case Dispatch::Status::failed:
        look.symbol = QStringLiteral("exclamationmark.triangle.fill");
        look.tone = Tone::crimson;
        break;
    case Dispatch::Status::completed:
        look.symbol = dispatch.artifact ? QStringLiteral("square.on.square.dashed") : QStringLiteral("checkmark.circle.fill");
        look.tone = Tone::cyan;
        break;
    default:
        look.symbol = QStringLiteral("xmark.circle.fill");
        look.tone = Tone::secondary;
    }
    // A run's steps are worth opening even when it ended without an answer.
    look.openable = dispatch.hasResult() || !dispatch.steps.empty();
    if (look.openable) look.tooltip = QStringLiteral("Open this dispatch's result on the canvas");
    else if (!dispatch.summary.empty()) look.tooltip = QString::fromStdString(dispatch.summary);
    else look.tooltip = statusRawValue(dispatch.status);
    return look;
}

std::vector<Dispatch> historyRows(const std::vector<Dispatch>& history) {
    return history;
}

Tone cardTone(const Dispatch& dispatch) {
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
    case Kind::penaltyInjected: return AvatarActivity::tension;
    default: break;
    }
    if (coworkStreaming) return AvatarActivity::responding;
    if (tps > 0) return AvatarActivity::processing;
    return AvatarActivity::idle;
}

} // namespace vivirov::NavigatorModel
