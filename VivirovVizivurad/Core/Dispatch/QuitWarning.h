#pragma once
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Dispatch/Dispatch.h"

namespace vivirov {

// What quitting now would stop, told before the window goes: the co-work
// jobs waiting or running (up to three by their task, then a count of the
// rest), an answer still being written (and the tool its turn runs), and the
// code terminal's command. None when nothing would stop.
namespace QuitWarning {

struct Running {
    std::vector<Dispatch> jobs;
    std::vector<std::string> answers;     // where an answer streams: "the chat", "co-work"
    std::vector<std::string> tools;       // tools a turn runs now, by their shown names
    std::string terminalCommand;          // empty while the terminal is idle
};

std::optional<QString> text(const Running& running);

} // namespace QuitWarning
} // namespace vivirov
