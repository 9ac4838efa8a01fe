// The chat turn of the controller: the entry, the single streamed reply of a
// provider and the agentic turn with tools.
//
// Turn tasks run on their own threads and hold the controller weakly; every
// change of a pillar happens in a job posted to the GUI thread. Streamed text
// goes straight into the pillar's coalescer, whose epoch drops text of a
// turn that has ended. A stopped task changes nothing after its stop.
#include "VivirovVizivurad/Core/Chat/PermissionAsker.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"

#include <algorithm>

#pragma push_macro("emit")
#undef emit
#include "VivirovKit/Agentic/AgenticLoop.h"
#include "VivirovKit/Tools/ToolScope.h"
#include "VivirovVizivurad/Core/HostTools/WorkFolders.h"
#include "VivirovKit/Providers/RizeruLocalProvider.h"
#include "VivirovKit/Providers/ThinkStreamParser.h"
#pragma pop_macro("emit")
#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/CapabilityManifest.h"
#include "VivirovKit/Tools/ToolRegistry.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/PillarSink.h"
#include "VivirovVizivurad/Core/Chat/ProviderGeneration.h"
#include "VivirovVizivurad/Core/Chat/Publish.h"
#include "VivirovVizivurad/Core/Chat/TurnEnd.h"
#include "VivirovVizivurad/Core/Composer/ActiveModel.h"
#include "VivirovVizivurad/Core/Chat/VMPermissionGate.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/Knowledge/GraphContext.h"
#include "VivirovVizivurad/Core/Store/ChatStore.h"
#include "VivirovVizivurad/Core/EngineHost/DerevududuvProvider.h"
#include "VivirovVizivurad/Core/Providers/ProviderAddress.h"

namespace vivirov {

namespace {

using Life = GuiLife<QuintoraViewModel>;

// After a picture's name on its message's chip.
constexpr const char* kPictureNotSent = " \xC2\xB7 picture not sent";
// Shown through showAttachNotice at most once per consumeAttachments call, and only when at least
// one picture was pending; each picture's chip also carries kPictureNotSent after its name.
constexpr const char* kImagesLeftOut = "Images are not sent to the model \xE2\x80\x94 only the text of this prompt was sent.";
// Length handed to text::graphemePrefix when setTitleIfNeeded cuts a session title from the first
// prompt of an untitled chat.
constexpr size_t kTitleGraphemes = 40;

// Only ConversationKind::cowork is labelled "CoWork"; every other kind, chat included, reports as
// "Chat" in the activity feed.
std::string eventSource(ConversationKind kind) { return kind == ConversationKind::cowork ? "CoWork" : "Chat"; }

// The model applies it on the GUI thread, in this thread's order.
void postEvent(AgentActivityModel* activity, const AgentEvent& event) { activity->feed(event); }

// What a turn's figures name: a swapped-in server by the file it serves (as
// the composer names it), never by the size of the model its slot was made for.
std::string shownModel(const LLMProvider& provider, const std::string& servedModelPath) {
    // Only rizeru-local with a served file gets the composer's name. Any other provider, or
    // rizeru-local before useServedModel has set a path, shows its plain displayName. The
    // loaded-model slot is passed empty so only the served file decides the name.
    if (provider.id() != "rizeru-local" || servedModelPath.empty()) return provider.displayName();
    return activeModelName({provider.id(), provider.displayName(), provider.model(), {}, servedModelPath}).toStdString();
}

// Opens a turn in the activity feed with the shown model name and the pillar's source label from
// eventSource.
AgentEvent turnStarted(const std::string& model, ConversationKind kind) {
    return {AgentEvent::TurnStarted{model, eventSource(kind)}};
}

// Lets a finished turn thread go. Only the task that finishes is cleared: a
// later turn may have taken the field meanwhile.
void releaseTask(std::jthread& task, std::thread::id finished) {
    // Runs on the GUI thread inside the finishing task's last job, so the id comparison, not
    // timing, decides. A retired or newer task in the field is left alone. The explicit join comes
    // before the empty assignment so that assignment has nothing left to join.
    if (task.get_id() != finished) return;
    task.join(); // it has posted its last job and is returning
    task = std::jthread();
}

// The provider's notices of the turn go under its answer; returns what was shown.
std::string showTurnNotices(PillarContext& pillar, const UUID& assistantID) {
    // Collects every shown notice so the agentic path can fold them into the text it saves; the
    // provider path ignores the return.
    std::string shown;
    for (const auto& notice : pillar.takeTurnNotices()) {
        const std::string text = std::string(warningNoticeLead) + notice;
        pillar.appendNotice(text, assistantID);
        shown += text;
    }
    return shown;
}

} // namespace

// MARK: entry

void QuintoraViewModel::send() {
    // Whitespace-only input starts nothing and leaves the composer as it was.
    const std::string text = text::trimmed(input_);
    if (text.empty()) return;
    // One turn at a time across both pillars and the controller, and none during a model swap; a
    // refused send keeps the input, since only beginTurnRows clears it.
    if (isStreaming_ || chatContext_->isStreaming() || coworkContext_->isStreaming() || isSwapping_) return;

    // The path depends on the current provider's id and the continuous, ask and web-search
    // settings; the lambda lets choosePath read the id again when it needs it.
    const auto choice = turn::choosePath(router_->current()->id(), continuousMode_, agentMode_ == AgentMode::ask,
                                         webSearchEnabled_, [this] { return router_->current()->id(); });
    // The in-process ask path goes through sendOnPillar, which checks the provider's readiness
    // only after recall.
    if (choice.path == turn::TurnPath::inProcessAsk) {
        sendOnPillar(text, activePillar());
        return;
    }
    // No rows are added and the input stays, so the user can retry after changing provider or
    // mode.
    if (choice.path == turn::TurnPath::none) {
        logLine(turn::noGenerationPathLine(choice.providerID));
        return;
    }
    // The local-server ask skips graph recall and the readiness check that sendOnPillar and
    // runAgentic make.
    const bool localServer = choice.path == turn::TurnPath::localServerAsk;

    PillarContext& ctx = activePillar();
    // Must precede beginTurnRows, which persists the user row under the pillar's turn conversation
    // id.
    const UUID convoID = ctx.beginTurnConversation();
    // Runs before the rows exist, so the title comes from the bare prompt, not the attachment
    // prefix.
    setTitleIfNeeded(text);
    auto attached = consumeAttachments();
    // The model sees the attached files' prefix before the text; the user row keeps the text and
    // the prefix apart, in content and attachedText.
    const std::string objective = attached.prefix + text;
    const UUID assistantID = beginTurnRows(ctx, text, std::move(attached));

    if (localServer) {
        auto provider = router_->current();
        PillarContext* pillar = &ctx;
        // The thread only hands work to the GUI thread; the captured stop token lets a retired
        // task's still-queued job return without touching the pillar.
        agenticTask_ = std::jthread([weak = life_.weak(), pillar, convoID, provider, assistantID,
                                     objective](std::stop_token stop) {
            postToGui([weak, stop, pillar, convoID, provider, assistantID, objective] {
                if (stop.stop_requested()) return;
                if (auto* vm = Life::resolve(weak))
                    vm->runProviderGeneration(*pillar, convoID, provider, assistantID, objective);
            });
        });
        return;
    }
    // Plan mode still runs the agentic loop; runAgentic rewrites the objective with
    // turn::planObjective.
    const bool planOnly = agentMode_ == AgentMode::plan;
    PillarContext* pillar = &ctx;
    // Recall runs off the GUI thread first; the agentic turn starts only if the recall task was
    // not stopped and the controller still lives.
    recallThen(ctx, text, [pillar, convoID, objective, assistantID, planOnly](QuintoraViewModel& vm) {
        vm.runAgentic(*pillar, convoID, objective, assistantID, planOnly);
    });
}

// Unlike send, this starts the turn conversation after taking attachments; both must still precede
// beginTurnRows, which needs the conversation id.
void QuintoraViewModel::sendOnPillar(const std::string& text, PillarContext& ctx) {
    setTitleIfNeeded(text);
    auto attached = consumeAttachments();
    const std::string objective = attached.prefix + text;
    const UUID convoID = ctx.beginTurnConversation();
    const UUID assistantID = beginTurnRows(ctx, text, std::move(attached));
    PillarContext* pillar = &ctx;
    // The readiness check is deferred to after recall, by which time recallThen may have refreshed
    // a local server's probe result.
    recallThen(ctx, text, [pillar, convoID, objective, assistantID](QuintoraViewModel& vm) {
        auto provider = vm.router_->current();
        // Checked before the stream: an engine with no model behind it
        // would only answer after a load that cannot succeed, or not at all.
        if (!provider->isReady()) return vm.failNotReady(*pillar, *provider, assistantID, convoID);
        vm.runProviderGeneration(*pillar, convoID, std::move(provider), assistantID, objective);
    });
}

// Switches to the chat route and then reuses send, so every guard of send applies; if send
// refuses, the trimmed text stays in the composer.
void QuintoraViewModel::submitQuickAsk(const std::string& text) {
    std::string trimmed = text::trimmed(text);
    if (trimmed.empty()) return;
    setRoute(Route::chat);
    setActiveRoute(AppRoute::chat);
    setInput(std::move(trimmed));
    send();
}

// Only the user row is persisted here; the empty assistant row is saved at the turn's end by
// turn::saveTurn or failNotReady. Returns the id of the row just appended, which every later
// stream delta and notice targets.
UUID QuintoraViewModel::beginTurnRows(PillarContext& ctx, const std::string& text, TakenAttachments attached) {
    ChatMessage user;
    user.id = UUID::random();
    user.role = Role::user;
    user.content = text;
    user.attachedFiles = std::move(attached.names);
    user.attachedText = std::move(attached.prefix);
    ctx.appendMessage(user);
    ctx.persist(user, *ctx.turnConversationID());
    // Cleared only after the user row is stored, so a refused turn never loses typed text.
    setInput("");
    ChatMessage assistant;
    assistant.id = UUID::random();
    assistant.role = Role::assistant;
    ctx.appendMessage(assistant);
    const UUID assistantID = ctx.messages().back().id;
    // Stats and transaction state from the previous turn are cleared before beginAnswer marks the
    // new row as the one being answered.
    ctx.setLastStats("");
    ctx.setTransactionState(TransactionState::idle());
    ctx.beginAnswer(assistantID);
    return assistantID;
}

void QuintoraViewModel::setTitleIfNeeded(const std::string& text) {
    // Works on a copy of the session list and publishes it whole, so listeners see a single
    // change; other routes and a missing session do nothing.
    if (activeRoute_ != AppRoute::chat || !activeSessionID_) return;
    const UUID sessionID = *activeSessionID_;
    auto sessions = sessions_;
    auto session = std::find_if(sessions.begin(), sessions.end(),
                                [&](const ChatSessionRef& s) { return s.id == sessionID; });
    // An existing title, whether typed through renameSession or set by an earlier turn, is never
    // overwritten.
    if (session == sessions.end() || !session->title.empty()) return;
    session->title = text::graphemePrefix(text, kTitleGraphemes);
    const std::string title = session->title;
    publish(*this, sessions_, std::move(sessions), &QuintoraViewModel::sessionsChanged);
    chatContext_->persistTitle(sessionID, title);
}

// The same artifact goes to the controller's field and to the co-work pillar.
void QuintoraViewModel::showArtifact(const Artifact& artifact) {
    publish(*this, currentArtifact_, std::optional<Artifact>(artifact), &QuintoraViewModel::currentArtifactChanged);
    coworkContext_->showArtifact(artifact);
}

void QuintoraViewModel::setSynapticRecallIDs(std::vector<uint32_t> ids) {
    synapticRecallIDs_ = std::move(ids);
    emit synapticRecallChanged();
    emit changed();
}

// Appends with no persistence; saving is left to persist or persistAssistant.
void QuintoraViewModel::appendTranscriptMessage(ChatMessage message) {
    messages_.push_back(std::move(message));
    emit messagesChanged();
    emit changed();
}

// Skipped with no active session, empty content or no store, so an empty assistant answer leaves
// no row.
void QuintoraViewModel::persist(Role role, const std::string& content) {
    if (!activeSessionID_ || content.empty() || !store_) return;
    // Each saved row is a row of its own: the archive never holds one id
    // twice, which the database's import of it would refuse whole.
    const double now = Clock::current().wallSeconds() - archiveEpochOffset;
    store_->archive.messages.push_back(
        {UUID::random(), *activeSessionID_, role == Role::user ? "user" : "assistant", content, now});
    // The store is saved once per appended row.
    store_->save();
}

// A missing row, for instance after a new chat cleared the transcript, saves nothing.
void QuintoraViewModel::persistAssistant(const UUID& id) {
    auto row = std::find_if(messages_.begin(), messages_.end(), [&](const ChatMessage& m) { return m.id == id; });
    if (row == messages_.end()) return;
    const std::string guarded = turn::fabricationGuarded(row->content);
    if (guarded != row->content) {
        // noticeAt marks where the original text ended, so a guard rewrite keeps the first
        // recorded position if one was already set.
        if (!row->noticeAt) row->noticeAt = row->content.size();
        row->content = guarded;
        emit messagesChanged();
        emit changed();
    }
    // The guarded text is what gets stored and what the artifact is rebuilt from, now with
    // streaming false.
    persist(Role::assistant, guarded);
    refreshArtifact(guarded, false);
}

void QuintoraViewModel::addPendingAttachment(Attachment attachment) {
    attachments_.push_back(std::move(attachment));
    emit attachmentsChanged();
    emit changed();
}

void QuintoraViewModel::addPendingImage(ImageAttachment image) {
    imageAttachments_.push_back(std::move(image));
    emit attachmentsChanged();
    emit changed();
}

QuintoraViewModel::TakenAttachments QuintoraViewModel::consumeAttachments() {
    TakenAttachments taken;
    // With nothing pending it returns an empty prefix and no names, emits nothing and shows no
    // notice.
    if (attachments_.empty() && imageAttachments_.empty()) return taken;
    taken.prefix = turn::attachmentsPrefix(attachments_);
    for (const auto& attachment : attachments_) taken.names.push_back(attachment.name);
    // No turn path hands pictures to the model yet: the message keeps a chip
    // that says so, and the notice says it once more as the prompt goes.
    for (const auto& image : imageAttachments_) taken.names.push_back(image.name + kPictureNotSent);
    const bool images = !imageAttachments_.empty();
    attachments_.clear();
    imageAttachments_.clear();
    emit attachmentsChanged();
    emit changed();
    if (images) showAttachNotice(kImagesLeftOut);
    return taken;
}

// MARK: recall

void QuintoraViewModel::recallThen(PillarContext& ctx, const std::string& text,
                                   std::function<void(QuintoraViewModel&)> next) {
    // Raw pointers to the graph and the pillar go into the thread; the stop token is checked after
    // each blocking step so a retired task neither recalls further nor posts.
    GraphContext* graph = graph_.get();
    PillarContext* pillar = &ctx;
    // Non-null only when the current provider is a RizeruLocalProvider; any other provider skips
    // the probe.
    auto local = std::dynamic_pointer_cast<RizeruLocalProvider>(router_->current());
    pillarDispatchTask_ = std::jthread([weak = life_.weak(), graph, pillar, text, local,
                                        next = std::move(next)](std::stop_token stop) {
        if (stop.stop_requested()) return;
        auto recalled = graph->recall(text, stop);
        if (stop.stop_requested()) return;
        // A local server that came up since its last probe is asked now (a
        // short, bounded probe off the GUI thread), so the turn is not told
        // it isn't ready from a stale answer.
        if (local && !local->isReady()) local->noteProbeResult(RizeruLocalProvider::probeHealth(local->serverBase()));
        if (stop.stop_requested()) return;
        // The recall result is moved into the GUI job, which checks the stop token again, since
        // the task can be retired while the job waits in the queue.
        postToGui([weak, stop, pillar, recalled = std::move(recalled), next] {
            if (stop.stop_requested()) return;
            auto* vm = Life::resolve(weak);
            if (!vm) return;
            vm->publishRecall(*pillar, recalled);
            next(*vm);
        });
    });
}

// The pillar always gets the recall; the controller's own mirror is updated only for a chat
// pillar, so co-work recall never shows in the chat.
void QuintoraViewModel::publishRecall(PillarContext& ctx, const GraphRecall& recalled) {
    ctx.setSynapticRecall(recalled.titles, recalled.ids);
    if (ctx.kind() != ConversationKind::chat) return;
    synapticRecallIDs_ = recalled.ids;
    synapticRecall_ = recalled.titles;
    emit synapticRecallChanged();
    emit changed();
}

// MARK: single streamed reply

void QuintoraViewModel::runProviderGeneration(PillarContext& ctx, UUID convoID, std::shared_ptr<LLMProvider> provider,
                                              UUID assistantID, std::string objective) {
    // startStream yields the turn's epoch; text appended under an older epoch is dropped by the
    // coalescer.
    const int epoch = ctx.startStream(assistantID);
    auto history = turn::providerHistory(ctx.messages());
    // The history's last user entry is replaced with the objective, so the model gets the
    // attachment prefix the row keeps apart.
    turn::replaceLastUserEntry(history, objective);

    PillarContext* pillar = &ctx;
    AgentActivityModel* activity = &activity_;
    // Sampling temperature and the shown name are read on the GUI thread before the task starts;
    // the thread never reads router state.
    const double temperature = router_->sampling().temperature;
    const std::string named = shownModel(*provider, servedModelPath_);
    chatPillarTask_ = std::jthread([weak = life_.weak(), pillar, activity, provider, history = std::move(history),
                                    convoID, assistantID, epoch, temperature, named](std::stop_token stop) {
        if (stop.stop_requested()) return;
        postEvent(activity, turnStarted(named, pillar->kind()));
        postEvent(activity, AgentEvent::thinking("Drafting\xE2\x80\xA6"));
        // Only answer text reaches the row: reasoning and tool traffic do not.
        auto alive = [weak] { return Life::resolve(weak) != nullptr; };
        auto sink = [pillar, epoch, alive](const StreamDelta& delta) {
            showProviderWord(*pillar, delta, alive);
            const auto* text = std::get_if<StreamDelta::Text>(&delta.value);
            // Empty text deltas are skipped; every delta still goes to showProviderWord first.
            if (text && !text->text.empty()) pillar->coalescer().append(text->text, epoch);
        };
        ProviderResponse response;
        std::optional<std::string> failure;
        try {
            // A throwing provider becomes a failure string rather than ending the thread, so the
            // GUI job can still save the turn and release the task.
            response = provider->stream(history, {}, temperature, sink, stop);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Captured now, so releaseTask in the GUI job can tell this thread from a newer turn's.
        const auto self = std::this_thread::get_id();
        // A stopped turn belongs to whoever stopped it: its failure is the stop.
        if (stop.stop_requested()) {
            postEvent(activity, AgentEvent::turnFinished("cancelled"));
            return;
        }
        // Everything below runs on the GUI thread; the stop check repeats because the task may be
        // retired after this job was queued.
        postToGui([weak, stop, pillar, activity, provider, response = std::move(response), failure, convoID,
                   assistantID, self, named]() mutable {
            if (stop.stop_requested()) {
                activity->feed(AgentEvent::turnFinished("cancelled"));
                return;
            }
            auto* vm = Life::resolve(weak);
            if (!vm) return;
            // The pillar's turn ends before any notice or save, on both the failure and the
            // success path.
            pillar->endTurn();
            if (failure) {
                // A failed turn's notices go to a row from turn::noticeRow; the saved answer text
                // is empty.
                const UUID notices = turn::noticeRow(*pillar, assistantID, true);
                showTurnNotices(*pillar, notices);
                pillar->appendNotice(turn::failureNotice(providerPlace(*provider) + ": " + *failure), notices);
                turn::saveTurn(*pillar, assistantID, convoID, {});
                releaseTask(vm->chatPillarTask_, self);
                vm->router_->noteAnswer(provider->id(), false);
                activity->feed(AgentEvent::turnFailed(*failure));
                logLine("[vivirov] pillar generation failed (" + provider->id() + "): " + *failure);
                return;
            }
            // settleAnswer turns the response content into the text to save and whether it needs
            // checking on save.
            const auto settled = turn::settleAnswer(*pillar, assistantID, response.content);
            showTurnNotices(*pillar, assistantID);
            pillar->setLastStats(named + " \xC2\xB7 native \xC2\xB7 pillar");
            turn::saveTurn(*pillar, assistantID, convoID, settled.text, settled.checkOnSave);
            releaseTask(vm->chatPillarTask_, self);
            vm->router_->noteAnswer(provider->id(), true);
            activity->feed(AgentEvent::turnFinished("native"));
            logLine(turn::finalLogLine(pillar->kind(), provider->id(), settled.text));
            // The response content is moved out only after every use above.
            turn::releaseAside(std::move(response.content));
        });
    });
}

// MARK: agentic turn

void QuintoraViewModel::failNotReady(PillarContext& ctx, const LLMProvider& provider, const UUID& assistantID,
                                     const UUID& convoID) {
    // Three messages: engine still starting, in-process with no model file, or the provider's own
    // not-ready advice.
    const bool inProcess = provider.id() == DerevududuvProvider::providerID;
    // An ask goes to the in-process provider whatever the engine host does:
    // there only its model file can be missing, and waiting would not help.
    const bool engineStarting = agentMode_ != AgentMode::ask && inProcess && engineStatus_ != "ready";
    const std::string warning = std::string(warningNoticeLead) + provider.displayName() + " isn't ready \xE2\x80\x94 ";
    const std::string message =
        engineStarting ? std::string(waitNoticeLead) + "Engine is starting \xE2\x80\x94 retry in a moment."
        : inProcess    ? warning + "no model file at " + provider.model() +
                          "; load one in Settings & Vault \xE2\x86\x92 Installed."
                       : warning + notReadyAdvice(provider);
    // The notice is saved as the turn's answer, and streaming and transaction state are reset so
    // the pillar accepts a new send.
    ctx.appendNotice(message, assistantID);
    ctx.setLastStats("provider not ready");
    ctx.setStreaming(false);
    ctx.setTransactionState(TransactionState::idle());
    turn::saveTurn(ctx, assistantID, convoID, message);
}

void QuintoraViewModel::runAgentic(PillarContext& ctx, UUID convoID, std::string objective, UUID assistantID,
                                   bool planOnly) {
    // Rechecked here because recall may have taken long enough for readiness to change.
    auto provider = router_->current();
    if (!provider->isReady()) {
        failNotReady(ctx, *provider, assistantID, convoID);
        return;
    }
    if (planOnly) objective = turn::planObjective(objective);
    // The epoch is taken only after readiness and the plan rewrite, so a not-ready turn never
    // starts a stream.
    const int epoch = ctx.startStream(assistantID);

    const auto weak = life_.weak();
    PillarContext* pillar = &ctx;
    auto alive = [weak] { return Life::resolve(weak) != nullptr; };
    auto sink = makePillarSink(ctx, epoch, alive);

    // Lent: the controller's end waits for the turn's calls as well as its task.
    auto registry = toolLease_.lend(*toolRegistry_);
    auto manifest = CapabilityManifest::build(*toolRegistry_, true, webSearchEnabled_, false,
                                                    turn::sendsImages() && provider->supportsVision(), provider->id(),
                                                    provider->displayName());
    // The iteration cap depends on god permission mode, continuous mode and the provider id.
    const int limit = turn::iterationLimit(permissionMode_ == PermissionMode::god, continuousMode_, provider->id());
    std::string title;
    // The conversation's title for the permission prompt; it stays empty if the session list has
    // no matching entry.
    for (const auto& session : sessions_)
        if (session.id == convoID) title = session.title;
    auto gate = makePermissionGate(pillarToolRunning(ctx, alive), {}, PermissionAsker::ofConversation(ctx.kind(), title));
    // Either phrase ends the loop early, before the iteration limit.
    auto loop = std::make_shared<AgenticLoop>(provider, registry, std::move(gate), sink, limit,
                                              AgenticLoop::defaultPersona,
                                              std::vector<std::string>{"TASK COMPLETE", "DONE."});
    // The loop sends the objective itself after the history: the user row
    // would reach the model twice.
    auto history = turn::providerHistory(ctx.messages());
    turn::dropLastUserEntry(history);

    AgentActivityModel* activity = &activity_;
    auto rounds = pillarRounds(ctx, epoch, alive);
    const double temperature = router_->sampling().temperature;
    const std::string named = shownModel(*provider, servedModelPath_);
    // Mutable because the task appends the sandbox note to its own copy of the manifest.
    agenticTask_ = std::jthread([weak, pillar, activity, rounds, named, provider, sink, loop, manifest, objective,
                                 history = std::move(history), convoID, assistantID, temperature,
                                 executor = toolExecutor_](std::stop_token stop) mutable {
        if (stop.stop_requested()) return;
        postEvent(activity, turnStarted(named, pillar->kind()));
        // Every loop event feeds the activity model and the pillar's round tracker, in the loop's
        // order.
        loop->setActivitySink([activity, rounds](const AgentEvent& event) {
            postEvent(activity, event);
            rounds(event);
        });
        // The turn's tools share the conversation's work folder and /tmp.
        auto result = [&] {
            const std::string owner = WorkFolders::conversationOwner(convoID);
            if (executor) manifest.description += executor->sandboxNote(owner);
            ToolScope::Enter scope(owner);
            return loop->run(objective, history, manifest, temperature, stop);
        }();
        // A stopped turn posts nothing; unlike the single-reply path it sends no cancelled event
        // from here.
        if (stop.stop_requested()) return;
        const auto self = std::this_thread::get_id();
        // The stop check repeats on the GUI thread because the task can be retired while this job
        // is queued.
        postToGui([weak, stop, pillar, provider, result = std::move(result), convoID, assistantID, self, named]() mutable {
            if (stop.stop_requested()) return;
            auto* vm = Life::resolve(weak);
            if (!vm) return;
            // What every round cost, not only the last one.
            if (auto usage = result.totalUsage ? result.totalUsage : result.usage)
                vm->router_->accumulate(provider->id(), *usage);
            pillar->endTurn();
            // final may be replaced below by what saveTurn returns on failure.
            auto [final, checkOnSave] = turn::settleAnswer(*pillar, assistantID, result.finalText);
            // The loop has told the activity feed; the row tells the reader.
            const auto failure = turn::loopFailure(result.stoppedReason);
            // Notices move to a separate row only when the loop stopped for a failure; otherwise
            // they sit under the answer itself.
            const UUID noticeRow = failure ? turn::noticeRow(*pillar, assistantID, true) : assistantID;
            const std::string notices = showTurnNotices(*pillar, noticeRow);
            // The router is told whether the answer succeeded, according to turn::loopFailure.
            vm->router_->noteAnswer(provider->id(), !failure);
            pillar->setLastStats(named + " \xC2\xB7 " + std::to_string(result.iterations) +
                                 " iters \xC2\xB7 " + std::to_string(result.toolCalls) + " tools \xC2\xB7 " +
                                 result.stoppedReason);
            // On failure the saved text joins the answer, the shown notices and the failure
            // notice, and final takes saveTurn's result for the log line below.
            if (failure) {
                const std::string notice = turn::failureNotice(providerPlace(*provider) + ": " + *failure);
                pillar->appendNotice(notice, noticeRow);
                final = turn::saveTurn(*pillar, assistantID, convoID, final + notices + notice, checkOnSave);
            } else {
                turn::saveTurn(*pillar, assistantID, convoID, final, checkOnSave);
            }
            // Released only after the save, and only if the field still holds this thread.
            releaseTask(vm->agenticTask_, self);
            const std::string kind = conversationKindText(pillar->kind());
            logLine("[vivirov] agentic turn via " + provider->id() + " [pillar:" + kind +
                    "]: " + std::to_string(result.toolCalls) + " tools, " + std::to_string(result.iterations) +
                    " iters, " + result.stoppedReason);
            logLine(turn::finalLogLine(pillar->kind(), provider->id(), final));
            // The loop's final text is moved out last, after the log lines have used final.
            turn::releaseAside(std::move(result.finalText));
        });
    });
}

} // namespace vivirov
