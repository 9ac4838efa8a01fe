#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "VivirovKit/Support/Paths.h"
#include "VivirovVizivurad/Core/Store/ChatArchive.h"
#include "tests/Chat/BuiltController.h"

namespace vivirov::test {
namespace {

// The controller starts while the legacy archive's places hold a pipe that no
// one writes (which blocks a plain open for ever) and a link to /dev/zero
// (which a plain read never finishes).
class HostileArchive : public BuiltController {
protected:
    HostileArchive()
        : BuiltController([](ScopedEnv& env, const TempDir& dir) {
              env.set("XDG_DATA_HOME", dir.file("data"));
              EXPECT_EQ(::mkfifo(dir.file("chat-history.json").c_str(), 0600), 0);
              std::filesystem::create_directories(paths::appData());
              std::filesystem::create_symlink("/dev/zero", chatArchivePath());
          }) {}
};

TEST_F(HostileArchive, StartNeitherWaitsOnAPipeNorReadsADevice) {
    vm->loadHistory();
    ASSERT_TRUE(qtWaitUntil([&] { return vm->sessions().size() == 1; }));
    EXPECT_TRUE(services.store().conversations(ConversationKind::chat).empty());
    // Neither file was read as an archive, and both are left where they are.
    EXPECT_EQ(readChatArchiveFile(dir.file("chat-history.json")).status, ChatArchiveFile::Status::unreadable);
    EXPECT_EQ(readChatArchiveFile(chatArchivePath()).status, ChatArchiveFile::Status::unreadable);
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("chat-history.json")));
}

} // namespace
} // namespace vivirov::test
