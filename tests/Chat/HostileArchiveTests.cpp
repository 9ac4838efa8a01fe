#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "VivirovKit/Support/Paths.h"
#include "VivirovVizivurad/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Dashboards/AgentActivityModel.h"
#include "VivirovVizivurad/Store/ChatArchive.h"
#include "tests/Chat/FakeServices.h"
#include "tests/support/QtHarness.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {
namespace {

// The controller starts while the legacy archive's places hold a pipe that no
// one writes (which blocks a plain open for ever) and a link to /dev/zero
// (which a plain read never finishes).
class HostileArchive : public ::testing::Test {
protected:
    HostileArchive() {
        qtApp();
        AgentActivityModel::shared();
        env.set("HOME", dir.path())
            .set("XDG_DATA_HOME", dir.file("data"))
            .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent")
            .set("VIVIROV_PROVIDER", "anthropic");
        EXPECT_EQ(::mkfifo(dir.file("chat-history.json").c_str(), 0600), 0);
        std::filesystem::create_directories(paths::appData());
        std::filesystem::create_symlink("/dev/zero", chatArchivePath());
        std::thread([&] { services.prepare(); }).join();
        vm = std::make_unique<QuintoraViewModel>(services);
    }

    ScopedEnv env;
    TempDir dir;
    FakeServices services{dir};
    std::unique_ptr<QuintoraViewModel> vm;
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
