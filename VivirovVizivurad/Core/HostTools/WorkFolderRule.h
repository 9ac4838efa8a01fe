#pragma once
#include <optional>
#include <string>

namespace vivirov {

// Whether an open code folder may be the agent's work folder, where
// contained commands write. Judged by device and inode, not by path, so a
// bind mount or a link of the home folder is what it is: refused are a
// folder that is, holds or aliases the home folder (or holds such a mount),
// one that lies in a hidden folder of the home (~/.config, ~/.local, ~/.ssh,
// …, where programs keep settings, keys and start-up files) and one that
// lies in a place of keys or credentials.
class WorkFolderRule {
public:
    // Why `folder` (absolute) cannot be the work folder for this home, in
    // words for the user; none when it can.
    static std::optional<std::string> refusal(const std::string& folder, const std::string& home);

    WorkFolderRule() = delete;
};

} // namespace vivirov
