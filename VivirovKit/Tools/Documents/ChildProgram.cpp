#include "VivirovKit/Tools/Documents/ChildProgram.h"

#include <cstdio>

#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/Documents/DocumentTools.h"

namespace vivirov {

ProcessRunResult ChildProgram::run(const std::string& program, const std::vector<std::string>& arguments,
                                size_t stopAfterStdoutLines,
                                std::vector<std::pair<std::string, std::string>> environment,
                                std::optional<std::string> workingDirectory) {
    ProcessRequest request;
    request.program = program;
    request.arguments = arguments;
    request.timeLimit = DocumentTools::childTimeLimit();
    request.stopAfterStdoutLines = stopAfterStdoutLines;
    request.environment = std::move(environment);
    request.workingDirectory = std::move(workingDirectory);
    return ProcessRunner::run(request);
}

std::string ChildProgram::decode(const std::string& bytes, bool truncated) {
    std::string_view view(bytes);
    if (truncated) view = view.substr(0, text::completeUTF8PrefixLength(view));
    return text::isValidUTF8(view) ? std::string(view) : std::string();
}

std::string ChildProgram::decodeListing(const std::string& bytes) { return text::decodeUTF8Lossy(bytes); }

std::vector<std::string> ChildProgram::pathRecords(const std::string& bytes, size_t limit) {
    std::vector<std::string> out;
    for (size_t start = 0; out.size() < limit;) {
        const size_t end = bytes.find(std::string_view("\0\n", 2), start);
        if (end == std::string::npos) break;
        if (end > start) out.push_back(text::escapedName(decodeListing(bytes.substr(start, end - start))));
        start = end + 2;
    }
    return out;
}

std::vector<std::string> ChildProgram::matchRecords(const std::string& bytes, size_t limit) {
    std::vector<std::string> out;
    // A search of one file prints no names, so no NULs either.
    if (bytes.find('\0') == std::string::npos) {
        for (const std::string& line : lines(decodeListing(bytes), limit)) out.push_back(text::escapedName(line));
        return out;
    }
    for (size_t start = 0; out.size() < limit && start < bytes.size();) {
        const size_t nul = bytes.find('\0', start);
        if (nul == std::string::npos) break;
        const size_t end = bytes.find('\n', nul);
        if (end == std::string::npos) break;
        out.push_back(text::escapedName(decodeListing(bytes.substr(start, nul - start))) + ':' +
                      text::escapedName(decodeListing(bytes.substr(nul + 1, end - nul - 1))));
        start = end + 1;
    }
    return out;
}

std::string ChildProgram::operand(const std::string& path) {
    return !path.empty() && path.front() == '-' ? "./" + path : path;
}

std::optional<std::string> ChildProgram::failureText(const ProcessRunResult& r, const std::string& label,
                                                     const std::string& startFailure) {
    if (!r.started) return startFailure + r.startError;
    if (r.timedOut) return timedOutText(label);
    if (r.signaled || r.exitStatus != 0)
        return "error: " + label + " exit " + std::to_string(r.exitStatus) + ": " + decode(r.stderrData, r.stderrTruncated);
    return std::nullopt;
}

std::string ChildProgram::scriptAnswer(const ProcessRunResult& r, const std::string& label) {
    if (!r.started) return "error: " + label + ": " + r.startError;
    if (r.timedOut) return timedOutText(label);
    std::string err = decode(r.stderrData, r.stderrTruncated);
    if (r.signaled || r.exitStatus != 0)
        return "error: " + label + " exit " + std::to_string(r.exitStatus) + ": " + text::graphemePrefix(err, 400);
    std::string out = text::trimmed(decode(r.stdoutData, r.stdoutTruncated));
    if (out.empty()) return "error: empty " + label + " output " + text::graphemePrefix(err, 200);
    return out;
}

std::string ChildProgram::cutConverted(const std::string& text, size_t maxChars, bool alreadyCut) {
    if (text::graphemeCount(text) > maxChars) return text::graphemePrefix(text, maxChars) + "\n…[truncated]";
    return alreadyCut ? text + "\n…[truncated]" : text;
}

std::string ChildProgram::timedOutText(const std::string& label) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", DocumentTools::childTimeLimit().count() / 1000.0);
    return "error: " + label + " timed out after " + seconds + " s";
}

std::vector<std::string> ChildProgram::lines(const std::string& text, size_t limit) {
    std::vector<std::string> out;
    size_t start = 0;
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
