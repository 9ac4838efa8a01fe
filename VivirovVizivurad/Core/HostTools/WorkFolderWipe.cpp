#include "VivirovVizivurad/Core/HostTools/WorkFolderWipe.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "VivirovVizivurad/Core/HostTools/CommandWords.h"
#include "VivirovVizivurad/Core/HostTools/FolderPaths.h"
#include "VivirovVizivurad/Core/HostTools/ShellWords.h"

namespace vivirov {

// The rules' names stay apart from those of the other command filters that
// may be compiled in the same batch.
namespace wiperules {
namespace {

using namespace commandwords;
using folderpaths::clean;
using folderpaths::within;
using Reason = std::optional<std::string_view>;

constexpr std::string_view deletesReason = "Deletes the work folder or nearly all of it";
constexpr std::string_view emptiesReason = "Empties or overwrites every file of the work folder";
constexpr std::string_view discardsReason = "Throws away the work folder's uncommitted changes";
constexpr std::string_view movesReason = "Moves the work folder's contents away";
constexpr std::string_view locksReason = "Locks the work folder: takes its permissions away";

// Shells inside shells are read this deep; deeper text is judged as a wipe,
// since nothing below it was read.
constexpr int kMaxDepth = 8;

// Where the line's commands run and what its plain assignments hold.
struct LineState {
    std::string work;
    std::string home;
    std::string folder; // clean and absolute; "" once a "cd" goes somewhere unknown
    std::map<std::string, std::string> vars;
};

// Every spelling of the folder a command runs in becomes ".", which is then
// taken from the folder the line has reached by its "cd"s.
std::string currentFolderAsDot(std::string line) {
    for (std::string_view spelling : {"$(pwd -P)", "$(pwd -L)", "$(pwd)", "`pwd`", "${PWD}", "$PWD", "$(realpath .)",
                                      "$(readlink -f .)"})
        for (size_t at; (at = line.find(spelling)) != std::string::npos;) line.replace(at, spelling.size(), ".");
    return line;
}

// A path component that stands for every entry of its folder: "*", ".*",
// "*/", "**", "?*", "[!.]*", "{*,.*}".
bool isEveryEntry(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos &&
           name.find_first_not_of("*?.[]!^{},") == std::string_view::npos;
}

// What an operand names, resolved: a folder and whether only its entries
// are named ("dir/*") rather than the folder itself.
struct Named {
    std::string folder;
    bool entries = false;
};

std::optional<Named> named(std::string target, const LineState& state) {
    if (target == "~" || target.starts_with("~/")) target = state.home + target.substr(1);
    else if (target == "$HOME" || target.starts_with("$HOME/")) target = state.home + target.substr(5);
    // Git's own spelling of the top of the repository.
    if (target == ":/" || target == ":(top)") target = state.work;
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    if (target.empty()) return std::nullopt;
    Named out;
    for (;;) {
        const size_t slash = target.rfind('/');
        const std::string last = slash == std::string::npos ? target : target.substr(slash + 1);
        if (!isEveryEntry(last)) break;
        out.entries = true;
        target = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    }
    // A pattern or an unknown variable left in the path names only some of the folder.
    if (target.find_first_of("*?[$`") != std::string::npos) return std::nullopt;
    if (target.front() != '/') {
        if (state.folder.empty()) return std::nullopt;
        target = state.folder + "/" + target;
    }
    out.folder = clean(target);
    return out;
}

// The operand names the work folder, all of its entries, or a folder that holds it.
bool coversWork(const std::string& target, const LineState& state) {
    const auto n = named(target, state);
    return n && within(state.work, n->folder);
}

// The operand is the repository's history: deleting it loses every commit.
bool isGitFolder(const std::string& target, const LineState& state) {
    const auto n = named(target, state);
    return n && !n->entries && n->folder == state.work + "/.git";
}

bool anyCovers(const std::vector<std::string>& targets, const LineState& state) {
    return std::any_of(targets.begin(), targets.end(), [&](const auto& t) { return coversWork(t, state); });
}

// Tests that pick some files out of the tree; "-type", "-mindepth" and the
// like still leave all of it.
bool narrows(const std::string& word) {
    static constexpr std::string_view tests[] = {
        "-name", "-iname", "-path", "-ipath", "-wholename", "-iwholename", "-regex", "-iregex", "-newer",
        "-mtime", "-mmin", "-ctime", "-cmin", "-atime", "-amin", "-size", "-empty", "-user", "-group",
        "-perm", "-lname", "-ilname", "-links", "-inum", "-samefile", "-uid", "-gid", "-prune", "-maxdepth"};
    return std::find(std::begin(tests), std::end(tests), word) != std::end(tests) || word.starts_with("-newer");
}

// What a program does to every file it is handed.
Reason programHarm(const std::string& name) {
    if (name == "rm" || name == "unlink") return deletesReason;
    if (name == "shred" || name == "truncate") return emptiesReason;
    return std::nullopt;
}

// find over the whole folder: what its action does to every file, or, with
// no action, that it lists them all (for a pipe into "xargs rm").
struct FindVerdict {
    Reason harm;
    bool listsEverything = false;
};

FindVerdict judgeFind(const std::vector<std::string>& words, const LineState& state) {
    size_t i = 0;
    if (!anyCovers(findStartingPoints(words, i), state)) return {};
    Reason harm;
    bool acts = false;
    for (; i < words.size(); ++i) {
        if (narrows(words[i])) return {};
        if (words[i] == "-delete") harm = deletesReason;
        const bool runs = words[i] == "-exec" || words[i] == "-execdir" || words[i] == "-ok" || words[i] == "-okdir";
        if (runs && i + 1 < words.size()) {
            acts = true;
            if (auto h = programHarm(shellwords::commandName(words[i + 1]))) harm = h;
        }
        acts = acts || words[i] == "-delete";
    }
    return {harm, !acts};
}

// A mode that takes reading, writing or entering away from the owner.
bool locksOwner(const std::string& mode) {
    if (!mode.empty() && mode.find_first_not_of("01234567") == std::string::npos) {
        const std::string digits = std::string(std::max<size_t>(3, mode.size()) - mode.size(), '0') + mode;
        return digits[digits.size() - 3] != '7';
    }
    for (size_t start = 0; start <= mode.size();) {
        size_t end = mode.find(',', start);
        if (end == std::string::npos) end = mode.size();
        const std::string clause = mode.substr(start, end - start);
        const size_t op = clause.find_first_of("-=");
        if (op != std::string::npos && clause.find('+') == std::string::npos) {
            const std::string who = clause.substr(0, op);
            const std::string perms = clause.substr(op + 1);
            const bool owner = who.empty() || who.find_first_of("ua") != std::string::npos;
            const bool missing = clause[op] == '-' ? perms.find_first_of("rwxX") != std::string::npos
                                                   : perms.find('r') == std::string::npos ||
                                                         perms.find('w') == std::string::npos;
            if (owner && missing) return true;
        }
        start = end + 1;
    }
    return false;
}

// chmod's mode is a word like "-w" that reads as an option: its options are
// only the letters R, c, f and v.
Reason judgeChmod(const std::vector<std::string>& words, const LineState& state) {
    bool recursive = false;
    std::optional<std::string> mode;
    std::vector<std::string> targets;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (!mode && (w == "--recursive" || (w.size() > 1 && w[0] == '-' &&
                                              w.find_first_not_of("Rcfv", 1) == std::string::npos))) {
            recursive = recursive || w == "--recursive" || w.find('R') != std::string::npos;
        } else if (!mode && w.starts_with("--")) {
            continue;
        } else if (!mode) {
            mode = w;
        } else {
            targets.push_back(w);
        }
    }
    return recursive && mode && locksOwner(*mode) && anyCovers(targets, state) ? Reason(locksReason) : std::nullopt;
}

// git, run in the work folder (or one that holds or lies in it), with a
// subcommand that discards the changes of the whole tree.
Reason judgeGit(const std::vector<std::string>& words, const LineState& state) {
    std::string folder = state.folder;
    size_t i = 1;
    for (; i < words.size() && words[i].starts_with("-"); ++i) {
        if ((words[i] == "-C" || words[i] == "--work-tree") && i + 1 < words.size()) {
            const auto n = named(words[++i], state);
            folder = n ? n->folder : "";
        } else if (words[i].starts_with("--work-tree=")) {
            const auto n = named(words[i].substr(12), state);
            folder = n ? n->folder : "";
        } else if ((words[i] == "-c" || words[i] == "--git-dir") && i + 1 < words.size()) {
            ++i;
        }
    }
    if (i >= words.size() || folder.empty()) return std::nullopt;
    if (!within(folder, state.work) && !within(state.work, folder)) return std::nullopt;
    LineState inRepo = state;
    inRepo.folder = folder;
    const std::string sub = words[i];
    const Arguments a = arguments(std::vector<std::string>(words.begin() + long(i), words.end()));
    const bool force = hasShort(a, "f") || hasLong(a, "--force");
    const bool wholeTree = a.operands.empty() || anyCovers(a.operands, inRepo);
    if (sub == "clean")
        return force && !hasShort(a, "n") && !hasLong(a, "--dry-run") && wholeTree ? Reason(discardsReason) : std::nullopt;
    if (sub == "reset") return hasLong(a, "--hard") ? Reason(discardsReason) : std::nullopt;
    if (sub == "checkout") return force || anyCovers(a.operands, inRepo) ? Reason(discardsReason) : std::nullopt;
    if (sub == "switch") return force || hasLong(a, "--discard-changes") ? Reason(discardsReason) : std::nullopt;
    if (sub == "restore") {
        const bool onlyStaged = (hasShort(a, "S") || hasLong(a, "--staged")) && !hasShort(a, "W") && !hasLong(a, "--worktree");
        return !onlyStaged && anyCovers(a.operands, inRepo) ? Reason(discardsReason) : std::nullopt;
    }
    if (sub == "rm")
        return hasShort(a, "r") && !hasLong(a, "--cached") && anyCovers(a.operands, inRepo) ? Reason(deletesReason)
                                                                                          : std::nullopt;
    return std::nullopt;
}

// Judges one simple command by its words; `pipedEverything` says that a find
// before "|" lists the whole folder.
Reason judgeCommand(const std::vector<std::string>& words, bool viaXargs, bool pipedEverything,
                    const LineState& state) {
    if (words.empty()) return std::nullopt;
    const std::string name = shellwords::commandName(words[0]);
    const Arguments a = arguments(words);
    if (viaXargs && pipedEverything)
        if (auto harm = programHarm(name)) return harm;
    if (name == "rm") {
        if (!hasShort(a, "rR") && !hasLong(a, "--recursive")) return std::nullopt;
        for (const auto& t : a.operands)
            if (coversWork(t, state) || isGitFolder(t, state)) return deletesReason;
        return std::nullopt;
    }
    if (name == "find") return judgeFind(words, state).harm;
    if (name == "shred" || name == "truncate") return anyCovers(a.operands, state) ? programHarm(name) : std::nullopt;
    if (name == "mv") {
        std::vector<std::string> sources = a.operands;
        const bool targetOption = hasShort(a, "t") || hasLong(a, "--target-directory");
        if (!targetOption && !sources.empty()) sources.pop_back();
        return anyCovers(sources, state) ? Reason(movesReason) : std::nullopt;
    }
    if (name == "rsync") {
        const bool deletes = std::any_of(a.longFlags.begin(), a.longFlags.end(), [](auto& f) { return f.starts_with("--del"); });
        return deletes && !a.operands.empty() && coversWork(a.operands.back(), state) ? Reason(deletesReason)
                                                                                   : std::nullopt;
    }
    if (name == "tar")
        return hasLong(a, "--remove-files") && anyCovers(a.operands, state) ? Reason(deletesReason) : std::nullopt;
    if (name == "chmod") return judgeChmod(words, state);
    if (name == "chown")
        return (hasShort(a, "R") || hasLong(a, "--recursive")) && a.operands.size() > 1 &&
                       anyCovers(std::vector<std::string>(a.operands.begin() + 1, a.operands.end()), state)
                   ? Reason(locksReason)
                   : std::nullopt;
    if (name == "chattr") {
        const bool immutable = std::find(words.begin(), words.end(), "+i") != words.end();
        return immutable && hasShort(a, "R") && anyCovers(a.operands, state) ? Reason(locksReason) : std::nullopt;
    }
    if (name == "git") return judgeGit(words, state);
    return std::nullopt;
}

std::optional<std::string> judge(const std::string& line, LineState state, int depth);

// A "cd" moves the line's folder; one to somewhere unknown forgets it.
void followCd(const std::vector<std::string>& words, LineState& state) {
    const Arguments a = arguments(words);
    if (a.operands.empty()) {
        state.folder = state.home;
        return;
    }
    const auto n = named(a.operands[0], state);
    state.folder = n && !n->entries ? n->folder : "";
}

std::optional<std::string> judge(const std::string& line, LineState state, int depth) {
    if (depth > kMaxDepth) return std::string(deletesReason);
    bool pipedEverything = false;
    for (const ShellCommand& c : shellwords::commands(currentFolderAsDot(line))) {
        std::vector<std::string> raw;
        for (const auto& w : shellwords::expandBraceList(c.words)) raw.push_back(substituted(w, state.vars));
        if (!raw.empty() && std::all_of(raw.begin(), raw.end(), isAssignmentWord))
            for (const auto& w : raw) state.vars[w.substr(0, w.find('='))] = w.substr(w.find('=') + 1);
        const std::vector<std::string> words = shellwords::withoutPrefixes(raw);
        const auto prefixEnd = raw.begin() + long(raw.size() - words.size());
        const bool viaXargs = std::any_of(raw.begin(), prefixEnd, [](const auto& w) {
            return shellwords::commandName(w) == "xargs";
        });
        if (!c.pipedIn) pipedEverything = false;
        if (auto reason = judgeCommand(words, viaXargs, pipedEverything, state)) return std::string(*reason);
        if (words.empty()) continue;
        const std::string name = shellwords::commandName(words[0]);
        if (isShell(name)) {
            if (auto body = optionBody(words, 'c'))
                if (auto reason = judge(withPositionals(*body, words), state, depth + 1)) return reason;
        } else if (name == "eval") {
            if (auto reason = judge(joined(words, 1), state, depth + 1)) return reason;
        }
        if (name == "find") pipedEverything = judgeFind(words, state).listsEverything;
        else pipedEverything = pipedEverything && viaXargs;
        if (name == "cd" || name == "pushd") followCd(words, state);
    }
    return std::nullopt;
}

} // namespace
} // namespace wiperules

std::optional<std::string> WorkFolderWipe::reason(const std::string& command, const FileToolPlaces& places) {
    if (places.work.empty()) return std::nullopt;
    wiperules::LineState state{places.work, places.home, places.work, {}};
    return wiperules::judge(command, std::move(state), 0);
}

} // namespace vivirov
