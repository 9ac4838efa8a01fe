#pragma once
#include <QString>

#include "VivirovVizivurad/Core/Dispatch/Dispatch.h"
#include "VivirovVizivurad/Core/Store/ChatMessage.h"

namespace vivirov {

// What a dispatch's result view shows, without a window.
namespace DispatchResultModel {

enum class Body { artifactThenResponse, response, artifact, summary };

Body body(const Dispatch& dispatch);
// "3 it · 2 tools" once an iteration was counted; empty before.
QString countsText(const Dispatch& dispatch);
// The summary, or "No output produced." when there is none.
QString summaryText(const Dispatch& dispatch);
// Where the job stands, in words: "Queued", its activity while it runs
// (a call waiting for the user's verdict says so), then "Finished",
// "Failed" or "Cancelled".
QString stateText(const Dispatch& dispatch);
// A step as a transcript's tool row shows it.
ChatMessage stepRow(const DispatchStep& step);
// What became of a step, in words: "ran · exit code 0", "denied by the
// user", "refused by the filter", "stopped", …; a step without a result is
// "waiting for your approval" when the job waits on it, else "running".
QString stepWords(const Dispatch& dispatch, size_t index);

} // namespace DispatchResultModel
} // namespace vivirov
