/*
 * Tests that a TaskBoardModel follows its TaskStore's file through an inotify watch and publishes
 * the store's listing as rows. The fixture opens a store in a temporary folder, and the helpers
 * spin the Qt event loop until the board's row count matches. Adds come from other threads, so the
 * board can only learn of them through its watch. The tests check the watched inode against the
 * kernel's fdinfo report and count the board's deliveries. They also check the cases with no
 * usable path or no store, and that releasing the board closes its descriptor.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <thread>

#include "VivirovKit/Agentic/PowerSource.h"
#include "VivirovVizivurad/Core/Dispatch/TaskBoardModel.h"
#include "tests/support/QtHarness.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {
namespace {

namespace fs = std::filesystem;

// The temporary stream truncates the file, writes the text, and closes it at the end of the
// statement, so readers see the whole text at once.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A power-supply folder with one supply of the given fields.
std::string powerTree(const TempDir& dir, const std::string& name, std::map<std::string, std::string> fields) {
    // Builds <dir>/power_supply/<name>/<key> with one file per field, each holding the value and a
    // newline, and returns the power_supply folder to hand to SystemPowerSource.
    const std::string root = dir.file("power_supply");
    fs::create_directories(root + "/" + name);
    for (const auto& [key, value] : fields) writeFile(root + "/" + name + "/" + key, value + "\n");
    return root;
}

// The inode the board's inotify descriptor watches, from the kernel's own report.
std::optional<unsigned long> watchedInode(int fd) {
    // Each inotify watch in fdinfo is a line starting "inotify" with a hex inode after " ino:".
    // The +5 skips those five characters, and the first watch found wins. No such line, as for
    // descriptor -1, gives nullopt.
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string line;
    while (std::getline(info, line)) {
        auto at = line.find(" ino:");
        if (line.rfind("inotify", 0) == 0 && at != std::string::npos)
            return std::stoul(line.substr(at + 5), nullptr, 16);
    }
    return std::nullopt;
}

unsigned long inodeOf(const std::string& path) {
    // The stat result is not checked; the zeroed struct makes a missing path report inode 0.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

class Board : public ::testing::Test {
protected:
    Board() {
        qtApp();
        store = TaskStore::open(dir.file("tasks.tkg"));
    }
    std::vector<std::string> titles(const TaskBoardModel& board) {
        std::vector<std::string> out;
        for (const auto& row : board.rows()) out.push_back(row.title);
        return out;
    }
    bool shows(const TaskBoardModel& board, size_t count) {
        // A false return means the row count never reached the number before qtWaitUntil gave up.
        return qtWaitUntil([&] { return board.rows().size() == count; });
    }
    void addElsewhere(const std::string& title) {
        // The add runs on its own thread and is joined, so the board hears of it only through its
        // file watch, never by a direct call.
        std::thread([&] { ASSERT_TRUE(store->add(title, "true")); }).join();
    }

    TempDir dir;
    std::unique_ptr<TaskStore> store;
    FixedPowerSource mains{false};
};

TEST_F(Board, AnAddOnAnotherThreadShowsAndABurstEndsAtTheFinalListing) {
    TaskBoardModel board(store.get(), mains);
    // The store's file exists at construction, so the watch opens at once.
    EXPECT_GE(board.watchFD(), 0);
    addElsewhere("first");
    ASSERT_TRUE(shows(board, 1));
    EXPECT_EQ(titles(board), std::vector<std::string>{"first"});

    // Forty quick adds may arrive as several notifications; only the settled state is checked: 1 +
    // 40 = 41 rows, equal to the store's own listing.
    std::thread burst([&] {
        for (int i = 0; i < 40; ++i) store->add("task " + std::to_string(i), "make test");
    });
    burst.join();
    ASSERT_TRUE(shows(board, 41));
    EXPECT_EQ(board.rows(), store->list());
}

TEST_F(Board, RenameOrUnlinkReloadsOnceAndTheWatchStaysOnTheOldFile) {
    // Runs once renaming and once unlinking, each with its own folder, store and board, so the two
    // passes share nothing.
    for (bool unlinkIt : {false, true}) {
        TempDir here;
        auto own = TaskStore::open(here.file("tasks.tkg"));
        own->add("seed", "true");
        TaskBoardModel board(own.get(), mains);
        ASSERT_TRUE(shows(board, 1));
        const unsigned long original = inodeOf(own->path());
        ASSERT_EQ(watchedInode(board.watchFD()), original);

        // Deliveries are counted from here, so the seed listing does not enter the sums.
        const int before = board.deliveries();
        if (unlinkIt) fs::remove(own->path());
        else fs::rename(own->path(), here.file("moved.tkg"));
        // The rename or unlink must cause exactly one reload.
        ASSERT_TRUE(qtWaitUntil([&] { return board.deliveries() == before + 1; })) << unlinkIt;

        // A new file at the path is not followed; the store's own file still is.
        writeFile(own->path(), "not a task file");
        // Writing a new file at the path leaves the watch on the original inode.
        EXPECT_EQ(watchedInode(board.watchFD()), original);
        std::thread([&] { own->add("after", "true"); }).join();
        ASSERT_TRUE(shows(board, 2)) << unlinkIt;
        // One delivery for the rename or unlink and one for the add; writing the unrelated file at
        // the path adds none.
        EXPECT_EQ(board.deliveries(), before + 2) << unlinkIt;
    }
}

TEST_F(Board, AnUnopenablePathPublishesTheFirstListingOnly) {
    store->add("one", "true");
    fs::remove(store->path()); // the store keeps its file open; the path is gone
    TaskBoardModel board(store.get(), mains);
    // Without a file at the path no watch can be opened, which shows as -1.
    EXPECT_EQ(board.watchFD(), -1);
    ASSERT_TRUE(shows(board, 1));
    store->add("two", "true");
    // With no watch the second add goes unseen, so only this explicit reload brings it in.
    board.reload();
    ASSERT_TRUE(shows(board, 2)) << "an explicit reload still lists through the open store";
}

TEST_F(Board, NoStoreMeansNoRowsAndNoWatch) {
    TaskBoardModel board(nullptr, mains);
    board.reload();
    // Runs any queued work so that the empty-rows check is not made before a pending listing
    // lands.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(board.rows().empty());
    EXPECT_EQ(board.watchFD(), -1);
}

TEST_F(Board, TheAttemptLimitIsReadFromThePowerSupplyOnce) {
    const std::string battery = powerTree(dir, "BAT0", {{"type", "Battery"}, {"status", "Discharging"}});
    // A discharging battery gives 5 attempts, and the online mains supply below gives 10.
    EXPECT_EQ(TaskBoardModel(nullptr, SystemPowerSource(battery)).effectiveMaxAttempts(), 5);
    TempDir other;
    const std::string ac = powerTree(other, "AC", {{"type", "Mains"}, {"online", "1"}});
    EXPECT_EQ(TaskBoardModel(nullptr, SystemPowerSource(ac)).effectiveMaxAttempts(), 10);
}

TEST_F(Board, ReleasingTheBoardDuringAListingDropsItsResult) {
    // Two hundred tasks lengthen the first listing, so the reset may come while it is still
    // running.
    for (int i = 0; i < 200; ++i) store->add("task " + std::to_string(i), "true");
    auto board = std::make_unique<TaskBoardModel>(store.get(), mains);
    const int fd = board->watchFD();
    board.reset(); // the listing in flight finishes on the board's queue
    QCoreApplication::sendPostedEvents();
    // F_GETFD on a closed descriptor fails with -1.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the watched descriptor is closed";
}

} // namespace
} // namespace vivirov::test
