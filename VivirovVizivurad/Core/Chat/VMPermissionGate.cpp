/*
 * Lets worker threads wait for the chat controller's permission card without ever blocking the GUI
 * thread. Each request posts a job to the GUI thread, which either approves at once (in a mode
 * other than ask, when nothing forces a card) or puts a pending command on the controller's card.
 * The asking worker meanwhile blocks on the verdict's future. approve() builds the card body for a
 * loop call, and for executor tools it records the verdict in the shared LoopVerdicts, where its
 * handler later takes it through takeLoopVerdict() instead of asking again; the destructor
 * withdraws what no handler took.
 */
#include "VivirovVizivurad/Core/Chat/VMPermissionGate.h"

#include <algorithm>
#include <array>
#include <vector>

#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/ToolRegistry.h"
#include "VivirovKit/Tools/ToolVocabulary.h"
#include "VivirovVizivurad/Core/Chat/LoopVerdicts.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/HostTools/CommandSandbox.h"
#include "VivirovVizivurad/Core/HostTools/HostToolCatalogue.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"

namespace vivirov {

namespace {

// Characters of the card body the refusal log line keeps.
constexpr size_t kDeniedLogPreview = 80;

// Argument keys that name what a tool reads or writes, shown first so the
// card never hides the file a call changes.
constexpr std::array kPathLikeKeys{"path", "output", "dest", "root", "url"};

// The key's index among kPathLikeKeys, or the list's size for any other key, so "path" ranks 0,
// "url" ranks 4 and "mode" ranks 5 with every other non-path key.
int pathRank(const std::string& key) {
    auto it = std::find(kPathLikeKeys.begin(), kPathLikeKeys.end(), key);
    return it == kPathLikeKeys.end() ? int(kPathLikeKeys.size()) : int(it - kPathLikeKeys.begin());
}

// std::map already orders keys by name, so the stable sort moves path-like keys to the top and
// keeps the rest alphabetical: {content, path} becomes "path: …" then "content: …".
std::string argumentsBody(const std::string& toolName, const std::map<std::string, std::string>& arguments) {
    if (arguments.empty()) return toolName;
    if (arguments.size() == 1) return arguments.begin()->second;
    // Pointers into the map let the entries be reordered without copying their values.
    std::vector<const std::pair<const std::string, std::string>*> ordered;
    for (const auto& entry : arguments) ordered.push_back(&entry);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](auto* a, auto* b) { return pathRank(a->first) < pathRank(b->first); });
    std::string body;
    for (auto* entry : ordered) {
        if (!body.empty()) body += '\n';
        body += entry->first + ": " + entry->second;
    }
    return body;
}

} // namespace

std::string VMPermissionGate::loopCardBody(const std::string& toolName,
                                           const std::map<std::string, std::string>& arguments) {
    const std::string note = ToolVocabulary::cardNote(toolName);
    const std::string body = argumentsBody(toolName, arguments);
    return note.empty() ? body : body + '\n' + note;
}

VMPermissionGate::VMPermissionGate(GuiLife<QuintoraViewModel>::Weak vm, OnApproved onApproved, Shared shared,
                                   OnAsking onAsking, std::string asker)
    : vm_(std::move(vm)), onApproved_(std::move(onApproved)), shared_(std::move(shared)),
      onAsking_(std::move(onAsking)), asker_(std::move(asker)) {}

// Verdicts are recorded under this gate's address, so destroying the gate drops only the ones it
// recorded that no handler took.
VMPermissionGate::~VMPermissionGate() {
    if (shared_.verdicts) shared_.verdicts->withdraw(this);
}

bool VMPermissionGate::sandboxAvailable() const { return shared_.sandbox && shared_.sandbox->available(); }

// A call that needs no verdict keeps `run` and passes without a card. A missing verdict
// (controller gone, or the wait broke) counts as a refusal.
bool VMPermissionGate::approve(const ProviderToolCall& call, std::stop_token cancel) {
    if (!available()) return false;
    const std::string label = ToolRegistry::displayName(call.name);
    CallVerdict verdict = CallVerdict::run;
    const FileToolPlaces places = FileToolPlaces::of(shared_.sandbox.get());
    if (HostToolCatalogue::needsVerdict(call.name, call.arguments, places)) {
        const std::string why = HostToolCatalogue::whyAlwaysAsk(call.name, call.arguments, places);
        const std::string body = HostToolCatalogue::cardBody(loopCardBody(call.name, call.arguments), why);
        verdict = ask({label, body, HostToolCatalogue::runsCommand(call.name), !why.empty()}, cancel)
                      .value_or(CallVerdict::refused);
        // A refusal caused by the run being stopped is not the user's, so it is not logged.
        if (verdict == CallVerdict::refused && !cancel.stop_requested())
            logLine("[vivirov] tool call DENIED by user: " + label + " \xE2\x80\x94 " +
                    text::graphemePrefix(body, kDeniedLogPreview));
        // The handler of an executor call runs it on this verdict, without a second card.
        const auto& executors = HostToolCatalogue::executorTools();
        // Only approved executor calls are recorded, and only when a LoopVerdicts is shared.
        if (verdict != CallVerdict::refused && shared_.verdicts &&
            std::find(executors.begin(), executors.end(), call.name) != executors.end())
            shared_.verdicts->record(this, call, cancel, verdict);
    }
    const bool approved = verdict != CallVerdict::refused;
    if (approved && onApproved_) onApproved_(label);
    return approved;
}

std::optional<CallVerdict> VMPermissionGate::takeLoopVerdict(const ProviderToolCall& call, const std::stop_token& run) {
    if (!shared_.verdicts) return std::nullopt;
    return shared_.verdicts->take(call, run);
}

std::optional<bool> VMPermissionGate::requestPermission(const std::string& toolName, const std::string& command,
                                                        std::stop_token stop) {
    auto verdict = ask({toolName, command, false}, std::move(stop));
    if (!verdict) return std::nullopt;
    return *verdict != CallVerdict::refused;
}

std::optional<CallVerdict> VMPermissionGate::ask(const PermissionRequest& request, std::stop_token stop) {
    if (!available()) return std::nullopt;
    // Probed here, on the worker, so the GUI thread never waits for it.
    const bool contained = sandboxAvailable();
    // A command with no usable sandbox asks even in the permissive modes, as does any request
    // marked to ask in every mode.
    const bool alwaysAsk = request.askInEveryMode || (request.runsCommand && !contained);
    const std::string whyAsking =
        request.runsCommand && !contained && shared_.sandbox ? shared_.sandbox->unavailableReason() : "";
    // Only the GUI-thread job and then the gate own the verdict: should the
    // job be dropped (the application is gone) the wait ends as a refusal.
    auto verdict = std::make_shared<PermissionVerdict>();
    // The stop callback holds the verdict weakly, so it never keeps an abandoned verdict alive.
    std::weak_ptr<PermissionVerdict> weakVerdict = verdict;
    auto answer = verdict->takeFuture();
    const auto outside = verdict->outsideSandbox();
    // The id lets a stopped run withdraw exactly this request from the card.
    const UUID id = UUID::random();
    // The flag tells a gone controller apart from a user's refusal, since both deliver false.
    auto gone = std::make_shared<std::atomic<bool>>(false);

    // Only a command that no sandbox can hold runs with full access: a card
    // asked in every mode for another reason (a start-up file) says nothing of it.
    PendingCommand pending{id, request.toolName, request.command, request.runsCommand && contained,
                           request.runsCommand && !contained, asker_};
    postToGui([vm = vm_, verdict = std::move(verdict), pending = std::move(pending), gone, alwaysAsk, whyAsking,
               onAsking = onAsking_]() mutable {
        auto* controller = GuiLife<QuintoraViewModel>::resolve(vm);
        if (!controller) {
            gone->store(true);
            verdict->deliver(false);
        } else if (controller->permissionMode() != QuintoraViewModel::PermissionMode::ask && !alwaysAsk) {
            verdict->deliver(true);
        } else {
            // The sandbox note is given only outside ask mode, where the card appears solely
            // because the command could not be contained.
            if (controller->permissionMode() != QuintoraViewModel::PermissionMode::ask && !whyAsking.empty())
                controller->noteSandboxUnavailable(whyAsking);
            if (onAsking) onAsking(pending.toolName);
            controller->permissionGate().enqueue(std::move(pending), std::move(verdict));
        }
    });
    // A stopped run refuses at once and then takes its request off the card.
    std::stop_callback onStop(stop, [weakVerdict, vm = vm_, id] {
        if (auto verdict = weakVerdict.lock()) verdict->deliver(false);
        postToGui([vm, id] {
            if (auto* controller = GuiLife<QuintoraViewModel>::resolve(vm)) controller->permissionGate().withdraw(id);
        });
    });
    // The worker blocks here until the card, the instant approval or a stop delivers a verdict.
    bool approved = false;
    try {
        approved = answer.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
    // Checked after the wait so that a controller which vanished yields no verdict rather than a
    // refusal.
    if (gone->load()) return std::nullopt;
    if (!approved) return CallVerdict::refused;
    // The verdict's outside flag picks between running inside and running outside the sandbox.
    return outside->load() ? CallVerdict::runOutsideSandbox : CallVerdict::run;
}

} // namespace vivirov
