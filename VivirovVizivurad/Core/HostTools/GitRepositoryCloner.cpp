/*
 * Clones or updates a public repository for the clone tool. gitCloneRepo checks the URL with
 * libcurl's parser: https only, a host on a fixed list, no user or password. It takes owner and
 * repository from the last two path pieces and picks a folder in the repositories folder, either
 * owner-repo or the given dest. Through the process registry, inside the sandbox with that folder
 * writable and network allowed, it then runs a shallow clone there, or a fast-forward pull when
 * the folder already holds a .git. The answer is one text: an error line, or an ok line with the
 * commit, where git ran and the end of its output.
 */
#include "VivirovVizivurad/Core/HostTools/GitRepositoryCloner.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

#include <curl/curl.h>

#include "VivirovKit/Agentic/ToolResultStatus.h"
#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/HostTools/CommandSandbox.h"
#include "VivirovVizivurad/Core/HostTools/ProcessRegistry.h"
#include "VivirovVizivurad/Core/HostTools/GitCommand.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"

namespace vivirov {

namespace {

const std::set<std::string>& hostAllowlist() {
    static const std::set<std::string> hosts = {"github.com", "www.github.com", "gitlab.com", "www.gitlab.com"};
    return hosts;
}

// Passes only ASCII letters and digits plus the characters in extra. An empty s passes, so callers
// refuse empty input first.
bool allOf(const std::string& s, std::string_view extra) {
    for (char c : s) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        extra.find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

void log(const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

struct URLParts {
    bool ok = false;
    std::string scheme, host, path;
    bool credentials = false;
};

// CURLU_NON_SUPPORT_SCHEME lets URLs of any scheme parse, so the caller's https check gives their
// message rather than a parse failure. ok is set only when both scheme and host can be read.
URLParts parse(const std::string& url) {
    URLParts parts;
    CURLU* u = curl_url();
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *path = nullptr, *user = nullptr, *password = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            parts.ok = true;
            parts.scheme = text::lowercased(scheme);
            parts.host = text::lowercased(host);
            if (curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK) parts.path = path;
            parts.credentials = curl_url_get(u, CURLUPART_USER, &user, 0) == CURLUE_OK ||
                                curl_url_get(u, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK;
        }
        for (char* p : {scheme, host, path, user, password}) curl_free(p);
    }
    curl_url_cleanup(u);
    return parts;
}

} // namespace

GitRepositoryCloner::GitRepositoryCloner() : GitRepositoryCloner(Options{}) {}

GitRepositoryCloner::GitRepositoryCloner(Options options) : options_(std::move(options)) {
    // Only the path is set here; reposDir() makes the folder on first use.
    if (options_.reposDir.empty()) options_.reposDir = paths::appData() + "/repos";
}

const std::string& GitRepositoryCloner::reposDir() {
    // One attempt per cloner: the flag is set whether or not the folder could be made.
    if (!reposDirReady_) {
        paths::ensureDirectory(options_.reposDir); // a failure shows in git's own message
        reposDirReady_ = true;
    }
    return options_.reposDir;
}

bool GitRepositoryCloner::isSafeGitName(const std::string& name) {
    // A leading '-' could be read by git as an option; '.' and '..' would name the repositories
    // folder itself or its parent.
    if (name.empty() || name == "." || name == ".." || name[0] == '-') return false;
    return allOf(name, "._-");
}

bool GitRepositoryCloner::isSafeGitRef(const std::string& ref) {
    // feature/x passes; ../x, /x, -x and a..b do not. '/' is allowed inside so branch paths work.
    if (ref.empty() || ref[0] == '-' || ref[0] == '/' || ref.find("..") != std::string::npos) return false;
    return allOf(ref, "._/-");
}

std::string GitRepositoryCloner::gitCloneRepo(const std::string& url, const std::optional<std::string>& dest,
                                              const std::optional<std::string>& branch, ProcessRegistry& registry,
                                              std::stop_token stop) {
    const std::string trimmed = text::trimmed(url);
    // Every error message shows the URL cut to 120 graphemes.
    const std::string shown = text::graphemePrefix(trimmed, 120);
    URLParts parts = parse(trimmed);
    if (!parts.ok || parts.scheme != "https" || !hostAllowlist().count(parts.host))
        return "error: git_clone_repo needs an https:// URL on an allowed host (github.com, gitlab.com) \xE2\x80\x94 "
               "got: " +
               shown;
    if (parts.credentials)
        return "error: git_clone_repo refuses URLs with embedded credentials \xE2\x80\x94 clone a public repo, or "
               "pre-authorize git on the host.";

    std::vector<std::string> pieces;
    // Splits the path on '/' and drops empty pieces, so /own/rep.git/ gives own and rep.git. Only
    // the last two pieces are used, as owner and repository.
    for (size_t start = 0; start <= parts.path.size();) {
        size_t slash = parts.path.find('/', start);
        if (slash == std::string::npos) slash = parts.path.size();
        if (slash > start) pieces.push_back(parts.path.substr(start, slash - start));
        start = slash + 1;
    }
    if (pieces.size() < 2 || !isSafeGitName(pieces[pieces.size() - 2]))
        return "error: could not parse a safe <owner>/<repo> from " + shown;
    const std::string owner = pieces[pieces.size() - 2];
    std::string repo = pieces.back();
    // A trailing .git is dropped first, so rep.git gives the folder own-rep. A repository named
    // just .git leaves an empty name, which the check refuses.
    if (text::endsWith(repo, ".git")) repo.resize(repo.size() - 4);
    if (!isSafeGitName(repo)) return "error: unsafe repo name in " + shown;

    std::string folder = owner + "-" + repo;
    // A blank dest falls back to owner-repo. A given dest must be a single name, so the target
    // stays directly inside the repositories folder.
    if (dest) {
        const std::string d = text::trimmed(*dest);
        if (!d.empty()) {
            if (!isSafeGitName(d))
                return "error: dest must be one directory name (letters, digits, . _ - only \xE2\x80\x94 no slashes, "
                       "no ..).";
            folder = d;
        }
    }
    const std::string target = reposDir() + "/" + folder;

    std::vector<std::string> branchOption;
    if (branch) {
        const std::string b = text::trimmed(*branch);
        if (!b.empty()) {
            if (!isSafeGitRef(b)) return "error: unsafe branch name '" + text::graphemePrefix(b, 60) + "'.";
            // The branch goes into the clone's arguments only; a pull of an existing clone ignores
            // it.
            branchOption = {"--branch", b};
        }
    }

    namespace fs = std::filesystem;
    std::error_code ec;
    // Both are read before git runs. existing chooses pull over clone, and targetExisted decides
    // what a failed clone may remove.
    const bool existing = fs::exists(target + "/.git", ec);
    const bool targetExisted = fs::exists(target, ec);
    std::vector<std::string> arguments = {"clone", "--depth", "1"};
    arguments.insert(arguments.end(), branchOption.begin(), branchOption.end());
    // `--` ends the options, so the URL and the target are always read as repository and folder.
    arguments.insert(arguments.end(), {"--", trimmed, target});
    const std::string verb = existing ? "pull" : "clone";
    log("[vivirov] git_clone_repo EXEC: " + verb + " " + trimmed + " \xE2\x86\x92 " + target);

    const auto start = std::chrono::steady_clock::now();
    // The same containment serves the clone, the pull and the rev-parse below.
    ProcessRegistry::Containment contained{options_.sandbox.get(), {reposDir()}, {}};
    contained.needsNetwork = true;
    // Each run takes its -c options and environment from GitCommand::request, then the configured
    // git program, its own time limit and the caller's stop token.
    auto git = [&](const std::string& repository, const std::vector<std::string>& args, int timeoutSeconds) {
        ProcessRequest request = GitCommand::request(repository, args);
        request.program = options_.git;
        request.timeLimit = std::chrono::seconds(timeoutSeconds);
        request.stopToken = stop;
        return registry.run(std::move(request), contained);
    };
    ProcessRegistry::Result run = existing ? git(target, {"pull", "--ff-only"}, options_.timeoutSeconds)
                                           : git("", arguments, options_.timeoutSeconds);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Where git ran, below the status line as a command's row says it, so
    // the stored row tells it too.
    using ToolResultStatus::Placement;
    const bool inSandbox = options_.sandbox && options_.sandbox->available();
    const std::string ran = "\n" + ToolResultStatus::placementLine(
                                       inSandbox ? ToolResultStatus::Where{Placement::contained,
                                                                           options_.sandbox->workFolder()}
                                                 : ToolResultStatus::Where{Placement::outside, {}});
    // git tells its progress and its failures on the error stream.
    const std::string tail = ToolExecutionManager::capTail(run.out + run.err, 4000, run.outDropped + run.errDropped);

    if (run.exit != 0) {
        // A kill by signal counts as a timeout only when nearly the whole limit has passed. With
        // 120 s, a signal after 119 s or more reads "timed out after 120s"; an earlier one, such
        // as a stop, reads "git exited" with its code.
        const bool timedOut = run.signaled && elapsed >= std::chrono::seconds(options_.timeoutSeconds - 1);
        const std::string reason = timedOut ? "timed out after " + std::to_string(options_.timeoutSeconds) +
                                                  "s (process group killed)"
                                            : "git exited " + std::to_string(run.exit);
        // Only what this clone made goes: a folder that was there before the
        // call (git refuses to clone into one that holds anything) stays.
        if (!existing && !targetExisted) fs::remove_all(target, ec);
        return "error: git_clone_repo " + verb + " failed \xE2\x80\x94 " + reason + ran + "\n" + tail;
    }

    // When this yields no output, the ok line simply has no commit.
    ProcessRegistry::Result head = git(target, {"rev-parse", "--short", "HEAD"}, 0);
    const std::string commit = text::trimmed(head.out);
    std::string result = "ok: " + std::string(existing ? "updated" : "cloned") + " " + trimmed + " \xE2\x86\x92 " + target;
    if (!commit.empty()) result += " (commit " + commit + ")";
    result += ran;
    if (!tail.empty()) result += "\n" + tail;
    return result;
}

} // namespace vivirov
