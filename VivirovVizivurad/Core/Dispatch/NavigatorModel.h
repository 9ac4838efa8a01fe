#pragma once
#include <QString>

#include <vector>

#include "VivirovVizivurad/Core/Status/AvatarActivity.h"
#include "VivirovVizivurad/Core/Chat/TransactionState.h"
#include "VivirovVizivurad/Core/Dispatch/Dispatch.h"

namespace vivirov {

// The co-work navigator's choices, without a window.
namespace NavigatorModel {

// The palette colour a row draws in; `secondary` is the foreground's.
enum class Tone { cyan, gold, crimson, secondary };

// A finished dispatch's row: its status symbol, colour and tooltip.
struct HistoryLook {
    QString symbol;
    Tone tone = Tone::secondary;
    QString tooltip;
    bool openable = false;
};

// What became of a finished job: a job that finished with calls that failed
// or that the user denied is not shown as a clean one.
enum class HistoryOutcome { clean, callsFailed, denied, failed, stopped };
HistoryOutcome historyOutcome(const Dispatch& dispatch);
// "Completed", "Failed", "Stopped", "Finished, but a call denied and 2 calls failed".
QString historyOutcomeText(const Dispatch& dispatch);
HistoryLook historyLook(const Dispatch& dispatch);
// Every finished dispatch of the queue's history (newest enqueued first):
// the navigator scrolls to the older ones.
std::vector<Dispatch> historyRows(const std::vector<Dispatch>& history);
// The hint shows while no job waits or runs.
inline bool showsHint(const std::vector<Dispatch>& active) { return active.empty(); }
// A queued card is gold, a running one cyan and glowing.
Tone cardTone(const Dispatch& dispatch);
// "· 3 it" once the run has counted an iteration; empty before.
QString iterationText(const Dispatch& dispatch);
// "queued", "running", "completed", "failed", "cancelled".
QString statusRawValue(Dispatch::Status status);

// The orb's mood: a fence in flight first, then a streaming co-work turn,
// then tokens flowing elsewhere.
AvatarActivity avatarMood(const TransactionState& state, bool coworkStreaming, double tps);

} // namespace NavigatorModel
} // namespace vivirov
