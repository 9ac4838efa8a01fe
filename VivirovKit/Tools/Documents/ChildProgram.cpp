/*
 * Runs the document tools' helper programs and turns what they return into answers. A thread-local
 * deadline, set by the outermost CallDeadline, lets every run in one tool call draw on a single
 * time budget. run() shortens each program's limit to what is left of it. The decoders turn
 * captured bytes into text or NUL-separated records. The failure helpers check a ProcessRunResult
 * in a fixed order (could not start, timed out, out of memory, non-zero exit) and return the
 * matching "error:" text.
 */
#include "VivirovKit/Tools/Documents/ChildProgram.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/Documents/DocumentTools.h"

namespace vivirov {

namespace {

// The end of the current tool call on this thread; none outside a call.
thread_local std::optional<std::chrono::steady_clock::time_point> tCallDeadline;

} // namespace

// Only the first CallDeadline on a thread sets the deadline. A nested one, for example one made
// inside a handler that is already wrapped, leaves the outer deadline in place.
ChildProgram::CallDeadline::CallDeadline() : outermost_(!tCallDeadline) {
    if (outermost_) tCallDeadline = std::chrono::steady_clock::now() + DocumentTools::childTimeLimit();
}

// A nested guard going away leaves the deadline alone; only the outermost one clears it, so later
// calls start a fresh budget.
ChildProgram::CallDeadline::~CallDeadline() {
    if (outermost_) tCallDeadline.reset();
}

ProcessRunResult ChildProgram::run(const std::string& program, const std::vector<std::string>& arguments,
                                size_t stopAfterStdoutLines,
                                std::vector<std::pair<std::string, std::string>> environment,
                                std::optional<std::string> workingDirectory) {
    ProcessRequest request;
    request.program = program;
    request.arguments = arguments;
    request.timeLimit = DocumentTools::childTimeLimit();
    if (tCallDeadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*tCallDeadline -
                                                                                std::chrono::steady_clock::now());
        // Once the deadline has passed, `left` is negative and the clamp raises it to 1 ms, so the
        // program is still started but is stopped almost at once. A deadline further away than the
        // full limit never gives more than the full limit.
        request.timeLimit = std::clamp(left, std::chrono::milliseconds(1), request.timeLimit);
    }
    request.stopAfterStdoutLines = stopAfterStdoutLines;
    request.environment = std::move(environment);
    // BLAS threads each reserve buffers, and on a machine with many cores
    // those alone would fill the address space the limit allows.
    request.environment.emplace_back("OPENBLAS_NUM_THREADS", "1");
    request.workingDirectory = std::move(workingDirectory);
    request.addressSpaceLimit = DocumentTools::childMemoryLimit();
    // Each helper a program starts has an address space of its own; the
    // group together stays below one of them.
    request.groupMemoryLimit = request.addressSpaceLimit / 4 * 3;
    return ProcessRunner::run(request);
}

std::string ChildProgram::decode(const std::string& bytes, bool truncated) {
    std::string_view view(bytes);
    // A cut stream may end inside a multi-byte character; only that partial tail is dropped before
    // the check. Any other invalid byte still makes the whole text empty.
    if (truncated) view = view.substr(0, text::completeUTF8PrefixLength(view));
    return text::isValidUTF8(view) ? std::string(view) : std::string();
}

std::string ChildProgram::decodeListing(const std::string& bytes) { return text::decodeUTF8Lossy(bytes); }

std::vector<std::string> ChildProgram::pathRecords(const std::string& bytes, size_t limit) {
    std::vector<std::string> out;
    for (size_t start = 0; out.size() < limit;) {
        // Records end with the two bytes NUL and line feed. For "a\0\nb\0\nc" this gives "a" and
        // "b"; the unterminated "c" is dropped, and an empty record between two terminators is
        // skipped.
        const size_t end = bytes.find(std::string_view("\0\n", 2), start);
        if (end == std::string::npos) break;
        if (end > start) out.push_back(text::escapedName(std::string_view(bytes).substr(start, end - start)));
        start = end + 2;
    }
    return out;
}

std::vector<std::string> ChildProgram::matchRecords(const std::string& bytes, size_t limit) {
    std::vector<std::string> out;
    // A search of one file prints no names, so no NULs either.
    if (bytes.find('\0') == std::string::npos) {
        for (const std::string& line : lines(decodeListing(bytes), limit)) out.push_back(text::lineSafeText(line));
        return out;
    }
    // Each record is the name up to the NUL, then everything after it up to the next line feed,
    // which holds "<line>:<text>". The ':' added here therefore gives "<name>:<line>:<text>". A
    // final record with no line feed is dropped.
    for (size_t start = 0; out.size() < limit && start < bytes.size();) {
        const size_t nul = bytes.find('\0', start);
        if (nul == std::string::npos) break;
        const size_t end = bytes.find('\n', nul);
        if (end == std::string::npos) break;
        out.push_back(text::escapedName(std::string_view(bytes).substr(start, nul - start)) + ':' +
                      text::lineSafeText(decodeListing(bytes.substr(nul + 1, end - nul - 1))));
        start = end + 1;
    }
    return out;
}

std::string ChildProgram::operand(const std::string& path) {
    // "-rf" becomes "./-rf"; an empty path stays empty.
    return !path.empty() && path.front() == '-' ? "./" + path : path;
}

std::optional<std::string> ChildProgram::failureText(const ProcessRunResult& r, const std::string& label,
                                                     const std::string& startFailure) {
    if (!r.started) return startFailure + r.startError;
    if (r.timedOut) return timedOutText(label);
    if (auto memory = outOfMemoryText(r, label)) return memory;
    // When `signaled` is set, `exitStatus` holds the signal number, as outOfMemoryText's
    // comparisons with SIGABRT show, so "exit 11" can mean SIGSEGV.
    if (r.signaled || r.exitStatus != 0)
        return "error: " + label + " exit " + std::to_string(r.exitStatus) + ": " + decode(r.stderrData, r.stderrTruncated);
    return std::nullopt;
}

std::optional<std::string> ChildProgram::outOfMemoryText(const ProcessRunResult& r, const std::string& label) {
    const std::string text = "error: " + label + " ran out of memory (its limit is " +
                             std::to_string(DocumentTools::childMemoryLimit() >> 20) + " MB)";
    if (r.outOfMemory) return text;
    // A run the limiter reported is answered first. After that, only a run that started, finished
    // and failed is examined, so a timeout or a cancellation is never reported as a memory
    // failure.
    if (!r.started || r.timedOut || r.cancelled || r.succeeded()) return std::nullopt;
    // The lossy decoder is used so that error output with stray non-UTF-8 bytes can still be
    // searched for the phrases below.
    const std::string err = text::lowercased(decodeListing(r.stderrData));
    bool said = false;
    for (const char* words : {"memoryerror", "out of memory", "cannot allocate memory", "bad_alloc",
                              "heap exhausted", "memory allocation failed", "failed to allocate", "mmap"})
        said = said || err.find(words) != std::string::npos;
    const bool killed = r.signaled && (r.exitStatus == SIGABRT || r.exitStatus == SIGSEGV || r.exitStatus == SIGBUS);
    if (!said && !killed) return std::nullopt;
    return text;
}

std::optional<std::string> ChildProgram::unreadable(const std::string& text, const std::string& label) {
    const auto share = text::controlCharacterShare(text);
    if (!share) return std::nullopt;
    return "error: " + label + " gave no readable text: " + *share + " (not a document of this kind?)";
}

std::string ChildProgram::scriptAnswer(const ProcessRunResult& r, const std::string& label) {
    if (!r.started) return "error: " + label + ": " + r.startError;
    if (r.timedOut) return timedOutText(label);
    if (auto memory = outOfMemoryText(r, label)) return *memory;
    std::string err = decode(r.stderrData, r.stderrTruncated);
    // Unlike failureText, the error output is cut to 400 characters, and a start failure is
    // reported as "error: <label>: <reason>" with no caller-given prefix.
    if (r.signaled || r.exitStatus != 0)
        return "error: " + label + " exit " + std::to_string(r.exitStatus) + ": " + text::graphemePrefix(err, 400);
    std::string out = text::trimmed(decode(r.stdoutData, r.stdoutTruncated));
    if (out.empty()) return "error: empty " + label + " output " + text::graphemePrefix(err, 200);
    return out;
}

std::string ChildProgram::cutConverted(const std::string& text, size_t maxChars, bool alreadyCut) {
    // Counts grapheme clusters, not bytes. With maxChars 3, "abcdef" gives "abc\n…[truncated]". A
    // short text that was already cut at the output bound keeps all of itself and still gets the
    // marker.
    if (text::graphemeCount(text) > maxChars) return text::graphemePrefix(text, maxChars) + "\n…[truncated]";
    return alreadyCut ? text + "\n…[truncated]" : text;
}

std::string ChildProgram::timedOutText(const std::string& label) {
    char seconds[32];
    // Reports the configured limit, not what a call's deadline left. "%g" prints 30000 ms as "30"
    // and 1500 ms as "1.5".
    std::snprintf(seconds, sizeof seconds, "%g", DocumentTools::childTimeLimit().count() / 1000.0);
    return "error: " + label + " timed out after " + seconds + " s";
}

std::vector<std::string> ChildProgram::lines(const std::string& text, size_t limit) {
    std::vector<std::string> out;
    size_t start = 0;
    // Using `<=` lets a last line with no line feed be taken, with `end` set to the text's size.
    // "a\n\nb" gives "a" and "b", because the empty line between them is skipped. A "\r" before a
    // line feed stays in its line.
    while (start <= text.size() && out.size() < limit) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string ChildProgram::joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

} // namespace vivirov
