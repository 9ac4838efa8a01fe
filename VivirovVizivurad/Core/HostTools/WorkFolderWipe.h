#pragma once
#include <optional>
#include <string>

#include "VivirovVizivurad/Core/HostTools/FileToolPlaces.h"

namespace vivirov {

// Names why a shell command would delete, empty, reset, move away or lock
// the work folder as a whole (or nearly all of it): "rm -rf .", "find .
// -delete", "git clean -fdx", "git reset --hard", "chmod -R 000 .", the
// same through "$PWD", "..", the folder's absolute path, a "cd" before, a
// shell's -c text. Such a command asks the user even where commands
// otherwise run unasked; the sandbox keeps the folder writable by design,
// so nothing else stands in its way. Pure: judged by the words alone.
class WorkFolderWipe {
public:
    WorkFolderWipe() = delete;
    // The card's reason, or none when the command leaves the folder's bulk alone
    // (or the places name no work folder).
    static std::optional<std::string> reason(const std::string& command, const FileToolPlaces& places);
};

} // namespace vivirov
