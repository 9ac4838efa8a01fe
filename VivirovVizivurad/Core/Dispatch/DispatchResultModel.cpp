#include "VivirovVizivurad/Core/Dispatch/DispatchResultModel.h"

namespace vivirov::DispatchResultModel {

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

} // namespace vivirov::DispatchResultModel
