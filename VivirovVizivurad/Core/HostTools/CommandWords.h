#pragma once
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vivirov::commandwords {

// What one simple command's words say, as far as the command filter needs
// to know: its options and operands, the text it runs as a program, and
// which programs read commands of their own.

// The short and long options of a command (up to "--"), and its operands.
struct Arguments {
    std::string shortFlags;
    std::vector<std::string> longFlags;
    std::vector<std::string> operands;
};

Arguments arguments(const std::vector<std::string>& words);
// A long option, also abbreviated as the option reader accepts it
// ("--rec" for "--recursive").
bool hasLong(const Arguments& a, std::string_view flag);
bool hasShort(const Arguments& a, std::string_view letters);

// The word after the first short option containing `letter` ("-c", "-lc",
// "-ec"), or after one of the long spellings.
std::optional<std::string> optionBody(const std::vector<std::string>& words, char letter,
                                      std::initializer_list<std::string_view> longFlags = {});
// "sh -c 'rm -rf \"$1\"' _ ~": the words after the body are its $0, $1, …
std::string withPositionals(std::string text, const std::vector<std::string>& words);
// Replaces "$name" of the given variables with their values.
std::string substituted(const std::string& word, const std::map<std::string, std::string>& vars);
std::string joined(const std::vector<std::string>& words, size_t from);

bool isShell(const std::string& name);
bool isInterpreter(const std::string& name);
// The program text an interpreter is given with -c or -e, if any.
std::optional<std::string> interpreterCode(const std::string& name, const std::vector<std::string>& words);
bool isAssignmentWord(const std::string& word);
// find's starting points, up to its first test or action ("." when it names
// none, as find takes it); `next` gets the index of the word after them.
std::vector<std::string> findStartingPoints(const std::vector<std::string>& words, size_t& next);

} // namespace vivirov::commandwords
