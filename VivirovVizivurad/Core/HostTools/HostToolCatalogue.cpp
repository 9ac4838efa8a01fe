/*
 * Builds the host tools offered to agent loops and binds each one to a handler in a ToolRegistry.
 * Calls to the executor tools are encoded as a JSON tool call and pass through gatedToolHandler.
 * It uses needsVerdict and whyAlwaysAsk to decide whether the user must approve, reuses a verdict
 * the loop already took or else shows a card, and then hands the call to the executor with the
 * chosen placement. The document and workspace tools run through DocumentOperations after their
 * path arguments are made absolute against the executor's FileToolPlaces and any written path
 * passes the link check. The fleet, image and research tools go straight to their services, and
 * every refusal comes back as result text.
 */
#include "VivirovVizivurad/Core/HostTools/HostToolCatalogue.h"

#include <charconv>
#include <set>

#include "VivirovKit/Support/Json.h"
#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/Documents/ChildProgram.h"
#include "VivirovKit/Tools/ToolRegistry.h"
#include "VivirovVizivurad/Core/HostTools/CommandPreview.h"
#include "VivirovVizivurad/Core/HostTools/DestructiveCommandFilter.h"
#include "VivirovVizivurad/Core/HostTools/GitHosts.h"
#include "VivirovVizivurad/Core/HostTools/SecretFiles.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"
#include "VivirovVizivurad/Core/HostTools/WorkFolderWipe.h"

namespace vivirov {

namespace {

using Args = std::map<std::string, std::string>;

// The third member of the Parameter is the required flag, so `required` and `optional` differ only
// in that flag.
ToolSchema::Parameter required(std::string key, std::string description) {
    return {std::move(key), std::move(description), true};
}
ToolSchema::Parameter optional(std::string key, std::string description) {
    return {std::move(key), std::move(description), false};
}

// The fallback applies only when the key is absent; a key present with an empty value yields ""
// rather than the fallback.
std::string argument(const Args& args, const std::string& key, const std::string& fallback = "") {
    auto it = args.find(key);
    return it == args.end() ? fallback : it->second;
}

// A decimal integer with an optional sign, the whole text; none otherwise.
std::optional<int64_t> signedInteger(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // An empty text, or a lone "+" or "-", has no digits and gives none.
    if (digits.empty()) return std::nullopt;
    uint64_t magnitude = 0;
    // Parsing into an unsigned type means from_chars also rejects a second sign, leading spaces
    // and anything beyond 64 bits.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // Trailing characters count as failure, so "12a" gives none rather than 12.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // A negative number may reach one past INT64_MAX, so "-9223372036854775808" is accepted while
    // "9223372036854775808" gives none.
    if (magnitude > uint64_t(INT64_MAX) + (negative ? 1 : 0)) return std::nullopt;
    // The unsigned subtraction wraps, and the conversion yields the negative value: magnitude 5
    // becomes 2^64-5, which is -5 as int64_t, and the INT64_MIN magnitude maps onto itself.
    return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

// Joins kGitHostNames with " or " for the git_clone_repo URL description; two names come out as
// "first or second", and one name comes out alone.
std::string gitHostsJoined() {
    std::string joined;
    for (auto host : kGitHostNames) {
        if (!joined.empty()) joined += " or ";
        joined += host;
    }
    return joined;
}

} // namespace

HostToolCatalogue::Services HostToolCatalogue::kitServices() {
    Services services;
    services.documents = DocumentOperations::kit();
    services.fleet = FleetReadings::kit();
    return services;
}

// registerHostTools looks every tool up by name in this list, so a tool missing here is registered
// with an empty description and no parameters.
std::vector<ToolSchema> HostToolCatalogue::schemas() {
    // This shared description serves the path parameters of read_file and write_file.
    const std::string home = "The file path (tilde-expanded).";
    return {
        {"execute_bash", "Run a bash command on the host computer and return stdout/stderr + exit code.",
         {required("command", "The shell command to run.")}},
        {"read_file", "Read a UTF-8 text file's contents from the host.", {required("path", home)}},
        {"write_file", "Write text content to a file on the host (creates or overwrites).",
         {required("path", home), required("content", "The full text to write.")}},
        {"browser_navigate",
         "Open a web URL (https://…) or a LOCAL FILE PATH in the in-app browser so you and the user can see it "
         "render. Pass a .html path you just wrote to view it.",
         {required("url", "A web URL or a local file path to open.")}},
        {"browser_refresh", "Reload the in-app browser's current page (e.g. after editing the file it is showing).", {}},
        {"browser_extract", "Read back the visible text of the in-app browser's current page, to verify what actually rendered.",
         {}},
        {"web_search",
         "Search the live internet (DuckDuckGo) and read the top result pages; returns cited titles, URLs, snippets, "
         "and page excerpts. Use this for ANY current/online info — prices, news, schedules, facts. Read-only and "
         "free. NEVER fetch the web with execute_bash/curl.",
         {required("query", "The search query.")}},
        {"web_fetch",
         "Fetch a single web page by URL (http/https) and return its readable text. Use this to read a specific page "
         "you already have a URL for (e.g. a result from web_search). Read-only and free.",
         {required("url", "The page URL to fetch.")}},
        {"dispatch_derov_swarm",
         "Dispatch a query to the local Derov multi-agent swarm backend (POST 127.0.0.1:8009) and return its "
         "aggregated response. Use for heavy parallel research or analysis that benefits from many concurrent "
         "agents. Runs a backend job, so it is permission-gated.",
         {required("query", "The task or question to run across the Derov agent swarm."),
          optional("agent_count", "Number of swarm agents to dispatch (default 10000).")}},
        {"git_clone_repo",
         "Shallow-clone a public GitHub/GitLab repo (--depth 1) into the app's managed repos dir "
         "(~/.local/share/com.dudive.vivirov/repos/<owner>-<repo>), or fast-forward it if already cloned. Returns "
         "the local path + short commit hash. Use to pull a repo locally before reading/searching its code. "
         "Network + local write — permission-gated.",
         {required("url", "The https:// repo URL (" + gitHostsJoined() + ")."),
          optional("dest", "Optional directory name under the managed repos dir (default <owner>-<repo>)."),
          optional("branch", "Optional branch or tag to clone.")}},
        {"pdf_extract",
         "Extract readable text from a PDF, Word (.docx), RTF, or text document on disk. Uses pandoc/pdftotext.",
         {required("path", "Absolute or ~ path to the document.")}},
        {"document_create",
         "Create a Word .docx file from plain text (python-docx when available, else pandoc). Path should end in "
         ".docx.",
         {required("path", "Output .docx path."), required("content", "Plain text body."),
          optional("title", "Optional heading title.")}},
        {"excel_sum", "Sum a numeric column in an .xlsx file (openpyxl). Default column B rows 2-100.",
         {required("path", "Path to .xlsx"), optional("column", "Column letter (default B)")}},
        {"document_edit", "Edit a Word .docx: optional find/replace plus append a Revisions note (practical redline).",
         {required("path", "Path to .docx"), required("instruction", "What changed / why"),
          optional("find", "Optional text to find"), optional("replace", "Optional replacement text")}},
        {"excel_query", "Query an .xlsx: preview sheets or sum a column (query e.g. 'sum D' or 'preview').",
         {required("path", "Path to .xlsx"), optional("query", "preview | sum D")}},
        {"excel_update", "Update one cell in an .xlsx (e.g. cell=B2 value=1200).",
         {required("path", "Path to .xlsx"), required("cell", "Cell ref like B2"), required("value", "New value")}},
        {"pdf_fill_form", "Fill PDF form fields or stamp key=value on page 1. fields is JSON object string.",
         {required("path", "Path to .pdf"), required("fields", "JSON object e.g. {\"name\":\"Ada\"}")}},
        {"ppt_create", "Create a PowerPoint .pptx. slides = newline-separated Title|Body lines.",
         {required("path", "Output .pptx path"), required("slides", "Title|Body per line")}},
        {"document_convert", "Convert a document between formats using pandoc (txt/html/rtf/docx/odt).",
         {required("path", "Source file path."), required("format", "Target format: txt|html|rtf|docx|odt"),
          optional("output", "Optional output path.")}},
        {"workspace_scan", "Find files under a directory matching a name/query (tracker3/find).",
         {required("root", "Directory to search."), optional("query", "Filename or name query.")}},
        {"workspace_search", "Search file contents under a directory (ripgrep/grep).",
         {required("root", "Directory to search."), required("pattern", "Text/regex pattern.")}},
        {"file_tree", "List a shallow directory tree (find -maxdepth).",
         {required("root", "Directory root."), optional("depth", "Max depth 1-4 (default 2).")}},
        {"fleet_status",
         "Report which Vivirov model endpoints are UP (Rizeru, Rozazu, micro, optional vision/whisper). Use before "
         "claiming multi-model capabilities.",
         {}},
        {"image_generate",
         "Request local image generation. Currently returns an honest unavailable message (lab policy: no "
         "ComfyUI/SD on reserved GPU path).",
         {required("prompt", "Image description.")}},
        {"research_swarm",
         "Run a bounded multi-perspective research pass (2-4 short specialist prompts via Rozazu if up, else "
         "sequential Rizeru). Returns aggregated notes. Not a 10k-agent fantasy.",
         {required("query", "Research question."),
          optional("perspectives", "Comma-separated angles (default: history,market,risks).")}},
    };
}

// Every argument value goes in as a JSON string, in the map's sorted key order. For example,
// read_file with path "~/a" becomes an object holding "tool":"read_file" and "args" holding
// "path":"~/a".
std::string HostToolCatalogue::encodeToolCall(const std::string& name, const Args& args) {
    json::Value call = json::Value::object();
    call["tool"] = name;
    if (!args.empty()) {
        json::Value members = json::Value::object();
        for (const auto& [key, value] : args) members[key] = value;
        call["args"] = std::move(members);
    }
    return json::dump(call);
}

// These ten names are the ones that registerHostTools binds to the gated handler. The
// function-local static is initialised once, and that initialisation is thread-safe by language
// rule.
const std::vector<std::string>& HostToolCatalogue::executorTools() {
    static const std::vector<std::string> names = {"execute_bash", "read_file", "write_file", "browser_navigate",
                                                   "browser_refresh", "browser_extract", "web_search", "web_fetch",
                                                   "dispatch_derov_swarm", "git_clone_repo"};
    return names;
}

// The answer is passed to the approval card as its flag for command-running calls.
bool HostToolCatalogue::runsCommand(const std::string& tool) { return tool == "execute_bash" || tool == "git_clone_repo"; }

std::optional<std::string> HostToolCatalogue::writtenPath(const std::string& tool, const Args& arguments) {
    static const std::set<std::string> writers = {"write_file",   "edit_file",     "document_create", "document_edit",
                                                  "excel_update", "pdf_fill_form", "ppt_create"};
    // A writer without a "path" argument yields "" rather than none, so its empty path still
    // reaches whyAskBeforeWriting and linkRefusal.
    if (writers.contains(tool)) return argument(arguments, "path");
    if (tool != "document_convert") return std::nullopt;
    // Without an output the converted file lands beside the source.
    const std::string output = argument(arguments, "output");
    if (!output.empty()) return output;
    const std::string source = argument(arguments, "path");
    const size_t slash = source.rfind('/');
    const size_t dot = source.rfind('.');
    // The extension is cut only at a dot that lies after the last slash and is not the name's
    // first character. So "/d/report.v2.md" with format "HTML" gives "/d/report.v2.html", "notes"
    // gives "notes.txt" and "/h/.bashrc" gives "/h/.bashrc.txt".
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)
                                 ? source.substr(0, dot)
                                 : source;
    return stem + "." + text::lowercased(argument(arguments, "format", "txt"));
}

// The reasons are tried in a fixed order: the written path, then a secret file named in the
// arguments, then a work-folder wipe in a bash command. The first non-empty reason wins.
std::string HostToolCatalogue::whyAlwaysAsk(const std::string& tool, const Args& arguments,
                                            const FileToolPlaces& places) {
    if (auto written = writtenPath(tool, arguments))
        if (std::string why = places.whyAskBeforeWriting(*written); !why.empty()) return why;
    if (auto secret = SecretFiles::namedIn(arguments, places)) return "Reads a private file: " + *secret;
    if (tool == "execute_bash") {
        const std::string command = argument(arguments, "command");
        // A command the filter refuses is refused without a card first.
        if (!DestructiveCommandFilter::isBlocked(command))
            if (auto wipe = WorkFolderWipe::reason(command, places)) return *wipe;
    }
    return "";
}

bool HostToolCatalogue::needsVerdict(const std::string& tool, const Args& arguments, const FileToolPlaces& places) {
    // A tool in the read-only set still needs a verdict when it has an always-ask reason, for
    // example a read that names a secret file.
    return !ToolExecutionManager::readOnlyTools().contains(tool) || !whyAlwaysAsk(tool, arguments, places).empty();
}

std::string HostToolCatalogue::cardBody(const std::string& body, const std::string& whyAlwaysAsk) {
    // The reason, when present, becomes the card's first line, above the command preview.
    return whyAlwaysAsk.empty() ? body : whyAlwaysAsk + "\n" + body;
}

std::string HostToolCatalogue::gatedToolHandler(const ProviderToolCall& call, ToolExecutionManager& executor,
                                                ToolCallApprover& approver, std::stop_token stop) {
    const Args& arguments = call.arguments;
    const std::string json = encodeToolCall(call.name, arguments);
    // The tool name is read back from the encoded call, so the gate's checks use the same name the
    // executor will see.
    const std::string tool = ToolExecutionManager::rawToolName(json);
    const FileToolPlaces places = executor.fileToolPlaces();
    // Calls that need no verdict run at once, with the executor's default placement.
    if (!needsVerdict(tool, arguments, places)) return executor.handle(json, stop);
    // A verdict the agent loop already took for this exact call is used first, so the user sees at
    // most one card per call.
    std::optional<CallVerdict> verdict = approver.takeLoopVerdict(call, stop);
    if (!verdict) {
        const std::string label = ToolExecutionManager::toolName(json);
        const std::string why = whyAlwaysAsk(tool, arguments, places);
        const std::string body = cardBody(commandPreview(json), why);
        // The card carries the label, the body with its reason, whether the tool runs commands and
        // whether it asks in every mode.
        verdict = approver.ask({label, body, runsCommand(tool), !why.empty()}, stop);
        // Without any verdict, for instance once the approver can no longer ask, the call runs
        // nothing.
        if (!verdict) return "error: assistant unavailable";
        if (*verdict == CallVerdict::refused) {
            logLine("[vivirov] tool call DENIED by user: " + label + " \xE2\x80\x94 " + text::graphemePrefix(body, 80));
            return "error: command denied by the user via the permission gate";
        }
    }
    // A refusal taken from the loop lands here and is returned without the log line.
    if (*verdict == CallVerdict::refused) return "error: command denied by the user via the permission gate";
    // Only runOutsideSandbox leaves the sandbox; every other non-refused verdict runs contained.
    return executor.handle(json, stop,
                           *verdict == CallVerdict::runOutsideSandbox ? ToolExecutionManager::Placement::outsideSandbox
                                                                      : ToolExecutionManager::Placement::contained);
}

std::string HostToolCatalogue::fleetStatus(FleetReadings& fleet) {
    std::vector<std::string> lines;
    for (const auto& [label, up] : fleet.fleetStatus()) lines.push_back(label + ": " + (up ? "UP" : "DOWN"));
    lines.push_back("--- memory ---");
    lines.push_back(fleet.memoryStatusLine());
    // Stopping servers changes the machine: the tool is not read-only and
    // asks through the loop's card before it runs.
    lines.push_back("--- lifecycle ---");
    // Idle servers are reaped before health is refreshed, so the lifecycle lines describe the
    // state left after reaping.
    const auto reaped = fleet.reapIdle(true);
    fleet.refreshHealth();
    for (auto& line : fleet.lifecycleStatusLines()) lines.push_back(std::move(line));
    if (!reaped.empty()) {
        std::string joined;
        // The reaped labels are comma-joined with no spaces, for example "a,b".
        for (const auto& label : reaped) joined += (joined.empty() ? "" : ",") + label;
        lines.push_back("reaped: " + joined);
    }
    lines.push_back("--- routes ---");
    // The seven route kinds are always listed in this fixed order, each marked ready or
    // unavailable with its note.
    for (auto kind : {ModelRouteKind::general, ModelRouteKind::consensus, ModelRouteKind::fastDraft,
                      ModelRouteKind::vision, ModelRouteKind::audio, ModelRouteKind::document,
                      ModelRouteKind::imageGen}) {
        const auto route = fleet.route(kind);
        lines.push_back(std::string(rawValue(kind)) + ": " + (route.available ? "ready" : "unavailable") + " — " +
                        route.note);
    }
    lines.push_back("--- gemma4 ---");
    lines.push_back("Q1_0 GGUF: NOT PUBLISHED (smallest public ~IQ2_XXS 10GB — too large for 24GB dual-brain). Stay "
                    "on Rizeru Q1_0 until a true ~4GB quant exists.");
    // The lines are joined with single newlines and no trailing newline.
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

std::string HostToolCatalogue::imageGenerate(FleetReadings& fleet, const std::string& prompt) {
    // Always an error text, carrying the image route's note and echoing the prompt.
    return "error: image_generate unavailable. " + fleet.route(ModelRouteKind::imageGen).note + " Prompt was: " +
           prompt;
}

void HostToolCatalogue::registerHostTools(ToolRegistry& registry, Services services) {
    auto schemaList = schemas();
    // The lookup returns a copy of the matching schema; an unknown name gets an empty description
    // and no parameters.
    auto schemaOf = [&](const std::string& name) {
        for (const auto& schema : schemaList)
            if (schema.name == name) return schema;
        return ToolSchema{name, "", {}};
    };

    // The executor tools: the whole argument map goes on, through the
    // handler's gate. The approver holds the controller weakly, so holding it
    // keeps nothing alive.
    auto approver = services.approver;
    for (const auto& name : executorTools()) {
        // The executor and approver are captured as shared pointers. Their presence and the
        // approver's availability are checked on every call, not at registration.
        registry.registerTool(schemaOf(name), CallToolHandler([executor = services.executor,
                                                               approver](const ProviderToolCall& call, std::stop_token stop) {
            if (!approver || !approver->available() || !executor) return std::string("error: assistant unavailable");
            return gatedToolHandler(call, *executor, *approver, stop);
        }));
    }

    // Relative paths start in the work folder, where the agent's commands
    // start; a file written below it may not lead out through a link.
    auto docs = services.documents;
    auto plain = [&](const char* name, std::function<std::string(DocumentOperations&, const Args&)> run) {
        // Each handler keeps its own tool name, which writtenPath needs to decide whether this
        // call writes a file.
        registry.registerTool(schemaOf(name), PlainToolHandler([docs, run, tool = std::string(name),
                                                                 executor = services.executor](const Args& args) {
            // The call's programs share one time limit, fall-backs included.
            ChildProgram::CallDeadline call;
            // With no executor there are no places to resolve against, so arguments go on as given
            // and no link check is made.
            if (!executor) return run(*docs, args);
            const FileToolPlaces places = executor->fileToolPlaces();
            // The link check runs on the written path as given, before any work is done, so a
            // refused write leaves no file.
            if (auto written = writtenPath(tool, args))
                if (auto refusal = places.linkRefusal(*written)) return *refusal;
            Args placed = args;
            // Only non-blank "path", "root" and "output" values are made absolute; blank values
            // stay as they are and reach the tool unchanged.
            for (const char* key : {"path", "root", "output"})
                if (auto it = placed.find(key); it != placed.end() && !text::trimmed(it->second).empty())
                    it->second = places.absolute(it->second);
            return run(*docs, placed);
        }));
    };
    plain("pdf_extract", [](DocumentOperations& d, const Args& a) { return d.extract(argument(a, "path"), 80000); });
    plain("document_create", [](DocumentOperations& d, const Args& a) {
        const auto path = argument(a, "path"), title = argument(a, "title"), content = argument(a, "content");
        // The rich writer is tried first. An "error:" result falls back to the plain writer with
        // the title prepended, so title "Plan" and content "x" give "Plan\n\nx". An "ok" result is
        // restated with the path, and any other result passes through.
        auto result = d.createDocxRich(path, title, content);
        if (text::startsWith(result, "error:")) return d.createDocx(path, title.empty() ? content : title + "\n\n" + content);
        if (text::startsWith(result, "ok")) return "ok: wrote docx " + path;
        return result;
    });
    plain("excel_sum", [](DocumentOperations& d, const Args& a) {
        return d.excelSumColumn(argument(a, "path"), argument(a, "column", "B"), 2, 100);
    });
    plain("document_edit", [](DocumentOperations& d, const Args& a) {
        return d.documentEdit(argument(a, "path"), argument(a, "instruction"), argument(a, "find"),
                              argument(a, "replace"));
    });
    plain("excel_query", [](DocumentOperations& d, const Args& a) {
        return d.excelQuery(argument(a, "path"), argument(a, "query", "preview"));
    });
    plain("excel_update", [](DocumentOperations& d, const Args& a) {
        // A missing cell defaults to A1, even though the schema marks it required.
        return d.excelUpdate(argument(a, "path"), argument(a, "cell", "A1"), argument(a, "value"));
    });
    plain("pdf_fill_form", [](DocumentOperations& d, const Args& a) {
        return d.pdfFillForm(argument(a, "path"), argument(a, "fields", "{}"));
    });
    plain("ppt_create", [](DocumentOperations& d, const Args& a) {
        return d.pptCreate(argument(a, "path"), argument(a, "slides"));
    });
    plain("document_convert", [](DocumentOperations& d, const Args& a) {
        // An output key that is present but empty is still passed as a value; only an absent key
        // gives none.
        auto output = a.find("output");
        return d.convert(argument(a, "path"), argument(a, "format", "txt"),
                         output == a.end() ? std::nullopt : std::optional<std::string>(output->second));
    });
    plain("workspace_scan", [](DocumentOperations& d, const Args& a) {
        // An absent root defaults to the home folder, and 40 is passed to workspaceScan, as 30 is
        // to workspaceSearch.
        return d.workspaceScan(argument(a, "root", paths::home()), argument(a, "query"), 40);
    });
    plain("workspace_search", [](DocumentOperations& d, const Args& a) {
        return d.workspaceSearch(argument(a, "root", paths::home()), argument(a, "pattern"), 30);
    });
    plain("file_tree", [](DocumentOperations& d, const Args& a) {
        // Depth "3" gives 3 and an unparsable value such as "deep" gives 2. A negative depth such
        // as "-1" is passed on unchanged to fileTree.
        return d.fileTree(argument(a, "root", paths::home()), signedInteger(argument(a, "depth", "2")).value_or(2));
    });

    auto fleet = services.fleet;
    registry.registerTool(schemaOf("fleet_status"), PlainToolHandler([fleet](const Args&) { return fleetStatus(*fleet); }));
    registry.registerTool(schemaOf("image_generate"), PlainToolHandler([fleet](const Args& a) {
        return imageGenerate(*fleet, argument(a, "prompt"));
    }));
    // This handler alone among the non-executor tools receives the stop token, which it forwards
    // to the research pass.
    registry.registerTool(schemaOf("research_swarm"), ToolHandler([research = services.research](
                                                                      const Args& a, std::stop_token stop) {
        if (!research) return std::string("error: research swarm unavailable");
        return research->runResearchSwarm(argument(a, "query"), argument(a, "perspectives", "history,market,risks"), stop);
    }));
}

} // namespace vivirov
