/*
 * Queues requests with their verdicts in a deque and keeps shown_ as a copy of the head. Each
 * change to the queue ends in showHead, which calls onCardChanged_ only when the head really
 * differs. Requests leave through finish, denyAll or the destructor, and each one delivers its
 * verdict.
 */
#include "VivirovVizivurad/Core/Chat/PermissionGate.h"

#include <algorithm>

namespace vivirov {

PermissionGate::PermissionGate(std::function<void()> onCardChanged) : onCardChanged_(std::move(onCardChanged)) {}

PermissionGate::~PermissionGate() {
    // The queue is moved out and showHead is not called, so destruction never fires
    // onCardChanged_.
    auto waiting = std::move(waiting_);
    for (auto& entry : waiting) entry.verdict->deliver(false);
}

void PermissionGate::enqueue(PendingCommand request, std::shared_ptr<PermissionVerdict> verdict) {
    // A verdict already settled by a stop would leave an unanswerable card.
    if (verdict->delivered()) return;
    waiting_.push_back({std::move(request), std::move(verdict)});
    showHead();
}

void PermissionGate::resolve(const UUID& id, bool approved, bool outsideSandbox) {
    finish(id, approved, outsideSandbox);
    showHead();
}

void PermissionGate::withdraw(const UUID& id) {
    finish(id, false);
    showHead();
}

void PermissionGate::denyAll() {
    // Emptied before anyone is resumed, so a resumed caller sees no stale entry.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& entry : waiting) entry.verdict->deliver(false);
    showHead();
}

bool PermissionGate::finish(const UUID& id, bool approved, bool outsideSandbox) {
    auto it = std::find_if(waiting_.begin(), waiting_.end(),
                           [&](const Waiting& entry) { return entry.request.id == id; });
    if (it == waiting_.end()) return false;
    auto verdict = std::move(it->verdict);
    const bool offered = it->request.offersOutsideSandbox;
    waiting_.erase(it);
    // Delivered after erasing, so whatever the delivery resumes finds the entry gone. The
    // outside-sandbox choice is dropped unless the request offered it.
    verdict->deliver(approved, outsideSandbox && offered);
    return true;
}

void PermissionGate::showHead() {
    std::optional<PendingCommand> head;
    if (!waiting_.empty()) head = waiting_.front().request;
    if (head == shown_) return;
    shown_ = std::move(head);
    if (onCardChanged_) onCardChanged_();
}

} // namespace vivirov
