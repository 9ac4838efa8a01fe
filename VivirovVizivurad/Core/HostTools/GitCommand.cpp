/*
 * Builds the process requests for the app's own git runs. Each request gets a fixed environment
 * that shuts off system configuration and prompts, the -c options of safetyOptions, and, for a
 * GitWorkTree, variables that pin its git folder, index and objects. The repository itself names
 * the filter drivers to switch off. So safeRequest first runs a `git config` listing with no
 * drivers named, reads the names with filterDriversIn, and only then builds the real request.
 */
#include "VivirovVizivurad/Core/HostTools/GitCommand.h"

#include <algorithm>

namespace vivirov {

namespace {

// The environment of every git the app runs: no system configuration, no
// prompts, no optional lock taken while the user works in the repository.
const std::vector<std::pair<std::string, std::string>>& environment() {
    // Built once; every call returns the same list. `true` as editor or password helper exits at
    // once with no output, and `cat` as pager only copies.
    static const std::vector<std::pair<std::string, std::string>> variables = {
        {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"},
        {"GIT_PAGER", "cat"},         {"PAGER", "cat"},             {"GIT_EDITOR", "true"},
        {"GIT_ASKPASS", "true"},      {"SSH_ASKPASS", "true"}};
    return variables;
}

// The variables that pin a repository's places; any the app inherited that
// would point elsewhere are replaced.
std::vector<std::pair<std::string, std::string>> pinned(const GitWorkTree& tree) {
    // The index comes from gitDir but the objects from commonDir, because a linked worktree has
    // its own index and shares the main folder's objects. The empty and zero values leave no
    // alternate object stores, no namespace and no configuration given through the environment.
    return {{"GIT_DIR", tree.gitDir},
            {"GIT_WORK_TREE", tree.top},
            {"GIT_COMMON_DIR", tree.commonDir},
            {"GIT_INDEX_FILE", tree.gitDir + "/index"},
            {"GIT_OBJECT_DIRECTORY", tree.commonDir + "/objects"},
            {"GIT_ALTERNATE_OBJECT_DIRECTORIES", ""},
            {"GIT_NAMESPACE", ""},
            {"GIT_CONFIG_PARAMETERS", ""},
            {"GIT_CONFIG_COUNT", "0"}};
}

ProcessRequest bare(const std::string& git, const std::string& repository, std::vector<std::string> options,
                    const std::vector<std::string>& arguments, const GitWorkTree* tree = nullptr) {
    ProcessRequest request;
    request.program = git;
    request.arguments = std::move(options);
    // The -C pair goes in front of the options, giving `-C repository <options> <arguments>`; an
    // empty repository adds no -C.
    if (!repository.empty()) request.arguments.insert(request.arguments.begin(), {"-C", repository});
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.environment = environment();
    if (tree) {
        const auto places = pinned(*tree);
        request.environment.insert(request.environment.end(), places.begin(), places.end());
    }
    // Thirty seconds unless the caller sets its own limit after building, as the listing below and
    // the clone tool do.
    request.timeLimit = std::chrono::seconds(30);
    return request;
}

} // namespace

std::string GitCommand::program() {
    const std::string git = ProgramPaths::path("git");
    return !git.empty() && isExecutableFile(git) ? git : std::string();
}

std::vector<std::string> GitCommand::safetyOptions(const std::vector<std::string>& filterDrivers) {
    std::vector<std::string> options = {"--no-pager",
                                        "-c", "core.fsmonitor=false",
                                        "-c", "core.hooksPath=/dev/null",
                                        "-c", "core.pager=cat",
                                        "-c", "core.editor=true",
                                        "-c", "core.askPass=true",
                                        "-c", "core.sshCommand=ssh",
                                        "-c", "diff.external=",
                                        "-c", "credential.helper=",
                                        "-c", "protocol.ext.allow=never",
                                        "-c", "submodule.recurse=false"};
    // Each driver gets four settings that empty its commands and mark it not required. For a
    // driver x they are `-c filter.x.clean=`, `-c filter.x.smudge=`, `-c filter.x.process=` and
    // `-c filter.x.required=false`.
    for (const std::string& driver : filterDrivers)
        for (const char* key : {".clean=", ".smudge=", ".process=", ".required=false"})
            options.insert(options.end(), {"-c", "filter." + driver + key});
    return options;
}

std::vector<std::string> GitCommand::filterDriversIn(const std::string& listing) {
    // Each entry is "key\nvalue\0"; only the keys matter.
    std::vector<std::string> drivers;
    // Take the listing `filter.x.clean\ncmd\0filter.x.smudge\ncmd\0`: it gives the keys
    // filter.x.clean and filter.x.smudge, and both yield x, which is kept once. A last entry
    // without a trailing NUL is still read, because end falls back to the listing's size.
    for (size_t start = 0; start < listing.size();) {
        size_t end = listing.find('\0', start);
        if (end == std::string::npos) end = listing.size();
        const std::string entry = listing.substr(start, end - start);
        const std::string key = entry.substr(0, entry.find('\n'));
        const size_t dot = key.rfind('.');
        // dot > 7 needs a non-empty name between the seven characters of `filter.` and the last
        // dot. For filter.a.b.clean the driver is a.b.
        if (key.starts_with("filter.") && dot != std::string::npos && dot > 7) {
            std::string driver = key.substr(7, dot - 7);
            if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) drivers.push_back(std::move(driver));
        }
        start = end + 1;
    }
    return drivers;
}

namespace {

ProcessRequest safeRequest(const std::string& repository, const GitWorkTree* tree,
                           const std::vector<std::string>& arguments) {
    const std::string git = GitCommand::program();
    std::vector<std::string> drivers;
    if (!git.empty()) {
        // The listing runs with the fixed options and no drivers named, in the same repository and
        // with the same pinning as the real call, so it reads the configuration that call would
        // read. Its limit is ten seconds. Without a git program no listing runs and no driver is
        // named.
        ProcessRequest listing = bare(git, repository, GitCommand::safetyOptions({}),
                                      {"config", "--null", "--get-regexp", "^filter\\."}, tree);
        listing.timeLimit = std::chrono::seconds(10);
        drivers = GitCommand::filterDriversIn(ProcessRunner::run(listing).stdoutData);
    }
    return bare(git, repository, GitCommand::safetyOptions(drivers), arguments, tree);
}

} // namespace

ProcessRequest GitCommand::request(const std::string& repository, const std::vector<std::string>& arguments) {
    return safeRequest(repository, nullptr, arguments);
}

ProcessRequest GitCommand::request(const GitWorkTree& tree, const std::vector<std::string>& arguments) {
    return safeRequest(tree.folder, &tree, arguments);
}

} // namespace vivirov
