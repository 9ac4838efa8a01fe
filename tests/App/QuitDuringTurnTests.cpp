// Quitting while a chat reply streams from the in-process engine: the app's
// own window runs as a child process on a tiny DeepSeek-V4 model, sends a
// turn and quits mid-reply. It must exit by itself with status 0 and leave
// the rows it stored intact.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "VivirovKit/Support/ProcessRunner.h"
#include "tests/support/DeepSeekV4Fixture.h"
#include "tests/support/DeepSeekV4Packs.h"
#include "tests/support/TempDir.h"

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

TEST(Quit, WhileAReplyStreamsTheAppExitsCleanlyAndKeepsItsRows) {
    TempDir home;
    const DeepSeekV4Model model = writeDeepSeekV4Model(home.path(), "zov4-quit");
    const std::string om2 = home.file("om2");
    std::filesystem::create_directories(om2);
    writeDeepSeekV4Packs(model, om2);

    ProcessRequest request;
    request.program = VIVIROV_QUIT_DURING_TURN_APP;
    request.arguments = {"hello there"};
    // Only a guard against a hang: a clean quit takes a fraction of it.
    request.timeLimit = std::chrono::minutes(2);
    request.environment = {
        {"HOME", home.path()},
        {"XDG_DATA_HOME", home.file(".local/share")},
        {"XDG_CONFIG_HOME", home.file(".config")},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"VIVIROV_PROVIDER", "derevududuv"},
        {"VIVIROV_SHOW_LEGACY_ENGINES", "1"},
        {"VIVIROV_CHAT_MODEL", model.path()},
        {"VIVIROV_VM_MODEL", model.path()},
        {"QUINTORA_MODEL_PATH", home.file("no-first-generation-model.gguf")},
        {"VEZEV_OM2_DIR", om2},
        {"VIVIROV_UVM_RING_MB", "4"},
        {"VIVIROV_SKIP_TPS", "1"},
    };
    const ProcessRunResult run = ProcessRunner::run(request);
    ASSERT_TRUE(run.started) << run.startError;
    ASSERT_FALSE(run.timedOut) << "the app hung at quit:\n" << run.stderrData;
    EXPECT_FALSE(run.signaled) << run.stderrData;
    EXPECT_EQ(run.exitStatus, 0) << run.stderrData;
    // The quit came while the reply streamed, not after it.
    EXPECT_NE(run.stderrData.find("quit-during-turn: reply streaming, quitting"), std::string::npos)
        << run.stderrData;

    std::string integrity;
    const auto rows = storedRows(home.file(".local/share/com.dudive.vivirov/vivirov.sqlite"), integrity);
    EXPECT_EQ(integrity, "ok");
    ASSERT_FALSE(rows.empty()) << run.stderrData;
    EXPECT_EQ(rows.front(), (Row{"user", "hello there"}));
}

} // namespace
} // namespace vivirov::test
