/*
 * Runs an agentic loop in Accept mode with a scripted provider that asks for an ordinary delete
 * and then a wipe of the work folder, and checks that only the wipe raises a permission card. The
 * loop runs on its own thread while the test thread pumps Qt events, denies each card and records
 * its command. After the run, the card count, the card text and the files left on disk show which
 * command was held back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "VivirovKit/Agentic/AgenticLoop.h"
#include "VivirovKit/Agentic/SentinelDaemon.h"
#include "tests/Chat/PermissionFixture.h"
#include "tests/support/ScriptedProvider.h"

namespace vivirov::test {
namespace {

using WorkFolderGuard = PermissionFixture;

// In Accept, where commands run unasked, a command that would wipe the
// open work folder asks first, and a Deny leaves the folder whole; an
// everyday command beside it still runs without a card.
TEST_F(WorkFolderGuard, InAcceptAWipeOfTheWorkFolderAsksAndEverydayCommandsRun) {
    // Without the sandbox every command would raise a card, so the expected single card could not
    // hold.
    if (!CommandSandbox::probeBubblewrap()) GTEST_SKIP() << "no sandbox here: every command asks anyway";
    vm->setPermissionMode(QuintoraViewModel::PermissionMode::accept);
    const std::string work = services.workFolder();
    std::filesystem::create_directories(work + "/build");
    std::ofstream(work + "/main.c") << "int main(void) { return 0; }\n";
    std::ofstream(work + "/build/x.o") << "object";

    SentinelDaemon sentinel;
    AgenticLoop::Probes probes;
    probes.sentinel = &sentinel;
    probes.swapUsedMB = [] { return std::optional<double>(7000.0); }; // one call after the other
    probes.schedulerYield = [] {};
    // An aliasing pointer with no owner: it points at the view model's registry without owning it,
    // so vm must outlive the loop.
    std::shared_ptr<ToolRegistry> registry(std::shared_ptr<void>(), &vm->toolRegistry());
    auto provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedTurn>{
        ScriptedTurn::calls({{"c1", "execute_bash", {{"command", "rm build/x.o"}}},
                             {"c2", "execute_bash", {{"command", "rm -rf ./*"}}}}),
        ScriptedTurn::text("done")});
    AgenticLoop loop(provider, registry, vm->makePermissionGate(), {}, 4, AgenticLoop::defaultPersona, {}, probes);
    CapabilityManifest manifest;
    manifest.tools = registry->schema();
    // The loop blocks on permission cards, so it must run off the test thread, which answers those
    // cards.
    auto run = std::async(std::launch::async, [&] { return loop.run("clean up", {}, manifest, 0.2); });

    std::vector<std::string> cards;
    const auto done = [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    while (true) {
        // Wakes when the run has finished or a card is waiting; a card still pending at that point
        // keeps the loop going.
        ASSERT_TRUE(qtWaitUntil([&] { return done() || vm->pendingCommand().has_value(); }));
        if (!vm->pendingCommand()) break;
        cards.push_back(vm->pendingCommand()->command);
        // Every card is denied; the loop ends once the run has finished with no card pending.
        vm->resolvePermission(vm->pendingCommand()->id, false);
    }
    EXPECT_EQ(run.get().finalText, "done");
    ASSERT_EQ(cards.size(), 1u) << ::testing::PrintToString(cards);
    // The card opens with the wipe reason line and quotes the command.
    EXPECT_TRUE(cards[0].starts_with("Deletes the work folder or nearly all of it\n")) << cards[0];
    EXPECT_NE(cards[0].find("rm -rf ./*"), std::string::npos) << cards[0];
    EXPECT_TRUE(std::filesystem::exists(work + "/main.c"));
    EXPECT_FALSE(std::filesystem::exists(work + "/build/x.o")) << "the everyday command ran unasked";
}

} // namespace
} // namespace vivirov::test
