#pragma once
// How the document tools run their external programs: under the tools' time
// limit, with bounded output, and with paths that can never read as options.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VivirovKit/Support/ProcessRunner.h"

namespace vivirov {

class ChildProgram {
public:
    // One tool call as a whole: while it lives, the programs this thread runs
    // share one time limit from its start (a converter that falls back on
    // another gets only what is left), so the call ends at its limit.
    class CallDeadline {
    public:
        CallDeadline();
        ~CallDeadline();
        CallDeadline(const CallDeadline&) = delete;
        CallDeadline& operator=(const CallDeadline&) = delete;

    private:
        bool outermost_;
    };

    // Runs `program` with `arguments` under DocumentTools::childTimeLimit()
    // (or what the call's deadline leaves of it) and
    // DocumentTools::childMemoryLimit(): the program's address space, and
    // three quarters of it for its whole process group's resident memory,
    // in `workingDirectory` when one is given.
    static ProcessRunResult run(const std::string& program, const std::vector<std::string>& arguments,
                             size_t stopAfterStdoutLines = 0,
                             std::vector<std::pair<std::string, std::string>> environment = {},
                             std::optional<std::string> workingDirectory = std::nullopt);

    // The captured bytes as text: valid UTF-8 is kept, anything else counts as
    // empty. A stream cut at the output bound loses only its incomplete tail.
    static std::string decode(const std::string& bytes, bool truncated);

    // Listings of file names and matched lines: bytes that are not UTF-8 (a
    // Latin-1 file, an odd file name) become U+FFFD instead of emptying the
    // whole answer.
    static std::string decodeListing(const std::string& bytes);

    // The paths a program printed one per record, each ended by a NUL and a
    // line feed (find's -printf '%p\0\n'): at most `limit`, escaped
    // (text::escapedName, which any file tool takes back) so that a line
    // feed or a control character in a name cannot pass for a line of the
    // answer. A record cut off at the end is dropped. The line feed after
    // the NUL keeps line-counting stops working; a name holding line feeds
    // only stops them sooner.
    static std::vector<std::string> pathRecords(const std::string& bytes, size_t limit);

    // Matched lines printed as "<name>\0<line>:<text>\n" (grep -Z, rg --null):
    // "<name>:<line>:<text>" with the name escaped and the text as it is,
    // save what could forge a line (text::lineSafeText), at most `limit`.
    static std::vector<std::string> matchRecords(const std::string& bytes, size_t limit);

    // A path handed to a program as an operand: one that begins with "-" gets
    // "./" in front so that no program can take it for an option.
    static std::string operand(const std::string& path);

    // The answer for a converter run that did not succeed: `startFailure` and
    // the reason when it could not start, the timed-out text, the
    // out-of-memory text, or
    // "error: <label> exit <n>: " and its whole error output; none on success.
    static std::optional<std::string> failureText(const ProcessRunResult& result, const std::string& label,
                                                  const std::string& startFailure);

    // "error: <label> ran out of memory (its limit is N MB)" when a failed
    // run hit the memory limit: its group was killed for it, or it was
    // killed by the signal an allocation failure raises, or says so on its
    // error output.
    static std::optional<std::string> outOfMemoryText(const ProcessRunResult& result, const std::string& label);

    // Why a converter's text is no text (control bytes where letters should
    // be, as a converter prints for a file that is not of its format): an
    // "error: " text naming the share; none when it reads as text.
    static std::optional<std::string> unreadable(const std::string& text, const std::string& label);

    // The answer of a script run: its trimmed standard output; else "error:
    // <label>: " and the reason it could not start, the timed-out text,
    // "error: <label> exit <n>: " and the first 400 characters of its error
    // output, or "error: empty <label> output " and the first 200 of them.
    static std::string scriptAnswer(const ProcessRunResult& result, const std::string& label);

    // A converter's text cut to `maxChars` characters: the first ones, a line
    // feed and "…[truncated]" when it is longer or was cut at the output bound.
    static std::string cutConverted(const std::string& text, size_t maxChars, bool alreadyCut);

    // "error: <label> timed out after <n> s".
    static std::string timedOutText(const std::string& label);

    // The non-empty lines of `text` split at line feeds, at most `limit`.
    static std::vector<std::string> lines(const std::string& text, size_t limit);
    static std::string joinLines(const std::vector<std::string>& lines);
};

} // namespace vivirov
