/*
 * Tests the workspace file tree: a one-level directory listing, a recursive name filter, and the
 * model that runs both in the background. The static scans are called directly on temporary
 * folders. The fixture tests drive a model through openFolder, setFilter with applyFilter,
 * toggleDirectory and refreshTree, then wait on the Qt loop. Probe counts show how many background
 * listings and searches actually ran, which is how the tests check debouncing and caching.
 */
#include <cctype>
#include <filesystem>
#include <future>

#include "tests/CodeWorkspace/CodeWorkspaceFixture.h"

namespace vivirov::test {
namespace {

namespace fs = std::filesystem;
using TreeTest = CodeWorkspaceFixture;

// Turns entries into paths relative to root, with a trailing slash on folders. It assumes every
// url starts with root followed by exactly one separator, which is the extra character skipped.
std::vector<std::string> names(const std::vector<CodeFileEntry>& entries, const std::string& root) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.url.substr(root.size() + 1) + (entry.isDir ? "/" : ""));
    return out;
}

// Folders come first, and each group sorts without regard to case, with a leading dot sorting
// before letters. Folders named exactly dist, node_modules, DerivedData, .git and .idea are left
// out, so Dist2 stays. Other hidden entries such as .github and .env are listed.
TEST(CodeTreeListing, ListsFoldersFirstIgnoringCaseWithHiddenOnesButNotGitOrToolFolders) {
    TempDir root;
    for (const char* folder : {"a", "node_modules", "DerivedData", ".github", "Dist2", ".git", ".idea"})
        fs::create_directories(root.file(folder));
    fs::create_directories(root.file("dist"));
    root.write("C.txt", "");
    root.write("b.txt", "");
    root.write(".env", "");
    root.write("node_modules.txt", "");
    TempDir other;
    other.write("target", ""); // a file with an ignored folder's name is listed
    // The link to a folder is expected among the files, without a trailing slash, so it is not
    // reported as a folder.
    fs::create_directory_symlink(root.file("a"), root.file("link-to-a"));
    const auto listing = CodeWorkspaceModel::scanDirectory(root.path());
    EXPECT_EQ(names(listing, root.path()), (std::vector<std::string>{".github/", "a/", "Dist2/", ".env", "b.txt", "C.txt",
                                                                      "link-to-a", "node_modules.txt"}));
    EXPECT_TRUE(listing[0].isHidden());
    EXPECT_FALSE(listing[1].isHidden());
    EXPECT_EQ(names(CodeWorkspaceModel::scanDirectory(other.path()), other.path()), (std::vector<std::string>{"target"}));
    // A missing path and a path to a file both give an empty listing rather than an error.
    EXPECT_TRUE(CodeWorkspaceModel::scanDirectory(root.file("missing")).empty());
    EXPECT_TRUE(CodeWorkspaceModel::scanDirectory(root.file("C.txt")).empty());
}

TEST(CodeTreeListing, KeepsTheFirstFourHundredThenSorts) {
    TempDir root;
    // 201 files plus 200 folders make 401 countable entries, one over the cap, so which entry is
    // dropped depends on the order the directory is read in.
    for (int i = 0; i < 201; ++i) root.write("f" + std::to_string(i), "");
    for (int i = 0; i < 200; ++i) fs::create_directories(root.file("d" + std::to_string(i)));
    fs::create_directories(root.file("node_modules")); // does not count
    const auto listing = CodeWorkspaceModel::scanDirectory(root.path());
    ASSERT_EQ(listing.size(), 400u);
    size_t folders = 0;
    while (folders < listing.size() && listing[folders].isDir) ++folders;
    for (size_t i = folders; i < listing.size(); ++i) EXPECT_FALSE(listing[i].isDir);
    // If the dropped entry was a folder, 199 folders remain, otherwise 200, hence a lower bound
    // rather than an exact count.
    EXPECT_GE(folders, 199u);
}

TEST(CodeTreeFilter, MatchesNamesToLevelTwelveAndSortsByPathLength) {
    TempDir root;
    root.write("src/foo.txt", "");
    root.write("docs/MyFoo.md", "");
    fs::create_directories(root.file("FOOTER/inner"));
    root.write("node_modules/foo.js", "");
    root.write(".hidden/foo", "");
    root.write("dist", "foo"); // not a match by content, only names count
    std::string deep;
    for (int level = 1; level <= 11; ++level) deep += "/l" + std::to_string(level);
    root.write(deep.substr(1) + "/needle12", "");      // level 12: the deepest searched
    root.write(deep.substr(1) + "/l12/needle13", "");  // level 13
    // Names are matched as a case-insensitive substring, skipping ignored and hidden folders.
    // Results sort by url length, so FOOTER (6 characters below the root) comes before src/foo.txt
    // (11) and docs/MyFoo.md (13).
    const auto found = CodeWorkspaceModel::scanFilter(root.path(), "foo");
    EXPECT_EQ(names(found, root.path()), (std::vector<std::string>{"FOOTER/", "src/foo.txt", "docs/MyFoo.md"}));
    EXPECT_EQ(CodeWorkspaceModel::scanFilter(root.path(), "needle").size(), 1u);
    EXPECT_TRUE(CodeWorkspaceModel::scanFilter(root.file("missing"), "foo").empty());
}

TEST(CodeTreeFilter, AQueryWithASlashMatchesThePathBelowTheRootOnly) {
    TempDir root;
    root.write("ci/run.sh", "");
    root.write("ci/build.sh", "");
    root.write("scripts/run.sh", "");
    root.write("docs/CI/Run.SH.md", "");
    // With a slash, the query is matched against the whole path below the root, ignoring case, so
    // docs/CI/Run.SH.md matches too, while scripts/run.sh does not contain ci/run.sh.
    EXPECT_EQ(names(CodeWorkspaceModel::scanFilter(root.path(), "ci/run.sh"), root.path()),
              (std::vector<std::string>{"ci/run.sh", "docs/CI/Run.SH.md"}));
    // The folders above the root are not part of what is searched.
    std::string above = fs::path(root.path()).filename().string() + "/ci";
    // Lowercased so that a miss cannot come from letter case, only from the root's own name lying
    // outside the searched path.
    for (char& c : above) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(CodeWorkspaceModel::scanFilter(root.path(), above).empty());
    // Without a slash only names count: a folder's name does not bring its files.
    EXPECT_EQ(names(CodeWorkspaceModel::scanFilter(root.path(), "ci"), root.path()), (std::vector<std::string>{"ci/", "docs/CI/"}));
}

TEST(CodeTreeFilter, StopsAtThreeHundredAndEndsOnALinkLoop) {
    TempDir root;
    // Prefixes of zero to six x's give results of differing lengths, so the length order checked
    // below is not trivial.
    for (int i = 0; i < 350; ++i) root.write("m/" + std::string(size_t(i % 7), 'x') + "hit" + std::to_string(i), "");
    fs::create_directories(root.file("loop"));
    // One link leads back to the root and one from loop to itself; the search must finish instead
    // of recursing through either.
    fs::create_directory_symlink(root.path(), root.file("loop/back"));
    fs::create_directory_symlink(root.file("loop"), root.file("loop/self"));
    const auto found = CodeWorkspaceModel::scanFilter(root.path(), "hit");
    ASSERT_EQ(found.size(), 300u);
    for (size_t i = 1; i < found.size(); ++i) EXPECT_LE(found[i - 1].url.size(), found[i].url.size());
    EXPECT_EQ(CodeWorkspaceModel::scanFilter(root.path(), "back").size(), 1u); // the link itself, not followed
}

TEST_F(TreeTest, FilterTypedInABurstSearchesOnceForTheLastText) {
    auto& m = makeModel();
    dir.write("w/foo.txt", "");
    dir.write("w/sub/MyFoo.md", "");
    fs::create_directories(dir.file("w/FOOTER"));
    dir.write("w/abc.txt", "");
    openFolder(dir.file("w"));
    // Each keystroke restarts the delay, so only the last text, abc, is searched and the probe
    // counts one search.
    for (const char* typed : {"a", "ab", "abc"}) {
        m.setFilter(typed);
        m.applyFilter();
    }
    EXPECT_TRUE(m.filtering());
    ASSERT_TRUE(qtWaitUntil([&] { return !m.filtering(); }));
    EXPECT_EQ(probeCount("filter"), 1u);
    ASSERT_TRUE(m.filterResults());
    EXPECT_EQ(names(*m.filterResults(), dir.file("w")), (std::vector<std::string>{"abc.txt"}));

    // The query is trimmed before matching.
    m.setFilter("  Foo\t");
    m.applyFilter();
    EXPECT_EQ(m.filterResults()->size(), 1u); // earlier results stay until new ones arrive
    ASSERT_TRUE(qtWaitUntil([&] { return !m.filtering(); }));
    EXPECT_EQ(names(*m.filterResults(), dir.file("w")), (std::vector<std::string>{"FOOTER/", "foo.txt", "sub/MyFoo.md"}));

    // A blank query clears the results and the busy flag at once, without a background search.
    m.setFilter("   ");
    m.applyFilter();
    EXPECT_FALSE(m.filterResults());
    EXPECT_FALSE(m.filtering());
}

TEST_F(TreeTest, PendingSearchOfAClosedFolderNeverPublishes) {
    auto& m = makeModel();
    dir.write("w/foo.txt", "");
    openFolder(dir.file("w"));
    m.setFilter("foo");
    m.applyFilter();
    m.closeWorkspace();
    EXPECT_FALSE(m.filtering());
    fs::create_directories(dir.file("v"));
    openFolder(dir.file("v"));
    std::promise<void> drained;
    auto done = drained.get_future();
    // A marker posted to the same background queue at twice the filter delay. Once it has run, the
    // scheduled search's time has passed, and settle lets any delivery back to the model happen
    // before the checks.
    m.bgQueue().asyncAfter(CodeWorkspaceModel::kFilterDelay * 2, [&] { drained.set_value(); });
    ASSERT_TRUE(qtWaitUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    settle();
    EXPECT_FALSE(m.filterResults());
    EXPECT_EQ(probeCount("filter"), 0u);
}

TEST_F(TreeTest, FoldersAreListedOnceUntilTheTreeIsRefreshed) {
    auto& m = makeModel();
    dir.write("w/sub/x.txt", "");
    const std::string sub = dir.file("w/sub");
    openFolder(dir.file("w"));
    EXPECT_EQ(probeCount("list"), 1u);
    m.toggleDirectory({sub, true});
    settle();
    // The second toggle collapses sub; the third expands it again from the cache, so the list
    // probe stays at 2.
    m.toggleDirectory({sub, true});
    EXPECT_FALSE(m.expanded().count(sub));
    m.toggleDirectory({sub, true});
    settle();
    EXPECT_EQ(probeCount("list"), 2u);
    EXPECT_EQ(names(m.childrenCache().at(sub), sub), (std::vector<std::string>{"x.txt"}));
    m.toggleDirectory({dir.file("w/sub/x.txt"), false}); // a file changes nothing
    EXPECT_EQ(m.expanded().size(), 2u);

    m.setFilter("x");
    m.applyFilter();
    ASSERT_TRUE(qtWaitUntil([&] { return !m.filtering(); }));
    m.refreshTree();
    EXPECT_TRUE(m.filtering()); // the active filter runs again
    ASSERT_TRUE(qtWaitUntil([&] { return !m.filtering(); }));
    settle();
    EXPECT_EQ(probeCount("filter"), 2u);
    // Refreshing relists the cached folders, so the cache still holds two folders and the list
    // probe rises to at least 4.
    EXPECT_EQ(m.childrenCache().size(), 2u);
    EXPECT_GE(probeCount("list"), 4u);
}

} // namespace
} // namespace vivirov::test
