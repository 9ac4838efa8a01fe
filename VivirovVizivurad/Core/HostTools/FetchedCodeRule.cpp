#include "VivirovVizivurad/Core/HostTools/FetchedCodeRule.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "VivirovKit/Support/Regex.h"
#include "VivirovVizivurad/Core/HostTools/CommandWords.h"
#include "VivirovVizivurad/Core/HostTools/ShellWords.h"

namespace vivirov::fetchedcode {

namespace {

using namespace commandwords;
using shellwords::commandName;

// Stands in for the output of a command substitution that holds fetched
// text, so it can be followed into variables, bodies and here-strings.
constexpr std::string_view kFetched = "\x01" "fetched\x01";
// Stands in for a substitution that holds none, until the line is put back together.
constexpr char kKept = '\x02', kKeptEnd = '\x03';
// Bodies are followed this deep; the filter refuses deeper nesting itself.
constexpr int kMaxDepth = 8;

bool holdsFetched(std::string_view text) { return text.find(kFetched) != std::string_view::npos; }

// What the line is known to fetch and to save.
struct Context {
    bool fetches = false;
    bool inputFetched = false;                // a body whose command's input may be fetched text
    std::set<std::string> saved;              // names (last path component) of downloaded files
    std::map<std::string, std::string> vars; // assignments; fetched text reads as kFetched
};

// Where a pipeline's text comes from.
struct Pipe {
    bool fetched = false; // a download, or something read from one, feeds it
    bool literal = false; // an echo or printf of plain words feeds it
};

// Program text that fetches from the network.
const Regex& fetchesInCode() {
    static const Regex re("https?://|ftp://|urlopen|urllib|urlretrieve|requests\\.|http\\.client|httpx|aiohttp|"
                          "LWP|HTTP::Tiny|Net::HTTP|open-uri|URI\\.open|file_get_contents|fsockopen|\\bfetch\\s*\\(|"
                          "https?\\.get|https?\\.request|axios|socket",
                          Regex::CaseInsensitive);
    return re;
}

// Program text that evaluates text or hands it to a shell.
const Regex& runsCodeInCode() {
    static const Regex re("eval|exec|system|popen|subprocess|spawn|child_process|Function\\s*\\(|compile\\s*\\(|"
                          "shell_exec|passthru|proc_open|\\bqx\\b|`|runIn\\w*Context|(?<![\\w.])load\\s*\\(",
                          Regex::CaseInsensitive);
    return re;
}

// Program text that reads its standard input.
const Regex& readsInputInCode() {
    static const Regex re("stdin|readFileSync\\s*\\(\\s*0|php://stdin|<>|\\$<|ARGF|\\bgets\\b|\\binput\\s*\\(|"
                          "fileinput|io\\.read|io\\.lines",
                          Regex::CaseInsensitive);
    return re;
}

// A sed script that runs lines as commands: the "e" command or the "e" flag of "s".
const Regex& sedExecutes() {
    static const Regex re("(?:^|[;{\\n])\\s*e\\s*(?:$|[;}\\n])|/[gGiIpmM0-9]*e[gGiIpmM0-9]*\\s*$");
    return re;
}

bool isStdinPath(const std::string& path) {
    return path == "/dev/stdin" || path == "/dev/fd/0" || path == "/proc/self/fd/0";
}

bool isNetworkPath(const std::string& path) { return path.starts_with("/dev/tcp/") || path.starts_with("/dev/udp/"); }

// The name a file is saved or run under, wherever it lies: "/tmp/x.sh",
// "./x.sh" and "host:x.sh" are all "x.sh".
std::string fileName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (const size_t slash = path.rfind('/'); slash != std::string::npos) path.erase(0, slash + 1);
    if (const size_t colon = path.rfind(':'); colon != std::string::npos) path.erase(0, colon + 1);
    return path;
}

// The name a download takes from its address: the last piece of the path,
// or "index.html" for a folder.
std::string remoteFileName(std::string url) {
    if (const size_t cut = url.find_first_of("?#"); cut != std::string::npos) url.resize(cut);
    if (const size_t scheme = url.find("://"); scheme != std::string::npos) {
        const size_t path = url.find('/', scheme + 3);
        if (path == std::string::npos || url.ends_with("/")) return "index.html";
    }
    return fileName(url);
}

bool isSaved(const std::string& word, const Context& ctx) {
    return holdsFetched(word) || (!word.empty() && ctx.saved.count(fileName(word)) > 0);
}

void save(const std::string& path, Context& ctx) {
    const std::string name = fileName(path);
    if (name.empty() || name == "-" || name == "." || name == ".." || path.starts_with("/dev/")) return;
    ctx.saved.insert(name);
}

// The program's text when an interpreter is given it with -c or -e.
std::optional<std::string> codeOf(const std::vector<std::string>& words) {
    if (words.empty()) return std::nullopt;
    const std::string name = commandName(words[0]);
    return isInterpreter(name) ? interpreterCode(name, words) : std::nullopt;
}

// A command that brings text from the network: a download, a raw
// connection, a remote command, or interpreter code that fetches.
bool isFetcher(const std::vector<std::string>& words) {
    static const std::set<std::string, std::less<>> fetchers = {
        "curl", "wget",   "wget2",  "fetch", "aria2c", "axel",   "http", "https", "xh",   "xhs",
        "lwp-request", "lwp-download", "GET", "lynx", "w3m", "links", "elinks", "nc",  "ncat", "netcat",
        "socat", "telnet", "tftp",  "ftp",   "scp",    "sftp",   "ssh"};
    if (words.empty()) return false;
    const std::string name = commandName(words[0]);
    if (fetchers.count(name)) return true;
    if (name == "openssl" && std::find(words.begin(), words.end(), "s_client") != words.end()) return true;
    if (std::any_of(words.begin(), words.end(), isNetworkPath)) return true;
    const auto code = codeOf(words);
    return code && fetchesInCode().search(*code);
}

// The files a download is saved to.
void saveOutputs(const std::vector<std::string>& words, Context& ctx) {
    const std::string name = commandName(words[0]);
    bool remoteName = name == "wget" || name == "wget2" || name == "fetch" || name == "aria2c" || name == "axel" ||
                      name == "lwp-download";
    bool named = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        std::optional<std::string> value;
        for (std::string_view flag : {"--output", "--output-document", "--out", "--remote-name", "--remote-name-all"}) {
            if (w == flag && flag.starts_with("--remote")) remoteName = true;
            else if (w == flag && i + 1 < words.size()) value = words[i + 1];
            else if (w.starts_with(std::string(flag) + "=")) value = w.substr(flag.size() + 1);
        }
        // "-o x", "-ox", "-sSLo x", "-qO-", "-O" (curl's: the remote name).
        if (!w.starts_with("--") && w.size() > 1 && w[0] == '-') {
            if (const size_t at = w.find_first_of("oO", 1); at != std::string::npos) {
                if (w[at] == 'O' && name == "curl") remoteName = true;
                else if (at + 1 < w.size()) value = w.substr(at + 1);
                else if (i + 1 < words.size()) value = words[i + 1];
            }
        }
        if (value) {
            named = true;
            save(*value, ctx);
        }
    }
    const Arguments a = arguments(words);
    if (remoteName && !named)
        for (const auto& operand : a.operands) save(remoteFileName(operand), ctx);
    if (name == "scp" || name == "sftp")
        for (const auto& operand : a.operands) save(operand, ctx);
}

// Whether the command reads something the line fetched: a saved file, a
// fetched substitution, a connection.
bool readsFetched(const ShellCommand& c, const std::vector<std::string>& words, const Context& ctx) {
    for (size_t k = 1; k < words.size(); ++k)
        if (isSaved(words[k], ctx)) return true;
    for (const auto& here : c.hereStrings)
        if (holdsFetched(commandwords::substituted(here, ctx.vars))) return true;
    for (const auto& target : c.inputTargets)
        if (isSaved(target, ctx) || isNetworkPath(target)) return true;
    return false;
}

// Inside a substitution: a command that, given no file, reads its input
// ("$(cat)", "$(head -c 1M)", "$(</dev/stdin)").
bool readsItsInput(const ShellCommand& c, const std::vector<std::string>& words) {
    for (const auto& target : c.inputTargets)
        if (isStdinPath(target) || target.starts_with("&")) return true;
    if (words.empty() || !c.inputTargets.empty()) return false;
    const std::string name = commandName(words[0]);
    const Arguments a = arguments(words);
    if (name == "read" || name == "mapfile" || name == "readarray" || name == "tee") return true;
    for (const auto& operand : a.operands)
        if (operand == "-" || isStdinPath(operand)) return true;
    if (name == "dd")
        return std::none_of(a.operands.begin(), a.operands.end(), [](const auto& o) { return o.starts_with("if="); });
    // How many operands are the program's own before the files it reads.
    static const std::map<std::string, size_t, std::less<>> scriptOperands = {
        {"cat", 0},  {"head", 0}, {"tail", 0}, {"base64", 0}, {"base32", 0}, {"xxd", 0},  {"rev", 0},
        {"zcat", 0}, {"gunzip", 0}, {"strings", 0}, {"cut", 0}, {"sort", 0}, {"uniq", 0}, {"fold", 0},
        {"sed", 1},  {"awk", 1},  {"gawk", 1}, {"mawk", 1},   {"grep", 1},   {"jq", 1},   {"tr", 2}};
    const auto found = scriptOperands.find(name);
    return found != scriptOperands.end() && a.operands.size() <= found->second;
}

// The command's words as the shell would pass them: brace list expanded,
// known variables replaced.
std::vector<std::string> wordsOf(const ShellCommand& c, const Context& ctx) {
    std::vector<std::string> raw;
    for (const auto& w : shellwords::expandBraceList(c.words)) raw.push_back(commandwords::substituted(w, ctx.vars));
    return raw;
}

// Records "name=value" words; an empty value (what "x=$(…)" leaves the
// word with) is not known, so "$x" stays as written and still matches itself.
void assign(const std::string& word, Context& ctx) {
    const size_t eq = word.find('=');
    if (eq + 1 < word.size()) ctx.vars[word.substr(0, eq)] = word.substr(eq + 1);
}

// Whether a substitution's text is fetched: it downloads, reads a download,
// or (on a line that downloads) reads the input a download may feed it.
bool fetchedText(const std::string& content, const Context& ctx) {
    if (holdsFetched(content)) return true;
    for (const ShellCommand& c : shellwords::commands(content)) {
        const std::vector<std::string> words = shellwords::withoutPrefixes(wordsOf(c, ctx));
        if (isFetcher(words) || readsFetched(c, words, ctx)) return true;
        if (ctx.fetches && readsItsInput(c, words)) return true;
    }
    return false;
}

// Replaces each command substitution ("$(…)", "`…`", "<(…)") whose output
// is fetched text with kFetched, innermost first. Each is read once: one
// that holds no fetched text is set aside while the ones around it are read.
std::string withFetchedSubstitutions(const std::string& line, const Context& ctx) {
    struct Open {
        size_t at;
        char kind; // '$' "$(", '<' "<(", '`', '(' a plain parenthesis
    };
    std::string out;
    std::vector<Open> open;
    std::vector<std::string> kept;
    auto decide = [&](const Open& o) {
        const size_t from = o.at + (o.kind == '`' ? 1 : 2);
        const size_t to = out.size() - (out.size() > from && (out.back() == ')' || out.back() == '`') ? 1 : 0);
        std::string region = out.substr(o.at);
        const bool fetched = fetchedText(out.substr(from, to - from), ctx);
        out.resize(o.at);
        if (fetched) {
            out += kFetched;
        } else {
            out += kKept + std::to_string(kept.size()) + kKeptEnd;
            kept.push_back(std::move(region));
        }
    };
    for (size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if ((ch == '$' || ch == '<') && i + 1 < line.size() && line[i + 1] == '(') {
            open.push_back({out.size(), ch});
            out += line.substr(i, 2);
            ++i;
        } else if (ch == '`' && !open.empty() && open.back().kind == '`') {
            out += ch;
            const Open o = open.back();
            open.pop_back();
            decide(o);
        } else if (ch == '`' || ch == '(') {
            open.push_back({out.size(), ch});
            out += ch;
        } else if (ch == ')' && !open.empty() && open.back().kind != '`') {
            out += ch;
            const Open o = open.back();
            open.pop_back();
            if (o.kind != '(') decide(o);
        } else {
            out += ch;
        }
    }
    // What is left open runs to the end of the line.
    while (!open.empty()) {
        const Open o = open.back();
        open.pop_back();
        if (o.kind != '(') decide(o);
    }
    // Puts back what was set aside, the outer pieces first.
    for (size_t at; (at = out.rfind(kKept)) != std::string::npos;) {
        const size_t end = out.find(kKeptEnd, at);
        const size_t index = std::stoul(out.substr(at + 1, end - at - 1));
        out.replace(at, end - at + 1, kept[index]);
    }
    return out;
}

// The file a command runs as a program: a shell's or interpreter's script,
// what source reads, or a program named by its path.
std::optional<std::string> executedFile(const std::vector<std::string>& words) {
    if (words.empty()) return std::nullopt;
    const std::string name = commandName(words[0]);
    const Arguments a = arguments(words);
    const bool script = (isShell(name) && !optionBody(words, 'c')) || (isInterpreter(name) && !codeOf(words)) ||
                        name == "source" || name == ".";
    if (script) return a.operands.empty() ? std::nullopt : std::optional(a.operands[0]);
    if (words[0].find('/') != std::string::npos) return words[0];
    return std::nullopt;
}

bool namedPrefix(const std::vector<std::string>& raw, size_t prefixes, std::initializer_list<std::string_view> names) {
    for (size_t k = 0; k < prefixes; ++k)
        for (std::string_view n : names)
            if (commandName(raw[k]) == n) return true;
    return false;
}

// Whether the command runs what it reads from its input as a program.
bool runsItsInput(const std::vector<std::string>& raw, const std::vector<std::string>& words) {
    const size_t prefixes = raw.size() - words.size();
    if (words.empty()) {
        // "sudo -s", "sudo -i": a root shell that reads its commands.
        const bool shellOption = std::any_of(raw.begin(), raw.end(), [](const auto& w) {
            return w == "-s" || w == "-i" || w == "--shell" || w == "--login";
        });
        return shellOption && namedPrefix(raw, prefixes, {"sudo", "doas"});
    }
    const std::string name = commandName(words[0]);
    const Arguments a = arguments(words);
    const bool viaXargs = namedPrefix(raw, prefixes, {"xargs"});
    const bool onlyAsks = hasLong(a, "--version") || hasLong(a, "--help") || a.shortFlags == "v" ||
                          a.shortFlags == "V" || a.shortFlags == "h";
    const bool readsFirst = !onlyAsks && (a.operands.empty() || a.operands[0] == "-" || isStdinPath(a.operands[0]));
    if (isShell(name) || name == "$SHELL" || name == "$BASH" || name == "$0")
        return viaXargs || (!optionBody(words, 'c') && (readsFirst || hasShort(a, "s")));
    if (isInterpreter(name)) {
        if (viaXargs) return true;
        if (const auto code = codeOf(words))
            return runsCodeInCode().search(*code) && readsInputInCode().search(*code);
        return readsFirst;
    }
    if (name == "source" || name == ".") return viaXargs || readsFirst;
    if (name == "eval") return viaXargs;
    // Programs that run or schedule what they read: "at now", "batch", "crontab -".
    if (name == "at" || name == "batch") return !hasShort(a, "flrdc");
    if (name == "crontab") return !a.operands.empty() && a.operands[0] == "-";
    // Other language runners, given no program file: "… | pwsh -", "… | deno run -".
    static const std::set<std::string, std::less<>> runners = {
        "tclsh", "wish", "expect", "pwsh", "powershell", "Rscript", "osascript", "deno", "bun",
        "jshell", "irb", "guile", "racket", "julia", "groovy", "elixir", "escript"};
    if (runners.count(name))
        return readsFirst || std::find(a.operands.begin(), a.operands.end(), "-") != a.operands.end();
    if (name == "su" || name == "runuser") return !optionBody(words, 'c', {"--command"});
    if (name == "parallel") return std::find(words.begin(), words.end(), ":::") == words.end();
    if (name == "awk" || name == "gawk" || name == "mawk" || name == "nawk")
        return a.operands.size() == 1 &&
               (a.operands[0].find("system") != std::string::npos || a.operands[0].find('|') != std::string::npos);
    if (name == "sed") {
        const auto script = optionBody(words, 'e', {"--expression"});
        const std::string text = script ? *script : a.operands.empty() ? std::string() : a.operands[0];
        return sedExecutes().search(text);
    }
    return false;
}

// Whether the command's input may be fetched text: anything but a plain
// here-string, a local file or an echo of plain words.
bool inputMayBeFetched(const ShellCommand& c, const Pipe& pipe, const Context& ctx) {
    if (!c.hereStrings.empty())
        return std::any_of(c.hereStrings.begin(), c.hereStrings.end(),
                           [&](const auto& h) { return holdsFetched(commandwords::substituted(h, ctx.vars)); });
    if (!c.inputTargets.empty())
        return std::any_of(c.inputTargets.begin(), c.inputTargets.end(), [&](const auto& t) {
            return isSaved(t, ctx) || isNetworkPath(t) || isStdinPath(t) || t.starts_with("&");
        });
    return !(c.pipedIn && pipe.literal && !pipe.fetched);
}

// Files written from fetched text, and what copies of them are named.
void collectSaved(const std::vector<ShellCommand>& commands, Context& ctx) {
    Pipe pipe;
    for (const ShellCommand& c : commands) {
        const std::vector<std::string> raw = wordsOf(c, ctx);
        const std::vector<std::string> words = shellwords::withoutPrefixes(raw);
        if (!c.pipedIn) pipe = {};
        const bool fetcher = isFetcher(words);
        if (fetcher) saveOutputs(words, ctx);
        pipe.fetched = pipe.fetched || fetcher || readsFetched(c, words, ctx) ||
                       (!c.pipedIn && ctx.inputFetched && readsItsInput(c, words)) ||
                       std::any_of(raw.begin(), raw.end(), [](const auto& w) { return holdsFetched(w); });
        if (words.empty()) continue;
        const std::string name = commandName(words[0]);
        const Arguments a = arguments(words);
        if (pipe.fetched) {
            for (const auto& t : c.truncatingTargets) save(t, ctx);
            for (const auto& t : c.appendingTargets) save(t, ctx);
            if (name == "tee") for (const auto& o : a.operands) save(o, ctx);
            if (name == "dd") for (const auto& o : a.operands) if (o.starts_with("of=")) save(o.substr(3), ctx);
        }
        if ((name == "cp" || name == "mv" || name == "install" || name == "ln" || name == "rsync") &&
            a.operands.size() >= 2 &&
            std::any_of(a.operands.begin(), a.operands.end() - 1, [&](const auto& o) { return isSaved(o, ctx); }))
            save(a.operands.back(), ctx);
    }
}

// Whether a command of the line downloads, with the variables it assigns
// as it goes ("c=curl; $c …").
bool anyFetcher(const std::vector<ShellCommand>& commands, const Context& ctx) {
    Context seen = ctx;
    for (const ShellCommand& c : commands) {
        const std::vector<std::string> raw = wordsOf(c, seen);
        if (isFetcher(shellwords::withoutPrefixes(raw))) return true;
        if (!raw.empty() && std::all_of(raw.begin(), raw.end(), isAssignmentWord))
            for (const auto& w : raw) assign(w, seen);
    }
    return false;
}

// "… | $(which sh)": the program that reads the pipe comes from a
// substitution, so nothing here can tell what it does with it.
bool pipesIntoSubstitutedProgram(const std::string& line) {
    static const std::set<std::string, std::less<>> prefixes = {"sudo", "doas", "env", "exec", "command", "nohup"};
    const std::vector<ShellToken> tokens = shellwords::tokens(line);
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i].kind != ShellToken::Kind::separator || tokens[i].text != "|") continue;
        size_t k = i + 1;
        while (k < tokens.size() && tokens[k].kind == ShellToken::Kind::word &&
               (prefixes.count(commandName(tokens[k].text)) || tokens[k].text.starts_with("-")))
            ++k;
        if (k >= tokens.size()) continue;
        const ShellToken& t = tokens[k];
        if (t.kind == ShellToken::Kind::separator && (t.text == "$(" || t.text == "`")) return true;
        if (t.kind == ShellToken::Kind::word && (t.text.starts_with("$(") || t.text.starts_with("`"))) return true;
    }
    return false;
}

bool analyse(const std::string& line, Context ctx, int depth);

bool runsFetchedBody(const std::string& body, const Context& ctx, int depth) {
    return holdsFetched(body) || (depth < kMaxDepth && analyse(body, ctx, depth + 1));
}

// The bodies a command runs as shell commands: "sh -c", "su -c", "eval",
// "trap", "watch", "alias", "env -S".
std::vector<std::string> bodies(const std::vector<std::string>& raw, const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (size_t k = 0; k + 1 < raw.size(); ++k)
        if (commandName(raw[0]) == "env" && (raw[k] == "-S" || raw[k] == "--split-string")) out.push_back(raw[k + 1]);
    if (words.empty()) return out;
    const std::string name = commandName(words[0]);
    if (isShell(name)) {
        if (auto body = optionBody(words, 'c')) out.push_back(withPositionals(*body, words));
    } else if (name == "su" || name == "runuser" || name == "script" || name == "flock") {
        if (auto body = optionBody(words, 'c', {"--command"})) out.push_back(*body);
    } else if (name == "eval" || name == "watch") {
        out.push_back(joined(words, 1));
    } else if (name == "trap" && words.size() > 1) {
        out.push_back(words[1]);
    } else if (name == "alias") {
        for (size_t k = 1; k < words.size(); ++k)
            if (const size_t eq = words[k].find('='); eq != std::string::npos) out.push_back(words[k].substr(eq + 1));
    }
    return out;
}

bool analyse(const std::string& line, Context ctx, int depth) {
    const std::vector<ShellCommand> given = shellwords::commands(line);
    ctx.fetches = ctx.fetches || holdsFetched(line) || line.find("/dev/tcp/") != std::string::npos ||
                  line.find("/dev/udp/") != std::string::npos || anyFetcher(given, ctx);
    collectSaved(given, ctx);
    std::string rewritten = withFetchedSubstitutions(line, ctx);
    if (!ctx.fetches && holdsFetched(rewritten)) {
        // A download inside quotes shows only now; read the substitutions again knowing it.
        ctx.fetches = true;
        rewritten = withFetchedSubstitutions(line, ctx);
    }
    if (!ctx.fetches && ctx.saved.empty()) return false;
    const std::vector<ShellCommand> commands = shellwords::commands(rewritten);
    collectSaved(commands, ctx);

    if (ctx.fetches && pipesIntoSubstitutedProgram(rewritten)) return true;
    Pipe pipe;
    for (const ShellCommand& c : commands) {
        const std::vector<std::string> raw = wordsOf(c, ctx);
        const std::vector<std::string> words = shellwords::withoutPrefixes(raw);
        if (!c.pipedIn) pipe = {};
        const bool inputFetched = (c.pipedIn && pipe.fetched) || inputMayBeFetched(c, pipe, ctx);

        if (!raw.empty() && std::all_of(raw.begin(), raw.end(), isAssignmentWord))
            for (const auto& w : raw) assign(w, ctx);
        const std::string name = words.empty() ? std::string() : commandName(words[0]);
        if (name == "export" || name == "declare" || name == "local" || name == "readonly" || name == "typeset")
            for (size_t k = 1; k < words.size(); ++k)
                if (isAssignmentWord(words[k])) assign(words[k], ctx);

        // "$(curl …)" in the place of the command.
        if (!words.empty() && holdsFetched(words[0])) return true;
        if (const std::vector<std::string> texts = bodies(raw, words); !texts.empty()) {
            Context inner = ctx;
            inner.inputFetched = inputFetched;
            for (const auto& body : texts)
                if (runsFetchedBody(body, inner, depth)) return true;
        }
        if (const auto code = codeOf(words)) {
            if (holdsFetched(*code)) return true;
            if (fetchesInCode().search(*code) && runsCodeInCode().search(*code)) return true;
        }
        // An interpreter fed a here-document that fetches and evaluates.
        if (isInterpreter(name) && line.find("<<") != std::string::npos && fetchesInCode().search(line) &&
            runsCodeInCode().search(line))
            return true;
        if (const auto file = executedFile(words); file && isSaved(*file, ctx)) return true;
        if (ctx.fetches && runsItsInput(raw, words) && inputFetched) return true;
        // "read line" takes what may be fetched text into its variables.
        if ((name == "read" || name == "mapfile" || name == "readarray") && ctx.fetches && inputFetched)
            for (const auto& operand : arguments(words).operands) ctx.vars[operand] = std::string(kFetched);

        pipe.fetched = pipe.fetched || isFetcher(words) || readsFetched(c, words, ctx) ||
                       std::any_of(raw.begin(), raw.end(), [](const auto& w) { return holdsFetched(w); });
        pipe.literal = !pipe.fetched && (name == "echo" || name == "printf");
    }
    return false;
}

} // namespace

bool runsFetchedCode(const std::string& line) {
    // The stand-ins are control characters no command needs; the line's own are read as any other.
    std::string text = line;
    // "${IFS}" and "$IFS" split words as a blank does.
    for (std::string_view ifs : {"${IFS}", "$IFS"})
        for (size_t at; (at = text.find(ifs)) != std::string::npos;) text.replace(at, ifs.size(), " ");
    std::replace_if(text.begin(), text.end(), [](char c) { return c == kFetched[0] || c == kKept || c == kKeptEnd; }, '?');
    return analyse(text, Context(), 0);
}

} // namespace vivirov::fetchedcode
