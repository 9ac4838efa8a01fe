/*
 * Checks the host tools that HostToolCatalogue registers into a ToolRegistry, mostly by
 * dispatching calls and reading what the recording services wrote down. Before each test, the
 * Catalogue fixture wires those services, an executor built on the swarm backend and a
 * ScriptedApprover into the catalogue's Services, so every test starts with a fresh registry and
 * empty logs. Some tests compare the registry's schema with a golden text file and with the tool
 * vocabulary. Others trace one call through defaults, command previews, the approval card and the
 * fleet report. The approval tests show the order a call takes: approver availability first, then
 * a matching loop verdict, then a card unless the tool is read-only and reads no private file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "VivirovKit/Support/Json.h"
#include "VivirovKit/Tools/ToolRegistry.h"
#include "VivirovKit/Tools/ToolVocabulary.h"
#include "VivirovVizivurad/Core/HostTools/CommandPreview.h"
#include "VivirovVizivurad/Core/HostTools/HostToolCatalogue.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"
#include "tests/HostTools/RecordingCatalogueServices.h"
#include "tests/HostTools/TestHome.h"
#include "tests/support/StderrCapture.h"

namespace vivirov::test {
namespace {

using Args = std::map<std::string, std::string>;

// Answers every request with a fixed verdict and records what it was asked;
// `loopVerdicts` stands for verdicts an agent loop's gate gave.
class ScriptedApprover : public ToolCallApprover, public Recorder {
public:
    // Returned by available(); when it is false, every call fails, read-only ones included.
    bool alive = true;
    // Returned unchanged from ask, so a test can also script nullopt.
    std::optional<CallVerdict> verdict = CallVerdict::run;
    // Each entry is a tool name with its exact argument map; it is removed when first matched, so
    // it covers one call only.
    std::vector<std::pair<std::string, Args>> loopVerdicts;
    bool available() const override { return alive; }
    // Matches on the name and the whole argument map, so a call with one extra or changed argument
    // gets nullopt and goes on to the card. The stop token is ignored.
    std::optional<CallVerdict> takeLoopVerdict(const ProviderToolCall& call, const std::stop_token&) override {
        auto it = std::find(loopVerdicts.begin(), loopVerdicts.end(), std::make_pair(call.name, call.arguments));
        if (it == loopVerdicts.end()) return std::nullopt;
        loopVerdicts.erase(it);
        return CallVerdict::run;
    }
    // Records one line per card as toolName | command, adding "| command" when the request runs a
    // command and "| every mode" when it must be asked in every mode.
    std::optional<CallVerdict> ask(const PermissionRequest& request, std::stop_token) override {
        add(request.toolName + " | " + request.command + (request.runsCommand ? " | command" : "") +
            (request.askInEveryMode ? " | every mode" : ""));
        return verdict;
    }
};

// With VIVIROV_TEST_DATA=/data the file is /data/HostTools/golden/HostToolSchema.txt; without it,
// the golden folder sits beside this source file, at the path the compiler recorded in __FILE__.
std::string goldenPath() {
    const char* data = std::getenv("VIVIROV_TEST_DATA");
    auto base = data ? std::filesystem::path(data) / "HostTools" : std::filesystem::path(__FILE__).parent_path();
    return (base / "golden" / "HostToolSchema.txt").string();
}

// Lays out each schema as its name, its description indented by two spaces, and one dash line per
// parameter marked required or optional, in the order given. Any change to a text, a parameter or
// the order therefore shows up against the golden file.
std::string describe(const std::vector<ToolSchema>& schemas) {
    std::string text;
    for (const auto& schema : schemas) {
        text += schema.name + "\n  " + schema.description + "\n";
        for (const auto& p : schema.parameters)
            text += "  - " + p.key + (p.required ? " (required): " : " (optional): ") + p.description + "\n";
    }
    return text;
}

class Catalogue : public ::testing::Test {
protected:
    // The constructor body runs after every member below is initialised, so the shared recording
    // services already exist when they are placed into services and registered.
    Catalogue() {
        // Only the swarm backend is filled in; dispatch_derov_swarm reaches swarm through the
        // executor built here.
        HostToolBackends backends;
        backends.swarm = swarm;
        services.executor = std::make_shared<ToolExecutionManager>(backends);
        services.approver = approver;
        services.documents = documents;
        services.fleet = fleet;
        services.research = research;
        HostToolCatalogue::registerHostTools(registry, services);
    }
    // The call id is fixed; the registry returns the handler's text, which tests compare whole or
    // by prefix.
    std::string run(std::string name, Args args = {}) { return registry.dispatch({"id", std::move(name), std::move(args)}); }

    std::shared_ptr<RecordingSwarm> swarm = std::make_shared<RecordingSwarm>();
    std::shared_ptr<ScriptedApprover> approver = std::make_shared<ScriptedApprover>();
    std::shared_ptr<RecordingDocuments> documents = std::make_shared<RecordingDocuments>();
    std::shared_ptr<FakeFleet> fleet = std::make_shared<FakeFleet>();
    std::shared_ptr<RecordingResearch> research = std::make_shared<RecordingResearch>();
    HostToolCatalogue::Services services;
    ToolRegistry registry;
};

TEST_F(Catalogue, SchemaMatchesTheGoldenFile) {
    std::ifstream in(goldenPath());
    ASSERT_TRUE(in) << goldenPath();
    std::stringstream golden;
    golden << in.rdbuf();
    const auto schemas = registry.schema();
    // Twenty-five host tools, the same count the vocabulary test walks one by one.
    EXPECT_EQ(schemas.size(), 25u);
    EXPECT_EQ(describe(schemas), golden.str());
}

TEST_F(Catalogue, CommandPreviewPicksTheFirstMatchingRule) {
    // 300 characters, so the write_file preview shows only the first 280.
    const std::string longContent(300, 'c');
    const struct {
        std::string json;
        std::string preview;
    } cases[] = {
        {R"(  {"tool":"execute_bash","args":{"command":"ls -la","path":"/x"}} )", "ls -la"},
        {R"({"tool":"write_file","args":{"path":"/tmp/a.txt","content":"hi"}})", "write /tmp/a.txt\nhi"},
        {R"({"tool":"write_file","args":{"path":"/a","content":")" + longContent + R"("}})",
         "write /a\n" + longContent.substr(0, 280)},
        {R"({"tool":"read_file","args":{"path":"/etc/hosts"}})", "/etc/hosts"},
        {R"({"tool":"ui_type","args":{"title":"Name","value":"Ada","app":"Editor"}})", "type \"Ada\" into 'Name' in Editor"},
        {R"({"tool":"ui_click","args":{"title":"OK"}})", "click 'OK'"},
        {R"({"tool":"ui_place_window","args":{"path":7,"x":10,"y":20.5,"app":"Term"}})", "move window in Term \xE2\x86\x92 10,20.5"},
        {R"({"tool":"ui_place_window","args":{"x":"3"}})", "move window \xE2\x86\x92 3,?"},
        {R"({"tool":"git_clone_repo","args":{"url":"https://github.com/a/b"}})",
         R"({"tool":"git_clone_repo","args":{"url":"https://github.com/a/b"}})"},
        {" not json ", " not json "},
        {R"({"tool":"browser_refresh"})", R"({"tool":"browser_refresh"})"},
    };
    // The table shows the rules. execute_bash keeps only its command and ignores both path and the
    // spaces around the JSON. ui_place_window prints numbers as written and a missing y as ?.
    // Tools with no rule, such as git_clone_repo and browser_refresh, and text that is not JSON
    // come back unchanged.
    for (const auto& c : cases) EXPECT_EQ(commandPreview(c.json), c.preview) << c.json;
}

TEST_F(Catalogue, EncodedCallsCarryTheWholeArgumentMap) {
    const struct {
        std::string name;
        Args args;
        std::string json;
    } cases[] = {
        {"execute_bash", {{"command", "echo hi"}}, R"({"args":{"command":"echo hi"},"tool":"execute_bash"})"},
        {"browser_refresh", {}, R"({"tool":"browser_refresh"})"},
        {"read_file", {{"path", "/a"}, {"extra", "kept"}}, R"({"args":{"extra":"kept","path":"/a"},"tool":"read_file"})"},
    };
    // Compared as parsed JSON, so key order does not matter; args is left out when the map is
    // empty, and unknown keys are kept.
    for (const auto& c : cases) EXPECT_EQ(json::parse(HostToolCatalogue::encodeToolCall(c.name, c.args)), json::parse(c.json));
    // rawToolName reads the tool field back out of an encoded call.
    EXPECT_EQ(ToolExecutionManager::rawToolName(HostToolCatalogue::encodeToolCall("web_fetch", {})), "web_fetch");
}

TEST_F(Catalogue, DocumentToolsFillInTheirDefaults) {
    const auto home = testHome();
    // file_tree's depth falls back to 2 when it is missing, empty or not a number such as deep; +3
    // reads as 3, and -1 is passed on as given.
    const struct {
        std::string tool;
        Args args;
        std::string call;
    } cases[] = {
        {"pdf_extract", {}, "extract '' 80000"},
        {"excel_sum", {{"path", "/b.xlsx"}}, "excelSum '/b.xlsx' B 2-100"},
        {"excel_sum", {{"path", "/b.xlsx"}, {"column", "D"}}, "excelSum '/b.xlsx' D 2-100"},
        {"document_edit", {{"path", "/d.docx"}}, "documentEdit '/d.docx' '' '' ''"},
        {"excel_query", {}, "excelQuery '' 'preview'"},
        {"excel_update", {{"value", "9"}}, "excelUpdate '' A1 '9'"},
        {"pdf_fill_form", {}, "pdfFillForm '' {}"},
        {"ppt_create", {}, "pptCreate '' ''"},
        {"document_convert", {}, "convert '' txt none"},
        {"document_convert", {{"output", "/o.html"}, {"format", "html"}}, "convert '' html '/o.html'"},
        {"workspace_scan", {}, "scan '" + home + "' '' 40"},
        {"workspace_search", {{"root", "/r"}}, "search '/r' '' 30"},
        {"file_tree", {}, "tree '" + home + "' 2"},
        {"file_tree", {{"depth", ""}}, "tree '" + home + "' 2"},
        {"file_tree", {{"depth", "deep"}}, "tree '" + home + "' 2"},
        {"file_tree", {{"depth", "+3"}}, "tree '" + home + "' 3"},
        {"file_tree", {{"depth", "9"}}, "tree '" + home + "' 9"},
        {"file_tree", {{"depth", "-1"}}, "tree '" + home + "' -1"},
    };
    // Each handler fills in its defaults and forwards one call, which RecordingDocuments logs and
    // answers with did plus the same text.
    for (const auto& c : cases) {
        auto result = run(c.tool, c.args);
        ASSERT_FALSE(documents->lines().empty()) << c.tool;
        EXPECT_EQ(documents->lines().back(), c.call) << c.tool;
        EXPECT_EQ(result, "did " + c.call);
    }
    EXPECT_TRUE(approver->lines().empty()); // document tools ask only through the loop's card
}

TEST_F(Catalogue, DocumentCreateReportsTheFileOrFallsBackToThePlainWriter) {
    // A successful rich write reports the format and the path.
    EXPECT_EQ(run("document_create", {{"path", "/r.docx"}, {"title", "T"}, {"content", "Body"}}), "ok: wrote docx /r.docx");
    documents->richResult = "error: no python-docx";
    // An error from the rich writer makes the tool fall back to the plain writer and return its
    // answer; the plain text is the title, a blank line, then the content.
    EXPECT_EQ(run("document_create", {{"path", "/r.docx"}, {"title", "T"}, {"content", "Body"}}), "ok: plain");
    EXPECT_EQ(documents->lines().back(), "createDocx '/r.docx' 'T\n\nBody'");
    // With no title, the plain text is the content alone.
    run("document_create", {{"path", "/r.docx"}, {"content", "Body"}});
    EXPECT_EQ(documents->lines().back(), "createDocx '/r.docx' 'Body'");
    documents->richResult = "something else";
    // Any other rich result comes back as the answer.
    EXPECT_EQ(run("document_create", {{"path", "/r.docx"}}), "something else");
}

TEST_F(Catalogue, FleetStatusReapsIdleServersBeforeItReports) {
    // Sections come in a fixed order: server health, memory, lifecycle, routes, and a fixed note
    // at the end. Each route line gives the name, ready or unavailable, and the route's note.
    EXPECT_EQ(run("fleet_status"),
              "micro:8100: UP\n"
              "rizeru:8080: UP\n"
              "rozazu:8095: DOWN\n"
              "--- memory ---\n"
              "swap 120 MB (ok)\n"
              "--- lifecycle ---\n"
              "rizeru:8080 UP core=true idle_s=3\n"
              "micro:8100 UP core=false idle_s=900\n"
              "--- routes ---\n"
              "general: ready \xE2\x80\x94 general note.\n"
              "consensus: unavailable \xE2\x80\x94 consensus note.\n"
              "fastDraft: ready \xE2\x80\x94 fastDraft note.\n"
              "vision: unavailable \xE2\x80\x94 vision note.\n"
              "audio: unavailable \xE2\x80\x94 audio note.\n"
              "document: unavailable \xE2\x80\x94 document note.\n"
              "imageGen: unavailable \xE2\x80\x94 imageGen note.\n"
              "--- gemma4 ---\n"
              "Q1_0 GGUF: NOT PUBLISHED (smallest public ~IQ2_XXS 10GB \xE2\x80\x94 too large for 24GB dual-brain). "
              "Stay on Rizeru Q1_0 until a true ~4GB quant exists.");
    // The forced reap runs before health is refreshed and the status is read, so the report shows
    // the fleet after idle servers were stopped; each route is then asked in the order printed.
    EXPECT_EQ(fleet->lines(),
              (std::vector<std::string>{"fleetStatus", "reapIdle forced", "refreshHealth", "statusLines", "route general", "route consensus",
                                        "route fastDraft", "route vision", "route audio", "route document",
                                        "route imageGen"}));
}

TEST_F(Catalogue, FleetStatusNamesTheServersItStopped) {
    // When the reap stopped servers, their names follow the lifecycle lines, comma separated,
    // before the routes section; with none, as in the test above, that line is absent.
    fleet->reaped = {"micro:8100", "vision:8081"};
    const auto answer = run("fleet_status");
    EXPECT_NE(answer.find("micro:8100 UP core=false idle_s=900\nreaped: micro:8100,vision:8081\n--- routes ---"),
              std::string::npos)
        << answer;
}

// Every registered tool speaks with one voice: the activity label, the
// command card's label and the read-only set all come from the vocabulary.
TEST_F(Catalogue, EveryRegisteredToolHasItsWordsAndGateFromTheVocabulary) {
    struct Expected {
        const char* name;
        const char* label;
        const char* card;
        bool gated; // asks the user through the card before it runs
    };
    const Expected expected[] = {
        {"browser_extract", "browser_extract", "Read Page", false},
        {"browser_navigate", "Browse", "Browse", false},
        {"browser_refresh", "browser_refresh", "Refresh", false},
        {"dispatch_derov_swarm", "Derov Swarm", "Derov Swarm", true},
        {"document_convert", "Convert Doc", "document_convert", true},
        {"document_create", "Create Doc", "document_create", true},
        {"document_edit", "document_edit", "document_edit", true},
        {"excel_query", "excel_query", "excel_query", true},
        {"excel_sum", "excel_sum", "excel_sum", true},
        {"excel_update", "excel_update", "excel_update", true},
        {"execute_bash", "Bash", "Bash", true},
        {"file_tree", "File Tree", "file_tree", true},
        {"fleet_status", "Fleet", "fleet_status", true},
        {"git_clone_repo", "git_clone_repo", "Git Clone", true},
        {"image_generate", "Image", "image_generate", true},
        {"pdf_extract", "PDF/Doc", "pdf_extract", true},
        {"pdf_fill_form", "pdf_fill_form", "pdf_fill_form", true},
        {"ppt_create", "ppt_create", "ppt_create", true},
        {"read_file", "Read File", "Read File", false},
        {"research_swarm", "Research Swarm", "research_swarm", true},
        {"web_fetch", "Fetch", "Web Fetch", false},
        {"web_search", "Search", "Web Search", false},
        {"workspace_scan", "Scan Files", "workspace_scan", true},
        {"workspace_search", "Search Files", "workspace_search", true},
        {"write_file", "Write File", "Write File", true},
    };
    const auto schemas = registry.schema();
    // Schemas come out in this table's order, sorted by name, so index i pairs each schema with
    // its row.
    ASSERT_EQ(schemas.size(), std::size(expected));
    for (size_t i = 0; i < schemas.size(); ++i) {
        const Expected& e = expected[i];
        const std::string& name = schemas[i].name;
        ASSERT_EQ(name, e.name);
        EXPECT_NE(ToolVocabulary::find(name), nullptr) << name;
        // A tool with no label of its own shows its raw name, as browser_extract does in the
        // activity label.
        EXPECT_EQ(ToolRegistry::displayName(name), e.label) << name;
        // The card label comes from the tool name inside the encoded call, so it can differ from
        // the activity label, as Read Page does from browser_extract.
        EXPECT_EQ(ToolExecutionManager::toolName(HostToolCatalogue::encodeToolCall(name, {})), e.card) << name;
        // A tool is read-only exactly when it is not gated.
        EXPECT_EQ(ToolExecutionManager::readOnlyTools().contains(name), !e.gated) << name;
    }
    // The manifest ranks host tools and, beyond them, only the names a plug-in may answer.
    std::set<std::string> rankedWithoutHostTool;
    // Every ranked vocabulary word that no host tool answers must be one of these five, the names
    // left for a plug-in.
    for (const ToolWord& word : ToolVocabulary::all())
        if (word.manifestRank &&
            std::none_of(schemas.begin(), schemas.end(), [&](const ToolSchema& s) { return s.name == word.name; }))
            rankedWithoutHostTool.insert(std::string(word.name));
    EXPECT_EQ(rankedWithoutHostTool,
              (std::set<std::string>{"bash_command", "browser_read", "edit_file", "list_files", "search_files"}));
}

TEST_F(Catalogue, ImageGenerateAndResearchSwarm) {
    // With no image route ready, the tool answers with the route's note and echoes the prompt,
    // even an empty one.
    for (const std::string prompt : {"a red fox", ""})
        EXPECT_EQ(run("image_generate", {{"prompt", prompt}}),
                  "error: image_generate unavailable. imageGen note. Prompt was: " + prompt);
    EXPECT_EQ(run("research_swarm", {{"query", "tides"}}), "notes");
    // Given no angles, the research call asks for history, market and risks.
    EXPECT_EQ(research->lines().back(), "research 'tides' 'history,market,risks'");

    // A fresh registry shows how the catalogue behaves when the research service is null.
    ToolRegistry bare;
    services.research = nullptr;
    HostToolCatalogue::registerHostTools(bare, services);
    EXPECT_EQ(bare.dispatch({"id", "research_swarm", {}}), "error: research swarm unavailable");
}

TEST_F(Catalogue, ExecutorToolsAskAtTheirHandlerUnlessTheLoopDecided) {
    const auto notes = testHome() + "/catalogue-notes.txt";
    // notes lies under the test home, outside the work folder, so writing it is asked about in
    // every mode.
    const Args write{{"path", notes}, {"content", "abc"}};
    // Called through the registry with no loop: each executor tool asks on
    // its own card, with the executor's label and the command preview.
    EXPECT_EQ(run("write_file", write).rfind("error:", 0), std::string::npos);
    run("dispatch_derov_swarm", {{"query", "q"}});
    run("execute_bash", {{"command", "true"}});
    run("git_clone_repo", {{"url", "https://github.com/a/b"}});
    // A file outside the work folder is named first, and asked about in every mode.
    const std::vector<std::string> cards = {
        "Write File | Writes outside the work folder: " + notes + "\nwrite " + notes + "\nabc | every mode",
        R"(Derov Swarm | {"args":{"query":"q"},"tool":"dispatch_derov_swarm"})",
        "Bash | true | command",
        R"(Git Clone | {"args":{"url":"https://github.com/a/b"},"tool":"git_clone_repo"} | command)"};
    EXPECT_EQ(approver->lines(), cards);
    // Only dispatch_derov_swarm reached the swarm, and only once, since the scripted verdict was
    // run.
    EXPECT_EQ(swarm->lines().size(), 1u);
    // A read-only tool runs at once.
    EXPECT_EQ(run("read_file", {{"path", notes}}), "abc");
    EXPECT_EQ(approver->lines().size(), cards.size());

    // The loop's verdict on exactly this call reaches its handler: no second card.
    approver->clear();
    // Same name and same arguments as the call below, so the loop verdict matches and is used up.
    approver->loopVerdicts.push_back({"write_file", write});
    EXPECT_EQ(run("write_file", write).rfind("error:", 0), std::string::npos);
    EXPECT_TRUE(approver->lines().empty());
    // Taken once: the same call again asks.
    run("write_file", write);
    EXPECT_EQ(approver->lines().size(), 1u);
}

TEST_F(Catalogue, ARefusalOnTheHandlersCardRunsNothingAndIsLogged) {
    // Every card from here on is refused.
    approver->verdict = CallVerdict::refused;
    StderrCapture log;
    EXPECT_EQ(run("dispatch_derov_swarm", {{"query", "q"}}), "error: command denied by the user via the permission gate");
    const std::string command = "echo " + std::string(100, 'x');
    EXPECT_EQ(run("execute_bash", {{"command", command}}), "error: command denied by the user via the permission gate");
    EXPECT_TRUE(swarm->lines().empty());
    // The log names the card label and the command cut to its first 80 characters.
    EXPECT_NE(log.text().find("[vivirov] tool call DENIED by user: Bash \xE2\x80\x94 " + command.substr(0, 80) + "\n"),
              std::string::npos)
        << log.text();

    approver->alive = false;
    // With the approver gone, even read_file, which needs no card, returns this error.
    for (const char* tool : {"execute_bash", "read_file"})
        EXPECT_EQ(run(tool, {{"path", "/x"}}), "error: assistant unavailable") << tool;
}

TEST_F(Catalogue, ReadingASecretFileAsksWhateverTheTool) {
    const auto home = testHome();
    for (const auto& [tool, args] : std::vector<std::pair<std::string, Args>>{
             {"read_file", {{"path", "~/.ssh/id_rsa"}}},
             {"browser_navigate", {{"url", "file://" + home + "/.gnupg/pubring.kbx"}}},
             {"read_file", {{"path", home + "/work/api_token.txt"}}}}) {
        approver->clear();
        approver->verdict = CallVerdict::refused;
        EXPECT_EQ(run(tool, args), "error: command denied by the user via the permission gate") << tool;
        ASSERT_EQ(approver->lines().size(), 1u) << tool;
        EXPECT_NE(approver->lines()[0].find("Reads a private file: " + home + "/"), std::string::npos)
            << approver->lines()[0];
    }
    approver->clear();
    // An ordinary file under home is read without a card.
    run("read_file", {{"path", home + "/notes/readme.md"}});
    EXPECT_TRUE(approver->lines().empty());
}

} // namespace
} // namespace vivirov::test
