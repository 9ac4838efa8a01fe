#pragma once
#include <string>
#include <vector>

#include "VivirovKit/Support/ProcessRunner.h"
#include "VivirovVizivurad/Core/HostTools/GitWorkTree.h"

namespace vivirov {

// git as the app runs it for itself (the code screen's state and diff, the
// clone tool): the program started with its arguments, never through a
// shell, and with every setting by which a repository's own configuration
// would make it run a program switched off: the file-system monitor, hooks,
// pagers, editors, external diffs and text conversions, credential helpers,
// ssh commands and the repository's clean and smudge filters. The system's
// configuration is not read, and git never prompts.
class GitCommand {
public:
    // git's path; "" when it cannot be run.
    static std::string program();

    // The request that runs `git -C repository arguments…` so ("" leaves out
    // -C). Reads the repository's configuration (without running anything)
    // to name the filters it switches off.
    static ProcessRequest request(const std::string& repository, const std::vector<std::string>& arguments);
    // The same for a repository found by `GitWorkTree::find`, run in its
    // folder with its git folder and work tree named outright: neither a
    // `gitdir:` file, `core.worktree`, nor a git variable of the app's own
    // environment decides where git reads and writes.
    static ProcessRequest request(const GitWorkTree& tree, const std::vector<std::string>& arguments);

    // The options that go before the subcommand, for the filter drivers named.
    static std::vector<std::string> safetyOptions(const std::vector<std::string>& filterDrivers);
    // The filter drivers a `git config --null --get-regexp` listing names.
    static std::vector<std::string> filterDriversIn(const std::string& configListing);

    GitCommand() = delete;
};

} // namespace vivirov
