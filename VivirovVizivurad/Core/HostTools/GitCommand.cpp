#include "VivirovVizivurad/Core/HostTools/GitCommand.h"

#include <algorithm>

namespace vivirov {

namespace {

// The environment of every git the app runs: no system configuration, no
// prompts, no optional lock taken while the user works in the repository.
const std::vector<std::pair<std::string, std::string>>& environment() {
    static const std::vector<std::pair<std::string, std::string>> variables = {
        {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"},
        {"GIT_PAGER", "cat"},         {"PAGER", "cat"},             {"GIT_EDITOR", "true"},
        {"GIT_ASKPASS", "true"},      {"SSH_ASKPASS", "true"}};
    return variables;
}

ProcessRequest bare(const std::string& git, const std::string& repository, std::vector<std::string> options,
                    const std::vector<std::string>& arguments) {
    ProcessRequest request;
    request.program = git;
    request.arguments = std::move(options);
    if (!repository.empty()) request.arguments.insert(request.arguments.begin(), {"-C", repository});
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.environment = environment();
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
    for (const std::string& driver : filterDrivers)
        for (const char* key : {".clean=", ".smudge=", ".process=", ".required=false"})
            options.insert(options.end(), {"-c", "filter." + driver + key});
    return options;
}

std::vector<std::string> GitCommand::filterDriversIn(const std::string& listing) {
    // Each entry is "key\nvalue\0"; only the keys matter.
    std::vector<std::string> drivers;
    for (size_t start = 0; start < listing.size();) {
        size_t end = listing.find('\0', start);
        if (end == std::string::npos) end = listing.size();
        const std::string entry = listing.substr(start, end - start);
        const std::string key = entry.substr(0, entry.find('\n'));
        const size_t dot = key.rfind('.');
        if (key.starts_with("filter.") && dot != std::string::npos && dot > 7) {
            std::string driver = key.substr(7, dot - 7);
            if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) drivers.push_back(std::move(driver));
        }
        start = end + 1;
    }
    return drivers;
}

ProcessRequest GitCommand::request(const std::string& repository, const std::vector<std::string>& arguments) {
    const std::string git = program();
    std::vector<std::string> drivers;
    if (!git.empty()) {
        ProcessRequest listing = bare(git, repository, safetyOptions({}),
                                      {"config", "--null", "--get-regexp", "^filter\\."});
        listing.timeLimit = std::chrono::seconds(10);
        drivers = filterDriversIn(ProcessRunner::run(listing).stdoutData);
    }
    return bare(git, repository, safetyOptions(drivers), arguments);
}

} // namespace vivirov
