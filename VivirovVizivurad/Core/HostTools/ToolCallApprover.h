#pragma once
#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "VivirovKit/Providers/ProviderTypes.h"

namespace vivirov {

// The user's answer to one call: refused, run (contained where the call
// runs commands), or run outside the sandbox (an explicit choice on the card).
enum class CallVerdict { refused, run, runOutsideSandbox };

// What a card asks about.
struct PermissionRequest {
    std::string toolName; // the card's label
    std::string command;  // the card's body
    // The call runs commands: they run contained, the card offers running
    // them outside the sandbox, and where no sandbox can be made every mode asks.
    bool runsCommand = false;
    // The call writes a start-up file or outside the work folder, or reads a
    // secret: every mode asks, God included.
    bool askInEveryMode = false;
};

// The user's side of a gated tool call, as the host tools see it: the chat
// controller's permission card. Held by tool handlers on worker threads.
class ToolCallApprover {
public:
    virtual ~ToolCallApprover() = default;
    // False once the controller is gone.
    virtual bool available() const = 0;
    // The verdict an agent loop's gate gave on exactly this call before
    // dispatching it: the call of that id, tool and arguments, made by the
    // run whose stop token is `run` (the token the loop hands both its gate
    // and the handler). Each verdict is taken once.
    virtual std::optional<CallVerdict> takeLoopVerdict(const ProviderToolCall& call, const std::stop_token& run) = 0;
    // Asks where the mode asks and blocks until decided: refused as well when
    // `stop` ends the wait; none when the controller is gone.
    virtual std::optional<CallVerdict> ask(const PermissionRequest& request, std::stop_token stop) = 0;
};

} // namespace vivirov
