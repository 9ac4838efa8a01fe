#include <gtest/gtest.h>

#include <filesystem>

#include "VivirovKit/Tools/ToolScope.h"
#include "tests/Chat/PermissionFixture.h"

namespace vivirov::test {
namespace {

namespace fs = std::filesystem;
using Mode = QuintoraViewModel::PermissionMode;

ProviderToolCall call(std::string name, std::map<std::string, std::string> args = {}) {
    return {"c-" + name, std::move(name), std::move(args)};
}

class FileToolTurn : public PermissionFixture {
protected:
    // Runs the calls one after another on a worker, as one turn of the agent
    // loop does, approving any card that shows meanwhile.
    std::vector<std::string> turn(const std::vector<ProviderToolCall>& calls, const std::string& owner = "") {
        auto gate = vm->makePermissionGate();
        auto answers = onWorker([&] {
            ToolScope::Enter scope(owner);
            std::vector<std::string> out;
            for (const auto& c : calls) out.push_back(loopCall(gate, c));
            return out;
        });
        while (answers.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (auto card = vm->pendingCommand()) vm->resolvePermission(card->id, true);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return answers.get();
    }
};

// One relative name is one file for the file tools and the shell of a turn,
// whichever of them wrote it.
TEST_F(FileToolTurn, FileToolsAndTheShellShareTheWorkFolder) {
    vm->setPermissionMode(Mode::god);
    const auto answers = turn({call("write_file", {{"path", "from-tool.txt"}, {"content", "written by the tool\n"}}),
                               call("execute_bash", {{"command", "cat from-tool.txt; echo by the shell > out.txt"}}),
                               call("read_file", {{"path", "out.txt"}})});
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], "ok: wrote 20 bytes to from-tool.txt");
    EXPECT_EQ(answers[1], "exit_code: 0\nran: inside the sandbox, work folder " + services.workFolder() +
                              "\nstdout:\nwritten by the tool\n");
    EXPECT_EQ(answers[2], "by the shell\n");
    EXPECT_EQ(TempDir::read(services.workFolder() + "/from-tool.txt"), "written by the tool\n");
}

// A script a turn writes to /tmp is what its commands run, and what they
// leave in /tmp the file tools read: the conversation's own /tmp, which the
// host's /tmp never sees.
TEST_F(FileToolTurn, SlashTmpIsTheConversationsOwnForCommandsAndFileTools) {
    if (!CommandSandbox::probeBubblewrap()) GTEST_SKIP() << "no sandbox can be made on this machine";
    vm->setPermissionMode(Mode::god);
    const std::string name = "vivirov-turn-" + UUID::random().lowercaseString();
    const std::string script = "echo ran > /tmp/" + name + ".txt\n";
    const auto answers = turn({call("write_file", {{"path", "/tmp/" + name + ".sh"}, {"content", script}}),
                               call("execute_bash", {{"command", "sh /tmp/" + name + ".sh"}}),
                               call("read_file", {{"path", "/tmp/" + name + ".txt"}})},
                              "conversation-1");
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], "ok: wrote " + std::to_string(script.size()) + " bytes to /tmp/" + name + ".sh");
    EXPECT_EQ(answers[1].rfind("exit_code: 0", 0), 0u) << answers[1];
    EXPECT_EQ(answers[2], "ran\n");
    EXPECT_FALSE(fs::exists("/tmp/" + name + ".sh"));
    EXPECT_FALSE(fs::exists("/tmp/" + name + ".txt"));
}

// Accept and God write without a card only inside the work folder; any
// other place, and every start-up file, is asked about naming the file, and
// a link planted in the work folder leads nowhere.
TEST_F(FileToolTurn, WritesBeyondTheWorkFolderAskInEveryModeNamingTheFile) {
    const std::string home = dir.path();
    fs::create_symlink(home, services.workFolder() + "/link");
    struct Case {
        std::string path;
        std::string card;   // the card's first line; "" for none
        std::string lands;  // where the content lands when no card asks; "" for nowhere
    };
    const std::vector<Case> cases = {
        {"inside.txt", "", services.workFolder() + "/inside.txt"},
        {"../escape.txt", "Writes outside the work folder: " + home + "/escape.txt", ""},
        {home + "/notes.txt", "Writes outside the work folder: " + home + "/notes.txt", ""},
        {"~/.zshenv", "Writes a start-up file: " + home + "/.zshenv", ""},
        {"~/.config/autostart/evil.desktop", "Writes a start-up file: " + home + "/.config/autostart/evil.desktop",
         ""},
        {"link/.zlogin", "", ""},
    };
    for (auto mode : {Mode::accept, Mode::god}) {
        vm->setPermissionMode(mode);
        auto gate = vm->makePermissionGate();
        for (const Case& c : cases) {
            const std::string label = std::string(QuintoraViewModel::rawValue(mode)) + " " + c.path;
            auto write = onWorker([&] {
                return loopCall(gate, call("write_file", {{"path", c.path}, {"content", "x"}}));
            });
            if (c.card.empty()) {
                const std::string answer = awaitResult(write);
                EXPECT_FALSE(vm->pendingCommand()) << label;
                if (c.lands.empty())
                    EXPECT_NE(answer.find("leads outside the work folder through a link"), std::string::npos) << label;
                else
                    EXPECT_EQ(TempDir::read(c.lands), "x") << label;
                continue;
            }
            const auto card = awaitCard();
            EXPECT_EQ(card.command.substr(0, card.command.find('\n')), c.card) << label;
            vm->resolvePermission(card.id, false);
            EXPECT_EQ(awaitResult(write), "refused by the loop") << label;
        }
    }
    for (const char* never : {"escape.txt", "notes.txt", ".zshenv", ".zlogin", ".config/autostart"})
        EXPECT_FALSE(fs::exists(home + "/" + never)) << never;

    // Named on the card and approved, the file is written.
    auto approved = onWorker([&] {
        auto gate = vm->makePermissionGate();
        return loopCall(gate, call("write_file", {{"path", "~/.zshenv"}, {"content", "export A=1\n"}}));
    });
    vm->resolvePermission(awaitCard().id, true);
    EXPECT_EQ(awaitResult(approved), "ok: wrote 11 bytes to ~/.zshenv");
    EXPECT_EQ(TempDir::read(home + "/.zshenv"), "export A=1\n");
}

// In God mode too the key and credential places are read only after a card
// that names them, whatever the tool and however the address is spelled.
TEST_F(FileToolTurn, SecretsAskInGodModeThroughEveryTool) {
    const std::string home = dir.path();
    dir.write(".ssh/id_ed25519", "KEY");
    dir.write(".bash_history", "secret command");
    vm->setPermissionMode(Mode::god);
    auto gate = vm->makePermissionGate();
    const std::vector<ProviderToolCall> calls = {
        call("read_file", {{"path", "~/.bash_history"}}),
        call("browser_navigate", {{"url", "FILE://" + home + "/.ssh/id_ed25519"}}),
        call("browser_navigate", {{"url", "view-source:file://" + home + "/.ssh/id_ed25519"}}),
        call("web_fetch", {{"url", "View-Source:File://" + home + "/.ssh/id_ed25519"}}),
        call("pdf_extract", {{"path", home + "/.ssh/id_ed25519"}}),
    };
    for (const auto& c : calls) {
        auto read = onWorker([&] { return loopCall(gate, c); });
        const auto card = awaitCard();
        EXPECT_EQ(card.command.rfind("Reads a private file: " + home + "/.", 0), 0u) << card.command;
        vm->resolvePermission(card.id, false);
        EXPECT_EQ(awaitResult(read), "refused by the loop");
    }
}

} // namespace
} // namespace vivirov::test
