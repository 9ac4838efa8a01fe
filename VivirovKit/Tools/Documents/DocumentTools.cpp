/*
 * Turns files into bounded plain text for the model, and holds the shared limits and script
 * plumbing the document tools use. extract picks a route by the lower-cased extension. Listed text
 * extensions go to readTextFile, which maps only a window of the file and cuts it to a character
 * budget. Zip-based formats are first measured by inputRefusal; the rest go to Python scripts,
 * pandoc, pdftotext or the format helpers, often with a second route when the first answers
 * "error:". runScript builds a script from a prelude and a template in the resources folder, fills
 * its {{name}} slots with literals and hands it to runPython.
 */
#include "VivirovKit/Tools/Documents/DocumentTools.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/Documents/ChildProgram.h"
#include "VivirovKit/Tools/Documents/PandocFormats.h"
#include "VivirovKit/Tools/Documents/ScratchFile.h"
#include "VivirovKit/Tools/Documents/ZipDirectory.h"

#ifndef VIVIROV_RESOURCES_DIR
// A relative default, so resource paths resolve against the process's current folder unless the
// build defines this macro.
#define VIVIROV_RESOURCES_DIR "resources"
#endif

namespace vivirov {

namespace {

// Default 120000 ms, two minutes. It is kept as a plain count so an atomic can hold it, and
// childTimeLimit rebuilds the duration on each read.
std::atomic<int64_t> gChildTimeLimitMs{120000};
// 2 << 30 bytes is 2 GiB.
std::atomic<size_t> gChildMemoryLimit{size_t(2) << 30};
// 256 << 20 bytes is 256 MiB.
std::atomic<uint64_t> gUnpackedSizeLimit{uint64_t(256) << 20};

// Rounds up to whole mebibytes: 0 bytes gives "0 MB", 1048576 gives "1 MB" and 1048577 gives "2
// MB".
std::string megabytes(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

// A negative character limit becomes 0; any other value is kept as given.
size_t clampedLimit(int64_t limit) { return limit < 0 ? 0 : static_cast<size_t>(limit); }

// Bytes a text file's reader allows each character it may show.
constexpr uint64_t textBytesPerCharacter = 8;

// Reads a whole file from the documents folder under the resources directory. ok reports only
// whether the file opened; a failed open yields an empty string.
std::string readResource(const std::string& name, bool& ok) {
    std::ifstream in(std::string(VIVIROV_RESOURCES_DIR) + "/documents/" + name, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// ---- limits ----

std::chrono::milliseconds DocumentTools::childTimeLimit() {
    return std::chrono::milliseconds(gChildTimeLimitMs.load());
}

void DocumentTools::setChildTimeLimit(std::chrono::milliseconds limit) { gChildTimeLimitMs.store(limit.count()); }

size_t DocumentTools::childMemoryLimit() { return gChildMemoryLimit.load(); }
void DocumentTools::setChildMemoryLimit(size_t bytes) { gChildMemoryLimit.store(bytes); }
uint64_t DocumentTools::unpackedSizeLimit() { return gUnpackedSizeLimit.load(); }
void DocumentTools::setUnpackedSizeLimit(uint64_t bytes) { gUnpackedSizeLimit.store(bytes); }

// Only the seven zip-based extensions are measured. Any other extension, a path that cannot be
// stat'ed, or one that is not a regular file gets no refusal here, and the reader that follows
// reports the problem.
std::optional<std::string> DocumentTools::inputRefusal(const std::string& path) {
    static const char* const zipped[] = {"docx", "xlsx", "pptx", "odt", "ods", "odp", "epub"};
    const std::string ext = pathExtension(path);
    if (std::find(std::begin(zipped), std::end(zipped), ext) == std::end(zipped)) return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    using Verdict = ZipDirectory::Unpacking::Verdict;
    // Each call measures against the limit as it stands now. Only the tooLarge and unchecked
    // verdicts refuse; every other verdict lets the file through.
    const auto unpacking = ZipDirectory::unpacked(path, unpackedSizeLimit());
    // With the default limit, the message reads "... unpacks to more than the 256 MB the document
    // tools read".
    if (unpacking.verdict == Verdict::tooLarge)
        return "error: " + path + " unpacks to more than the " + megabytes(unpackedSizeLimit()) +
               " the document tools read";
    if (unpacking.verdict == Verdict::unchecked)
        return "error: " + path + " is packed in a way the document tools cannot measure before reading it";
    return std::nullopt;
}

// ---- paths and scripts ----

namespace {

// "~" alone or "~/x" uses paths::home(), while "~name" or "~name/x" looks up that user's home
// folder. For example, "~bob/notes.txt" splits into user "bob" and rest "/notes.txt". A tilde
// anywhere but the front is left alone.
std::string expandTilde(const std::string& path) {
    if (path.empty() || path.front() != '~') return path;
    auto slash = path.find('/');
    std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    if (user.empty()) return paths::home() + rest;
    passwd pw{};
    passwd* found = nullptr;
    // A fixed 16 KiB buffer holds the passwd strings. An entry that needs more makes getpwnam_r
    // fail, and the path comes back unchanged.
    std::vector<char> buffer(16384);
    if (::getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return path; // an unknown user leaves the path as written
    return std::string(found->pw_dir) + rest;
}

// Uses lstat, so a dangling symbolic link still counts as existing.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Whether the folder a path would sit in exists: "/x" checks "/", "a/b/c" checks "a/b", and a bare
// name always passes.
bool folderExists(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return true; // the current folder
    struct stat st {};
    return ::stat(slash == 0 ? "/" : path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Unescaping is tried only when the expanded path holds a backslash and names nothing. The
// unescaped form is taken when it names something, or when only its parent folder exists, so a new
// file can be made at a path the search tools printed escaped.
std::string DocumentTools::expand(const std::string& path) {
    std::string expanded = expandTilde(path);
    if (expanded.find('\\') == std::string::npos || exists(expanded)) return expanded;
    // The name as written names nothing: it may be one the search tools
    // showed escaped (a byte that is not UTF-8, a line feed, a backslash).
    std::string named = text::unescapedName(expanded);
    // When both forms have an existing parent folder, the path as written is kept.
    if (named != expanded && (exists(named) || (folderExists(named) && !folderExists(expanded)))) return named;
    return expanded;
}

// Examples: "/a/Report.PDF" gives "pdf", "/a.b/file" gives "" because dots in folders are ignored,
// ".bashrc" gives "bashrc", and "x." gives "".
std::string DocumentTools::pathExtension(const std::string& path) {
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : text::lowercased(name.substr(dot + 1));
}

// Prefers a fixed virtual-environment interpreter under the home folder when it is an executable
// file; otherwise python3 as ProgramPaths resolves it.
std::string DocumentTools::docsPython() {
    std::string venv = paths::home() + "/models/Rizeru-27B-gguf/.venv-docs/bin/python";
    return isExecutableFile(venv) ? venv : ProgramPaths::path("python3");
}

// Escapes only backslash, single quote, CR, LF and NUL. Every other byte, non-ASCII ones included,
// is copied as is. For example, a'b becomes 'a\'b'.
std::string DocumentTools::pythonLiteral(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\0': out += "\\x00"; break; // Python source may not hold a NUL byte
        default: out += c;
        }
    }
    return out + "'";
}

std::string DocumentTools::runPython(const std::string& script) {
    ScratchFile file(".py");
    std::string error;
    if (!file.write(script, error)) return "error: write script: " + error;

    // PYTHONIOENCODING=utf-8 makes the child write UTF-8 to its standard streams whatever the
    // locale. The scratch script file lives until this function returns, so it outlasts the run.
    ProcessRunResult r = ChildProgram::run(docsPython(), {file.path()}, 0, {{"PYTHONIOENCODING", "utf-8"}});
    return ChildProgram::scriptAnswer(r, "python");
}

std::string DocumentTools::runScript(const std::string& templateName,
                                     const std::map<std::string, std::string>& textValues,
                                     const std::map<std::string, int64_t>& integerValues) {
    // Both resources are read on every call; either one failing gives a single error that names
    // the template.
    bool preludeOK = false, bodyOK = false;
    std::string prelude = readResource("prelude.py", preludeOK);
    std::string body = readResource(templateName + ".py", bodyOK);
    if (!preludeOK || !bodyOK) return "error: missing document script " + templateName;

    // One pass over the template: values are never scanned for slots again.
    std::string script = prelude;
    size_t pos = 0;
    while (true) {
        size_t open = body.find("{{", pos);
        if (open == std::string::npos) break;
        size_t close = body.find("}}", open + 2);
        // An unmatched "{{" ends the scan, and the rest of the body from pos is copied verbatim,
        // braces included.
        if (close == std::string::npos) break;
        script.append(body, pos, open - pos);
        // Slot names are taken exactly, with no trimming, so "{{ path }}" looks up " path ".
        std::string name = body.substr(open + 2, close - open - 2);
        // A text value wins over an integer value of the same name. A name with neither aborts the
        // whole script before anything runs. For example, a body open({{path}}) with path /tmp/a'b
        // becomes open('/tmp/a\'b').
        if (auto t = textValues.find(name); t != textValues.end()) script += pythonLiteral(t->second);
        else if (auto i = integerValues.find(name); i != integerValues.end()) script += std::to_string(i->second);
        else return "error: document script " + templateName + " has no value for " + name;
        pos = close + 2;
    }
    script.append(body, pos, std::string::npos);
    return runPython(script);
}

// ---- text extraction ----

std::string DocumentTools::extract(const std::string& path, int64_t maxChars) {
    // The path is expanded once, so every later step and every error message sees the expanded
    // form.
    std::string p = expand(path);
    struct stat st {};
    // stat follows symbolic links, so a missing target fails here before any converter starts.
    if (::stat(p.c_str(), &st) != 0) return "error: file not found: " + p;

    static const char* const textExtensions[] = {"txt", "md",  "csv",  "json", "swift", "py", "rs",  "go",
                                                 "ts",  "js",  "html", "css",  "xml",   "yml", "yaml", "log"};
    std::string ext = pathExtension(p);
    // The listed text extensions go straight to the windowed reader and skip the zip measurement
    // below.
    for (const char* t : textExtensions)
        if (ext == t) return readTextFile(p, maxChars);
    // Text files are read in a window; everything else goes to a converter,
    // an archive only once it is known not to unpack beyond the limit.
    if (auto refused = inputRefusal(p)) return *refused;
    // docx tries the Python extractor first and falls back to pandoc on any answer starting
    // "error:". The pandoc answer is then returned, whatever it is.
    if (ext == "docx") {
        std::string r = pythonExtractDocx(p, maxChars);
        return text::startsWith(r, "error:") ? pandocToText(p, maxChars) : r;
    }
    if (ext == "doc") return wordToText(p, maxChars);
    if (ext == "webarchive") return webArchiveToText(p, maxChars);
    // odt has already passed inputRefusal; rtf and htm are handed over unmeasured.
    if (ext == "rtf" || ext == "odt" || ext == "htm") return pandocToText(p, maxChars);
    if (ext == "pdf") {
        std::string r = pythonExtractPDF(p, maxChars);
        return text::startsWith(r, "error:") ? pdfToText(p, maxChars) : r;
    }
    // xlsx and xls have no second route: the script's answer, error or not, is final.
    if (ext == "xlsx" || ext == "xls") return pythonExtractXlsx(p, maxChars);
    if (ext == "numbers") return "error: Numbers.app files need export to xlsx/csv first";
    if (isPresentation(ext)) return presentationToText(p, maxChars);
    // Any other extension, or none, tries pandoc first and then reads the file as text. An
    // unrecognised plain-text file is still read, subject to the binary refusal.
    std::string r = pandocToText(p, maxChars);
    return text::startsWith(r, "error:") ? readTextFile(p, maxChars) : r;
}

// Reads at most a window of a regular file, cuts it to maxChars characters and notes what was left
// out. The order is: open without blocking, check the type, map the window, trim to a whole
// character, decode, bound, refuse binary, then add the truncation note.
std::string DocumentTools::readTextFile(const std::string& path, int64_t maxChars) {
    // Non-blocking so that opening a named pipe cannot hang; only regular
    // files are read (a device or pipe could be read for ever).
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::string("error: read failed: ") + std::strerror(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return std::string("error: read failed: ") + std::strerror(e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::string("error: read failed: ") + (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    }
    // Only the part the limit can show is mapped and decoded: a huge (or
    // sparse) file costs no more than a small one. A character may take
    // several bytes, so the window allows `textBytesPerCharacter` each.
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const size_t limit = clampedLimit(maxChars);
    // A few bytes more than the budget tell whether its end falls inside a character.
    constexpr uint64_t slack = 64;
    // The budget is limit × 8 bytes, saturating rather than wrapping near UINT64_MAX. A limit of
    // 1000 gives 8000 bytes and a window of 8064 bytes, or the file's size if that is smaller.
    const uint64_t budget = limit > (UINT64_MAX - slack) / textBytesPerCharacter
                                ? UINT64_MAX - slack
                                : uint64_t(limit) * textBytesPerCharacter;
    const uint64_t window = std::min<uint64_t>(size, std::min<uint64_t>(budget + slack, SIZE_MAX));
    // whole means every byte of the file lies in the window; a file exactly window bytes long
    // counts as whole.
    const bool whole = window == size;
    void* mapped = MAP_FAILED;
    std::string_view raw;
    // An empty file maps nothing, since mmap rejects a zero length, and leaves raw empty. The
    // descriptor is closed afterwards; the mapping stays valid without it.
    if (window > 0) {
        mapped = ::mmap(nullptr, size_t(window), PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            int e = errno;
            ::close(fd);
            return std::string("error: read failed: ") + std::strerror(e);
        }
        raw = std::string_view(static_cast<const char*>(mapped), size_t(window));
    }
    ::close(fd);
    // The window may end inside a character; only what it holds whole counts.
    std::string_view content = whole ? raw : raw.substr(0, text::completeUTF8PrefixLength(raw));
    std::string latin1;
    // Validity is checked on the prefix that ends on a character boundary. If that fails, the
    // whole window is decoded as Latin-1, one character per byte, not just the trimmed prefix.
    const bool utf8 = text::isValidUTF8(content);
    if (!utf8) {
        latin1 = text::decodeLatin1(raw);
        content = latin1;
    }
    // keep is a byte length into content, bounded by both the character limit and the byte budget
    // passed to text::boundedPrefixLength.
    const size_t keep = text::boundedPrefixLength(content, limit, size_t(std::min<uint64_t>(budget, SIZE_MAX)));
    // The binary check sees only what would be shown, so bytes past the kept prefix never refuse a
    // file. The mapping is released before returning.
    if (auto refused = binaryRefusal(path, content.substr(0, keep))) {
        if (mapped != MAP_FAILED) ::munmap(mapped, size_t(window));
        return *refused;
    }
    std::string result(content.substr(0, keep));
    // A note is added when content was cut, or when the file did not fit the window.
    if (keep < content.size() || !whole) {
        const size_t byLimit = text::graphemeByteOffset(content, limit);
        // Characters are reported only when the whole file was read and the cut fell exactly at
        // the limit-th grapheme. For example, a whole 1500-grapheme file with limit 1000 ends in
        // "[truncated 500 chars]".
        if (whole && keep == byLimit) {
            result += "\n…[truncated " + std::to_string(text::graphemeCount(content) - limit) + " chars]";
        } else {
            // Not all read (or cut inside a character): what is left is counted in bytes.
            uint64_t used = keep;
            // Latin-1 decoding turned each source byte into a one- or two-byte UTF-8 character.
            // Counting bytes that are not continuation bytes (10xxxxxx) maps keep back to source
            // bytes: source 41 E9 decodes to 41 C3 A9, and keep 3 counts 2.
            if (!utf8) used = uint64_t(std::count_if(content.begin(), content.begin() + long(keep), [](char c) {
                return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            }));
            // size - used counts every byte of the file not shown, including those beyond the
            // window.
            result += "\n…[truncated " + std::to_string(size - used) + " bytes]";
        }
    }
    // Unmapped only now because content may still view the mapping; result already holds its own
    // copy.
    if (mapped != MAP_FAILED) ::munmap(mapped, size_t(window));
    // An empty file ends here: nothing was kept and no truncation note was added.
    if (result.empty()) return "error: empty or binary file";
    return result;
}

// Refuses exactly when text::controlCharacterShare returns a value, and quotes that value in the
// message.
std::optional<std::string> DocumentTools::binaryRefusal(const std::string& path, std::string_view text) {
    const auto share = text::controlCharacterShare(text);
    if (!share) return std::nullopt;
    return "error: no text in " + path + ": " + *share + " (a binary file, or one of NUL bytes?)";
}

// The reader comes from the extension through PandocFormats, so pandoc never guesses the format.
// An extension it has no reader for is refused before pandoc starts.
std::string DocumentTools::pandocToText(const std::string& path, int64_t maxChars) {
    std::string ext = pathExtension(path);
    std::string reader = PandocFormats::documentReader(ext);
    if (reader.empty())
        return ext.empty() ? "error: pandoc cannot read files without an extension"
                           : "error: pandoc cannot read ." + ext + " files";
    ProcessRunResult r = ChildProgram::run(ProgramPaths::path("pandoc"),
                                        {"-f", reader, "-t", "plain", "--wrap=none", ChildProgram::operand(path)});
    if (auto failure = ChildProgram::failureText(r, "pandoc", "error: pandoc: ")) return *failure;
    // The checks run in order: start or exit failure, empty output, unreadable text, then the cut
    // to the limit. stdoutTruncated is passed along so the cut knows the captured output was
    // already short.
    std::string out = ChildProgram::decode(r.stdoutData, r.stdoutTruncated);
    if (out.empty()) return "error: empty conversion result";
    if (auto refused = ChildProgram::unreadable(out, "pandoc")) return *refused;
    return ChildProgram::cutConverted(out, clampedLimit(maxChars), r.stdoutTruncated);
}

std::string DocumentTools::pdfToText(const std::string& path, int64_t maxChars) {
    std::string pdftotext = ProgramPaths::path("pdftotext");
    if (isExecutableFile(pdftotext)) {
        // -layout keeps the page's columns in place, and "-" sends the text to standard output.
        ProcessRunResult r = ChildProgram::run(pdftotext, {"-layout", ChildProgram::operand(path), "-"});
        if (!r.started) return "error: pdftotext: " + r.startError;
        if (r.timedOut) return ChildProgram::timedOutText("pdftotext");
        if (auto memory = ChildProgram::outOfMemoryText(r, "pdftotext")) return *memory;
        std::string out = ChildProgram::decode(r.stdoutData, r.stdoutTruncated);
        // Blank pages still print form feeds: only real text counts.
        if (text::trimmed(out).empty()) return "error: empty PDF text (scanned image PDF? need OCR)";
        if (auto refused = ChildProgram::unreadable(out, "pdftotext")) return *refused;
        return ChildProgram::cutConverted(out, clampedLimit(maxChars), r.stdoutTruncated);
    }
    // Without an executable pdftotext, pandoc is tried, and any pandoc error is replaced by one
    // that names the missing tool.
    std::string r = pandocToText(path, maxChars);
    if (text::startsWith(r, "error:"))
        return "error: pdftotext not found and pandoc failed. Install: apt-get install poppler-utils";
    return r;
}

std::string DocumentTools::pythonExtractDocx(const std::string& path, int64_t maxChars) {
    // The limit goes in as an integer slot, clamped so a negative maxChars becomes 0. The same
    // holds for the PDF and xlsx extractors below.
    return runScript("extract_docx", {{"path", path}}, {{"limit", static_cast<int64_t>(clampedLimit(maxChars))}});
}

std::string DocumentTools::pythonExtractPDF(const std::string& path, int64_t maxChars) {
    return runScript("extract_pdf", {{"path", path}}, {{"limit", static_cast<int64_t>(clampedLimit(maxChars))}});
}

std::string DocumentTools::pythonExtractXlsx(const std::string& path, int64_t maxChars) {
    return runScript("extract_xlsx", {{"path", path}}, {{"limit", static_cast<int64_t>(clampedLimit(maxChars))}});
}

} // namespace vivirov
