#pragma once
#include <optional>
#include <string>

namespace vivirov {

// Names the reason when a shell command would wipe, format or lock up the
// machine. Pure: no state, no log, never fails. Plain text tests come first
// (they also catch harmless look-alikes, such as rm -rf of any absolute
// path); then the command is read as shell words, so flags in another order
// or spelling, quoted targets and renamed fork bombs are caught too. In the
// modes that ask nothing it is the only guard.
class DestructiveCommandFilter {
public:
    DestructiveCommandFilter() = delete;
    // The refusal reason, or none when the command may run.
    static std::optional<std::string> isBlocked(const std::string& command);
};

} // namespace vivirov
