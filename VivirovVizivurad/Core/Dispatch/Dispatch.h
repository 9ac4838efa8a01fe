#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VivirovKit/Agentic/ArtifactEngine.h"
#include "VivirovKit/Support/UUID.h"

namespace vivirov {

// One tool call of a co-work job's run, in call order.
struct DispatchStep {
    std::string tool; // the tool's display name
    std::string args; // its arguments, as previewed
    std::optional<std::string> result; // none while it runs
    bool operator==(const DispatchStep&) const = default;
};

// One co-work job: what was asked and what its run produced.
struct Dispatch {
    enum class Status { queued, running, completed, failed, cancelled };

    // "queued", "running", "completed", "failed", "cancelled".
    static const char* statusText(Status status);
    static std::optional<Status> statusFromText(const std::string& text);
    // The activity of a job whose call waits for the user's verdict.
    static std::string awaitingApproval(const std::string& tool);
    // The summary of a job that the app's end cut short.
    static constexpr const char* stoppedAtQuit = "Stopped when Vivirov quit.";

    UUID id = UUID::random();
    std::string objective;
    double createdAt = 0; // seconds since 1970
    Status status = Status::queued;
    std::string activity;
    int64_t iterations = 0;
    int64_t toolCalls = 0;
    std::string summary;
    std::string fullResponse;
    std::optional<Artifact> artifact;
    std::optional<double> finishedAt;
    std::vector<DispatchStep> steps;

    bool isActive() const { return status == Status::queued || status == Status::running; }
    bool isAwaitingApproval() const;
    // Steps still without a result get `result`: a run that ended leaves none running.
    void settleSteps(const std::string& result);
    // A job the app's end (or crash) left queued or running: cancelled, its steps stopped.
    void endAtQuit(double now);
    // A summary alone is no result.
    bool hasResult() const { return !fullResponse.empty() || artifact.has_value(); }
    bool operator==(const Dispatch&) const = default;
};

// The text a dispatch's run gathers from its stream, shared with the
// producer's thread.
struct DispatchTextBuffer {
    std::mutex lock;
    std::string text;
};

} // namespace vivirov
