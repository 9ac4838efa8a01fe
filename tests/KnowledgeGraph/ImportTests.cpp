/*
 * Checks the vault importer, which walks a folder of Markdown notes, resolves wiki and Markdown
 * links into edges and writes a .tkg graph file. It is driven both through tkg::importVault, with
 * ImportOptions and ImportStats, and through the flat C functions. Helpers read a written file
 * back in three ways: as title pairs through the C reader, and as titles or as note paths through
 * tkg::Store. The paths come from the text each test note starts with. Tests cover link forms and
 * their counters, resolving by path before name, titles from headings, size limits, and failures
 * that leave the earlier file. They also cover replacing a file under an open handle, clearing
 * temporary files of a dead importer, and the scanner's edge cases. A forked child under
 * RLIMIT_FSIZE makes the write fail.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "engine/tkg/tkg_import.h"
#include "engine/tkg/tkg_store.h"
#include "tests/KnowledgeGraph/ChildProcess.h"
#include "tests/KnowledgeGraph/GraphFixture.h"
#include "tests/support/TempDir.h"
#include "tkg.h"

using namespace vivirov::test;
namespace fs = std::filesystem;

namespace {

using Links = std::set<std::pair<std::string, std::string>>;

// Reads the edge array at tkg_edge_offset from the mapped file and turns each source and target id
// into its node's title. The set ignores order and duplicate pairs. A failed open records a test
// failure and gives an empty set.
Links linksOf(const std::string& path) {
    char err[256] = {};
    tkg_graph* g = tkg_open(path.c_str(), err, sizeof err);
    EXPECT_NE(g, nullptr) << err;
    Links links;
    if (!g) return links;
    const auto* base = static_cast<const uint8_t*>(tkg_map_base(g));
    const auto* edges = reinterpret_cast<const tkg::Edge*>(base + tkg_edge_offset(g));
    for (uint32_t i = 0; i < tkg_edge_count(g); ++i)
        links.emplace(tkg_node_title(g, uint32_t(edges[i].source_id)), tkg_node_title(g, uint32_t(edges[i].target_id)));
    tkg_close(g);
    return links;
}

// Notes covering each link form; the map holds every file and its text.
std::map<std::string, std::string> sampleVault() {
    // Big.md's text is "[[Beta", 2097152 × 'x' and "]]", 2097160 bytes. Only the first 2097152 are
    // scanned, so its link never closes and adds no edge. readme.txt is no note, and
    // .hidden/Zeta.md is one.
    return {
        {"Alpha.md", "[[Beta]] text [[Beta|b]] [[ beta ]] [[Alpha]]"},
        {"Beta.md", "see [[Alpha#Goals|the plan]]"},
        {"Projects/Gamma.md", "[[ Alpha ]] [[Projects/Alpha]] [[ALPHA.md]]"},
        {"Delta.md", "![[diagram.PNG]] [[diagram.png]] [[#heading]] [[|alias]] [[]]"},
        {"Epsilon.md", "[x](Other Note.md) [y](https://example.com/a.md) [z](#Other Note.md) [t](notes.txt) "
                       "[u](Beta.md#part)"},
        {"Other Note.md", "[[Release 2.0 notes]] [[Missing]]"},
        {"Release 2.0 notes.md", "[[Other Note.txt]]"},
        {".hidden/Zeta.md", "[[Gamma]]"},
        {"Upper.MD", ""},
        {"Big.md", "[[Beta" + std::string(2097152, 'x') + "]]"},
        {"readme.txt", "[[Alpha]]"},
    };
}

// Every node's title in a graph file.
std::set<std::string> titlesOf(const std::string& path) {
    // Each title is taken from the string table by its offset and length.
    std::set<std::string> titles;
    tkg::Store s;
    std::string err;
    if (!s.open(path, err)) ADD_FAILURE() << err;
    else
        for (uint32_t i = 0; i < s.header()->node_count; ++i) {
            const tkg::Node& node = s.nodes()[i];
            titles.insert(std::string(s.strings() + node.title_offset, node.title_length));
        }
    return titles;
}

void writeVault(const TempDir& dir, const std::map<std::string, std::string>& files) {
    for (const auto& [name, text] : files) dir.write("vault/" + name, text);
}

} // namespace

// The symlinked folder "linked" repeats Projects, and the test expects it not to be followed, so
// Gamma is counted once among the 10 notes.
TEST(VaultImport, CountsAndLinksOfEveryLinkForm) {
    TempDir dir;
    const auto files = sampleVault();
    writeVault(dir, files);
    fs::create_directory_symlink(dir.file("vault/Projects"), dir.file("vault/linked"));
    tkg::ImportStats stats;
    std::string err;
    ASSERT_TRUE(tkg::importVault(dir.file("vault"), dir.file("k.tkg"), {}, stats, err)) << err;

    uint64_t bytes = 0;
    // Only what is scanned of a note is read.
    for (const auto& [name, text] : files) bytes += name.ends_with(".txt") ? 0 : std::min<size_t>(text.size(), 2097152);
    EXPECT_EQ(stats.files, 10u) << "hidden notes count, linked folders are not followed";
    EXPECT_EQ(stats.nodes, 10u);
    EXPECT_EQ(stats.edges, 8u);
    EXPECT_EQ(stats.wiki_links, 14u);
    EXPECT_EQ(stats.markdown_links, 2u) << "a link to a heading of a note is a link to the note";
    EXPECT_EQ(stats.attachment_links, 2u);
    EXPECT_EQ(stats.unresolved_links, 1u);
    EXPECT_EQ(stats.self_links, 1u);
    EXPECT_EQ(stats.duplicate_links, 4u);
    EXPECT_EQ(stats.duplicate_stems, 0u);
    EXPECT_EQ(stats.bytes_read, bytes);
    EXPECT_EQ(linksOf(dir.file("k.tkg")), (Links{
                                              {"Alpha", "Beta"},
                                              {"Beta", "Alpha"},
                                              {"Gamma", "Alpha"},
                                              {"Epsilon", "Other Note"},
                                              {"Epsilon", "Beta"},
                                              // A dotted note name resolves as written...
                                              {"Other Note", "Release 2.0 notes"},
                                              // ...and a name with a foreign extension by its stem.
                                              {"Release 2.0 notes", "Other Note"},
                                              {"Zeta", "Gamma"},
                                          }));
}

// Each note's text starts with its own path, so the edges can be told
// apart even between notes of the same name.
Links linksByPath(const std::string& path) {
    tkg::Store s;
    std::string err;
    EXPECT_TRUE(s.open(path, err)) << err;
    // Every note in these tests starts with its own path and a space, so the text up to the first
    // space names the note even where two share a file name.
    auto pathOf = [&](uint64_t id) {
        const tkg::Node& node = s.nodes()[id];
        const std::string content(s.strings() + node.content_offset, node.content_length);
        return content.substr(0, content.find(' '));
    };
    Links links;
    for (uint32_t i = 0; i < s.header()->edge_count; ++i)
        links.emplace(pathOf(s.edges()[i].source_id), pathOf(s.edges()[i].target_id));
    return links;
}

// Relative Markdown links resolve from the note's own folder, a leading "/" from the vault root,
// and a "#…" or "?…" suffix is dropped. set%75p.md decodes to setup.md, since %75 is 'u'.
TEST(VaultImport, MarkdownLinksResolveByPathBeforeName) {
    TempDir dir;
    writeVault(dir, {
                        {"README.md", "README.md [docs](docs/README.md) [guide](guide/Guide.md)"},
                        {"docs/README.md", "docs/README.md [up](../README.md) [setup](setup.md) [gone](gone/missing.md)"},
                        {"docs/setup.md", "docs/setup.md [home](/README.md#cuda) [here](README.md?plain=1#top) "
                                          "[out](../../x.md)"},
                        {"guide/Guide.md", "guide/Guide.md [docs](../docs/README.md#prepare) [setup](../docs/set%75p.md)"},
                        // A wiki link goes by name; a Markdown link to no file is broken.
                        {"guide/Notes.md", "guide/Notes.md [[setup]] [elsewhere](nowhere/Guide.md)"},
                    });
    tkg::ImportStats stats;
    std::string err;
    // The vault named with a trailing slash: paths are still taken from its root.
    ASSERT_TRUE(tkg::importVault(dir.file("vault") + "/", dir.file("k.tkg"), {}, stats, err)) << err;
    EXPECT_EQ(linksByPath(dir.file("k.tkg")), (Links{
                                                  {"README.md", "docs/README.md"},
                                                  {"README.md", "guide/Guide.md"},
                                                  {"docs/README.md", "README.md"},
                                                  {"docs/README.md", "docs/setup.md"},
                                                  {"docs/setup.md", "README.md"},
                                                  {"docs/setup.md", "docs/README.md"},
                                                  {"guide/Guide.md", "docs/README.md"},
                                                  {"guide/Guide.md", "docs/setup.md"},
                                                  {"guide/Notes.md", "docs/setup.md"},
                                              }));
    // Three links are unresolved: gone/missing.md, ../../x.md (which climbs out of the vault) and
    // nowhere/Guide.md. The one repeated stem is README.
    EXPECT_EQ(stats.unresolved_links, 3u) << "the two broken links and the one that leaves the vault";
    EXPECT_EQ(stats.duplicate_stems, 1u);
}

// A link to a README missing from the note's own sub-folder is broken: it
// is not the root README, nor another folder's. Labels tell the notes apart.
TEST(VaultImport, AMissingFileInASubFolderLinksNowhereAndLabelsTellNotesApart) {
    // api.md's README.md#setup asks for docs/backend/README.md, which is absent. It is not
    // resolved to the root or the docs README, which gives the one unresolved link.
    TempDir dir;
    writeVault(dir, {
                        {"README.md", "README.md \n# Project"},
                        {"docs/README.md", "docs/README.md no heading [root](../README.md)"},
                        {"docs/backend/api.md", "docs/backend/api.md \n```\n# not a heading\n```\n"
                                                "# Backend API\n[setup](README.md#setup) [docs](../README.md)"},
                    });
    tkg::ImportStats stats;
    std::string err;
    ASSERT_TRUE(tkg::importVault(dir.file("vault"), dir.file("k.tkg"), {}, stats, err)) << err;
    EXPECT_EQ(linksByPath(dir.file("k.tkg")), (Links{
                                                  {"docs/README.md", "README.md"},
                                                  {"docs/backend/api.md", "docs/README.md"},
                                              }));
    EXPECT_EQ(stats.unresolved_links, 1u);
    const std::set<std::string> titles = titlesOf(dir.file("k.tkg"));
    // The root README is titled by its second-line heading. docs/README.md has none and shares its
    // name, so it is titled by its path. api.md skips the "#" line inside its fence.
    EXPECT_EQ(titles, (std::set<std::string>{"Project", "docs/README.md", "Backend API"}));
}

// A paragraph underlined with "===" or "---" names its note like "# Title";
// what only looks like one (front matter, a rule after a blank line, a list
// item, a fenced block) does not.
TEST(VaultImport, SetextHeadingsNameTheirNotes) {
    // The last three cases only look like setext headings, so those notes fall back to their file
    // names: rule, list and fence.
    const std::pair<const char*, const char*> cases[] = {
        {"equals", "Real Title\n==========\nbody"},
        {"dashes", "intro text\n\nSecond Kind\n---\n# Later"},
        {"crlf", "Windows Title\r\n===\r\n"},
        {"twolines", "Spread Over\nTwo Lines\n===="},
        {"atxfirst", "# Atx Wins\nNot This\n==="},
        {"front", "---\ntitle: x\n---\nAfter Matter\n---\n"},
        {"rule", "para\n\n---\n"},
        {"list", "- item\n---\n"},
        {"fence", "```\nCode\n===\n```\n"},
    };
    TempDir dir;
    std::map<std::string, std::string> files;
    for (const auto& [name, text] : cases) files[std::string(name) + ".md"] = text;
    writeVault(dir, files);
    tkg::ImportStats stats;
    std::string err;
    ASSERT_TRUE(tkg::importVault(dir.file("vault"), dir.file("k.tkg"), {}, stats, err)) << err;
    const std::set<std::string> titles = titlesOf(dir.file("k.tkg"));
    EXPECT_EQ(titles, (std::set<std::string>{"Real Title", "Second Kind", "Windows Title", "Spread Over Two Lines",
                                             "Atx Wins", "After Matter", "rule", "list", "fence"}));
}

// Each note's file comes back by node id, so notes that share a title stay apart.
TEST(VaultImport, TheFlatFunctionNamesEveryNotesFile) {
    TempDir dir;
    writeVault(dir, {{"x.md", "[s](y.md#section)"}, {"y.md", ""}, {"a/README.md", "[x](../x.md)"}, {"b/README.md", ""}});
    std::vector<std::pair<uint32_t, std::string>> notes;
    // The C callback gets back the vector through its void pointer and records each note's id and
    // path as reported.
    auto collect = [](void* list, uint32_t id, const char* path) {
        static_cast<std::vector<std::pair<uint32_t, std::string>>*>(list)->emplace_back(id, path);
    };
    tkg_import_stats stats{};
    const std::string out = dir.file("k.tkg");
    ASSERT_EQ(tkg_import_vault_notes(dir.file("vault").c_str(), out.c_str(), &stats, collect, &notes, nullptr, 0), 0);
    EXPECT_EQ(stats.nodes, 4u);
    EXPECT_EQ(stats.edges, 2u);
    ASSERT_EQ(notes.size(), 4u);
    tkg_graph* g = tkg_open(out.c_str(), nullptr, 0);
    ASSERT_NE(g, nullptr);
    std::set<std::string> paths;
    for (size_t k = 0; k < notes.size(); ++k) {
        const auto& [id, path] = notes[k];
        EXPECT_EQ(id, k) << "in node order";
        // No heading: the file's name, or its path where two share the name.
        const std::string title = path.ends_with("README.md") ? path : fs::path(path).stem().string();
        EXPECT_EQ(std::string(tkg_node_title(g, id)), title) << path;
        paths.insert(path);
    }
    tkg_close(g);
    EXPECT_EQ(paths, (std::set<std::string>{"x.md", "y.md", "a/README.md", "b/README.md"}));
    EXPECT_EQ(linksOf(out), (Links{{"x", "y"}, {"a/README.md", "x"}}));
    char err[64] = {};
    // The import of a missing folder fails with -1 and must not call the callback.
    EXPECT_EQ(tkg_import_vault_notes(dir.file("none").c_str(), out.c_str(), nullptr, collect, &notes, err, sizeof err), -1);
    EXPECT_EQ(notes.size(), 4u) << "no note is named on failure";
}

// A note past the size limit is skipped and counted, not read; a file name
// with a line feed gives a title on one line.
TEST(VaultImport, SkipsNotesPastTheLimitAndKeepsTitlesOnOneLine) {
    // A note_limit of 1024 skips Huge.md, which is over 4096 bytes, leaving 2 notes read. The
    // bytes are "[[Small]]" (9) plus "[[Huge]]" (8). Small's link to the skipped Huge has no
    // target, and the line feed in "Two\nLines" becomes a space in the title.
    TempDir dir;
    writeVault(dir, {{"Huge.md", std::string(4096, 'h') + "[[Two\nLines]]"}, {"Two\nLines.md", "[[Small]]"},
                     {"Small.md", "[[Huge]]"}});
    tkg::ImportOptions options;
    options.note_limit = 1024;
    tkg::ImportStats stats;
    std::string err;
    ASSERT_TRUE(tkg::importVault(dir.file("vault"), dir.file("k.tkg"), options, stats, err)) << err;
    EXPECT_EQ(stats.files, 2u);
    EXPECT_EQ(stats.skipped_notes, 1u);
    EXPECT_EQ(stats.bytes_read, 9u + 8u);
    EXPECT_EQ(linksOf(dir.file("k.tkg")), (Links{{"Two Lines", "Small"}}));
}

TEST(VaultImport, FlatFunctionReportsLowCountersAndSizesTheFileOnce) {
    TempDir dir;
    writeVault(dir, {{"A.md", "[[B]] [[C]]"}, {"B.md", "x"}, {"C.md", std::string(1000, 'y')}, {"a.md", ""}});
    // Past the default limit of 1 GiB by a byte, sparse: skipped, and counted.
    std::filesystem::resize_file(dir.write("vault/Huge.md", "[[A]]"), (uint64_t(1) << 30) + 1);
    tkg_import_stats stats{};
    char err[128] = {};
    ASSERT_EQ(tkg_import_vault(dir.file("vault").c_str(), dir.file("k.tkg").c_str(), &stats, err, sizeof err), 0)
        << err;
    EXPECT_EQ(stats.files, 4u);
    EXPECT_EQ(stats.nodes, 4u);
    EXPECT_EQ(stats.edges, 2u);
    EXPECT_EQ(stats.wiki_links, 2u);
    EXPECT_EQ(stats.duplicate_stems, 1u);
    EXPECT_EQ(stats.skipped_notes, 1u);
    tkg::Store s;
    std::string message;
    ASSERT_TRUE(s.open(dir.file("k.tkg"), message));
    // Node and edge capacities are the counts plus 16 spare records each.
    EXPECT_EQ(s.header()->node_capacity, 4u + 16);
    EXPECT_EQ(s.header()->edge_capacity, 2u + 16);
    // A.md and a.md share a name but for its case: each is titled by its file.
    EXPECT_EQ(s.header()->string_capacity, (4 + 11 + 2) + (1 + 1 + 2) + (1 + 400 + 2) + (4 + 0 + 2) + 4096u);
    EXPECT_EQ(s.header()->flags, 1u);
    std::set<std::string> titles;
    // Titles are read as C strings from their offsets, so the import must end each title with a
    // terminator.
    for (uint32_t i = 0; i < 4; ++i) titles.insert(s.strings() + s.nodes()[i].title_offset);
    EXPECT_EQ(titles, (std::set<std::string>{"A.md", "B", "C", "a.md"})) << "titles keep their case";
    for (uint32_t i = 0; i < 4; ++i) {
        if (s.nodes()[i].title_length == 1 && s.strings()[s.nodes()[i].title_offset] == 'C') {
            EXPECT_EQ(s.nodes()[i].content_length, 400u);
        }
    }
}

TEST(VaultImport, FailuresKeepThePreviousGraph) {
    TempDir dir;
    const std::string out = dir.write("k.tkg", "previous graph");
    dir.write("texts/a.txt", "[[b]]");
    // The 10-byte buffer holds at most 9 characters and the terminator.
    char err[10];
    tkg_import_stats stats{};
    // The preset 77 shows that no failing call writes its stats.
    stats.files = 77;
    EXPECT_EQ(tkg_import_vault(dir.file("nowhere").c_str(), out.c_str(), &stats, err, sizeof err), -1);
    EXPECT_STREQ(err, "vault dir");
    char full[512];
    EXPECT_EQ(tkg_import_vault(dir.file("texts").c_str(), out.c_str(), &stats, full, sizeof full), -1);
    EXPECT_EQ(std::string(full), "no .md files under " + dir.file("texts"));
    EXPECT_EQ(tkg_import_vault(nullptr, out.c_str(), &stats, full, sizeof full), -1);
    EXPECT_STREQ(full, "null arg");
    EXPECT_EQ(stats.files, 77u) << "stats untouched on failure";
    EXPECT_EQ(readFile(out), "previous graph");

    // A failure while the new file is built leaves the old one and no
    // temporary file behind.
    writeVault(dir, {{"A.md", std::string(100000, 'a') + "[[B]]"}, {"B.md", "b"}});
    // The file size limit applies to the whole process, so it is set only in a forked child.
    // SIGXFSZ is ignored so that growing the file past 4096 bytes fails with an error instead of
    // killing the child. The result code and message come back as text.
    const std::string child = runInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        char e[256] = {};
        return std::to_string(tkg_import_vault(dir.file("vault").c_str(), out.c_str(), nullptr, e, sizeof e)) + " " + e;
    });
    EXPECT_EQ(child, "-1 ftruncate: File too large");
    EXPECT_EQ(readFile(out), "previous graph");

    // The new file cannot be created, or cannot take the place of what is there.
    EXPECT_EQ(tkg_import_vault(dir.file("vault").c_str(), dir.file("no/k.tkg").c_str(), nullptr, full, sizeof full), -1);
    EXPECT_STREQ(full, "open: No such file or directory");
    dir.write("occupied/file", "x");
    EXPECT_EQ(tkg_import_vault(dir.file("vault").c_str(), dir.file("occupied").c_str(), nullptr, full, sizeof full), -1);
    EXPECT_STREQ(full, "rename: Is a directory");

    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename());
    // The directory must list only what the test made, so no failed import left a temporary file
    // beside k.tkg.
    EXPECT_EQ(names, (std::set<std::string>{"k.tkg", "occupied", "texts", "vault"}));
}

// After a reimport replaces the file, the handle opened before it keeps answering from the
// two-note graph. The query "old" matches Old and gives its one related title, Older. A fresh open
// sees the 50 notes.
TEST(VaultImport, ReimportLeavesAnOpenHandleReadingTheOldGraph) {
    TempDir dir;
    writeVault(dir, {{"Old.md", "[[Older]]"}, {"Older.md", ""}});
    const std::string out = dir.file("k.tkg");
    ASSERT_EQ(tkg_import_vault(dir.file("vault").c_str(), out.c_str(), nullptr, nullptr, 0), 0);
    tkg_graph* old = tkg_open(out.c_str(), nullptr, 0);
    ASSERT_NE(old, nullptr);

    TempDir other;
    std::map<std::string, std::string> bigger;
    for (int i = 0; i < 50; ++i) bigger["N" + std::to_string(i) + ".md"] = "[[N" + std::to_string(i + 1) + "]]";
    writeVault(other, bigger);
    ASSERT_EQ(tkg_import_vault(other.file("vault").c_str(), out.c_str(), nullptr, nullptr, 0), 0);

    EXPECT_EQ(tkg_node_count(old), 2u);
    char titles[64];
    EXPECT_EQ(tkg_related_titles(old, "old", 1, 8, titles, sizeof titles), 1);
    EXPECT_STREQ(titles, "Older");
    tkg_close(old);
    tkg_graph* fresh = tkg_open(out.c_str(), nullptr, 0);
    EXPECT_EQ(tkg_node_count(fresh), 50u);
    tkg_close(fresh);
}

TEST(VaultImport, TheNextImportRemovesWhatACrashedOneLeftBeside) {
    TempDir dir;
    writeVault(dir, {{"A.md", "[[B]]"}, {"B.md", ""}});
    const std::string out = dir.file("k.tkg");
    // A process that has already exited gives a pid that is no longer running.
    const pid_t gone = fork(); // a process that has ended stands for the crashed importer
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    // Temporary files are named <output>.tmp-<pid>-<n>. The dead pid's file must be removed, pid
    // 1's kept because it is running, and another output's file kept whatever its pid.
    const std::string crashed = dir.write("k.tkg.tmp-" + std::to_string(gone) + "-0", "half a graph");
    const std::string running = dir.write("k.tkg.tmp-1-0", "another importer at work"); // pid 1 lives
    const std::string unrelated = dir.write("other.tkg.tmp-" + std::to_string(gone) + "-0", "not ours");

    ASSERT_EQ(tkg_import_vault(dir.file("vault").c_str(), out.c_str(), nullptr, nullptr, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(crashed));
    EXPECT_TRUE(std::filesystem::exists(running));
    EXPECT_TRUE(std::filesystem::exists(unrelated));
}

// Each body is scanned on its own, and the targets must come out in order. An unclosed "[[" runs
// on to the next closer, and a Markdown target is cut at "#" or "?". A target that is not .md, or
// only starts with "#", gives nothing.
TEST(VaultImport, ScannerEdgeCases) {
    struct Case {
        std::string body;
        std::vector<std::string> targets;
    } cases[] = {
        {"[[a]][[b]]", {"a", "b"}},
        {"[[unclosed [[x]]", {"unclosed [[x"}},
        {"[[a", {}},
        {"](b.md)", {"b.md"}},
        {"]( spaced.MD )", {"spaced.MD"}},
        {"](x.md", {}},
        {"[[a]] ](.md)", {"a", ".md"}},
        // A heading or a query after the note's file is not part of its name.
        {"](b.md#part)", {"b.md"}},
        {"](../../README.md#prepare)", {"../../README.md"}},
        {"](/docs/build.md#cuda)", {"/docs/build.md"}},
        {"](b.md?plain=1)", {"b.md"}},
        {"](b.md?x=1#y)", {"b.md"}},
        {"](b.txt#x.md)", {}},
        {"](#b.md)", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        tkg::ImportStats stats;
        tkg::detail::scan_links(c.body, {}, stats, [&](std::string_view t, bool) { got.emplace_back(t); });
        EXPECT_EQ(got, c.targets) << c.body;
    }
    std::vector<std::string> got;
    tkg::ImportStats stats;
    tkg::ImportOptions options;
    // With a limit of 11, "[[abc]]" (bytes 0–6) is read. The closer of "[[de" begins at byte 12,
    // past the limit, so that link is never read.
    options.scan_limit = 11;
    tkg::detail::scan_links("[[abc]] [[de]]", options, stats, [&](std::string_view t, bool) { got.emplace_back(t); });
    EXPECT_EQ(got, std::vector<std::string>{"abc"}) << "a closer that begins past the limit is not read";

    // stem_key drops folders after "/" or "\", the last extension and letter case. So "Release 2.0
    // notes" loses ".0 notes" as its extension, while name_key drops only a .md extension in any
    // case.
    EXPECT_EQ(tkg::detail::stem_key("Projects/Alpha Plan.md"), "alpha plan");
    EXPECT_EQ(tkg::detail::stem_key("a\\B.c.d"), "b.c");
    EXPECT_EQ(tkg::detail::stem_key("Release 2.0 notes"), "release 2");
    EXPECT_EQ(tkg::detail::name_key("Release 2.0 notes"), "release 2.0 notes");
    EXPECT_EQ(tkg::detail::name_key("dir/Note.MD"), "note");
}
