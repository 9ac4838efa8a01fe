/*
 * Reads the words of one simple command the way the destructive-command filter needs them.
 * arguments splits options from operands, and hasLong, hasShort and optionBody look options up,
 * either in that split or in the raw words. withPositionals and substituted put known values in
 * place of $1, $@ and $name, so nested shell text is judged as it would run. The rest sort
 * programs by name (shells, interpreters, assignment words) and pull out an interpreter's inline
 * code or find's starting points; the word-list functions take words[0] as the program.
 */
#include "VivirovVizivurad/Core/HostTools/CommandWords.h"

#include <cctype>

namespace vivirov::commandwords {

namespace {

// Replaces every `ref` in `text`, going on after each replacement, so a
// value that holds the reference itself ("sh -c '$1' _ '$1'") ends the loop.
void replaceAll(std::string& text, std::string_view ref, const std::string& value) {
    // Example: replacing "$1" with "x" in "a $1 $1" gives "a x x".
    for (size_t p = text.find(ref); p != std::string::npos; p = text.find(ref, p + value.size()))
        text.replace(p, ref.size(), value);
}

} // namespace

Arguments arguments(const std::vector<std::string>& words) {
    Arguments a;
    bool options = true;
    // Index 0 is the program's name and is never an option or operand.
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        // After "--", words that begin with "-" are operands: "rm -- -f" gives the operand "-f".
        if (options && w == "--") {
            options = false;
        } else if (options && w.starts_with("--")) {
            // Only the name before "=" is kept, so "--target-directory=/x" records
            // "--target-directory".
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
        if (f == flag || (f.size() >= 4 && flag.starts_with(f))) return true;
    return false;
}

bool hasShort(const Arguments& a, std::string_view letters) {
    // Any one of the letters is enough: hasShort(a, "rR") is true for "-Rf".
    return a.shortFlags.find_first_of(letters) != std::string::npos;
}

std::optional<std::string> optionBody(const std::vector<std::string>& words, char letter,
                                      std::initializer_list<std::string_view> longFlags) {
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        for (std::string_view l : longFlags) {
            if (w == l && i + 1 < words.size()) return words[i + 1];
            if (w.starts_with(std::string(l) + "=")) return w.substr(l.size() + 1);
        }
        // Every letter of a bundled short word is checked, so "-lc" finds 'c'; the body is the
        // next word, and none when the option is last.
        if (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find(letter) != std::string::npos) {
            if (i + 1 < words.size()) return words[i + 1];
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string withPositionals(std::string text, const std::vector<std::string>& words) {
    size_t at = 1;
    // Stops at the word right after the first short option holding 'c'. For "sh -c 'rm \"$1\"' _
    // ~" that is the body at index 2, so params is {"_", "~"}: $0 is "_", $1 is "~".
    while (at < words.size() && !(words[at - 1].starts_with("-") && words[at - 1].find('c') != std::string::npos &&
                                  !words[at - 1].starts_with("--")))
        ++at;
    // No "-c", or nothing after it: the text is returned unchanged.
    if (at >= words.size()) return text;
    const std::vector<std::string> params(words.begin() + long(at) + 1, words.end());
    std::string all;
    // "$@" and "$*" become $1 onward joined by single blanks, without $0.
    for (size_t k = 1; k < params.size(); ++k) all += (k > 1 ? " " : "") + params[k];
    // The quoted forms go first so their quotes are replaced with them.
    for (std::string_view ref : {"\"$@\"", "\"$*\"", "$@", "$*"}) replaceAll(text, ref, all);
    // Only $0 to $9; the braced form is replaced before the bare one.
    for (size_t n = 0; n < params.size() && n < 10; ++n)
        for (const std::string& ref : {"${" + std::to_string(n) + "}", "$" + std::to_string(n)})
            replaceAll(text, ref, params[n]);
    return text;
}

std::string substituted(const std::string& word, const std::map<std::string, std::string>& vars) {
    // Text without "$", or no known variables, is returned as it is.
    if (word.find('$') == std::string::npos || vars.empty()) return word;
    std::string out = word;
    for (const auto& [name, value] : vars) {
        const std::string ref = "$" + name;
        for (size_t at = out.find(ref); at != std::string::npos; at = out.find(ref, at + value.size())) {
            const size_t end = at + ref.size();
            // A name character after the reference means a longer name: with the variable "a",
            // "$ab" is left alone.
            if (end < out.size() && (std::isalnum(static_cast<unsigned char>(out[end])) || out[end] == '_')) {
                at += 1;
                continue;
            }
            out.replace(at, ref.size(), value);
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& words, size_t from) {
    std::string out;
    for (size_t k = from; k < words.size(); ++k) out += (k > from ? " " : "") + words[k];
    return out;
}

// Names must match exactly, so "/bin/sh" or "bash5" is no shell here.
bool isShell(const std::string& name) {
    static constexpr std::string_view shells[] = {"sh",   "bash", "rbash", "zsh",   "dash",  "ksh",  "ksh93",
                                                  "mksh", "oksh", "loksh", "ash",   "posh",  "fish", "tcsh",
                                                  "csh",  "yash", "nu",    "xonsh", "elvish"};
    for (std::string_view s : shells)
        if (name == s) return true;
    return false;
}

// A prefix is enough: "python3" and "nodejs" count.
bool isInterpreter(const std::string& name) {
    for (std::string_view s : {"python", "perl", "ruby", "node", "php", "lua"})
        if (name.starts_with(s)) return true;
    return false;
}

std::optional<std::string> interpreterCode(const std::string& name, const std::vector<std::string>& words) {
    // The options that take the program's text ("perl -E", "node -p" print
    // what they evaluate), and those whose value is written right after
    // them ("perl -MLWP::Simple", "ruby -ropen-uri"), where a letter is no option.
    struct Spelling {
        std::string_view name, code, valued;
    };
    static constexpr Spelling spellings[] = {{"python", "c", "WXm"}, {"perl", "eE", "MmIx"}, {"ruby", "e", "rIEC"},
                                             {"node", "ep", "r"},    {"php", "r", "dcf"},    {"lua", "e", "l"}};
    const Spelling* spelling = nullptr;
    for (const Spelling& s : spellings)
        if (name.starts_with(s.name)) spelling = &s;
    if (!spelling) return std::nullopt;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        for (std::string_view l : {"--eval", "--print", "--command"}) {
            if (w == l && i + 1 < words.size()) return words[i + 1];
            if (w.starts_with(std::string(l) + "=")) return w.substr(l.size() + 1);
        }
        // The first word that is no option is the script, so code after it is never looked for.
        if (w == "--" || w.size() < 2 || w[0] != '-') return std::nullopt; // the script and its arguments
        // Other long options are passed over; a value given as their next word is then read as the
        // script.
        if (w[1] == '-') continue;
        if (spelling->valued.find(w[1]) != std::string_view::npos) {
            // A value glued on ("-MFoo") needs no skip; a lone "-M" skips "Foo" after it.
            if (w.size() == 2) ++i; // its value is the next word
            continue;
        }
        // Any code letter in a bundle counts: "python -Ic x" gives "x".
        if (w.find_first_of(spelling->code) != std::string::npos)
            return i + 1 < words.size() ? std::optional(words[i + 1]) : std::nullopt;
    }
    return std::nullopt;
}

bool isAssignmentWord(const std::string& word) {
    const size_t eq = word.find('=');
    // "FOO=1" qualifies; "=x", "1A=x" and "a-b=x" do not.
    if (eq == std::string::npos || eq == 0 || std::isdigit(static_cast<unsigned char>(word[0]))) return false;
    for (size_t k = 0; k < eq; ++k)
        if (!std::isalnum(static_cast<unsigned char>(word[k])) && word[k] != '_') return false;
    return true;
}

std::vector<std::string> findStartingPoints(const std::vector<std::string>& words, size_t& next) {
    size_t i = 1;
    while (i < words.size() && (words[i] == "-H" || words[i] == "-L" || words[i] == "-P")) ++i;
    std::vector<std::string> starts;
    for (; i < words.size() && !words[i].starts_with("-") && words[i] != "(" && words[i] != "!"; ++i)
        starts.push_back(words[i]);
    // next is the first expression word, or words.size() when there is none.
    next = i;
    if (starts.empty()) starts.push_back(".");
    return starts;
}

} // namespace vivirov::commandwords
