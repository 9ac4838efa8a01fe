#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "VivirovKit/Agentic/AgenticPermissionGate.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Core/HostTools/ToolCallApprover.h"

namespace vivirov {

class CommandSandbox;
class LoopVerdicts;
class QuintoraViewModel;

// The chat controller's permission card as the agent loop and the host-tool
// handlers reach it from their worker threads. Holds the controller weakly:
// once it is gone every call is refused. Never call it on the GUI thread,
// whose event loop must run to answer.
class VMPermissionGate final : public AgenticPermissionGate, public ToolCallApprover {
public:
    // Told, on the asking thread, the display name of every call the gate
    // lets run, once its verdict is in.
    using OnApproved = std::function<void(const std::string& displayName)>;
    // What the controller's gates share: where the loops' verdicts wait for
    // the handlers, and the sandbox commands run in (none: no sandbox).
    struct Shared {
        std::shared_ptr<LoopVerdicts> verdicts;
        std::shared_ptr<const CommandSandbox> sandbox;
    };

    // Told, on the GUI thread, the label of every call put on the card to
    // wait for the user's verdict.
    using OnAsking = std::function<void(const std::string& label)>;

    // `asker` names the run whose calls this gate judges, on every card it puts up.
    explicit VMPermissionGate(GuiLife<QuintoraViewModel>::Weak vm, OnApproved onApproved = {}, Shared shared = {},
                              OnAsking onAsking = {}, std::string asker = {});
    // Withdraws the verdicts this gate gave that no handler took.
    ~VMPermissionGate() override;

    // The loop's entrance and the call's one card: read-only tools pass
    // unless they read a secret file (which asks in every mode, as does a
    // write of a start-up file or outside the work folder), otherwise the card is labelled with the
    // tool's display name and shows its arguments. A refusal is logged; an
    // executor call's verdict is left for its handler.
    bool approve(const ProviderToolCall& call, std::stop_token cancel) override;

    bool available() const override { return !vm_.expired(); }
    std::optional<CallVerdict> takeLoopVerdict(const ProviderToolCall& call, const std::stop_token& run) override;
    // In ask mode puts the request on the card and waits for the verdict; in
    // the other modes approves at once, except a request that asks in every
    // mode and a command where no sandbox can be made, which ask as in ask mode.
    std::optional<CallVerdict> ask(const PermissionRequest& request, std::stop_token stop) override;
    // ask() for a request that runs no command: true to run.
    std::optional<bool> requestPermission(const std::string& toolName, const std::string& command,
                                          std::stop_token stop);

    // The loop card's body: the tool name without arguments, the value of a
    // lone argument, else every argument as "key: value" lines, the keys
    // that name files first, the rest by name; then the tool's card note,
    // if it has one.
    static std::string loopCardBody(const std::string& toolName, const std::map<std::string, std::string>& arguments);

private:
    bool sandboxAvailable() const;

    GuiLife<QuintoraViewModel>::Weak vm_;
    const OnApproved onApproved_;
    const Shared shared_;
    const OnAsking onAsking_;
    const std::string asker_;
};

} // namespace vivirov
