#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "VivirovKit/Watch/WorkTreeWatcher.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace vivirov {
namespace {

namespace fs = std::filesystem;
using test::waitUntil;

struct WorkTreeWatcherTest : ::testing::Test {
    test::TempDir dir;
    std::atomic<int> calls{0};
    WorkTreeWatcher watcher;

    std::string path(const std::string& relative) { return dir.file(relative); }
    void put(const std::string& relative, const std::string& text) {
        fs::create_directories(fs::path(path(relative)).parent_path());
        std::ofstream(path(relative), std::ios::binary) << text;
    }
    // Waits for the next call after `seen` calls.
    bool calledAfter(int seen) {
        return waitUntil([&] { return calls.load() > seen; });
    }
    void watchTree() {
        watcher.watch({path("tree"), {path("tree/.git")}, {"node_modules"}}, [this] { ++calls; });
        ASSERT_TRUE(waitUntil([&] { return watcher.ready(); }));
    }
};

// The tree's folders are followed, skipped ones and the git folder's
// content aside; the git folder itself and its refs are.
TEST_F(WorkTreeWatcherTest, FollowsTheTreeAndTheGitFoldersRefs) {
    for (const char* folder : {"tree/src/deep", "tree/node_modules/pkg", "tree/.git/objects/ab", "tree/.git/refs/heads"})
        fs::create_directories(path(folder));
    watchTree();
    // tree, src, deep; the git folder, refs, refs/heads.
    EXPECT_EQ(watcher.followedFolders(), 6u);
}

// A write anywhere in the tree, also in a folder made after the watch began,
// and git's index, HEAD and branch updates each end in a call; git's lock
// files alone do not.
TEST_F(WorkTreeWatcherTest, ChangesInTheTreeAndTheRepositoryCall) {
    put("tree/a.txt", "one");
    fs::create_directories(path("tree/.git/refs/heads"));
    watchTree();

    int seen = calls;
    put("tree/a.txt", "two");
    ASSERT_TRUE(calledAfter(seen)) << "a write";

    seen = calls;
    put("tree/new/deeper/b.txt", "x");
    ASSERT_TRUE(calledAfter(seen)) << "a new folder";
    ASSERT_TRUE(waitUntil([&] { return watcher.followedFolders() == 6u; }));
    seen = calls;
    put("tree/new/deeper/b.txt", "y");
    ASSERT_TRUE(calledAfter(seen)) << "a write in the new folder";

    for (const std::string& written : {"tree/.git/index", "tree/.git/HEAD", "tree/.git/refs/heads/main"}) {
        seen = calls;
        put(written + ".lock", "data");
        fs::rename(path(written + ".lock"), path(written));
        EXPECT_TRUE(calledAfter(seen)) << written;
    }
}

// A burst of writes is told once it settles, not write by write; stop ends
// the calls and a new watch replaces the old one.
TEST_F(WorkTreeWatcherTest, BurstsAreToldTogetherAndStopEndsTheWatch) {
    fs::create_directories(path("tree"));
    fs::create_directories(path("other"));
    watchTree();
    for (int i = 0; i < 40; ++i) put("tree/f" + std::to_string(i), "x");
    ASSERT_TRUE(waitUntil([&] { return calls.load() > 0; }));
    EXPECT_LT(calls.load(), 40);

    watcher.stop();
    ASSERT_TRUE(waitUntil([&] { return watcher.followedFolders() == 0u; }));
    watcher.watch({path("other"), {}, {}}, [this] { ++calls; });
    ASSERT_TRUE(waitUntil([&] { return watcher.ready() && watcher.followedFolders() == 1u; }));
    const int seen = calls;
    put("other/x", "y");
    EXPECT_TRUE(calledAfter(seen));
}

} // namespace
} // namespace vivirov
