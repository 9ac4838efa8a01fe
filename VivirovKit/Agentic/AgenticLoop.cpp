/*
 * Runs one objective as a series of model rounds. The transcript starts as the persona, manifest
 * description and tool instructions, then the history without its system messages, then the
 * objective. Each round yields to the scheduler, checks for cancellation, may add a swap hint
 * (first round only) or trim the context, then streams an answer through a DeltaForwarder. It
 * reads the answer's calls natively or from text, checks them against the bounds and stop phrases,
 * and hands them to runToolRound. runToolRound drops duplicates (SeenCalls), asks the gate one
 * call at a time, runs the approved calls on a worker pool through RoundCalls, and feeds the
 * results back in call order. RunState holds a run's transcript, seen calls, call count, token and
 * sentinel.
 */
#include "VivirovKit/Agentic/AgenticLoop.h"

#include <chrono>
#include <condition_variable>
#include <deque>

#include "VivirovKit/Agentic/ContextImportanceTracker.h"
#include "VivirovKit/Agentic/DeltaForwarder.h"
#include "VivirovKit/Agentic/SentinelDaemon.h"
#include "VivirovKit/Agentic/SwapGuard.h"
#include "VivirovKit/Agentic/ToolCallPreview.h"
#include "VivirovKit/Agentic/ToolResultStatus.h"
#include "VivirovKit/Agentic/ToolCallTextForms.h"
#include "VivirovKit/Scheduler/AgentScheduler.h"
#include "VivirovKit/Support/Cancellation.h"
#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovKit/Tools/ToolScope.h"

namespace vivirov {

// Not read by run, which uses the persona given to the constructor.
const std::string AgenticLoop::defaultPersona =
    "You are Vivirov, a capable autonomous agent operating on the user's computer. Think step by step. When a task "
    "needs information or action, call the appropriate tool and use its result to continue. Stop only when the task "
    "is genuinely complete, then say so plainly.\n"
    "Never invent specific catalogue data (SKUs, prices, stock counts, order numbers): fetch it with a tool or say "
    "you don't have it — a made-up figure is worse than \"I don't know\".";

// Appended to every run's system message after the manifest description; an answer with no native
// calls is searched for calls in this text form.
const std::string AgenticLoop::toolInstructions =
    "TOOLS — to use one, emit EXACTLY this on its own line, then STOP and wait:\n"
    "<tool_call>{\"tool\":\"web_search\",\"args\":{\"query\":\"latest news on X\"}}</tool_call>\n"
    "You then receive <tool_result>…</tool_result>. Read it, then either call another tool or give your final "
    "answer. Use a tool whenever the task needs live/online data, a file, or an action — never guess such data. "
    "Never write a tool call as prose; emit ONLY the <tool_call> JSON shown above. The \"tool\" must be one of the "
    "tools listed; \"args\" are its parameters.";

namespace {

// The calls of a run already made, as (name, argument signature), oldest
// first. The signature is an unambiguous encoding of the sorted arguments
// and is compared whole, so different calls never count as duplicates.
class SeenCalls {
public:
    // Linear scan over at most 16 stored keys; both the name and the whole signature must match.
    bool contains(const ProviderToolCall& call) const {
        auto key = keyOf(call);
        for (const auto& k : seen_)
            if (k == key) return true;
        return false;
    }
    void add(const ProviderToolCall& call) {
        seen_.push_back(keyOf(call));
        // Only the 16 newest calls are kept: the 17th add drops the oldest, so a call repeated
        // after 16 others is not taken as a duplicate.
        if (seen_.size() > 16) seen_.pop_front();
    }

private:
    // Each key and value carries its length, so a separator inside a value cannot make two
    // argument maps encode alike: {"a":"b;c"} becomes "1:a=3:b;c;".
    static std::pair<std::string, std::string> keyOf(const ProviderToolCall& call) {
        std::string signature;
        for (const auto& [k, v] : call.arguments) // std::map: ascending keys
            signature += std::to_string(k.size()) + ":" + k + "=" + std::to_string(v.size()) + ":" + v + ";";
        return {call.name, signature};
    }
    std::deque<std::pair<std::string, std::string>> seen_;
};

// Calls of one round on the tool pool: each pool job takes the next call not
// yet started, so no more calls run at once than the pool has workers (or
// than there are calls). Results land at their call's position. Once the run
// is stopped no further call starts, and the running ones get the stop
// request through their handler's token; the run does not wait for them.
struct RoundCalls {
    std::shared_ptr<ToolRegistry> registry;
    std::vector<ProviderToolCall> calls;
    std::stop_token stop;
    std::string scope; // the loop's owner, for the pool threads
    std::mutex mutex;
    std::condition_variable cv;
    // Index of the next call a worker will claim; it only grows.
    size_t next = 0;
    // Count of calls whose result is stored; awaitCalls waits for it to equal the number of calls.
    size_t finished = 0;
    std::vector<std::string> results;
    std::vector<int64_t> durationsMs;
    std::vector<std::optional<uint64_t>> startedNanos; // a call's start; none before it starts
    std::vector<bool> done;

    // Runs on a pool thread. It enters the captured scope so dispatch sees the loop's owner, not
    // the pool thread's own scope.
    void work() {
        ToolScope::Enter owner(scope);
        for (;;) {
            size_t index;
            {
                std::lock_guard lock(mutex);
                // Checked under the lock, so once a stop is requested no worker claims another
                // index.
                if (next >= calls.size() || stop.stop_requested()) return;
                index = next++;
                // The start time is set under the same lock as the claim, so stoppedCalls never
                // sees a claimed call without a start.
                startedNanos[index] = Clock::current().uptimeNanos();
            }
            // Dispatched outside the lock so calls of the round run side by side.
            std::string result = registry->dispatch(calls[index], stop);
            const uint64_t end = Clock::current().uptimeNanos();
            {
                std::lock_guard lock(mutex);
                results[index] = std::move(result);
                // Whole milliseconds, rounded down: 2,499,999 ns gives 2.
                durationsMs[index] = int64_t((end - *startedNanos[index]) / 1'000'000);
                done[index] = true;
                ++finished;
            }
            // Notified after the lock is released; awaitCalls wakes and rechecks `finished`.
            cv.notify_all();
        }
    }
};

// The round is shared with each pool job, so it stays alive after the run stops waiting on a
// cancel.
std::shared_ptr<RoundCalls> startCalls(WorkerPool& pool, std::shared_ptr<ToolRegistry> registry,
                                       std::vector<ProviderToolCall> calls, std::stop_token stop) {
    auto round = std::make_shared<RoundCalls>();
    round->registry = std::move(registry);
    round->calls = std::move(calls);
    round->stop = std::move(stop);
    // Read on the calling thread, which is the loop's thread, before any job starts.
    round->scope = ToolScope::current();
    round->results.resize(round->calls.size());
    round->durationsMs.resize(round->calls.size());
    round->startedNanos.resize(round->calls.size());
    round->done.resize(round->calls.size());
    // One job per worker, capped by the number of calls; each job keeps claiming calls. For
    // example, 5 calls on a pool of 3 submit 3 jobs, and 1 call submits 1.
    const size_t workers = std::min<size_t>(round->calls.size(), pool.size());
    for (size_t i = 0; i < workers; ++i) pool.submit([round] { round->work(); });
    return round;
}

// Waits for every call of the round; false when `cancel` stopped the run.
bool awaitCalls(RoundCalls& round, const std::stop_token& cancel) {
    // Registered before the lock is taken: it runs at once when already stopped.
    std::stop_callback wake(cancel, [&round] {
        // The lock is taken before notifying, so the wake cannot fall between the waiter's
        // predicate check and its wait.
        std::lock_guard lock(round.mutex);
        round.cv.notify_all();
    });
    std::unique_lock lock(round.mutex);
    round.cv.wait(lock, [&] { return round.finished == round.calls.size() || cancel.stop_requested(); });
    // A handler ended by the stop may finish first; the run is stopped all the same.
    return !cancel.stop_requested();
}

// The calls of a stopped round, each with how long it ran: until it returned
// (the stop may have ended it first), else until now; 0 when it never started.
std::vector<std::pair<std::string, int64_t>> stoppedCalls(RoundCalls& round) {
    // Taken before the lock, so every running call is measured against the same instant.
    const uint64_t now = Clock::current().uptimeNanos();
    std::lock_guard lock(round.mutex);
    std::vector<std::pair<std::string, int64_t>> out;
    for (size_t i = 0; i < round.calls.size(); ++i) {
        const auto& start = round.startedNanos[i];
        // A finished call reports its measured time. A started one reports its time so far
        // (started 1.5 s ago gives 1500). A call never claimed reports 0.
        const int64_t ms = round.done[i] ? round.durationsMs[i] : start ? int64_t((now - *start) / 1'000'000) : 0;
        out.emplace_back(round.calls[i].id, ms);
    }
    return out;
}

// Clips a result for the activity feed: after activityPreview, anything still over 240 graphemes
// is cut to 240 with an ellipsis added.
std::string previewOfResult(const std::string& result) {
    std::string preview = ToolCallPreview::activityPreview(result, 240);
    if (text::graphemeCount(preview) > 240) preview = text::graphemePrefix(preview, 240) + "…";
    return preview;
}

} // namespace

struct AgenticLoop::RunState {
    std::vector<ProviderChatMessage> transcript;
    SeenCalls seen;
    int toolCalls = 0;
    std::stop_token cancel;
    // Each run watches its own calls: runs side by side (a chat turn and a
    // co-work job) must not reset or count each other's streaks.
    SentinelDaemon ownSentinel;
    // Points at the run's own sentinel unless probes_.sentinel replaces it at the start of run.
    SentinelDaemon* sentinel = &ownSentinel;
};

// maxIterations is raised to at least 1, so a value of 0 or -3 still gives one round and the loop
// body always reaches its final-round return.
AgenticLoop::AgenticLoop(std::shared_ptr<LLMProvider> provider, std::shared_ptr<ToolRegistry> registry,
                         std::shared_ptr<AgenticPermissionGate> permission, std::weak_ptr<AgenticUISink> uiSink,
                         int maxIterations, std::string persona, std::vector<std::string> stopPhrases, Probes probes)
    : provider_(std::move(provider)), registry_(std::move(registry)), permission_(std::move(permission)),
      uiSink_(std::move(uiSink)), maxIterations_(std::max(1, maxIterations)), stopPhrases_(std::move(stopPhrases)),
      persona_(std::move(persona)), probes_(std::move(probes)) {}

void AgenticLoop::setActivitySink(AgentActivitySink sink) {
    std::lock_guard lock(sinkMutex_);
    activitySink_ = std::move(sink);
}

// The sink is copied under the lock and called outside it, so a slow sink does not hold the mutex
// and a sink that calls setActivitySink does not deadlock.
void AgenticLoop::publish(const AgentEvent& event) {
    AgentActivitySink sink;
    {
        std::lock_guard lock(sinkMutex_);
        sink = activitySink_;
    }
    if (sink) sink(event);
}

AgenticLoop::Result AgenticLoop::run(const std::string& objective, const std::vector<ProviderChatMessage>& history,
                                     const CapabilityManifest& manifest, double temperature, std::stop_token cancel) {
    Result result;
    // Returns before building anything: zero iterations, no text, and only the stop reason set.
    if (!provider_->isReady()) {
        publish(AgentEvent::turnFailed("provider not ready"));
        result.stoppedReason = "error: provider not ready";
        return result;
    }

    RunState state;
    state.cancel = cancel;
    state.transcript.push_back(ProviderChatMessage::make(
        ProviderRole::system, persona_ + "\n\n" + manifest.description + "\n\n" + toolInstructions));
    // System messages from the history are dropped, so the one built above is the only one at the
    // start.
    for (const auto& m : history)
        if (m.role != ProviderRole::system) {
            ProviderChatMessage copy = m;
            state.transcript.push_back(std::move(copy));
        }
    state.transcript.push_back(ProviderChatMessage::make(ProviderRole::user, objective));

    // The budget is 70% of the context size: the default 65536 gives 45875 tokens.
    const int64_t contextSize = env::integer("VIVIROV_N_CTX").value_or(65536);
    const int64_t budget = int64_t(double(contextSize) * 0.7);

    std::set<std::string> knownTools;
    for (const auto& t : manifest.tools) knownTools.insert(t.name);
    if (probes_.sentinel) state.sentinel = probes_.sentinel;
    SentinelDaemon& watch = *state.sentinel;
    // The sentinel is started, reset for this turn and told the known tools before any round
    // reports text or calls to it.
    watch.start();
    watch.resetTurn();
    watch.setKnownTools(knownTools);

    auto swapUsed = [&] { return probes_.swapUsedMB ? probes_.swapUsedMB() : SwapGuard::usedMB(); };
    std::string lastText;
    // Allows only one length auto-continue per run.
    bool autoContinued = false;
    // Consecutive rounds that signalled tool use but yielded no calls; reset after any round with
    // calls.
    int parseFailures = 0;

    // Every exit goes through here. It publishes turnFailed with eventText when failed, else
    // turnFinished with the reason, then fills the result, taking the call count from the run
    // state.
    auto finish = [&](std::string text, int iterations, std::string reason, bool failed = false,
                      std::string eventText = {}) {
        if (failed) publish(AgentEvent::turnFailed(eventText));
        else publish(AgentEvent::turnFinished(reason));
        result.finalText = std::move(text);
        result.iterations = iterations;
        result.toolCalls = state.toolCalls;
        result.stoppedReason = std::move(reason);
        return result;
    };

    for (int r = 0; r < maxIterations_; ++r) {
        if (probes_.schedulerYield) probes_.schedulerYield();
        else AgentScheduler::shared().yieldIfExhausted();
        // A cancel seen before round r reports r iterations and the last answer text kept.
        if (cancel.stop_requested()) return finish(lastText, r, "cancelled");

        // The swap hint is considered once, before the first request. It is appended to the first
        // system message, or inserted at the front if none exists.
        if (r == 0) {
            if (auto hint = SwapGuard::systemHintIfNeeded(swapUsed())) {
                auto sys = std::find_if(state.transcript.begin(), state.transcript.end(),
                                        [](const ProviderChatMessage& m) { return m.role == ProviderRole::system; });
                if (sys != state.transcript.end()) {
                    *sys = ProviderChatMessage::make(ProviderRole::system, sys->content + "\n\n" + *hint);
                } else {
                    state.transcript.insert(state.transcript.begin(),
                                            ProviderChatMessage::make(ProviderRole::system, *hint));
                }
                publish(AgentEvent::thinking(std::string("swap ") + rawValue(SwapGuard::pressure(swapUsed()))));
            }
        }

        const int64_t estimate = ContextImportanceTracker::estimateTokens(state.transcript);
        // Trimming needs both an estimate over budget and at least 5 messages.
        if (estimate > budget && state.transcript.size() >= 5) {
            // The tracker's budget is at least 2048: a context of 2000 gives a budget of 1400, so
            // the tracker gets 2048.
            ContextImportanceTracker tracker(std::max<int64_t>(budget, 2048), 3);
            auto trimmed = tracker.trimWithSummary(state.transcript);
            const size_t before = state.transcript.size();
            state.transcript = std::move(trimmed.messages);
            publish(AgentEvent::thinking("context trimmed " + std::to_string(before) + "→" +
                                      std::to_string(state.transcript.size()) + " msgs (~" + std::to_string(estimate) +
                                      "→≤" + std::to_string(budget) + " tok)"));
            if (trimmed.summary) {
                publish(AgentEvent::thinking(*trimmed.summary));
                // The summary goes right after the first message (the system message when trimming
                // kept it), or at the front of an empty transcript.
                auto at = state.transcript.empty() ? state.transcript.begin() : state.transcript.begin() + 1;
                state.transcript.insert(at, ProviderChatMessage::make(ProviderRole::user, *trimmed.summary));
                withUISink([&](AgenticUISink& s) { s.surfaceText("\n" + *trimmed.summary + "\n"); });
            }
        }

        // Checked once per round before the request; a stall adds the directive as a user message
        // the model sees this round.
        if (SentinelDaemon::requiresSnapBreak(watch.checkStall())) {
            state.transcript.push_back(ProviderChatMessage::make(ProviderRole::user, SentinelSnapBreak::userDirective));
            publish(AgentEvent::thinking("sentinel snap-break (stall)"));
        }

        publish(AgentEvent::roundUpdated(r + 1, maxIterations_));

        ProviderResponse response;
        {
            // The forwarder lives only for this block. Finishing it joins its thread, so all
            // queued text has reached the UI before this round's tool rows appear.
            DeltaForwarder forwarder(uiSink_, r);
            // Streamed text is progress: a long answer is not a stall.
            OnDelta onDelta = [&](const StreamDelta& d) {
                if (std::holds_alternative<StreamDelta::Text>(d.value)) watch.observeText({});
                forwarder.push(d);
            };
            try {
                response = provider_->stream(state.transcript, manifest.tools, temperature, onDelta, cancel);
            } catch (const std::exception& e) {
                // Each exit finishes the forwarder first. A failure while cancelled is reported as
                // "cancelled", not as an error.
                forwarder.finish();
                if (cancel.stop_requested()) return finish(lastText, r, "cancelled");
                const std::string description = e.what();
                return finish(lastText, r, "error: " + description, true,
                              ToolCallPreview::activityPreview(description, 240));
            } catch (...) {
                forwarder.finish();
                if (cancel.stop_requested()) return finish(lastText, r, "cancelled");
                return finish(lastText, r, "error: unknown error", true, "unknown error");
            }
            forwarder.finish();
        }

        // usage keeps the latest round's figures; totalUsage sums prompt and completion tokens
        // over every round that reported them.
        if (response.usage) {
            result.usage = response.usage;
            TokenUsage total = result.totalUsage.value_or(TokenUsage{});
            total.promptTokens += response.usage->promptTokens;
            total.completionTokens += response.usage->completionTokens;
            result.totalUsage = total;
        }

        // Auto-continue needs all of: a cut-off answer, no earlier auto-continue, a round left and
        // no tool calls. The partial answer and a nudge go into the transcript, and lastText keeps
        // the partial answer for a later cancel.
        if (response.stopReason.kind == StopReason::Kind::length && !autoContinued && r < maxIterations_ - 1 &&
            response.toolCalls.empty()) {
            state.transcript.push_back(ProviderChatMessage::make(ProviderRole::assistant, response.content));
            state.transcript.push_back(ProviderChatMessage::make(
                ProviderRole::user, "(continue — you were cut off by the token limit; finish the answer)"));
            autoContinued = true;
            publish(AgentEvent::thinking("auto-continue after length"));
            lastText = response.content;
            continue;
        }

        // A stop that came as the stream ended is not kept waiting behind
        // the reading of a long answer for calls.
        if (cancel.stop_requested()) return finish(response.content, r + 1, "cancelled");
        // Native calls take precedence: text in an answer that has native calls is not parsed for
        // more.
        const bool nativeMode = !response.toolCalls.empty();
        std::string refused;
        std::vector<ProviderToolCall> calls =
            nativeMode ? response.toolCalls
                       : ToolCallTextForms::parseTextToolCalls(response.content, knownTools, &refused);
        // A call that could not be read is not run as something else: the
        // turn ends with the reason, as a native call's refusal ends the stream.
        if (!refused.empty()) return finish(response.content, r + 1, "error: " + refused, true, refused);

        // Runs before the answer is recorded, so an answer past a bound never enters the
        // transcript and none of its calls is shown.
        if (auto excess = excessOf(calls)) return finish(response.content, r + 1, "error: " + *excess, true, *excess);

        // The assistant message carries its calls so the results appended later answer them.
        ProviderChatMessage answer = ProviderChatMessage::make(ProviderRole::assistant, response.content);
        if (!calls.empty()) answer.toolCalls = calls;
        state.transcript.push_back(std::move(answer));

        // Checked after the answer is recorded but before any call runs, so an answer with calls
        // and a stop phrase ends the turn without running them. Empty phrases are skipped.
        for (const auto& phrase : stopPhrases_) {
            if (!phrase.empty() && text::containsCaseInsensitive(response.content, phrase))
                return finish(response.content, r + 1, "end_turn (stop phrase)");
        }

        if (calls.empty()) {
            // No calls and no tool-use signal is the normal end of a turn.
            if (response.stopReason.kind != StopReason::Kind::toolUse)
                return finish(response.content, r + 1, "end_turn");
            // A third consecutive tool-use signal with nothing parseable ends the run. For
            // example, rounds 2, 3 and 4 each signal but parse nothing, and round 4 ends it.
            if (++parseFailures >= 3)
                return finish(response.content, r + 1, "parse_failure: 3 consecutive tool parse failures");
            state.transcript.push_back(ProviderChatMessage::make(
                ProviderRole::user,
                "<tool_result tool=\"_parse\">error: tool_use signalled but no parseable <tool_call> JSON found. "
                "Re-emit EXACTLY: <tool_call>{\"tool\":\"NAME\",\"args\":{…}}</tool_call></tool_result>"));
        } else {
            // A cancel during tools reports r, not r + 1, iterations.
            if (runToolRound(state, calls, !nativeMode, r) == RoundEnd::cancelled)
                return finish(response.content, r, "cancelled");
            parseFailures = 0;
        }

        // The last round always returns here if nothing returned earlier.
        if (r == maxIterations_ - 1)
            return finish(response.content, maxIterations_,
                          "budget (max " + std::to_string(maxIterations_) + " iterations)");
        lastText = response.content;
    }
    return result; // not reached: the last round always returns
}

std::optional<std::string> AgenticLoop::excessOf(const std::vector<ProviderToolCall>& calls) {
    // The count is checked before any argument size.
    if (calls.size() > kMaxToolCallsPerAnswer)
        return "the answer asks for " + std::to_string(calls.size()) + " tool calls; at most " +
               std::to_string(kMaxToolCallsPerAnswer) + " are run from one answer";
    // The first oversized argument found, in call order, is the one reported; sizes are shown in
    // whole MiB, rounded down.
    for (const auto& call : calls)
        for (const auto& [key, value] : call.arguments)
            if (value.size() > kMaxToolArgumentBytes)
                return "the argument \"" + key + "\" of " + call.name + " is " + std::to_string(value.size() >> 20) +
                       " MB; at most " + std::to_string(kMaxToolArgumentBytes >> 20) + " MB are shown and run";
    return std::nullopt;
}

AgenticLoop::RoundEnd AgenticLoop::runToolRound(RunState& state, const std::vector<ProviderToolCall>& calls,
                                                bool textMode, int roundIndex) {
    // Swap is sampled once per round; it decides whether two or more approved calls may run
    // together.
    const bool parallelAllowed =
        SwapGuard::allowParallelTools(probes_.swapUsedMB ? probes_.swapUsedMB() : SwapGuard::usedMB());
    // The result is appended in the form that matches how the call was written, native or text.
    auto answer = [&](const ProviderToolCall& call, const std::string& content) {
        ToolCallTextForms::appendObservation(state.transcript, textMode, call, content);
    };

    std::vector<ProviderToolCall> approved;
    // Each call's slot, its place in the round: its row in the UI.
    std::vector<ToolCallSlot> approvedSlots;
    // Calls are vetted one at a time in the model's order: cancel check, duplicate check, then the
    // permission gate.
    for (size_t position = 0; position < calls.size(); ++position) {
        const ProviderToolCall& call = calls[position];
        const ToolCallSlot slot{roundIndex, int(position)};
        if (state.cancel.stop_requested()) return RoundEnd::cancelled;
        // A duplicate gets an error result and counts as a call, but it is not run and gets no UI
        // row.
        if (state.seen.contains(call)) {
            answer(call, "duplicate: same tool+args already called this turn. Use the previous result or change "
                         "arguments.");
            ++state.toolCalls;
            publish(AgentEvent::thinking("skipped duplicate " + call.name));
            continue;
        }
        // Recorded before the gate is asked, so a denied call repeated later in the turn is
        // answered as a duplicate.
        state.seen.add(call);
        const std::string display = ToolRegistry::displayName(call.name);
        publish(AgentEvent::toolCallStarted(call.id, display, ToolCallPreview::argsPreview(call)));
        // The row's header names what the call acts on; a call written as
        // text streamed no arguments, so its header shows from here.
        withUISink([&](AgenticUISink& s) { s.surfaceToolTakenUp(slot, display, ToolCallPreview::header(call)); });
        // The gate may block; it gets the cancel token, and the token is checked again afterwards.
        const bool allowed = permission_->approve(call, state.cancel);
        if (state.cancel.stop_requested()) return RoundEnd::cancelled;
        // A denied call is answered, counted and reported finished with 0 ms; the round goes on
        // with the other calls.
        if (!allowed) {
            answer(call, "error: the user denied this tool call.");
            ++state.toolCalls;
            publish(AgentEvent::toolCallFinished(call.id, false, 0, "Denied by the user via the permission gate"));
            publish(AgentEvent::thinking("drafting…"));
            withUISink([&](AgenticUISink& s) {
                s.surfaceToolFinished(slot, display, "error: the user denied this tool call.");
            });
            continue;
        }
        approved.push_back(call);
        approvedSlots.push_back(slot);
    }
    if (approved.empty()) return RoundEnd::next;

    // Parallel only with two or more approved calls and swap that allows it.
    const bool parallel = approved.size() >= 2 && parallelAllowed;
    // Handles one finished call: counts it, lets the sentinel see it, answers it, and reports it
    // to the feed and the UI under its original slot.
    auto handle = [&](size_t i, const std::string& result, int64_t durationMs) {
        const ProviderToolCall& call = approved[i];
        ++state.toolCalls;
        // Each call is answered exactly once (the APIs refuse a second result
        // for one call id): the snap-break rides on the call's own result.
        if (SentinelDaemon::requiresSnapBreak(state.sentinel->observeTool(call.name, call.arguments, result))) {
            answer(call, result + "\n\n" + SentinelSnapBreak::token + "\n" + SentinelSnapBreak::userDirective);
            publish(AgentEvent::thinking("sentinel snap-break"));
        } else {
            answer(call, result);
        }
        // The ok flag comes from the result text as judged by ToolResultStatus.
        const bool ok = !ToolResultStatus::failed(result);
        publish(AgentEvent::toolCallFinished(call.id, ok, durationMs, previewOfResult(result)));
        // In serial mode, "drafting…" follows each call; in parallel mode it is published once
        // after all calls.
        if (!parallel) publish(AgentEvent::thinking("drafting…"));
        withUISink([&](AgenticUISink& s) {
            s.surfaceToolFinished(approvedSlots[i], ToolRegistry::displayName(call.name), result);
        });
    };

    // A stop ends the calls it catches: the feed shows how long they had run.
    auto stopped = [&](RoundCalls& round) {
        // Reports every call of the stopped round. In serial mode a round holds one call, so the
        // earlier calls were already reported by handle.
        for (const auto& [id, ms] : stoppedCalls(round)) publish(AgentEvent::toolCallFinished(id, false, ms, "stopped"));
        return RoundEnd::cancelled;
    };
    // The pool from the probes, if given, else the shared one.
    WorkerPool& pool = probes_.toolPool ? *probes_.toolPool : WorkerPool::shared();
    if (!parallel) {
        // Each call gets its own one-call round, so only one runs at a time whatever the pool
        // size. A cancel before a call's round starts means no worker claims it, and awaitCalls
        // returns at once.
        for (size_t i = 0; i < approved.size(); ++i) {
            auto round = startCalls(pool, registry_, {approved[i]}, state.cancel);
            if (!awaitCalls(*round, state.cancel)) return stopped(*round);
            handle(i, round->results[0], round->durationsMs[0]);
        }
        return RoundEnd::next;
    }

    publish(AgentEvent::thinking(std::to_string(approved.size()) + " tools in parallel…"));
    // All approved calls go into one round, limited only by the pool's workers.
    auto round = startCalls(pool, registry_, approved, state.cancel);
    if (!awaitCalls(*round, state.cancel)) return stopped(*round);
    // Results pair with their calls by position: two calls may share an id.
    for (size_t i = 0; i < approved.size(); ++i) handle(i, round->results[i], round->durationsMs[i]);
    publish(AgentEvent::thinking("drafting…"));
    return RoundEnd::next;
}

} // namespace vivirov
