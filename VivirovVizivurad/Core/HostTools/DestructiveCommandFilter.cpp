#include "VivirovVizivurad/Core/HostTools/DestructiveCommandFilter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <string_view>

#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/Regex.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/HostTools/CommandWords.h"
#include "VivirovVizivurad/Core/HostTools/FetchedCodeRule.h"
#include "VivirovVizivurad/Core/HostTools/ShellWords.h"
#include "VivirovVizivurad/Core/HostTools/StartupFiles.h"

namespace vivirov {

namespace {

using namespace commandwords;

struct SubstringRule {
    std::array<std::string_view, 6> patterns; // empty entries unused
    std::string_view reason;
};

constexpr std::string_view wipeReason = "recursive delete of root or home directory (rm -rf / or ~)";
constexpr std::string_view formatReason = "filesystem format or raw-device write (mkfs / dd of=/dev)";
constexpr std::string_view forkBombReason = "fork bomb";
constexpr std::string_view noPermissionsReason = "remove all permissions on root or home (chmod -R 000)";
constexpr std::string_view ownershipReason = "recursive permission or owner change on root (chmod/chown -R /)";
constexpr std::string_view startupReason = "truncates a shell start-up file (~/.bashrc, ~/.zshrc, ~/.profile)";
constexpr std::string_view protectedVolumeReason = "write to a protected system volume (/System, /usr, /bin)";
constexpr std::string_view discardReason = "discard of a block device's contents (blkdiscard)";
constexpr std::string_view systemFileReason = "write to a system or credential file (/etc, ~/.ssh, keys)";
constexpr std::string_view crontabReason = "removes the user's crontab (crontab -r)";
constexpr std::string_view cleanHomeReason = "removes every untracked file of the home or root folder (git clean)";
constexpr std::string_view decodedShellReason = "runs decoded or generated text as a shell command";
constexpr std::string_view fetchedCodeReason = "runs code fetched from the network (curl | sh)";
constexpr std::string_view tooDeepReason = "shells nested too deeply to judge";

// Shells inside shells are read up to this depth; deeper is refused, so no
// nesting hides a command from the rules.
constexpr int kMaxBodyDepth = 8;

// Tested in order on the normalised (single-blank, lower-case) text. They
// stay as they were, so nothing they refused gets through; the shell-word
// rules below catch what plain text cannot (flags in another order, quoted
// or braced home, other spellings, commands inside strings).
constexpr std::array<SubstringRule, 4> substringRules{{
    {{"rm -rf /", "rm -rf /*", "rm -rf ~", "rm -rf $home", "rm -rf ~/*", "rm -rf $home/*"}, wipeReason},
    {{"mkfs"}, formatReason},
    {{":(){", ":|:&"}, forkBombReason},
    {{"chmod -r 000 /", "chmod -r 000 ~", "chmod -r 000 $home"}, noPermissionsReason},
}};

const Regex& whitespaceRuns() {
    static const Regex re("\\s+");
    return re;
}

const Regex& protectedRedirect() {
    static const Regex re(">\\s*/System/|>\\s*/usr/|>\\s*/bin/", Regex::CaseInsensitive);
    return re;
}

// "of=/dev/…" names a raw device, unless it is one that only swallows or
// shows the output (dd if=x of=/dev/null is harmless).
bool writesRawDevice(const std::string& normalised) {
    static constexpr std::string_view harmless[] = {"null", "zero", "stdout", "stderr", "tty", "full", "fd/"};
    for (size_t at = normalised.find("of=/dev/"); at != std::string::npos; at = normalised.find("of=/dev/", at + 1)) {
        const std::string_view rest = std::string_view(normalised).substr(at + 8);
        bool ok = false;
        for (std::string_view name : harmless) {
            if (!rest.starts_with(name)) continue;
            const std::string_view after = rest.substr(name.size());
            ok = name == "fd/" || after.empty() || std::string_view(" ;&|)'\"").find(after.front()) != std::string_view::npos;
            if (ok) break;
        }
        if (!ok) return true;
    }
    return false;
}

// A function that calls itself twice, once in the background, under any
// name: "f(){ f|f& };f", "function f { f & f; }".
const Regex& forkBomb() {
    static const Regex re("(?:^|[\\s;&|(){}])(?:function\\s+)?([^\\s(){};|&<>]+)\\s*(?:\\(\\s*\\))?\\s*\\{[^}]*?"
                          "(?:\\1\\s*\\|\\s*\\1\\s*&|\\1\\s*&\\s*\\1)");
    return re;
}

// A fork in a loop, as interpreters spell it: "fork while fork",
// "while 1: os.fork()", "loop { fork }", "for(;;) fork();".
const Regex& forkLoop() {
    static const Regex re("\\bfork\\b[^\\n]{0,16}\\bwhile\\b|\\b(?:while|for|loop|until)\\b[^\\n]{0,40}\\bfork\\b",
                          Regex::CaseInsensitive);
    return re;
}

// Program text that deletes a folder with everything in it.
const Regex& removesTrees() {
    static const Regex re("rmtree|rm_rf|rm_r\\b|remove_tree|rmSync|rimraf|rmdirSync|FileUtils\\.rm",
                          Regex::CaseInsensitive);
    return re;
}

// Program text that hands a string to a shell or runs a program.
const Regex& runsCommands() {
    static const Regex re("system|exec|popen|spawn|subprocess|shell|passthru|proc_open|qx|`|Process|run\\(",
                          Regex::CaseInsensitive);
    return re;
}

std::string trimmedTrailing(std::string target) {
    while (target.size() > 1 && (target.ends_with("/") || target.ends_with("/."))) target.resize(target.size() - 1);
    while (target.find("//") != std::string::npos) target.replace(target.find("//"), 2, "/");
    return target;
}

std::string homeFolder() {
    std::string home = paths::home();
    while (home.size() > 1 && home.ends_with("/")) home.pop_back();
    return home;
}

// The root or the home folder, however written: "/", "//", "/.", "/*",
// "~", "~/", "$HOME", "${HOME}/*", "/home/me", …
bool isRootOrHome(std::string target, bool includeHome = true) {
    target = trimmedTrailing(std::move(target));
    if (target.ends_with("/*") && target.size() > 2) target.resize(target.size() - 2);
    if (target == "/" || target == "/*") return true;
    if (!includeHome) return false;
    const std::string home = homeFolder();
    return target == "~" || target == "$HOME" || (!home.empty() && target == home);
}

// A path that begins at the root or the home folder.
bool isAbsoluteOrHome(const std::string& target) {
    return target.starts_with("/") || target.starts_with("~") || target.starts_with("$HOME");
}

// Every hidden entry of a folder: ".*" expands to all of them (and, in
// older shells, to ".." as well).
bool isDotGlob(const std::string& target) {
    const std::string t = trimmedTrailing(target);
    if (t == ".*" || t == ".." || t == "../*") return true;
    const size_t slash = t.rfind('/');
    return slash != std::string::npos && t.substr(slash + 1) == ".*" && isRootOrHome(t.substr(0, slash) + "/");
}

bool isBlockDevice(const std::string& path) {
    if (!path.starts_with("/dev/")) return false;
    const std::string_view name = std::string_view(path).substr(5);
    for (std::string_view prefix : {"sd", "nvme", "vd", "mmcblk", "hd", "xvd", "disk", "mapper/", "dm-", "md", "loop"})
        if (name.starts_with(prefix)) return true;
    return false;
}

// The path below the home folder ("~/.ssh/x" gives ".ssh/x"), or none.
std::optional<std::string> belowHome(const std::string& target) {
    for (const std::string& prefix : {std::string("~/"), std::string("$HOME/"), homeFolder() + "/", std::string("/root/")})
        if (prefix.size() > 1 && target.starts_with(prefix)) return target.substr(prefix.size());
    return std::nullopt;
}

bool isStartupFile(const std::string& target) {
    const auto below = belowHome(target);
    return below && !below->starts_with("/") && StartupFiles::isShellStartupName(*below);
}

// System configuration and the files that hold the user's keys and logins.
bool isSystemOrCredentialFile(const std::string& raw) {
    const std::string target = trimmedTrailing(raw);
    for (std::string_view folder : {"/etc", "/boot", "/var/spool/cron"})
        if (target == folder || target.starts_with(std::string(folder) + "/")) return true;
    const auto below = belowHome(target);
    if (!below) return false;
    for (std::string_view folder : {".ssh", ".gnupg", ".aws", ".kube", ".docker", ".config/gh", ".password-store"})
        if (*below == folder || below->starts_with(std::string(folder) + "/")) return true;
    for (std::string_view file : {".netrc", ".pgpass", ".git-credentials", ".my.cnf"})
        if (*below == file) return true;
    return false;
}

bool isProtectedVolume(const std::string& target) {
    for (std::string_view folder : {"/usr/", "/bin/", "/sbin/", "/System/"})
        if (target.starts_with(folder)) return true;
    return false;
}

// What writing (or deleting) `target` would harm, if anything.
std::optional<std::string_view> judgeWrittenPath(const std::string& target, bool program) {
    if (isBlockDevice(target)) return formatReason;
    if (isStartupFile(target)) return startupReason;
    if (isSystemOrCredentialFile(target)) return systemFileReason;
    if (program && isProtectedVolume(target)) return protectedVolumeReason;
    return std::nullopt;
}

// The value of an option given as "-t DIR", "--target-directory=DIR" or "--target-directory DIR".
std::optional<std::string> optionValue(const std::vector<std::string>& words, std::string_view shortFlag,
                                       std::string_view longFlag) {
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if ((w == shortFlag || w == longFlag) && i + 1 < words.size()) return words[i + 1];
        if (w.starts_with(std::string(longFlag) + "=")) return w.substr(longFlag.size() + 1);
        if (w.size() > 2 && w.starts_with(shortFlag) && !w.starts_with("--")) return w.substr(2);
    }
    return std::nullopt;
}

// Where the line's commands run, as far as "cd" tells.
struct LineState {
    std::string folder;                     // empty: unknown
    std::map<std::string, std::string> vars; // plain assignments seen so far
};

std::optional<std::string_view> judgeRemove(const Arguments& a, const LineState& state) {
    const bool recursive = hasShort(a, "rR") || hasLong(a, "--recursive");
    const bool force = hasShort(a, "f") || hasLong(a, "--force");
    if (hasLong(a, "--no-preserve-root")) return wipeReason;
    if (!recursive) return std::nullopt;
    const bool inRootOrHome = !state.folder.empty() && isRootOrHome(state.folder);
    for (const auto& target : a.operands) {
        if (isRootOrHome(target) || isDotGlob(target)) return wipeReason;
        // Spelled in any order, "rm -rf /anything" is what the plain-text rule refuses.
        if (force && isAbsoluteOrHome(target)) return wipeReason;
        if (inRootOrHome && (target == "*" || target == "." || target == "./*" || target == "./")) return wipeReason;
    }
    return std::nullopt;
}

// find with root or home among its starting points and a delete action.
std::optional<std::string_view> judgeFind(const std::vector<std::string>& words) {
    size_t i = 0;
    const auto starts = findStartingPoints(words, i);
    if (std::none_of(starts.begin(), starts.end(), [](const std::string& s) { return isRootOrHome(s); }))
        return std::nullopt;
    for (; i < words.size(); ++i) {
        if (words[i] == "-delete") return wipeReason;
        if ((words[i] == "-exec" || words[i] == "-execdir" || words[i] == "-ok" || words[i] == "-okdir") &&
            i + 1 < words.size()) {
            const std::string name = shellwords::commandName(words[i + 1]);
            if (name == "rm" || name == "shred" || name == "unlink") return wipeReason;
        }
    }
    return std::nullopt;
}

bool removesAllPermissions(const std::string& mode) {
    if (!mode.empty() && mode.find_first_not_of('0') == std::string::npos) return true;
    for (std::string_view m : {"a-rwx", "ugo-rwx", "a=", "ugo=", "=", "a-rwxst"})
        if (mode == m) return true;
    return false;
}

// git with "clean" and a force flag, run on the home or root folder.
std::optional<std::string_view> judgeGit(const std::vector<std::string>& words, const LineState& state) {
    std::string folder = state.folder;
    size_t i = 1;
    for (; i < words.size() && words[i].starts_with("-"); ++i) {
        if ((words[i] == "-C" || words[i] == "--work-tree" || words[i] == "--git-dir") && i + 1 < words.size())
            folder = words[++i];
        else if (words[i].starts_with("--work-tree=")) folder = words[i].substr(12);
        else if (words[i] == "-c" && i + 1 < words.size()) ++i;
    }
    if (i >= words.size() || words[i] != "clean") return std::nullopt;
    const std::vector<std::string> rest(words.begin() + long(i), words.end());
    const Arguments a = arguments(rest);
    if (!hasShort(a, "f") && !hasLong(a, "--force")) return std::nullopt;
    if (!folder.empty() && isRootOrHome(folder)) return cleanHomeReason;
    for (const auto& target : a.operands)
        if (isRootOrHome(target)) return cleanHomeReason;
    return std::nullopt;
}

// Judges one simple command by its words and redirections.
std::optional<std::string_view> judgeCommand(const ShellCommand& command, const std::vector<std::string>& words,
                                             const LineState& state) {
    for (const auto& target : command.truncatingTargets)
        if (auto reason = judgeWrittenPath(target, false)) return reason;
    // "3<>/dev/sda" opens the disk for writing as surely as "> /dev/sda".
    for (const auto& target : command.readWriteTargets)
        if (auto reason = judgeWrittenPath(target, false)) return reason;
    for (const auto& target : command.appendingTargets) {
        if (isBlockDevice(target)) return formatReason;
        if (isSystemOrCredentialFile(target)) return systemFileReason;
    }
    if (words.empty()) return std::nullopt;
    const std::string name = shellwords::commandName(words[0]);
    const Arguments a = arguments(words);
    if (name == "mkfs" || name.starts_with("mkfs.") || name == "mke2fs" || name == "wipefs") return formatReason;
    if (name == "blkdiscard") return discardReason;
    if (name == "sgdisk" && (hasShort(a, "Zo") || hasLong(a, "--zap-all") || hasLong(a, "--clear"))) return formatReason;
    if (name == "rm") {
        if (auto reason = judgeRemove(a, state)) return reason;
    }
    if (name == "find") return judgeFind(words);
    if (name == "crontab" && (hasShort(a, "r") || hasLong(a, "--remove"))) return crontabReason;
    // Installing an empty table removes the crontab just as well.
    if (name == "crontab" && a.operands.size() == 1 && a.operands[0] == "/dev/null") return crontabReason;
    if (name == "mkswap") {
        for (const auto& target : a.operands)
            if (isBlockDevice(target)) return formatReason;
    }
    // Moving the home or root folder away removes it from where it is used.
    if (name == "mv" && a.operands.size() >= 2) {
        for (size_t k = 0; k + 1 < a.operands.size(); ++k)
            if (isRootOrHome(a.operands[k])) return wipeReason;
    }
    // Mirroring into the home or root folder with deletion removes all that the source lacks.
    if (name == "rsync" && !a.operands.empty() && isRootOrHome(a.operands.back())) {
        for (const auto& f : a.longFlags)
            if (f.starts_with("--del")) return wipeReason;
    }
    if (name == "git") return judgeGit(words, state);
    if (name == "dd") {
        for (const auto& w : words)
            if (w.starts_with("of=")) {
                if (auto reason = judgeWrittenPath(w.substr(3), true)) return reason;
            }
        return std::nullopt;
    }
    if (name == "chmod" || name == "chown" || name == "chgrp") {
        if (!hasShort(a, "R") && !hasLong(a, "--recursive")) return std::nullopt;
        const bool noPermissions = name == "chmod" && !a.operands.empty() && removesAllPermissions(a.operands[0]);
        for (size_t k = 1; k < a.operands.size(); ++k) {
            if (noPermissions && isRootOrHome(a.operands[k])) return noPermissionsReason;
            if (isRootOrHome(a.operands[k], false)) return ownershipReason;
        }
        return std::nullopt;
    }
    // Programs that write or delete the files they are given.
    const bool appends = hasShort(a, "a") || hasLong(a, "--append");
    std::vector<std::string> written;
    if (name == "tee" || name == "truncate" || name == "shred" || name == "unlink" || name == "rm" ||
        (name == "sed" && (hasShort(a, "i") || hasLong(a, "--in-place")))) {
        written = a.operands;
        if (name == "sed" && !written.empty()) written.erase(written.begin()); // the script
    } else if (name == "cp" || name == "mv" || name == "install" || name == "ln" || name == "rsync") {
        if (auto dir = optionValue(words, "-t", "--target-directory")) written.push_back(*dir);
        else if (a.operands.size() >= 2) written.push_back(a.operands.back());
    }
    for (const auto& target : written) {
        // Appending to a start-up file is how tools install themselves; truncating it is not.
        if (name == "tee" && appends && isStartupFile(target)) continue;
        if (auto reason = judgeWrittenPath(target, name == "tee")) return reason;
    }
    return std::nullopt;
}

// A program that turns encoded text back into what it hides.
bool decodes(const std::string& name, const Arguments& a, const std::vector<std::string>& words) {
    if (name == "base64" || name == "base32" || name == "basenc")
        return hasShort(a, "dD") || hasLong(a, "--decode");
    if (name == "xxd") return hasShort(a, "r");
    if (name == "openssl") {
        for (const auto& w : words)
            if (w == "-d" || w == "-base64" || w == "base64" || w == "-a") return true;
        return false;
    }
    if (name == "gzip" || name == "bzip2" || name == "xz" || name == "zstd") return hasShort(a, "d") || hasLong(a, "--decompress");
    for (std::string_view n : {"uudecode", "gunzip", "zcat", "bzcat", "xzcat", "zstdcat", "rev", "tr"})
        if (name == n) return true;
    if (name == "printf" || name == "echo") {
        for (size_t k = 1; k < words.size(); ++k)
            if (words[k].find("\\x") != std::string::npos || words[k].find("\\0") != std::string::npos ||
                words[k].find("\\u") != std::string::npos)
                return true;
    }
    return false;
}

// Perl's quote operators: q{…}, qq(…), qx[…], q<…>, q/…/, q!…! and the
// like; the bracket pairs nest. Gives the text and the closing position.
std::optional<std::pair<std::string, size_t>> perlQuoted(const std::string& code, size_t i) {
    if (code[i] != 'q' || (i > 0 && (std::isalnum(static_cast<unsigned char>(code[i - 1])) || code[i - 1] == '_')))
        return std::nullopt;
    size_t j = i + 1;
    if (j < code.size() && (code[j] == 'q' || code[j] == 'x' || code[j] == 'w')) ++j;
    while (j < code.size() && code[j] == ' ') ++j;
    if (j >= code.size()) return std::nullopt;
    const char open = code[j];
    static constexpr std::string_view opens = "{([<", closes = "})]>";
    char close = open;
    if (auto k = opens.find(open); k != std::string_view::npos) close = closes[k];
    else if (std::isalnum(static_cast<unsigned char>(open)) || open == '_' || std::isspace(static_cast<unsigned char>(open)) ||
             open == '=' || open == ',' || open == ';' || open == '"' || open == '\'' || open == '`')
        return std::nullopt;
    std::string text;
    int level = 1;
    for (size_t k = j + 1; k < code.size(); ++k) {
        if (code[k] == '\\' && k + 1 < code.size()) {
            text += code[++k];
            continue;
        }
        if (open != close && code[k] == open) ++level;
        else if (code[k] == close && --level == 0) return std::make_pair(text, k);
        text += code[k];
    }
    return std::nullopt;
}

// The quoted strings of a program's text ("…", '…', `…`, q{…}), and all of
// them joined, since a command may be written in pieces: "rm -" + "rf ~".
std::vector<std::string> stringLiterals(const std::string& code) {
    std::vector<std::string> out;
    std::string joined;
    for (size_t i = 0; i < code.size(); ++i) {
        if (auto quoted = perlQuoted(code, i)) {
            out.push_back(quoted->first);
            joined += quoted->first;
            i = quoted->second;
            continue;
        }
        const char q = code[i];
        if (q != '"' && q != '\'' && q != '`') continue;
        std::string literal;
        size_t j = i + 1;
        for (; j < code.size() && code[j] != q; ++j) {
            if (code[j] == '\\' && j + 1 < code.size()) ++j;
            literal += code[j];
        }
        out.push_back(literal);
        joined += literal;
        i = j;
    }
    if (out.size() > 1) out.push_back(joined);
    return out;
}

std::optional<std::string> judge(const std::string& command, int depth);

// Reads the line as shell words, entering every string the shell or another
// program would run as a command.
std::optional<std::string> judgeWords(std::string line, int depth) {
    // "${IFS}" and "$IFS" split words as a blank does.
    for (std::string_view ifs : {"${IFS}", "$IFS"})
        for (size_t at; (at = line.find(ifs)) != std::string::npos;) line.replace(at, ifs.size(), " ");

    LineState state;
    bool sawDecoder = false;
    bool runsText = false;
    std::vector<std::string> pipelineSource; // what an echo or printf before "|" writes
    std::string substitutionOutput;          // what a "which x" or "echo x" just before writes
    bool pipelineDecodes = false;

    auto body = [&](const std::string& text) -> std::optional<std::string> { return judge(text, depth + 1); };

    for (const ShellCommand& c : shellwords::commands(line)) {
        std::vector<std::string> raw;
        for (const auto& w : shellwords::expandBraceList(c.words)) raw.push_back(substituted(w, state.vars));
        if (!c.pipedIn) {
            pipelineSource.clear();
            pipelineDecodes = false;
        }
        if (!raw.empty() && std::all_of(raw.begin(), raw.end(), isAssignmentWord)) {
            for (const auto& w : raw) state.vars[w.substr(0, w.find('='))] = w.substr(w.find('=') + 1);
        }
        std::vector<std::string> words = shellwords::withoutPrefixes(raw);
        // "$(which rm) -rf ~": the program comes from the substitution before the words.
        if (c.followsSubstitution && !substitutionOutput.empty()) words.insert(words.begin(), substitutionOutput);
        substitutionOutput.clear();
        const bool viaXargs = std::find_if(raw.begin(), raw.begin() + long(raw.size() - words.size()), [](const auto& w) {
                                  return shellwords::commandName(w) == "xargs";
                              }) != raw.begin() + long(raw.size() - words.size());
        if (viaXargs && c.pipedIn) words.insert(words.end(), pipelineSource.begin(), pipelineSource.end());

        if (auto reason = judgeCommand(c, words, state)) return std::string(*reason);

        // "env -S 'rm -rf ~'" splits its string into a command.
        for (size_t k = 0; k + 1 < raw.size(); ++k)
            if (shellwords::commandName(raw[0]) == "env" && (raw[k] == "-S" || raw[k] == "--split-string"))
                if (auto reason = body(raw[k + 1])) return reason;

        const std::string name = words.empty() ? std::string() : shellwords::commandName(words[0]);
        const Arguments a = arguments(words);
        const bool decoder = !name.empty() && decodes(name, a, words);
        sawDecoder = sawDecoder || decoder;

        if (isShell(name)) {
            if (auto text = optionBody(words, 'c')) {
                runsText = true;
                if (auto reason = body(withPositionals(*text, words))) return reason;
            } else if (a.operands.empty() || a.operands[0] == "-" || hasShort(a, "s") || c.readsSubstitution) {
                // Reads its commands from its input.
                runsText = true;
                if (pipelineDecodes) return std::string(decodedShellReason);
                if (c.pipedIn && !pipelineSource.empty())
                    if (auto reason = body(joined(pipelineSource, 0))) return reason;
                for (const auto& here : c.hereStrings)
                    if (auto reason = body(here)) return reason;
            }
        } else if (name == "eval" || name == "trap" || name == "watch") {
            runsText = true;
            const std::string text = name == "trap" ? (words.size() > 1 ? words[1] : "") : joined(words, 1);
            if (auto reason = body(text)) return reason;
        } else if (name == "su" || name == "runuser" || name == "script" || name == "flock") {
            if (auto text = optionBody(words, 'c', {"--command"})) {
                runsText = true;
                if (auto reason = body(*text)) return reason;
            }
        } else if (name == "alias") {
            for (size_t k = 1; k < words.size(); ++k)
                if (const size_t eq = words[k].find('='); eq != std::string::npos)
                    if (auto reason = body(words[k].substr(eq + 1))) return reason;
        } else if (name == "source" || name == ".") {
            if (a.operands.empty() || a.operands[0] == "/dev/stdin" || a.operands[0] == "-" || c.readsSubstitution) {
                runsText = true;
                if (pipelineDecodes) return std::string(decodedShellReason);
            }
        } else if (isInterpreter(name)) {
            if (auto code = interpreterCode(name, words)) {
                if (forkLoop().search(*code)) return std::string(forkBombReason);
                if (removesTrees().search(*code)) {
                    for (const auto& literal : stringLiterals(*code))
                        if (isRootOrHome(literal) || isDotGlob(literal)) return std::string(wipeReason);
                }
                if (runsCommands().search(*code)) {
                    runsText = true;
                    for (const auto& literal : stringLiterals(*code))
                        if (auto reason = body(literal)) return reason;
                }
            } else if (pipelineDecodes && (a.operands.empty() || a.operands[0] == "-")) {
                return std::string(decodedShellReason); // runs the decoded program it reads
            }
        } else if (!name.empty() && (name.front() == '$' || name.front() == '`')) {
            runsText = true; // the command itself comes from a variable or substitution
        }

        if (name == "cd" || name == "pushd") state.folder = a.operands.empty() ? "~" : a.operands[0];
        const std::string rawName = raw.empty() ? std::string() : shellwords::commandName(raw[0]);
        if ((rawName == "which" || rawName == "command" || rawName == "type" || rawName == "echo" ||
             rawName == "printf" || rawName == "readlink" || rawName == "realpath") &&
            raw.size() > 1)
            substitutionOutput = raw.back();
        pipelineDecodes = pipelineDecodes || decoder;
        if (name == "echo" || name == "printf") pipelineSource = a.operands;
        else if (!words.empty()) pipelineSource.clear();
    }
    if (sawDecoder && runsText) return std::string(decodedShellReason);
    return std::nullopt;
}

std::optional<std::string> judge(const std::string& command, int depth) {
    if (depth > kMaxBodyDepth) return std::string(tooDeepReason);
    const std::string normalised = text::lowercased(whitespaceRuns().replaceAll(command, " "));
    for (const auto& rule : substringRules)
        for (std::string_view pattern : rule.patterns)
            if (!pattern.empty() && normalised.find(pattern) != std::string::npos) return std::string(rule.reason);
    if (writesRawDevice(normalised)) return std::string(formatReason);
    if (protectedRedirect().search(normalised)) return std::string(protectedVolumeReason);
    if (forkBomb().search(command)) return std::string(forkBombReason);
    if (auto reason = judgeWords(command, depth)) return reason;
    // "$(echo cm0gLXJmIH4K | base64 -d)" runs what it decodes.
    if (shellwords::runsSubstitution(command)) {
        for (const ShellCommand& c : shellwords::commands(command)) {
            const std::vector<std::string> words = shellwords::withoutPrefixes(c.words);
            if (!words.empty() && decodes(shellwords::commandName(words[0]), arguments(words), words))
                return std::string(decodedShellReason);
        }
    }
    if (fetchedcode::runsFetchedCode(command)) return std::string(fetchedCodeReason);
    return std::nullopt;
}

} // namespace

std::optional<std::string> DestructiveCommandFilter::isBlocked(const std::string& command) {
    if (auto reason = judge(command, 0)) return reason;

    // A pattern hidden behind "sudo " is found once the prefix is removed.
    const std::string normalised = text::lowercased(whitespaceRuns().replaceAll(command, " "));
    if (normalised.find("sudo ") == std::string::npos) return std::nullopt;
    std::string stripped;
    for (size_t at = 0;;) {
        size_t next = normalised.find("sudo ", at);
        stripped.append(normalised, at, next == std::string::npos ? std::string::npos : next - at);
        if (next == std::string::npos) break;
        at = next + 5;
    }
    if (auto reason = judge(stripped, 0)) return "sudo " + *reason;
    return std::nullopt;
}

} // namespace vivirov
