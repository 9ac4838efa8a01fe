#pragma once
#include <string>
#include <vector>

namespace vivirov {

// A command line split the way the shell reads it, far enough to judge what
// each simple command does: quotes removed, operators apart from words.
// Not a full shell parser: expansions are kept as written ("$HOME" stays
// "$HOME", "${HOME}" reads as "$HOME"); $'…' quotes are decoded.
struct ShellToken {
    enum class Kind { word, separator, redirect };
    Kind kind = Kind::word;
    std::string text;  // the word without its quotes, or the operator
    bool quoted = false; // some part of the word was quoted
};

// One simple command: its words and the targets of its output redirections.
struct ShellCommand {
    std::vector<std::string> words;
    std::vector<std::string> truncatingTargets; // after ">", ">|", "&>", "1>" …
    std::vector<std::string> appendingTargets;  // after ">>"
    std::vector<std::string> hereStrings;       // after "<<<": text fed to the command's input
    std::vector<std::string> inputTargets;      // after "<" or "<>"; after "<&" as "&N"
    std::vector<std::string> readWriteTargets;  // after "<>": opened for writing too, not truncated
    bool pipedIn = false;                       // its input is the previous command's output ("|")
    bool readsSubstitution = false;             // an input redirection from "<(…)"
    bool followsSubstitution = false;           // begins right after "$(…)" or "`…`": its command comes from it
};

namespace shellwords {

std::vector<ShellToken> tokens(const std::string& line);
// The simple commands of the line, split at ";", "&", "|", "&&", "||",
// line feeds, parentheses, braces and command substitutions.
std::vector<ShellCommand> commands(const std::string& line);
// The command's words after prefixes that run the rest as a command
// ("sudo", "env", "nohup", "exec", "command", "time", "nice", assignments).
std::vector<std::string> withoutPrefixes(const std::vector<std::string>& words);
// The last path component of a command word ("/bin/rm" gives "rm").
std::string commandName(const std::string& word);
// "{rm,-rf,/}" as the whole command is brace-expanded by the shell into three words.
std::vector<std::string> expandBraceList(std::vector<std::string> words);
// A command substitution in the place of a command: its output is run.
bool runsSubstitution(const std::string& line);

} // namespace shellwords

} // namespace vivirov
