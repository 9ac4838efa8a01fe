/*
 * Checks that killing a process mid-write leaves only whole batches in the store. The parent test
 * reruns this binary filtered to the child test and passes the database path and a pipe descriptor
 * through two environment variables. The child writes 's' before each batch append and 'c' after
 * its commit. The parent kills it with SIGKILL soon after the third batch starts, then reopens the
 * file and checks integrity, row counts and the search index.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>

#include "tests/Store/StoreFixture.h"
#include "tests/support/TiedToTest.h"

namespace vivirov::test {

namespace {
// Large enough that one append lasts far longer than the 10 ms pause before the kill.
constexpr int batchSize = 20000;
const char* const dbVariable = "VIVIROV_STORE_CRASH_DB";
const char* const fdVariable = "VIVIROV_STORE_CRASH_FD";
} // namespace

// Runs only inside the child process that the test below starts: writes
// large batches until it is killed, reporting each commit on a pipe.
TEST(StoreCrashChild, WritesBatchesUntilKilled) {
    const char* path = std::getenv(dbVariable);
    const char* fd = std::getenv(fdVariable);
    // In a normal run of the suite these variables are unset, so this test skips instead of
    // writing forever.
    if (!path || !fd) GTEST_SKIP() << "runs only as the crash test's child";
    DatabaseManager store(path);
    int report = std::atoi(fd);
    auto prepare = [](int batch) {
        UUID conversation = UUID::random();
        std::vector<Message> messages;
        messages.reserve(batchSize);
        for (int i = 0; i < batchSize; ++i)
            messages.emplace_back(UUID::random(), conversation, "user", "row " + std::to_string(i) + " of a batch",
                                  std::nullopt, std::nullopt, double(i));
        return std::make_pair(conversation, std::move(messages));
    };
    // The first batch is prepared before the loop, and each later batch after a commit. The time
    // between 's' and 'c' is therefore spent in the append alone.
    auto next = prepare(0);
    for (int batch = 0;; ++batch) {
        store.ensureConversation(next.first, ConversationKind::chat, "batch " + std::to_string(batch));
        // A failed write means the parent's end is closed, so the child stops.
        if (::write(report, "s", 1) < 0) return; // the batch starts
        store.appendMessageBatch(next.second);
        if (::write(report, "c", 1) < 0) return; // the batch has committed
        next = prepare(batch + 1);
    }
}

TEST(StoreCrashSafety, ProcessKilledMidBatchLeavesWholeBatchesOnly) {
    TempDir dir;
    std::string path = dir.file("crash.sqlite");
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);

    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The pipe's write end is mapped to descriptor 3, the same number set in the fd variable, and
    // the child's stdout goes to /dev/null.
    const pid_t child = spawnTied({"/proc/self/exe", "--gtest_filter=StoreCrashChild.WritesBatchesUntilKilled"},
                                  {std::string(dbVariable) + "=" + path, std::string(fdVariable) + "=3"},
                                  {{pipeFds[1], 3}, {devNull, 1}});
    ::close(devNull);
    ASSERT_GT(child, 0);
    ::close(pipeFds[1]);

    // Kill the child shortly after its third batch has started: a batch of
    // this size takes far longer than the pause, so the kill lands inside it.
    std::string events;
    char buffer[64];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // "scscs" means two committed batches followed by the start of the third, which is named
    // "batch 2".
    while (events.find("scscs") == std::string::npos) {
        pollfd ready{pipeFds[0], POLLIN, 0};
        // A 100 ms poll timeout only loops again until the 120 s deadline. After that the child is
        // killed and the test fails.
        if (::poll(&ready, 1, 100) == 0) {
            if (std::chrono::steady_clock::now() < deadline) continue;
            ::kill(child, SIGKILL);
            FAIL() << "the child did not start its third batch within 120 s; it reported \"" << events << '"';
        }
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0) << "child ended early";
        events.append(buffer, size_t(n));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFds[0]);
    // The child must have died from the signal, not by ending or skipping.
    ASSERT_TRUE(WIFSIGNALED(status));

    DatabaseManager store(path);
    EXPECT_EQ(store.integrityCheck(), "ok");
    auto conversations = store.conversations(ConversationKind::chat);
    ASSERT_GE(conversations.size(), 3u);
    int64_t total = 0;
    for (const auto& c : conversations) {
        size_t rows = store.messages(c.uuid()).size();
        // Any count other than 0 or 20000 would mean part of a transaction was kept.
        EXPECT_TRUE(rows == 0 || rows == size_t(batchSize)) << c.title << ": " << rows;
        // Its conversation was created before the 's' marker, so it exists, but the kill fell
        // inside the append.
        if (c.title == "batch 2") {
            EXPECT_EQ(rows, 0u) << "the kill came after the batch";
        }
        total += int64_t(rows);
    }
    EXPECT_EQ(store.messageCount(), total);
    // Every message text contains "batch". The hit count matches the rows only if the full-text
    // index holds exactly the committed messages.
    EXPECT_EQ(store.search("batch", std::nullopt, -1).size(), size_t(total)); // the index matches the rows
}

} // namespace vivirov::test
