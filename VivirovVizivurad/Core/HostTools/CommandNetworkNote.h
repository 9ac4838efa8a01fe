#pragma once
#include <optional>
#include <string>

#include "VivirovVizivurad/Core/HostTools/CommandSandbox.h"

namespace vivirov {

// The line under the Settings switch that lets the agent's commands reach
// the network: what the switch's state means on this computer, and when
// user-mode networking is missing or cannot run, that the switch would do
// nothing.
class CommandNetworkNote {
public:
    static inline const std::string label = "Let commands reach the network";

    // `support` is none while the probes still run.
    static std::string text(bool allowed, std::optional<CommandSandbox::UserNetwork> support);

    CommandNetworkNote() = delete;
};

} // namespace vivirov
