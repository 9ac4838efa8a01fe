#pragma once
#include <string>
#include <vector>

namespace vivirov {

// Files that something other than the command that writes them runs later:
// the shells' start-up and profile files, the desktop's autostart entries,
// systemd user units, git's and ssh's per-user configuration, and the
// folders of programs on the user's PATH. A tool writes one only after
// asking, in every mode.
class StartupFiles {
public:
    // True when `path` (absolute, lexically clean) names such a file or lies
    // in such a folder below `home`.
    static bool isStartupFile(const std::string& path, const std::string& home);
    // The real places of `home`'s start-up files and folders (and of the links
    // inside those folders) that lie in `folder`: what a command working
    // there must not change. A missing one stands for the nearest folder
    // that exists on its way, below the home.
    static std::vector<std::string> targetsIn(const std::string& folder, const std::string& home);
    // True when `name` is a shell's start-up file name (".bashrc", ".zshenv", …).
    static bool isShellStartupName(const std::string& name);

    StartupFiles() = delete;
};

} // namespace vivirov
