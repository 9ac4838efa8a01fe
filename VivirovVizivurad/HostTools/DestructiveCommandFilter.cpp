/*
 * Decides whether a shell command line is refused, and returns the reason text. judge runs three
 * layers in order: fixed substrings on the whitespace-collapsed, lower-case text; regexes for
 * redirects into system folders and for fork bombs; then a check of each parsed command's words
 * (rm, find, dd, mkfs, chmod and chown, truncating writes). The first match wins. isBlocked runs
 * judge on the text as given and, if that passes, again with every "sudo " removed.
 */
#include "VivirovVizivurad/HostTools/DestructiveCommandFilter.h"

#include <array>
#include <string_view>

#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/Regex.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/HostTools/ShellWords.h"

namespace vivirov {

namespace {

// Rules with fewer than six patterns leave the trailing entries empty, and judge skips them, since
// an empty pattern is found in every string.
struct SubstringRule {
    std::array<std::string_view, 6> patterns; // empty entries unused
    std::string_view reason;
};

constexpr std::string_view wipeReason = "recursive delete of root or home directory (rm -rf / or ~)";
constexpr std::string_view formatReason = "filesystem format or raw-device write (mkfs / dd of=/dev)";
constexpr std::string_view forkBombReason = "fork bomb";
constexpr std::string_view ownershipReason = "recursive permission or owner change on root (chmod/chown -R /)";
constexpr std::string_view startupReason = "truncates a shell start-up file (~/.bashrc, ~/.zshrc, ~/.profile)";
constexpr std::string_view protectedVolumeReason = "write to a protected system volume (/System, /usr, /bin)";

// Tested in order on the normalised (single-blank, lower-case) text. They
// stay as they were, so nothing they refused gets through; the shell-word
// rules below catch what plain text cannot (flags in another order, quoted
// or braced home, other spellings).
constexpr std::array<SubstringRule, 4> substringRules{{
    {{"rm -rf /", "rm -rf /*", "rm -rf ~", "rm -rf $home", "rm -rf ~/*", "rm -rf $home/*"}, wipeReason},
    {{"of=/dev/"}, formatReason},
    {{":(){", ":|:&"}, forkBombReason},
    {{"chmod -r 000 /", "chmod -r 000 ~", "chmod -r 000 $home"}, "remove all permissions on root or home (chmod -R 000)"},
}};

const Regex& whitespaceRuns() {
    static const Regex re("\\s+");
    return re;
}

const Regex& protectedRedirect() {
    // Case-insensitive because judge passes lower-cased text, in which "/System/" would otherwise
    // never match.
    static const Regex re(">\\s*/System/|>\\s*/usr/|>\\s*/bin/", Regex::CaseInsensitive);
    return re;
}

// A function that calls itself twice, once in the background, under any
// name: "f(){ f|f& };f", "function f { f & f; }".
const Regex& forkBomb() {
    // Captures the function name, then looks inside the first brace body for that name piped into
    // itself and backgrounded, or backgrounded and then called again; \1 ties both calls to the
    // captured name.
    static const Regex re("(?:^|[\\s;&|(){}])(?:function\\s+)?([^\\s(){};|&<>]+)\\s*(?:\\(\\s*\\))?\\s*\\{[^}]*?"
                          "(?:\\1\\s*\\|\\s*\\1\\s*&|\\1\\s*&\\s*\\1)");
    return re;
}

// The root or the home folder, however written: "/", "//", "/.", "/*",
// "~", "~/", "$HOME", "${HOME}/*", "/home/me", …
bool isRootOrHome(std::string target, bool includeHome = true) {
    while (target.size() > 1 && (target.ends_with("/") || target.ends_with("/."))) target.resize(target.size() - 1);
    while (target.find("//") != std::string::npos) target.replace(target.find("//"), 2, "/");
    if (target.ends_with("/*") && target.size() > 2) target.resize(target.size() - 2);
    // The root matches even when home is excluded, as the chmod and chown check needs.
    if (target == "/" || target == "/*") return true;
    if (!includeHome) return false;
    // The home path gets the same trailing-slash trim, so "/home/me/" still equals "/home/me"; an
    // empty home matches nothing.
    std::string home = paths::home();
    while (home.size() > 1 && home.ends_with("/")) home.pop_back();
    return target == "~" || target == "$HOME" || (!home.empty() && target == home);
}

bool isBlockDevice(const std::string& path) {
    // A prefix test on the name after "/dev/": "/dev/sda1", "/dev/nvme0n1" and "/dev/mapper/x"
    // match; "/dev/null" and "/dev/tty" do not.
    if (!path.starts_with("/dev/")) return false;
    const std::string_view name = std::string_view(path).substr(5);
    for (std::string_view prefix : {"sd", "nvme", "vd", "mmcblk", "hd", "xvd", "disk", "mapper/", "dm-", "md", "loop"})
        if (name.starts_with(prefix)) return true;
    return false;
}

bool isStartupFile(const std::string& target) {
    static constexpr std::string_view names[] = {".bashrc",  ".bash_profile", ".bash_login", ".profile", ".zshrc",
                                                 ".zprofile", ".zshenv",      ".zlogin",     ".cshrc",   ".tcshrc"};
    // Only a listed start-up name directly inside home counts: "~/.bashrc" does, while ".bashrc"
    // (no slash), "/.bashrc" (empty folder) and "~/dir/.bashrc" do not.
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string folder = target.substr(0, slash);
    const std::string_view name = std::string_view(target).substr(slash + 1);
    if (folder.empty() || folder == "/" || !isRootOrHome(folder)) return false;
    for (std::string_view n : names)
        if (name == n) return true;
    return false;
}

// The short and long options of a command (up to "--"), and its operands.
struct Arguments {
    std::string shortFlags;
    std::vector<std::string> longFlags;
    std::vector<std::string> operands;
};

Arguments arguments(const std::vector<std::string>& words) {
    Arguments a;
    // Options end only at "--", not at the first operand. A long flag keeps its name before "=",
    // and other dash words add their letters to shortFlags. So "rm -r a -f --force=x" gives "rf",
    // {"--force"} and {"a"}; a lone "-" is an operand.
    bool options = true;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (options && w == "--") {
            options = false;
        } else if (options && w.starts_with("--")) {
            a.longFlags.push_back(w.substr(0, w.find('=')));
        } else if (options && w.size() > 1 && w[0] == '-') {
            a.shortFlags += w.substr(1);
        } else {
            a.operands.push_back(w);
        }
    }
    return a;
}

bool hasLong(const Arguments& a, std::string_view flag) {
    for (const auto& f : a.longFlags)
        if (f == flag) return true;
    return false;
}

std::optional<std::string_view> judgeRemove(const Arguments& a) {
    // --no-preserve-root is refused whatever the targets. Otherwise a recursive flag (-r, -R,
    // letters combined as in -fr, or --recursive) plus a root or home operand is refused.
    const bool recursive = a.shortFlags.find_first_of("rR") != std::string::npos || hasLong(a, "--recursive");
    if (hasLong(a, "--no-preserve-root")) return wipeReason;
    if (!recursive) return std::nullopt;
    for (const auto& target : a.operands)
        if (isRootOrHome(target)) return wipeReason;
    return std::nullopt;
}

// find with root or home among its starting points and a delete action.
std::optional<std::string_view> judgeFind(const std::vector<std::string>& words) {
    bool rootStart = false;
    // Leading -H, -L and -P are skipped. The starting points are then the words up to the first
    // one that begins with "-" or is "(" or "!".
    size_t i = 1;
    while (i < words.size() && (words[i] == "-H" || words[i] == "-L" || words[i] == "-P")) ++i;
    for (; i < words.size() && !words[i].starts_with("-") && words[i] != "(" && words[i] != "!"; ++i)
        rootStart = rootStart || isRootOrHome(words[i]);
    if (!rootStart) return std::nullopt;
    // Scans the rest of the expression for -delete, or for an exec-style action whose next word
    // names rm, shred or unlink.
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

std::optional<std::string_view> judgeCommand(const ShellCommand& command) {
    // Redirect targets are checked first: "> /dev/sda" or "> ~/.bashrc" is refused before the
    // words are read. An appending redirect counts only for devices, since appending does not
    // truncate a start-up file.
    for (const auto& target : command.truncatingTargets) {
        if (isBlockDevice(target)) return formatReason;
        if (isStartupFile(target)) return startupReason;
    }
    for (const auto& target : command.appendingTargets)
        if (isBlockDevice(target)) return formatReason;

    const std::vector<std::string> words = shellwords::withoutPrefixes(command.words);
    // A command with no words left gives no reason.
    if (words.empty()) return std::nullopt;
    const std::string name = shellwords::commandName(words[0]);
    const Arguments a = arguments(words);
    // Any mkfs variant, such as "mkfs.ext4", is refused outright, whatever its arguments.
    if (name == "mkfs" || name.starts_with("mkfs.") || name == "mke2fs" || name == "wipefs") return formatReason;
    if (name == "rm") return judgeRemove(a);
    if (name == "find") return judgeFind(words);
    // dd is checked on all its words, because its "of=" operand is not a dash flag.
    if (name == "dd") {
        for (const auto& w : words)
            if (w.starts_with("of=") && isBlockDevice(w.substr(3))) return formatReason;
    }
    if (name == "tee" || name == "cp" || name == "shred") {
        for (const auto& target : a.operands)
            if (isBlockDevice(target)) return formatReason;
    }
    // Only capital R means recursive here, since chmod's -r is a permission mode. Home is allowed;
    // only the root is refused.
    if ((name == "chmod" || name == "chown" || name == "chgrp") &&
        (a.shortFlags.find('R') != std::string::npos || hasLong(a, "--recursive"))) {
        for (const auto& target : a.operands)
            if (isRootOrHome(target, false)) return ownershipReason;
    }
    // Truncating by program: "truncate -s 0 ~/.bashrc", "cp /dev/null ~/.zshrc", "tee ~/.profile".
    const bool appends = a.shortFlags.find('a') != std::string::npos || hasLong(a, "--append");
    // cp and truncate may overwrite a start-up file, and tee does unless given -a or --append:
    // "tee ~/.zshrc" is refused, "tee -a ~/.zshrc" passes.
    if (name == "truncate" || name == "cp" || (name == "tee" && !appends)) {
        for (const auto& target : a.operands)
            if (isStartupFile(target)) return startupReason;
    }
    return std::nullopt;
}

std::optional<std::string> judge(const std::string& command) {
    // Collapsing whitespace runs and lower-casing make "RM  -RF  /" match the pattern "rm -rf /".
    const std::string normalised = text::lowercased(whitespaceRuns().replaceAll(command, " "));
    for (const auto& rule : substringRules)
        for (std::string_view pattern : rule.patterns)
            if (!pattern.empty() && normalised.find(pattern) != std::string::npos) return std::string(rule.reason);
    if (protectedRedirect().search(normalised)) return std::string(protectedVolumeReason);
    // The fork-bomb regex runs on the text as given, not on the normalised copy.
    if (forkBomb().search(command)) return std::string(forkBombReason);
    // Each command that shellwords::commands splits from the line is judged on its own, and the
    // first reason wins.
    for (const ShellCommand& c : shellwords::commands(command))
        if (auto reason = judgeCommand(c)) return std::string(*reason);
    return std::nullopt;
}

} // namespace

std::optional<std::string> DestructiveCommandFilter::isBlocked(const std::string& command) {
    if (auto reason = judge(command)) return reason;

    // A pattern hidden behind "sudo " is found once the prefix is removed.
    const std::string normalised = text::lowercased(whitespaceRuns().replaceAll(command, " "));
    // With no "sudo " in the text there is nothing to strip, and the first pass's answer stands.
    if (normalised.find("sudo ") == std::string::npos) return std::nullopt;
    std::string stripped;
    // Copies the text between occurrences and skips each five-character "sudo ", so "sudo rm -rf
    // ~" becomes "rm -rf ~". The result is already collapsed and lower-case.
    for (size_t at = 0;;) {
        size_t next = normalised.find("sudo ", at);
        stripped.append(normalised, at, next == std::string::npos ? std::string::npos : next - at);
        if (next == std::string::npos) break;
        at = next + 5;
    }
    // The reason is prefixed with "sudo " to show it was found only once sudo was removed.
    if (auto reason = judge(stripped)) return "sudo " + *reason;
    return std::nullopt;
}

} // namespace vivirov
