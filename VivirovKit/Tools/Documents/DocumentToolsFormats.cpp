// Formats pandoc does not read: Word 97-2003 files, web archives and decks.
#include <algorithm>
#include <cstdint>
#include <fstream>

#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/Documents/ChildProgram.h"
#include "VivirovKit/Tools/Documents/DocumentTools.h"
#include "VivirovKit/Tools/Documents/LibreOffice.h"
#include "VivirovKit/Tools/Documents/ScratchFile.h"

namespace vivirov {

namespace {

// A negative limit becomes 0.
size_t formatCharLimit(int64_t limit) { return limit < 0 ? 0 : static_cast<size_t>(limit); }

// A converter's standard output as the answer: its text, cut to the limit.
std::string converterAnswer(const ProcessRunResult& r, const std::string& label, int64_t maxChars) {
    // Start, exit and other failures come from failureText under the caller's label. The remaining
    // checks follow pandocToText's order, except that blank output is tested after trimming.
    if (auto failure = ChildProgram::failureText(r, label, "error: " + label + ": ")) return *failure;
    std::string out = ChildProgram::decode(r.stdoutData, r.stdoutTruncated);
    if (text::trimmed(out).empty()) return "error: empty conversion result";
    if (auto refused = ChildProgram::unreadable(out, label)) return *refused;
    return ChildProgram::cutConverted(out, formatCharLimit(maxChars), r.stdoutTruncated);
}

// The folder is used only while it is in scope here, so the exported text is read before this
// function returns.
std::string wordByLibreOffice(const std::string& path, int64_t maxChars) {
    ScratchFolder folder;
    std::string error;
    if (!folder.create(error)) return "error: write temp failed: " + error;
    auto done = LibreOffice::convert(path, "txt:Text (encoded):UTF8", "txt", folder.path());
    if (!done.error.empty()) return done.error;
    // A large document converts to a large text: only as much of it is read
    // as the limit can show (a character may take several bytes).
    const size_t limit = formatCharLimit(maxChars);
    // Same window rule as readTextFile, 8 bytes a character plus 64, saturating near SIZE_MAX: a
    // limit of 1000 reads at most 8064 bytes.
    const size_t window = limit > (SIZE_MAX - 64) / 8 ? SIZE_MAX - 64 : limit * 8 + 64;
    std::ifstream in(done.outputPath, std::ios::binary | std::ios::ate);
    // A file that fails to open gives size 0 and an empty buffer, which ends as the
    // empty-conversion error below.
    const auto size = in ? uint64_t(in.tellg()) : 0;
    std::string bytes(size_t(std::min<uint64_t>(size, window)), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    // gcount gives the bytes actually read, so a short read shrinks the buffer instead of leaving
    // NUL padding.
    bytes.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
    // cut is true when the file ran past the window; it makes decode and cutConverted treat the
    // text as partial.
    const bool cut = bytes.size() < size;
    std::string out = ChildProgram::decode(bytes, cut);
    // The export begins with a byte-order mark.
    if (text::startsWith(out, "\xEF\xBB\xBF")) out.erase(0, 3);
    if (text::trimmed(out).empty()) return "error: empty conversion result";
    if (auto refused = ChildProgram::unreadable(out, "LibreOffice")) return *refused;
    return ChildProgram::cutConverted(out, limit, cut);
}

} // namespace

// Expects an extension that is already lower-cased; "PPTX" does not match.
bool DocumentTools::isPresentation(const std::string& ext) { return ext == "pptx" || ext == "ppt" || ext == "key"; }

std::string DocumentTools::wordToText(const std::string& path, int64_t maxChars) {
    // Tools are chosen by whether they are installed, not by whether they succeed. A failing
    // LibreOffice or catdoc answer is returned without trying the next tool.
    if (LibreOffice::installed()) return wordByLibreOffice(path, maxChars);
    if (std::string catdoc = ProgramPaths::path("catdoc"); isExecutableFile(catdoc))
        return converterAnswer(ChildProgram::run(catdoc, {"-w", "-d", "utf-8", ChildProgram::operand(path)}), "catdoc",
                             maxChars);
    if (std::string antiword = ProgramPaths::path("antiword"); isExecutableFile(antiword))
        return converterAnswer(
            ChildProgram::run(antiword, {"-m", "UTF-8.txt", "-w", "0", ChildProgram::operand(path)}), "antiword",
            maxChars);
    return "error: reading .doc files needs catdoc or antiword: apt-get install catdoc";
}

// The script writes the page to htmlPath. Callers treat exactly "ok" as success and any other text
// as the error to return.
std::string DocumentTools::webArchiveToHtml(const std::string& path, const std::string& htmlPath) {
    return runScript("webarchive_read", {{"path", path}, {"out", htmlPath}});
}

std::string DocumentTools::webArchiveToText(const std::string& path, int64_t maxChars) {
    ScratchFile page(".html");
    std::string error;
    // The page file is created empty so the script has a path to write to; pandoc then reads it by
    // its .html extension.
    if (!page.write("", error)) return "error: write temp failed: " + error;
    std::string read = webArchiveToHtml(path, page.path());
    if (read != "ok") return read;
    return pandocToText(page.path(), maxChars);
}

std::string DocumentTools::presentationToText(const std::string& path, int64_t maxChars) {
    // Without LibreOffice there is no route, since pandoc cannot read decks.
    if (!LibreOffice::installed())
        return "error: pandoc cannot read ." + pathExtension(path) +
               " files; reading decks needs LibreOffice: apt-get install libreoffice-impress-nogui";
    ScratchFolder folder;
    std::string error;
    if (!folder.create(error)) return "error: write temp failed: " + error;
    // The deck is exported to a PDF in the scratch folder, and pdfToText reads that PDF with its
    // own pdftotext-then-pandoc fallback.
    auto done = LibreOffice::convert(path, "pdf", "pdf", folder.path());
    if (!done.error.empty()) return done.error;
    return pdfToText(done.outputPath, maxChars);
}

} // namespace vivirov
