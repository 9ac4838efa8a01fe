#pragma once
#include <functional>
#include <map>
#include <string>

#include "VivirovKit/Agentic/AgenticPermissionGate.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Core/HostTools/ToolCallApprover.h"

namespace vivirov {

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

    explicit VMPermissionGate(GuiLife<QuintoraViewModel>::Weak vm, OnApproved onApproved = {})
        : vm_(std::move(vm)), onApproved_(std::move(onApproved)) {}

    // The loop's entrance and the call's only verdict: read-only tools pass,
    // otherwise the card is labelled with the tool's display name and shows
    // its arguments. A refusal is logged.
    bool approve(const ProviderToolCall& call, std::stop_token cancel) override;

    bool available() const override { return !vm_.expired(); }
    // In ask mode puts the request on the card and waits for the verdict;
    // in the other modes approves at once.
    std::optional<bool> requestPermission(const std::string& toolName, const std::string& command,
                                          std::stop_token stop) override;

    // The loop card's body: the tool name without arguments, the value of a
    // lone argument, else every argument as "key: value" lines, the keys
    // that name files first, the rest by name; then the tool's card note,
    // if it has one.
    static std::string loopCardBody(const std::string& toolName, const std::map<std::string, std::string>& arguments);

private:
    GuiLife<QuintoraViewModel>::Weak vm_;
    const OnApproved onApproved_;
};

} // namespace vivirov
