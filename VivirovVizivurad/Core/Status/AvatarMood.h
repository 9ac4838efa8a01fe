#pragma once
#include "VivirovVizivurad/Core/Status/AvatarActivity.h"
#include "VivirovVizivurad/Core/Chat/TransactionState.h"

namespace vivirov {

// The cockpit avatar's mood, first match wins: an open, validating,
// rolling-back or penalised transaction is tension; then streaming is
// responding; then a running token rate is processing; else idle. A running
// tool falls through like plain prose.
AvatarActivity avatarActivityFor(TransactionState::Kind transaction, bool streaming, double tps);

} // namespace vivirov
