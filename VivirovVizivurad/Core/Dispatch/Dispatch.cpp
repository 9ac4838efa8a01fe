/*
 * Implements the status names of a co-work job and the helpers that close its run.
 * statusFromText() inverts statusText() over the five statuses in kStatuses. The approval marker
 * is a fixed prefix on the activity text; awaitingApproval() writes it and isAwaitingApproval()
 * recognises it.
 */
#include "VivirovVizivurad/Core/Dispatch/Dispatch.h"

#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/Transcript/ToolOutcome.h"

namespace vivirov {

namespace {
constexpr const char* kAwaitingApproval = "Waiting for your approval \xC2\xB7 ";
constexpr Dispatch::Status kStatuses[] = {Dispatch::Status::queued, Dispatch::Status::running,
                                         Dispatch::Status::completed, Dispatch::Status::failed,
                                         Dispatch::Status::cancelled};
} // namespace

const char* Dispatch::statusText(Status status) {
    switch (status) {
    case Status::queued: return "queued";
    case Status::running: return "running";
    case Status::completed: return "completed";
    case Status::failed: return "failed";
    case Status::cancelled: return "cancelled";
    }
    // Reached only with a value outside the enum, which then reads as queued.
    return "queued";
}

// Unknown text, or the same word in other letter case such as "Running", gives none.
std::optional<Dispatch::Status> Dispatch::statusFromText(const std::string& text) {
    for (auto status : kStatuses)
        if (text == statusText(status)) return status;
    return std::nullopt;
}

std::string Dispatch::awaitingApproval(const std::string& tool) { return kAwaitingApproval + tool; }

bool Dispatch::isAwaitingApproval() const {
    // Only a running job counts, even when a later status leaves the old activity text in place.
    return status == Status::running && text::startsWith(activity, kAwaitingApproval);
}

void Dispatch::settleSteps(const std::string& result) {
    // Steps that already have a result keep it.
    for (auto& step : steps)
        if (!step.result) step.result = result;
}

void Dispatch::endAtQuit(double now) {
    status = Status::cancelled;
    activity = "Cancelled";
    summary = stoppedAtQuit;
    finishedAt = now;
    settleSteps(ToolOutcome::stoppedResult);
}

} // namespace vivirov
