/*
 * Defines the document tools that are offered to the model: each entry pairs a ToolSchema (name,
 * description, parameters) with a handler that reads string arguments by key and calls a
 * DocumentTools function with fixed defaults. The table is built once, on first use, and every
 * handler is wrapped so that a whole call, fallbacks included, runs under one
 * ChildProgram::CallDeadline. schemas() copies out the descriptions for the manifest, and
 * handler() looks up the function to run by tool name.
 */
#include "VivirovKit/Tools/Documents/DocumentToolCatalog.h"

#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/Documents/ChildProgram.h"
#include "VivirovKit/Tools/Documents/DocumentTools.h"

namespace vivirov {

namespace {

using Arguments = DocumentToolCatalog::Arguments;

// A missing argument takes its default; the `required` flags are advice to
// the model only.
std::string arg(const Arguments& args, const char* key, const std::string& fallback = std::string()) {
    // An argument that is present but empty stays empty; only an absent key takes the fallback.
    auto it = args.find(key);
    return it == args.end() ? fallback : it->second;
}

ToolSchema::Parameter required(const char* key, const char* description) { return {key, description, true}; }
ToolSchema::Parameter optional(const char* key, const char* description) { return {key, description, false}; }

std::string documentCreate(const Arguments& args) {
    std::string path = arg(args, "path"), title = arg(args, "title"), content = arg(args, "content");
    // The rich writer is tried first. Any "error:" answer from it triggers the plain writer, whose
    // answer is returned as it is. An "ok…" answer is reworded, and any other text passes through.
    std::string rich = DocumentTools::createDocxRich(path, title, content);
    if (text::startsWith(rich, "error:"))
        return DocumentTools::createDocx(path, title.empty() ? content : title + "\n\n" + content);
    if (text::startsWith(rich, "ok")) return "ok: wrote docx " + path;
    return rich;
}

std::vector<DocumentToolCatalog::Entry> makeEntries() {
    std::vector<DocumentToolCatalog::Entry> e;
    e.push_back({{"pdf_extract",
                  "Extract readable text from a PDF, Word (.docx), RTF, or text document on disk. Uses "
                  "pandoc/pdftotext.",
                  {required("path", "Absolute or ~ path to the document.")}},
                 [](const Arguments& a) { return DocumentTools::extract(arg(a, "path"), 80000); }});
    e.push_back({{"document_create",
                  "Create a Word .docx file from plain text (python-docx when available, else pandoc). Path "
                  "should end in .docx.",
                  {required("path", "Output .docx path."), required("content", "Plain text body."),
                   optional("title", "Optional heading title.")}},
                 documentCreate});
    e.push_back({{"excel_sum",
                  "Sum a numeric column in an .xlsx file (openpyxl). Default column B rows 2-100.",
                  {required("path", "Path to .xlsx"), optional("column", "Column letter (default B)")}},
                 [](const Arguments& a) {
                     // Rows 2 to 100 are fixed; the model can choose only the column.
                     return DocumentTools::excelSumColumn(arg(a, "path"), arg(a, "column", "B"), 2, 100);
                 }});
    e.push_back({{"document_edit",
                  "Edit a Word .docx: optional find/replace plus append a Revisions note (practical redline).",
                  {required("path", "Path to .docx"), required("instruction", "What changed / why"),
                   optional("find", "Optional text to find"), optional("replace", "Optional replacement text")}},
                 [](const Arguments& a) {
                     return DocumentTools::documentEdit(arg(a, "path"), arg(a, "instruction"), arg(a, "find"),
                                                        arg(a, "replace"));
                 }});
    e.push_back({{"excel_query",
                  "Query an .xlsx: preview sheets or sum a column (query e.g. 'sum D' or 'preview').",
                  {required("path", "Path to .xlsx"), optional("query", "preview | sum D")}},
                 [](const Arguments& a) { return DocumentTools::excelQuery(arg(a, "path"), arg(a, "query", "preview")); }});
    e.push_back({{"excel_update",
                  "Update one cell in an .xlsx (e.g. cell=B2 value=1200).",
                  {required("path", "Path to .xlsx"), required("cell", "Cell ref like B2"),
                   required("value", "New value")}},
                 [](const Arguments& a) {
                     // The cell is marked required, yet a missing one still writes to A1.
                     return DocumentTools::excelUpdate(arg(a, "path"), arg(a, "cell", "A1"), arg(a, "value"));
                 }});
    e.push_back({{"pdf_fill_form",
                  "Fill PDF form fields or stamp key=value on page 1. fields is JSON object string.",
                  {required("path", "Path to .pdf"), required("fields", "JSON object e.g. {\"name\":\"Ada\"}")}},
                 [](const Arguments& a) { return DocumentTools::pdfFillForm(arg(a, "path"), arg(a, "fields", "{}")); }});
    e.push_back({{"ppt_create",
                  "Create a PowerPoint .pptx. slides = newline-separated Title|Body lines.",
                  {required("path", "Output .pptx path"), required("slides", "Title|Body per line")}},
                 [](const Arguments& a) { return DocumentTools::pptCreate(arg(a, "path"), arg(a, "slides")); }});
    e.push_back({{"document_convert",
                  "Convert a document between formats using pandoc (txt/html/rtf/docx/odt).",
                  {required("path", "Source file path."), required("format", "Target format: txt|html|rtf|docx|odt"),
                   optional("output", "Optional output path.")}},
                 [](const Arguments& a) {
                     // An absent output passes none, but an output given as an empty string is
                     // passed on as the empty string.
                     auto out = a.find("output");
                     return DocumentTools::convert(arg(a, "path"), arg(a, "format", "txt"),
                                                   out == a.end() ? std::nullopt : std::optional(out->second));
                 }});
    e.push_back({{"workspace_scan",
                  "Find files under a directory matching a name/query (find).",
                  {required("root", "Directory to search."), optional("query", "Filename or part of one.")}},
                 [](const Arguments& a) {
                     // A missing root means the home folder; the scan keeps at most 40 results and
                     // the content search at most 30.
                     return DocumentTools::workspaceScan(arg(a, "root", paths::home()), arg(a, "query"), 40);
                 }});
    e.push_back({{"workspace_search",
                  "Search file contents under a directory (ripgrep/grep).",
                  {required("root", "Directory to search."), required("pattern", "Text/regex pattern.")}},
                 [](const Arguments& a) {
                     return DocumentTools::workspaceSearch(arg(a, "root", paths::home()), arg(a, "pattern"), 30);
                 }});
    e.push_back({{"file_tree",
                  "List a shallow directory tree (find -maxdepth).",
                  {required("root", "Directory root."), optional("depth", "Max depth 1-4 (default 2).")}},
                 [](const Arguments& a) {
                     // The depth is passed on as parsed, so "9" gives 9; text that parseInteger
                     // rejects gives the default 2.
                     int64_t depth = env::parseInteger(arg(a, "depth", "2")).value_or(2);
                     return DocumentTools::fileTree(arg(a, "root", paths::home()), depth);
                 }});
    // Each call's programs share one time limit, fall-backs included.
    for (auto& entry : e)
        entry.handler = [run = std::move(entry.handler)](const Arguments& a) {
            // Being the outermost guard on the thread, it sets the deadline that every program
            // this call starts, fallbacks included, must share.
            ChildProgram::CallDeadline call;
            return run(a);
        };
    return e;
}

} // namespace

// The table is built on first use only; static initialisation is thread-safe, so concurrent first
// calls build it once.
const std::vector<DocumentToolCatalog::Entry>& DocumentToolCatalog::entries() {
    static const std::vector<Entry> all = makeEntries();
    return all;
}

std::vector<ToolSchema> DocumentToolCatalog::schemas() {
    std::vector<ToolSchema> out;
    for (const auto& e : entries()) out.push_back(e.schema);
    return out;
}

// With duplicate names, the first entry wins. An unknown name returns an empty std::function,
// which must be checked before it is called.
DocumentToolCatalog::Handler DocumentToolCatalog::handler(const std::string& name) {
    for (const auto& e : entries())
        if (e.schema.name == name) return e.handler;
    return nullptr;
}

} // namespace vivirov
