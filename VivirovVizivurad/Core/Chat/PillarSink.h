#pragma once
#include <functional>
#include <memory>
#include <string>

#include "VivirovKit/Agentic/AgentEvent.h"
#include "VivirovKit/Providers/ProviderTypes.h"
#include "VivirovVizivurad/Core/Chat/AgenticUISinkBox.h"

namespace vivirov {

class PillarContext;

// The sink through which an agentic run shows itself in a pillar: streamed
// text goes into the coalescer under the turn's epoch; a context summary
// becomes a row of its own; a call becomes one tool row, which fills in
// while its arguments stream, is taken up when the loop asks for its
// verdict and settles with its result, in the order the run reports them. Row changes are posted to the GUI thread
// and skipped once `alive` (asked there) says the pillar's owner is gone.
std::shared_ptr<AgenticUISinkBox> makePillarSink(PillarContext& pillar, int epoch, std::function<bool()> alive);

// The provider's own word about a turn (any thread): an answer that comes
// whole, a notice kept for under the answer. Other deltas are not its.
void showProviderWord(PillarContext& pillar, const StreamDelta& delta, std::function<bool()> alive);

// Told by the permission gate (any thread) that a call may run: the pillar's
// badge then says it executes.
std::function<void(const std::string& displayName)> pillarToolRunning(PillarContext& pillar,
                                                                      std::function<bool()> alive);

// Told of the run's events (any thread): each round it begins starts the
// pillar's round, so that a wait for a whole answer names its round and
// counts from its request. Events of another turn than `epoch` are not its.
std::function<void(const AgentEvent&)> pillarRounds(PillarContext& pillar, int epoch, std::function<bool()> alive);

} // namespace vivirov
