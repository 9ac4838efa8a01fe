// Writing, editing and converting office documents.
#include <cctype>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sys/stat.h>

#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/Documents/ChildProgram.h"
#include "VivirovKit/Tools/Documents/DocumentTools.h"
#include "VivirovKit/Tools/Documents/PandocFormats.h"
#include "VivirovKit/Tools/Documents/ScratchFile.h"

#ifndef VIVIROV_RESOURCES_DIR
// Relative defaults resolve against the process's current folder unless the build defines these
// macros.
#define VIVIROV_RESOURCES_DIR "resources"
#endif
#ifndef VIVIROV_NPM_DIR
#define VIVIROV_NPM_DIR "third_party/npm"
#endif

namespace vivirov {

namespace {

// Examples: "a/b.txt" gives "a", "/x" gives "/", and "x" gives "".
std::string parentFolder(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Examples: "a/b.tar.gz" gives "a/b.tar", while "a.b/c" and "a/.rc" come back unchanged.
std::string withoutExtension(const std::string& path) {
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot <= nameStart) return path;
    return path.substr(0, dot);
}

// The pandoc reader for a source file; "" for formats it cannot read. Text
// files, with or without an extension, are read as plain text.
std::string readerForSource(const std::string& ext) {
    // A documentReader match wins. Otherwise an extension PandocFormats marks unreadable gets "",
    // and every other extension, an empty one included, gets the plain-text reader.
    if (std::string reader = PandocFormats::documentReader(ext); !reader.empty()) return reader;
    return PandocFormats::isUnreadable(ext) ? std::string() : PandocFormats::plainTextReader();
}

// What pandoc reads in place of a source it cannot read itself: the page of a
// web archive, or the text of a Word 97 file or a deck, in `staged`. Sets
// `reader`; answers an "error: " text when the source cannot be read.
std::optional<std::string> stageForPandoc(const std::string& source, const std::string& ext, ScratchFile& staged,
                                          std::string& reader) {
    std::string error;
    if (ext == "webarchive") {
        // The staged file is created empty so the web-archive script can write the page into it;
        // pandoc then reads that page as HTML.
        if (!staged.write("", error)) return "error: write temp failed: " + error;
        std::string read = DocumentTools::webArchiveToHtml(source, staged.path());
        if (read != "ok") return read;
        reader = "html";
        return std::nullopt;
    }
    // INT64_MAX asks for the whole text, so no character limit cuts what pandoc converts.
    constexpr int64_t whole = INT64_MAX;
    // Every extension other than doc is treated as a deck here. convert stages only webarchive,
    // doc and presentation sources.
    std::string text = ext == "doc" ? DocumentTools::wordToText(source, whole)
                                    : DocumentTools::presentationToText(source, whole);
    if (text::startsWith(text, "error:")) return text;
    if (!staged.write(text, error)) return "error: write temp failed: " + error;
    reader = PandocFormats::plainTextReader();
    return std::nullopt;
}

// A path that still names the same file once pandoc runs in the plain-text
// reader's folder.
std::string fromAnywhere(const std::string& path) {
    std::error_code ec;
    // Relative paths resolve against this process's current folder. On error, the path is passed
    // on as given.
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    return ec ? path : whole.string();
}

// pandoc with `args`, in the plain-text reader's folder where that reader is
// the input format (every path among `args` absolute).
ProcessRunResult runPandoc(const std::vector<std::string>& args, const std::string& reader) {
    std::optional<std::string> folder;
    // Only the plain-text reader changes pandoc's working folder, which is why callers make every
    // path absolute first.
    if (reader == PandocFormats::plainTextReader()) folder = PandocFormats::plainTextReaderFolder();
    return ChildProgram::run(ProgramPaths::path("pandoc"), args, 0, {}, folder);
}

// Compares device and inode, so hard links and differently spelled paths to one file match. The
// result is false when either path cannot be stat'ed, as with a target not yet written.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

std::string DocumentTools::createDocx(const std::string& path, const std::string& content) {
    std::string target = expand(path);
    std::string folder = parentFolder(target);
    // Missing parent folders are created; ones that already exist are no error.
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return "error: cannot create directory " + folder + ": " + ec.message();
    }

    ScratchFile tmp(".txt");
    std::string error;
    if (!tmp.write(content, error)) return "error: write temp failed: " + error;

    // The content is written to a scratch .txt file and read by the plain-text reader with tabs
    // preserved.
    ProcessRunResult r = runPandoc({"-f", PandocFormats::plainTextReader(), "--preserve-tabs", "-t", "docx",
                                    fromAnywhere(tmp.path()), "-o", ChildProgram::operand(fromAnywhere(target))},
                                   PandocFormats::plainTextReader());
    // Only failure is checked. The success message counts the graphemes of the source content, not
    // anything in the written docx.
    if (auto failure = ChildProgram::failureText(r, "pandoc", "error: pandoc failed to start: ")) return *failure;
    return "ok: wrote docx " + target + " (" + std::to_string(text::graphemeCount(content)) + " source chars)";
}

std::string DocumentTools::createDocxRich(const std::string& path, const std::string& title,
                                          const std::string& content) {
    // The path is expanded here, and title and content reach the script as Python literals.
    return runScript("create_docx_rich", {{"path", expand(path)}, {"title", title}, {"content", content}});
}

std::string DocumentTools::documentEdit(const std::string& path, const std::string& instruction,
                                        const std::string& find, const std::string& replace) {
    std::string p = expand(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return "error: file not found: " + p;
    return runScript("document_edit",
                     {{"path", p}, {"instruction", instruction}, {"find", find}, {"replace", replace}});
}

std::string DocumentTools::sumColumnFromQuery(const std::string& loweredQuery) {
    // The first one-letter word after "sum" names the column: "sum d",
    // "sum column c", "sum(b)".
    size_t at = loweredQuery.find("sum");
    if (at == std::string::npos) return "D";
    const std::string& q = loweredQuery;
    // A word is a run of letters and digits. A one-character digit is skipped, and only the first
    // "sum" is searched after. For example, "summary total" has no one-letter word after it and
    // gives "D", while "sum 3 and x" gives "X".
    size_t i = at + 3;
    while (i < q.size()) {
        while (i < q.size() && !std::isalnum(static_cast<unsigned char>(q[i]))) ++i;
        size_t start = i;
        while (i < q.size() && std::isalnum(static_cast<unsigned char>(q[i]))) ++i;
        if (i - start == 1 && std::isalpha(static_cast<unsigned char>(q[start])))
            return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(q[start]))));
    }
    return "D";
}

std::string DocumentTools::excelQuery(const std::string& path, const std::string& query) {
    std::string p = expand(path);
    std::string q = text::lowercased(query);
    // Any query containing "sum", even inside "summary", becomes a sum over rows 2 to 100 of the
    // named or default column. Every other query gets a 40000-character extract.
    if (q.find("sum") != std::string::npos) return excelSumColumn(p, sumColumnFromQuery(q), 2, 100);
    return pythonExtractXlsx(p, 40000);
}

std::string DocumentTools::excelSumColumn(const std::string& path, const std::string& column, int64_t startRow,
                                          int64_t endRow) {
    // The row bounds go in as integer slots and are not checked here.
    return runScript("excel_sum", {{"path", expand(path)}, {"column", column}},
                     {{"start", startRow}, {"end", endRow}});
}

std::string DocumentTools::excelUpdate(const std::string& path, const std::string& cell, const std::string& value) {
    return runScript("excel_update", {{"path", expand(path)}, {"cell", cell}, {"value", value}});
}

std::string DocumentTools::pdfFillForm(const std::string& path, const std::string& fieldsJSON) {
    // fieldsJSON reaches the script as a text literal; parsing it is left to the script.
    return runScript("pdf_fill_form", {{"path", expand(path)}, {"fields", fieldsJSON}});
}

std::string DocumentTools::pptCreate(const std::string& path, const std::string& slides) {
    // A relative path, resolved against the current folder unless VIVIROV_NPM_DIR is absolute.
    const std::string bundle = std::string(VIVIROV_NPM_DIR) + "/pptxgenjs/dist/pptxgen.bundle.js";
    struct stat st {};
    // The bundle and Node are both checked before anything is written.
    if (::stat(bundle.c_str(), &st) != 0)
        return "error: the deck library pptxgenjs is missing: run scripts/fetch-npm-deps";
    const std::string node = ProgramPaths::path("node");
    if (!isExecutableFile(node)) return "error: writing decks needs Node.js: apt-get install nodejs";
    // The slides go through a file: a long text would not fit an argument.
    ScratchFile slidesFile(".txt");
    std::string error;
    if (!slidesFile.write(slides, error)) return "error: write temp failed: " + error;
    // The script receives the bundle path, the target as an absolute expanded path, and the
    // scratch slides file.
    ProcessRunResult r = ChildProgram::run(node, {std::string(VIVIROV_RESOURCES_DIR) + "/documents/ppt_create.js", bundle,
                                                  fromAnywhere(expand(path)), slidesFile.path()});
    return ChildProgram::scriptAnswer(r, "node");
}

std::string DocumentTools::convert(const std::string& path, const std::string& format,
                                   const std::optional<std::string>& outputPath) {
    // A missing source or a refused zip ends the call before any writer is chosen or any file is
    // written.
    std::string source = expand(path);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return "error: file not found: " + source;
    if (auto refused = inputRefusal(source)) return *refused;

    std::string fmt = text::lowercased(format);
    // A web archive is the HTML page wrapped into a property list.
    static const std::map<std::string, std::string> writers = {{"docx", "docx"}, {"html", "html"}, {"odt", "odt"},
                                                               {"rtf", "rtf"},   {"txt", "plain"}, {"webarchive", "html"}};
    auto writer = writers.find(fmt);
    if (writer == writers.end())
        return "error: unsupported format '" + fmt + "'. Allowed: docx, html, odt, rtf, txt, webarchive";

    // The default target swaps the source's extension for the format: "/d/r.docx" converted to txt
    // gives "/d/r.txt". An empty outputPath counts as none.
    std::string target = outputPath && !outputPath->empty() ? expand(*outputPath) : withoutExtension(source) + "." + fmt;
    // A converter writing over the file it reads would destroy it.
    if (sameFile(source, target)) return "error: output is the source file: " + target;

    std::string ext = pathExtension(source);
    std::string input = source;
    std::string reader = readerForSource(ext);
    // Created on every call, but used only for staged sources; its suffix matches the reader that
    // will read it.
    ScratchFile staged(ext == "webarchive" ? ".html" : ".txt");
    if (ext == "webarchive" || ext == "doc" || isPresentation(ext)) {
        if (auto failure = stageForPandoc(source, ext, staged, reader)) return *failure;
        input = staged.path();
    }
    // Checked after staging, because staging sets the reader.
    if (reader.empty()) return "error: pandoc cannot read ." + ext + " files";

    std::vector<std::string> args = {"-f", reader, "--preserve-tabs", "-t", writer->second};
    // --standalone makes pandoc write a full document rather than a fragment, for HTML-based and
    // RTF output.
    if (writer->second == "html" || fmt == "rtf") args.push_back("--standalone");
    if (writer->second == "html") {
        auto slash = source.rfind('/');
        // The page title is the source's file name without its extension: "notes.md" gives
        // "notes".
        args.push_back("--metadata=pagetitle:" + withoutExtension(slash == std::string::npos ? source : source.substr(slash + 1)));
    }
    // --wrap=none keeps each paragraph of the plain-text output on one line.
    if (fmt == "txt") args.push_back("--wrap=none");
    ScratchFile page(".html");
    std::string pandocTarget = target;
    // For a webarchive target, pandoc writes into a scratch page; target itself is written only by
    // the wrap script.
    if (fmt == "webarchive") {
        std::string error;
        if (!page.write("", error)) return "error: write temp failed: " + error;
        pandocTarget = page.path();
    }
    // Both paths are made absolute, since runPandoc may change pandoc's working folder.
    args.insert(args.end(), {ChildProgram::operand(fromAnywhere(input)), "-o", ChildProgram::operand(fromAnywhere(pandocTarget))});

    ProcessRunResult r = runPandoc(args, reader);
    if (auto failure = ChildProgram::failureText(r, "pandoc", "error: pandoc: ")) return *failure;
    if (fmt == "webarchive") {
        std::string wrapped = runScript("webarchive_write", {{"path", target}, {"page", page.path()}});
        // The wrap script's answer must be exactly "ok"; any other text is returned as the result.
        if (wrapped != "ok") return wrapped;
    }
    return "ok: converted → " + target;
}

} // namespace vivirov
