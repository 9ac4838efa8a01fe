/*
 * Splits a command line into shell tokens and groups them into simple commands, far enough to see
 * which programs a line runs and where it redirects. Splitter walks the line once and gathers the
 * current word in word_ until a blank, line feed or operator closes it through endWord; quotes and
 * escapes only change what goes into the word. commands() consumes tokens(), opening a new
 * ShellCommand at each separator and taking each redirection's target word out of the stream.
 * withoutPrefixes, commandName and expandBraceList narrow a command's words to the program run,
 * and runsSubstitution flags a substitution in command position.
 */
#include "VivirovVizivurad/Core/HostTools/ShellWords.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

namespace vivirov::shellwords {

namespace {

// Characters allowed in a variable name. The cast keeps std::isalnum defined for bytes above 0x7F,
// which are negative as plain char.
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Holds a reference to the line, so it must not outlive it; tokens() builds it as a temporary,
// which keeps that reference valid.
class Splitter {
public:
    explicit Splitter(const std::string& line) : s_(line) {}

    // Every branch of step() advances i_, so the loop ends. The final endWord flushes a word that
    // runs to the end of the line with no blank after it, such as the "-l" of "ls -l".
    std::vector<ShellToken> run() {
        while (i_ < s_.size()) step();
        endWord();
        return out_;
    }

private:
    // Consumes one construct starting at i_ and moves i_ past it. An unterminated quote or a last
    // backslash can move i_ beyond the end, which the loop in run() tolerates. '#' starts a
    // comment only outside a word, so "a#b" stays one word; the comment runs up to the line feed,
    // which is left for the next step to turn into a separator.
    void step() {
        const char c = s_[i_];
        // Blanks only end a word. A run of them yields no token because endWord ignores a word
        // that is already closed.
        if (c == ' ' || c == '\t' || c == '\r') {
            endWord();
            ++i_;
        } else if (c == '\n') {
            endWord();
            push(ShellToken::Kind::separator, "\n");
            ++i_;
        } else if (c == '#' && !inWord_) {
            while (i_ < s_.size() && s_[i_] != '\n') ++i_;
        } else if (c == '\\') {
            // Backslash-newline joins the lines without ending the word, so "r\<newline>m" reads
            // as "rm". Any other escaped character is added literally, and a lone trailing
            // backslash adds nothing.
            if (i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
                i_ += 2; // a continued line
            } else {
                if (i_ + 1 < s_.size()) append(std::string(1, s_[i_ + 1]));
                i_ += 2;
            }
        } else if (c == '\'') {
            // An unterminated single quote takes the rest of the line. Everything inside is
            // literal and the part is marked quoted, so '' on its own still yields an empty word.
            size_t close = s_.find('\'', i_ + 1);
            if (close == std::string::npos) close = s_.size();
            append(s_.substr(i_ + 1, close - i_ - 1), true);
            i_ = close + 1;
        } else if (c == '"') {
            doubleQuoted();
        } else if (c == '$' && i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
            ansiQuoted();
        } else if (c == '$' && i_ + 1 < s_.size() && s_[i_ + 1] == '(') {
            // A command substitution closes the current word and opens with a "$(" separator. Its
            // ")" comes out of the plain ')' branch, so nesting is not tracked.
            endWord();
            push(ShellToken::Kind::separator, "$(");
            i_ += 2;
        } else if (c == '$' && i_ + 1 < s_.size() && s_[i_ + 1] == '{') {
            braceVariable();
        } else if (c == '`' || c == ';' || c == '(' || c == ')') {
            // Backticks open and close a substitution alike, and parentheses mark subshells; each
            // becomes a one-character separator.
            endWord();
            push(ShellToken::Kind::separator, std::string(1, c));
            ++i_;
        } else if (c == '|' || c == '&') {
            operatorAt(c);
        } else if (c == '>' || c == '<') {
            redirectAt(c);
        } else {
            // Any other character stays in the word, including a '$' not followed by ', ( or {. So
            // "$HOME" passes through as written.
            append(std::string(1, c));
            ++i_;
        }
    }

    // Reads up to the closing double quote and adds the text as one quoted part. A backslash
    // escapes only ", \, $, ` or a line feed, and the line feed vanishes with it; before anything
    // else the backslash stays, so "a\b" keeps both characters. ${NAME} is shortened by
    // bracedName, while $( and backticks stay plain text here and emit no separator.
    void doubleQuoted() {
        ++i_;
        std::string part;
        while (i_ < s_.size() && s_[i_] != '"') {
            const char c = s_[i_];
            if (c == '\\' && i_ + 1 < s_.size() && std::string_view("\"\\$`\n").find(s_[i_ + 1]) != std::string_view::npos) {
                if (s_[i_ + 1] != '\n') part += s_[i_ + 1];
                i_ += 2;
            } else if (c == '$' && i_ + 1 < s_.size() && s_[i_ + 1] == '{') {
                size_t close = s_.find('}', i_);
                if (close == std::string::npos) close = s_.size();
                part += bracedName(i_ + 2, close);
                i_ = close + 1;
            } else {
                part += c;
                ++i_;
            }
        }
        // Steps over the closing quote, or past the end when none was found.
        ++i_;
        append(part, true);
    }

    // $'…': the shell decodes its backslash escapes, so "$'\x72m'" is "rm".
    void ansiQuoted() {
        i_ += 2;
        std::string part;
        // Counts how many digits of the base start at `from`, up to `most`, stopping at the end of
        // the line.
        auto digitsAt = [&](size_t from, size_t most, int base) {
            size_t n = 0;
            while (n < most && from + n < s_.size() &&
                   (base == 8 ? (s_[from + n] >= '0' && s_[from + n] <= '7')
                              : std::isxdigit(static_cast<unsigned char>(s_[from + n])) != 0))
                ++n;
            return n;
        };
        while (i_ < s_.size() && s_[i_] != '\'') {
            // Ordinary characters, and a backslash that ends the line, are copied as they are.
            if (s_[i_] != '\\' || i_ + 1 >= s_.size()) {
                part += s_[i_++];
                continue;
            }
            const char e = s_[i_ + 1];
            i_ += 2;
            // \x takes one or two hex digits, so \x41 gives 'A'. With no digits, both the
            // backslash and the x are dropped.
            if (e == 'x') {
                const size_t n = digitsAt(i_, 2, 16);
                if (n) part += char(std::stoi(s_.substr(i_, n), nullptr, 16));
                i_ += n;
            } else if (e >= '0' && e <= '7') {
                // The escape letter was itself the first octal digit, so i_ steps back onto it and
                // up to three digits are read; \101 gives the byte 0101, which is 65.
                --i_;
                const size_t n = digitsAt(i_, 3, 8);
                part += char(std::stoi(s_.substr(i_, n), nullptr, 8));
                i_ += n;
            } else {
                // Each letter in `from` maps to the byte at the same place in `to`, with \e giving
                // the escape character. An unlisted letter is kept without its backslash, so \q
                // gives q.
                static const std::string_view from = "ntrab'\"\\e", to = "\n\t\r\a\b'\"\\\x1b";
                const size_t at = from.find(e);
                part += at == std::string_view::npos ? e : to[at];
            }
        }
        ++i_;
        append(part, true);
    }

    // "${HOME}" reads as "$HOME"; anything fancier is kept as written.
    std::string bracedName(size_t from, size_t close) const {
        // `from` is just past "${" and `close` is at the '}' or the end of the line. "${a:-b}" has
        // inner "a:-b", which is not a plain name, so it is returned rebuilt as "${a:-b}"; an
        // empty "${}" is kept as well.
        const std::string inner = s_.substr(from, close - from);
        if (!inner.empty() && std::all_of(inner.begin(), inner.end(), isNameChar)) return "$" + inner;
        return "${" + inner + "}";
    }

    // Outside quotes the part joins the current word unquoted, so "x${HOME}y" becomes "x$HOMEy";
    // i_ resumes after the '}'.
    void braceVariable() {
        size_t close = s_.find('}', i_);
        if (close == std::string::npos) close = s_.size();
        append(bracedName(i_ + 2, close));
        i_ = close + 1;
    }

    // &> and &>> redirect both output streams, so they become plain ">" and ">>" redirects and
    // commands() lists their targets like any output file. Otherwise a doubled character forms
    // "&&" or "||", and a single one gives "&" or "|".
    void operatorAt(char c) {
        if (c == '&' && i_ + 1 < s_.size() && s_[i_ + 1] == '>') { // &> and &>>
            endWord();
            const bool append = i_ + 2 < s_.size() && s_[i_ + 2] == '>';
            push(ShellToken::Kind::redirect, append ? ">>" : ">");
            i_ += append ? 3 : 2;
            return;
        }
        endWord();
        const bool doubled = i_ + 1 < s_.size() && s_[i_ + 1] == c;
        push(ShellToken::Kind::separator, doubled ? std::string(2, c) : std::string(1, c));
        i_ += doubled ? 2 : 1;
    }

    // "2>err" drops the "2" word and emits ">" followed by the word "err". "a2>err" keeps "a2"
    // because it is not all digits, and a quoted '2' is kept as well.
    void redirectAt(char c) {
        // A word of digits right before the operator names a descriptor.
        if (inWord_ && !quotedWord_ && !word_.empty() &&
            std::all_of(word_.begin(), word_.end(), [](char d) { return std::isdigit(static_cast<unsigned char>(d)); })) {
            word_.clear();
            inWord_ = false;
        }
        endWord();
        std::string op(1, c);
        ++i_;
        // Gathers up to three operator characters, such as ">>", "<<<", "<>", ">&", "<&" or ">>&".
        // A '|' joins only right after a single '>' to make ">|"; in "<|" or ">>|" the pipe is
        // left over and becomes a separator.
        while (i_ < s_.size() && (s_[i_] == '>' || s_[i_] == '<' || s_[i_] == '|' || s_[i_] == '&') && op.size() < 3) {
            if (s_[i_] == '|' && op != ">") break;
            op += s_[i_++];
        }
        push(ShellToken::Kind::redirect, op);
    }

    // quotedWord_ is sticky: one quoted part marks the whole word, so a'b'c is the quoted word
    // "abc".
    void append(const std::string& part, bool quoted = false) {
        word_ += part;
        inWord_ = true;
        quotedWord_ = quotedWord_ || quoted;
    }

    // Emits the word only if one was opened. This keeps consecutive blanks or operators from
    // producing empty words, while a quoted empty string still counts.
    void endWord() {
        if (!inWord_) return;
        out_.push_back({ShellToken::Kind::word, word_, quotedWord_});
        word_.clear();
        inWord_ = false;
        quotedWord_ = false;
    }

    // Operators and redirects are never marked quoted.
    void push(ShellToken::Kind kind, std::string text) { out_.push_back({kind, std::move(text), false}); }

    const std::string& s_;
    size_t i_ = 0;
    std::string word_;
    // Kept apart from word_ being empty, so that an empty quoted string still forms a word.
    bool inWord_ = false;
    bool quotedWord_ = false;
    std::vector<ShellToken> out_;
};

// Matches a word of the form NAME=…: "FOO=bar" and "FOO=" qualify, while "=x", "1A=b" and "a-b=c"
// do not.
bool isAssignment(const std::string& word) {
    const size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0 || std::isdigit(static_cast<unsigned char>(word[0]))) return false;
    return std::all_of(word.begin(), word.begin() + long(eq), isNameChar);
}

} // namespace

std::vector<ShellToken> tokens(const std::string& line) { return Splitter(line).run(); }

// finish drops a command that has neither words nor redirect targets, so separators in a row
// produce nothing.
std::vector<ShellCommand> commands(const std::string& line) {
    std::vector<ShellCommand> out;
    ShellCommand current;
    auto finish = [&] {
        if (!current.words.empty() || !current.truncatingTargets.empty() || !current.appendingTargets.empty() ||
            !current.hereStrings.empty() || !current.inputTargets.empty() || !current.readWriteTargets.empty())
            out.push_back(std::move(current));
        current = ShellCommand();
    };
    const std::vector<ShellToken> all = tokens(line);
    for (size_t i = 0; i < all.size(); ++i) {
        const ShellToken& t = all[i];
        if (t.kind == ShellToken::Kind::separator) {
            finish();
            // The flags are set on the fresh command after finish(), so they describe the command
            // the separator opens: in "a | b", b is pipedIn, but "||" sets nothing.
            current.pipedIn = t.text == "|";
            // In "$(echo rm) -rf x", the word "-rf" after ")" starts a command whose program comes
            // from the substitution.
            current.followsSubstitution = (t.text == ")" || t.text == "`") && i + 1 < all.size() &&
                                          all[i + 1].kind == ShellToken::Kind::word;
        } else if (t.kind == ShellToken::Kind::redirect) {
            // Process substitution "<(…)" tokenizes as a "<" redirect followed by a "(" separator.
            // That separator then ends this command, which keeps the flag.
            if (t.text == "<" && i + 1 < all.size() && all[i + 1].text == "(") current.readsSubstitution = true;
            // A redirect with no word after it, such as the "<" before "(", records no target.
            if (i + 1 >= all.size() || all[i + 1].kind != ShellToken::Kind::word) continue;
            // The target is consumed here, so it is not also taken as a command word.
            const std::string& target = all[++i].text;
            if (t.text == "<<<") current.hereStrings.push_back(target);
            if (t.text == "<" || t.text == "<>") current.inputTargets.push_back(target);
            if (t.text == "<>") current.readWriteTargets.push_back(target);
            // "<&3" records "&3".
            if (t.text == "<&") current.inputTargets.push_back("&" + target);
            const bool output = t.text.find('>') != std::string::npos;
            // Duplications such as "2>&1", ">&2" or ">&-" name descriptors rather than files, so
            // they are skipped. ">&file" still counts as truncating "file".
            const bool duplicate = t.text.back() == '&' && !target.empty() &&
                                   (target == "-" || std::all_of(target.begin(), target.end(), [](char d) {
                                        return std::isdigit(static_cast<unsigned char>(d));
                                    }));
            // "<>" contains '>' but is already recorded as read-write, so it is kept out of the
            // output lists. Every other output operator except ">>" truncates.
            if (!output || duplicate || t.text == "<>") continue;
            (t.text == ">>" ? current.appendingTargets : current.truncatingTargets).push_back(target);
        } else if (!t.quoted && (t.text == "{" || t.text == "}")) {
            // Unquoted braces of a command group end the command and are not kept as words; a
            // quoted "{" is an ordinary word.
            finish();
        } else {
            current.words.push_back(t.text);
        }
    }
    finish();
    return out;
}

// "/usr/bin/sudo" gives "sudo"; a word ending in '/' gives an empty name.
std::string commandName(const std::string& word) {
    const size_t slash = word.rfind('/');
    return slash == std::string::npos ? word : word.substr(slash + 1);
}

// Only a single word of at least three characters, wrapped in braces and holding a comma, is
// split. It splits at every comma without nesting, so "{a,,b}" gives "a", "" and "b". Other word
// lists come back unchanged.
std::vector<std::string> expandBraceList(std::vector<std::string> words) {
    if (words.size() == 1 && words[0].size() > 2 && words[0].front() == '{' && words[0].back() == '}' &&
        words[0].find(',') != std::string::npos) {
        std::vector<std::string> out;
        const std::string inner = words[0].substr(1, words[0].size() - 2);
        size_t start = 0;
        for (size_t comma; (comma = inner.find(',', start)) != std::string::npos; start = comma + 1)
            out.push_back(inner.substr(start, comma - start));
        out.push_back(inner.substr(start));
        return out;
    }
    return words;
}

// commandStart is true wherever a command's first word may appear: at the start, and after each
// separator except ")", which ends a substitution used as an argument. Plain assignments keep it,
// so "X=1 $(cmd)" returns true. The word "x=" ends it, because "x=$(cmd)" splits into the word
// "x=" and a "$(" separator. Redirects leave it unchanged.
bool runsSubstitution(const std::string& line) {
    bool commandStart = true;
    for (const ShellToken& t : tokens(line)) {
        if (t.kind == ShellToken::Kind::separator) {
            if (commandStart && (t.text == "$(" || t.text == "`")) return true;
            commandStart = t.text != ")";
        } else if (t.kind == ShellToken::Kind::word) {
            // "x=$(…)" assigns the output; it does not run it.
            if (!isAssignment(t.text) || t.quoted || t.text.ends_with("=")) commandStart = false;
        }
    }
    return false;
}

// Strips prefixes repeatedly, since they stack: "sudo env FOO=1 nohup rm -f a" loses sudo, then
// env and FOO=1, then nohup, and leaves "rm -f a". It stops at the first word no branch recognises
// and returns the rest.
std::vector<std::string> withoutPrefixes(const std::vector<std::string>& words) {
    static const std::set<std::string, std::less<>> keywords = {"if", "then", "else", "elif", "do",
                                                                 "while", "until", "!", "time", "builtin",
                                                                 "command", "exec", "nohup", "function"};
    // Prefix programs and the options of theirs that take a value.
    static const std::set<std::string, std::less<>> valueOptions = {"-u", "-g", "-C", "-D", "-h", "-p", "-U",
                                                                    "-r", "-t", "-n", "-s", "-k", "-S"};
    size_t i = 0;
    while (i < words.size()) {
        const std::string& w = words[i];
        const std::string name = commandName(w);
        // These three match only as written, not by path. Their options are skipped, and "-a"
        // takes the next word with it.
        if (w == "command" || w == "exec" || w == "builtin") {
            ++i;
            while (i < words.size() && words[i].starts_with("-")) i += words[i] == "-a" ? 2 : 1; // exec -a NAME
        } else if (isAssignment(w) || keywords.count(w)) {
            ++i;
        } else if (name == "busybox" || name == "toybox" || name == "setsid" || name == "unbuffer" || name == "chronic") {
            ++i;
            while (i < words.size() && words[i].starts_with("-")) ++i;
        } else if (name == "sudo" || name == "doas" || name == "pkexec" || name == "env" || name == "nice" ||
                   name == "ionice" || name == "stdbuf" || name == "xargs" || name == "timeout" || name == "taskset" ||
                   name == "chroot" || name == "strace" || name == "ltrace" || name == "unshare" ||
                   name == "firejail") {
            // Options and assignments are skipped, and a listed value option also takes the next
            // word: "sudo -u root rm" leaves "rm".
            ++i;
            while (i < words.size() && (words[i].starts_with("-") || isAssignment(words[i]))) {
                if ((valueOptions.count(words[i]) || ((name == "strace" || name == "ltrace") &&
                                                      (words[i] == "-o" || words[i] == "-e"))) &&
                    i + 1 < words.size())
                    ++i;
                ++i;
            }
            // The first operand of these is a duration, a CPU mask or list, or a new root, not the command.
            if ((name == "timeout" || name == "taskset" || name == "chroot") && i < words.size()) ++i;
            // Values of options given apart ("ionice -c 3", "nice -n 19").
            while (i < words.size() && !words[i].empty() &&
                   std::all_of(words[i].begin(), words[i].end(), [](char d) {
                       // Counts digit-like words such as "19", "0.5", "0,1" or "0x3".
                       return std::isdigit(static_cast<unsigned char>(d)) || d == '.' || d == ',' || d == 'x';
                   }))
                ++i;
        } else {
            break;
        }
    }
    return std::vector<std::string>(words.begin() + long(i), words.end());
}

} // namespace vivirov::shellwords
