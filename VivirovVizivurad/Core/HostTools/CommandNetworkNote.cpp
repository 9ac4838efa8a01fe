/*
 * Picks the note under the network switch by checking the sandbox's user-networking state before
 * the switch. No sandbox, or pasta missing or unable to run, gives a note that the switch does
 * nothing, whatever its position. Otherwise the note follows the switch.
 */
#include "VivirovVizivurad/Core/HostTools/CommandNetworkNote.h"

namespace vivirov {

std::string CommandNetworkNote::text(bool allowed, std::optional<CommandSandbox::UserNetwork> support) {
    using UserNetwork = CommandSandbox::UserNetwork;
    // An empty optional never equals an enum value, so while the probes still run the note falls
    // through to the switch's state.
    if (support == UserNetwork::noSandbox)
        return "Commands cannot run in a sandbox on this computer: each runs only once you approve it, with the "
               "computer's own network, so this switch has no effect.";
    if (support == UserNetwork::notInstalled)
        return "User-mode networking (pasta, from the passt package) is not installed, so commands have no network "
               "either way; this switch has no effect until it is.";
    if (support == UserNetwork::cannotRun)
        return "User-mode networking (pasta) cannot run on this computer, so commands have no network either way; "
               "this switch has no effect.";
    if (!allowed)
        return "Off: the agent's commands have no network. Turn it on for work that needs it (git clone, pip "
               "install, curl).";
    std::string on = "On: commands reach the internet through user-mode networking; this computer's own services "
                     "(localhost) stay closed to them.";
    // Both "none yet" and untried add the note that the check is still under way.
    if (support != UserNetwork::works) on += " Checking that it runs here\xE2\x80\xA6";
    return on;
}

} // namespace vivirov
