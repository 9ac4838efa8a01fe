#pragma once
#include <QString>

#include "VivirovVizivurad/Core/Dispatch/Dispatch.h"

namespace vivirov {

// What a dispatch's result view shows, without a window.
namespace DispatchResultModel {

enum class Body { artifactThenResponse, response, artifact, summary };

Body body(const Dispatch& dispatch);
// "3 it · 2 tools" once an iteration was counted; empty before.
QString countsText(const Dispatch& dispatch);
// The summary, or "No output produced." when there is none.
QString summaryText(const Dispatch& dispatch);

} // namespace DispatchResultModel
} // namespace vivirov
