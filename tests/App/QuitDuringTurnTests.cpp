// Quitting while work runs: the app's own window runs as a child process
// and is ended mid-task: while a chat reply streams from the in-process
// engine on a tiny DeepSeek-V4 model, while a chat turn's shell command
// runs, and while a co-work job's shell command runs (the model for those is
// a loopback server that asks for the command). The app must exit by itself
// with status 0, end the commands it started and leave the rows it stored
// intact, and every thread the app started must be gone once its run ends.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "VivirovKit/Support/ProcessRunner.h"
#include "tests/Chat/TurnFixture.h"
#include "tests/support/DeepSeekV4Fixture.h"
#include "tests/support/DeepSeekV4Packs.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiedToTest.h"

namespace vivirov::test {
namespace {
struct Row {
    std::string role, content;
    bool operator==(const Row&) const = default;
};

std::vector<Row> storedRows(const std::string& path, std::string& integrity) {
    std::vector<Row> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
        sqlite3_step(check) == SQLITE_ROW)
        integrity = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    sqlite3_finalize(check);
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT role, content FROM message ORDER BY createdAt", -1, &query, nullptr) ==
        SQLITE_OK)
        while (sqlite3_step(query) == SQLITE_ROW)
            rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(query, 0)),
                            reinterpret_cast<const char*>(sqlite3_column_text(query, 1))});
    sqlite3_finalize(query);
    sqlite3_close(db);
    return rows;
}

// The threads the app's run started and left, as the app printed them,
// without those it does not end itself: the libraries' (GLib's main context,
// bus and settings threads and its thread pool, Qt's global pool, which the
// application object joins), the appearance writer, a queue of the
// process's statics that still writes the last saved choice as they are
// destroyed. "" when nothing else is left.
std::string threadsOfOursLeft(const std::string& output) {
    static const std::string marker = "quit-during-turn: threads started since main:";
    static const std::set<std::string> notEndedByTheRun = {
        "gmain", "gdbus", "dconf worker", "Thread (pooled)", "earance.persist"};
    const size_t at = output.find(marker);
    if (at == std::string::npos) return "(the app printed no thread list)";
    const std::string line = output.substr(at + marker.size(), output.find('\n', at) - at - marker.size());
    std::string ours;
    for (size_t open = line.find('['); open != std::string::npos; open = line.find('[', open + 1)) {
        const std::string name = line.substr(open + 1, line.find(']', open) - open - 1);
        if (!notEndedByTheRun.count(name) && name.rfind("pool", 0) != 0) ours += " [" + name + "]";
    }
    return ours;
}

// The stored file's rows and the app's run, shared by every case.
class Quit : public ::testing::Test {
protected:
    // The app's private home, offscreen, with no keyring to reach.
    std::vector<std::pair<std::string, std::string>> environment() const {
        return {
            {"HOME", home.path()},
            {"XDG_DATA_HOME", home.file(".local/share")},
            {"XDG_CONFIG_HOME", home.file(".config")},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
        };
    }

    // Runs the app with these arguments and extra variables; it must end by
    // itself with status 0, after printing `quitLine`.
    void runApp(const std::vector<std::string>& arguments,
                const std::vector<std::pair<std::string, std::string>>& variables, const std::string& quitLine) {
        ProcessRequest request;
        request.program = VIVIROV_QUIT_DURING_TURN_APP;
        request.arguments = arguments;
        // Only a guard against a hang: a clean quit takes a fraction of it.
        request.timeLimit = std::chrono::minutes(2);
        request.environment = environment();
        request.environment.insert(request.environment.end(), variables.begin(), variables.end());
        const ProcessRunResult run = ProcessRunner::run(tiedToTest(request));
        EXPECT_TRUE(run.started) << run.startError;
        EXPECT_FALSE(run.timedOut) << "the app hung at quit:\n" << run.stderrData;
        EXPECT_FALSE(run.signaled) << run.stderrData;
        EXPECT_EQ(run.exitStatus, 0) << run.stderrData;
        // The quit came while the work ran, not after it.
        EXPECT_NE(run.stderrData.find("quit-during-turn: " + quitLine), std::string::npos) << run.stderrData;
        EXPECT_EQ(threadsOfOursLeft(run.stderrData), "") << run.stderrData;
    }

    std::vector<Row> rows(std::string& integrity) const {
        return storedRows(home.file(".local/share/com.dudive.vivirov/vivirov.sqlite"), integrity);
    }

    TempDir home;
};

// A chat model on a loopback server: a request that offers tools and carries
// `commandCue` gets a call of the shell tool that writes its pid to
// `pidFile` and sleeps far beyond any test; anything else gets "Noted.".
// The command runs in the app's sandbox: the pid file lies in the open
// workspace folder, every conversation's work folder (its /tmp and scratch
// are the conversation's own), and the pid written is the sandbox's own, so
// the sleeper is found by its unique duration instead.
class QuitWhileACommandRuns : public Quit {
protected:
    static constexpr const char* commandCue = "run the sleeper";

    QuitWhileACommandRuns() {
        server.setHandler([this](const RecordedRequest& request) {
            if (request.path().find("chat/completions") == std::string::npos) return ScriptedResponse::json(200, "{}");
            if (request.body.find(commandCue) != std::string::npos &&
                request.body.find("\"tools\"") != std::string::npos)
                return sseStream({sseToolCall(0, "c1", "execute_bash",
                                              json::dump(json::Value{{"command", "echo $$ > " + pidFile +
                                                                                     "; exec sleep " + sleepFor}})),
                                  sseFinish("tool_calls", 5, 5)});
            return sseStream({sseContent("Noted."), sseFinish("stop", 5, 1)});
        });
    }

    std::vector<std::pair<std::string, std::string>> providerVariables() const {
        return {
            {"VIVIROV_PROVIDER", "openai-compat"},
            {"VIVIROV_COMPAT_BASE_URL", server.baseURL() + "/v1"},
            {"VIVIROV_RIZERU_BASE_URL", server.baseURL()},
            {"RIZERU_ROZAZU_URL", server.baseURL() + "/v1"},
            {"VIVIROV_ENABLE_ROZAZU", "1"},
            {"VIVIROV_SHOW_LEGACY_ENGINES", "1"},
        };
    }

    // The command the app started is gone, not merely left behind: no
    // process runs its sleep any more, beyond dead ones that await reaping.
    void expectCommandEnded() {
        int pid = 0;
        ASSERT_TRUE(std::ifstream(pidFile) >> pid) << "the command never ran";
        const std::string cmdline = std::string("sleep") + '\0' + sleepFor + '\0';
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            const std::string seen{std::istreambuf_iterator<char>(in), {}};
            if (seen != cmdline) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string field, state;
            const bool running = (stat >> field >> field >> state) && state != "Z" && state != "X";
            EXPECT_FALSE(running) << "the command outlived the app (pid " << name << ", state " << state << ")";
            if (running) ::kill(std::stoi(name), SIGKILL);
        }
    }

    // In the workspace folder the app opens, which every conversation's commands can write.
    const std::string pidFile = home.file("project/sleeper.pid");
    // Far beyond any test, and no other process's.
    const std::string sleepFor = "600." + std::to_string(std::random_device{}() % 1000000000u);
    HttpTestServer server;
};

TEST_F(Quit, WhileAReplyStreamsTheAppExitsCleanlyAndKeepsItsRows) {
    const DeepSeekV4Model model = writeDeepSeekV4Model(home.path(), "zov4-quit");
    const std::string om2 = home.file("om2");
    std::filesystem::create_directories(om2);
    writeDeepSeekV4Packs(model, om2);

    runApp({"turn", "hello there"},
           {
               {"VIVIROV_PROVIDER", "derevududuv"},
               {"VIVIROV_SHOW_LEGACY_ENGINES", "1"},
               {"VIVIROV_CHAT_MODEL", model.path()},
               {"VIVIROV_VM_MODEL", model.path()},
               {"QUINTORA_MODEL_PATH", home.file("no-first-generation-model.gguf")},
               {"VEZEV_OM2_DIR", om2},
               {"VIVIROV_UVM_RING_MB", "4"},
               {"VIVIROV_SKIP_TPS", "1"},
           },
           "reply streaming, quitting");

    std::string integrity;
    const auto stored = rows(integrity);
    EXPECT_EQ(integrity, "ok");
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.front(), (Row{"user", "hello there"}));
}

TEST_F(QuitWhileACommandRuns, OfAChatTurnTheAppEndsItExitsCleanlyAndKeepsItsRows) {
    runApp({"command", commandCue, pidFile}, providerVariables(), "command running, closing the window");
    expectCommandEnded();

    std::string integrity;
    const auto stored = rows(integrity);
    EXPECT_EQ(integrity, "ok");
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.front(), (Row{"user", commandCue}));
}

TEST_F(QuitWhileACommandRuns, OfACoWorkJobTheAppEndsItExitsCleanlyAndKeepsItsRows) {
    runApp({"cowork", "remember the tide tables", commandCue, pidFile}, providerVariables(),
           "command running, closing the window");
    expectCommandEnded();

    // The job writes no rows; the turn before it keeps both of its own.
    std::string integrity;
    EXPECT_EQ(rows(integrity),
              (std::vector<Row>{{"user", "remember the tide tables"}, {"assistant", "Noted."}}));
    EXPECT_EQ(integrity, "ok");
}

} // namespace
} // namespace vivirov::test
