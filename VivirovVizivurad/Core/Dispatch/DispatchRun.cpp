/*
 * Runs one dispatch through an agent loop on the job's thread and reports back only by posting to
 * the GUI thread: job changes go through the queue's update, and agent events go to the feed. A
 * provider that is not ready fails the job at once. Otherwise a sink collects streamed text and
 * turns each tool call into a step, the loop runs inside the job's tool scope, and usage is
 * accumulated. A last posted change then settles the job's status, summary, steps and artifact.
 */
#include "VivirovVizivurad/Core/Providers/ProviderAddress.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchRun.h"

#include <map>
#include <mutex>

#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/Chat/AgenticUISinkBox.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchManager.h"
#include "VivirovVizivurad/Core/Transcript/ToolOutcome.h"
#include "VivirovKit/Tools/ToolScope.h"
#include "VivirovVizivurad/Core/HostTools/WorkFolders.h"

namespace vivirov {

namespace {

using Change = std::function<void(Dispatch&)>;

// The manager is looked up only when the closure runs on the GUI thread, so a queue that is gone
// by then is skipped rather than touched.
void postUpdate(const DispatchRun::Outlets& outlets, const UUID& id, Change change) {
    postToGui([manager = outlets.manager, id, change = std::move(change)] {
        if (auto* queue = manager()) queue->update(id, change);
    });
}

void postEvent(const DispatchRun::Outlets& outlets, AgentEvent event) {
    postToGui([feed = outlets.feed, event = std::move(event)] { feed(event); });
}

} // namespace

int DispatchRun::iterationLimit(bool godMode, bool continuousMode) {
    // God mode wins over continuous mode, so both set gives 25.
    if (godMode) return 25;
    if (continuousMode) return 12;
    return 8;
}

std::string DispatchRun::builtActivity(ArtifactKind kind) { return std::string("Built ") + displayName(kind); }

void DispatchRun::run(const Dispatch& dispatch, Setup setup, Outlets outlets, std::stop_token stop) {
    const UUID id = dispatch.id;
    auto& provider = setup.provider;
    // This check happens before any sink, loop or event exists, and the provider's own advice
    // becomes the summary.
    if (!provider->isReady()) {
        postUpdate(outlets, id, [summary = provider->displayName() + " isn't ready \xE2\x80\x94 " +
                                           notReadyAdvice(*provider)](
                                    Dispatch& job) {
            job.status = Dispatch::Status::failed;
            job.activity = "Engine not ready";
            job.summary = summary;
            job.finishedAt = Clock::current().wallSeconds();
        });
        return;
    }

    // Streamed text is appended under the buffer's lock and read back after the run, but only if
    // the loop gave no final text.
    auto buffer = std::make_shared<DispatchTextBuffer>();
    // The step of each call, by its slot; touched on the GUI thread only.
    auto stepOfSlot = std::make_shared<std::map<ToolCallSlot, size_t>>();
    auto sink = std::make_shared<AgenticUISinkBox>(
        [buffer](const std::string& text) {
            std::lock_guard lock(buffer->lock);
            buffer->text += text;
        },
        AgenticUISinkBox::ToolHooks{
            {},
            // Each call the loop takes up is a step; its slot finds it again
            // for its result, so parallel calls of one tool keep their own.
            [outlets, id, stepOfSlot](ToolCallSlot slot, const std::string& name, const std::string& header) {
                postUpdate(outlets, id, [stepOfSlot, slot, name, header](Dispatch& job) {
                    (*stepOfSlot)[slot] = job.steps.size();
                    job.steps.push_back({name, header, std::nullopt});
                });
            },
            [outlets, id, stepOfSlot](ToolCallSlot slot, const std::string&, const std::string& result) {
                postUpdate(outlets, id, [stepOfSlot, slot, result](Dispatch& job) {
                    job.activity = "Reasoning";
                    auto found = stepOfSlot->find(slot);
                    // A result fills only a step that is in range and still open, so an unknown
                    // slot is ignored and a repeated result never overwrites an earlier one.
                    if (found != stepOfSlot->end() && found->second < job.steps.size() && !job.steps[found->second].result)
                        job.steps[found->second].result = result;
                });
            }});
    AgenticLoop loop(provider, setup.registry, setup.gate, sink, setup.maxIterations, AgenticLoop::defaultPersona,
                     {"TASK COMPLETE", "DONE."}, setup.probes);
    postEvent(outlets, AgentEvent{AgentEvent::TurnStarted{provider->displayName(), "Dispatch"}});
    loop.setActivitySink([outlets, id](const AgentEvent& event) {
        // Each tool start bumps the job's call count live; the final update keeps whichever is
        // larger, this count or the loop's.
        if (const auto* started = std::get_if<AgentEvent::ToolCallStarted>(&event.value))
            postUpdate(outlets, id, [name = started->name](Dispatch& job) {
                job.activity = "Running " + name;
                ++job.toolCalls;
            });
        postEvent(outlets, event);
    });
    postUpdate(outlets, id, [](Dispatch& job) { job.activity = "Reasoning"; });

    // The job's tools share a work folder and a /tmp of the job's own.
    const auto result = [&] {
        // The sandbox note is appended to the manifest before the loop reads it, and the scope
        // stays entered only for the duration of loop.run.
        const std::string owner = WorkFolders::jobOwner(id);
        if (setup.sandboxNote) setup.manifest.description += setup.sandboxNote(owner);
        ToolScope::Enter scope(owner);
        return loop.run(dispatch.objective, {}, setup.manifest, setup.temperature, stop);
    }();

    // What every round cost, not only the last one.
    if (result.totalUsage)
        postToGui([accumulate = outlets.accumulate, providerID = provider->id(), usage = *result.totalUsage] {
            accumulate(providerID, usage);
        });
    // Either the stop token or the loop's own reason counts as cancelled, so a stop requested just
    // as the loop returned still ends the job as cancelled.
    const bool cancelled = stop.stop_requested() || result.stoppedReason == "cancelled";
    std::string text = result.finalText;
    if (text.empty()) {
        std::lock_guard lock(buffer->lock);
        text = buffer->text;
    }
    auto artifact = ArtifactEngine::current(text, false);

    postUpdate(outlets, id, [result, cancelled, text, artifact](Dispatch& job) {
        job.iterations = result.iterations;
        job.toolCalls = std::max<int64_t>(job.toolCalls, result.toolCalls);
        job.finishedAt = Clock::current().wallSeconds();
        job.fullResponse = text;
        job.artifact = artifact;
        // Open steps are closed first: a cancelled run marks them stopped, and any other end marks
        // them not run.
        job.settleSteps(cancelled ? ToolOutcome::stoppedResult : ToolOutcome::notRunResult);
        if (cancelled) {
            job.status = Dispatch::Status::cancelled;
            job.activity = "Cancelled";
        } else if (text::startsWith(result.stoppedReason, "error")) {
            job.status = Dispatch::Status::failed;
            job.activity = "Failed";
            job.summary = result.stoppedReason;
        } else {
            job.status = Dispatch::Status::completed;
            job.activity = artifact ? builtActivity(artifact->kind) : "Completed";
            job.summary = text.empty() ? result.stoppedReason : text::graphemePrefix(text, summaryGraphemes);
        }
    });
    // The level-change haptic has no counterpart on this platform.
    logLine("[vivirov] DISPATCH[" + dispatch.id.string().substr(0, 8) + "] " + result.stoppedReason + " \xC2\xB7 " +
            std::to_string(result.iterations) + " iters \xC2\xB7 " + std::to_string(result.toolCalls) +
            " tools \xC2\xB7 artifact=" + (artifact ? rawValue(artifact->kind) : "none"));
}

} // namespace vivirov
