/*
 * Keeps the shared dictation state and announces each change; UnavailableDictation begins
 * unavailable and fails every start with the same reason.
 */
#include "VivirovVizivurad/Core/Dictation/DictationController.h"

namespace vivirov {

void DictationController::setState(State state) {
    // An equal state emits nothing, which is why fail() sends startFailed on its own.
    if (state == state_) return;
    state_ = std::move(state);
    emit stateChanged();
}

void DictationController::fail(const QString& reason) {
    setState({Kind::unavailable, reason});
    emit startFailed(reason);
}

UnavailableDictation::UnavailableDictation(QObject* parent) : DictationController(parent) {
    setState({Kind::unavailable, reason});
}

void UnavailableDictation::start() { fail(reason); }

} // namespace vivirov
