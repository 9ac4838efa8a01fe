#pragma once
#include <string>

#include "VivirovKit/Support/UUID.h"

namespace vivirov {

// One request for the user's verdict, as the permission card shows it.
struct PendingCommand {
    UUID id;              // fresh per request; the key of its waiting verdict
    std::string toolName; // the card's label
    std::string command;  // the card's body: what will run
    // The card offers running the command outside the sandbox.
    bool offersOutsideSandbox = false;
    // A command where no sandbox can be made: it runs with full access, and
    // the card says so.
    bool runsWithFullAccess = false;
    // Who asks, as the card names it ("the chat …", "the co-work job …");
    // empty where the request comes from no run of the user's.
    std::string asker;
    bool operator==(const PendingCommand&) const = default;
};

} // namespace vivirov
