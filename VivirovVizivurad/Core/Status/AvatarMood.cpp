/*
 * Maps a transaction kind, a streaming flag and a token rate to the avatar's activity; only the
 * four busy transaction kinds override streaming.
 */
#include "VivirovVizivurad/Core/Status/AvatarMood.h"

namespace vivirov {

AvatarActivity avatarActivityFor(TransactionState::Kind transaction, bool streaming, double tps) {
    using Kind = TransactionState::Kind;
    switch (transaction) {
    case Kind::transactionOpen:
    case Kind::validating:
    case Kind::rollingBack:
    case Kind::penaltyInjected: return AvatarActivity::tension;
    default: break;
    }
    if (streaming) return AvatarActivity::responding;
    // A zero or negative rate falls through to idle.
    if (tps > 0) return AvatarActivity::processing;
    return AvatarActivity::idle;
}

} // namespace vivirov
