/*
 * Tests the keychain store: a read, save, replace and delete round trip against a live Secret
 * Service, isolation from another schema's item under the same account, and behaviour when no
 * service answers. The live-service fixture skips unless a service answers on the session bus. The
 * no-service cases re-run one test in a child process whose environment sets a bus address, a data
 * directory and a mode. The child test skips unless that mode variable is set, so the child does
 * the checking and the parent reads only its exit status.
 */
#include <gtest/gtest.h>

#include <libsecret/secret.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

#include "VivirovKit/Support/UUID.h"
#include "VivirovVizivurad/Core/Platform/Keychain.h"
#include "tests/support/ChildTest.h"
#include "tests/support/SecretServiceProbe.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TempDir.h"

using vivirov::Keychain;

namespace {

// The random suffix keeps each run's items apart from any left in the collection by other runs.
std::string uniqueAccount(const char* base) { return std::string(base) + "-" + vivirov::UUID::random().string(); }

} // namespace

class KeychainStore : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp makes every test of this fixture skip, not fail, when no service
        // answers.
        if (!vivirov::test::secretServiceAnswers()) GTEST_SKIP() << "no Secret Service on this bus (run through make test)";
    }
};

TEST_F(KeychainStore, ReadSaveReplaceDeleteRoundTrip) {
    const std::string account = uniqueAccount("OpenAI");
    EXPECT_EQ(Keychain::read(account), std::nullopt);
    // Removing an account that has no item counts as success.
    EXPECT_TRUE(Keychain::remove(account)); // nothing to delete is success

    ASSERT_TRUE(Keychain::save(account, ""));
    // An empty secret reads back as a present empty string, distinct from the nullopt of a missing
    // item.
    EXPECT_EQ(Keychain::read(account), std::optional<std::string>(""));

    // Non-ASCII UTF-8 bytes check that the secret is stored and returned byte for byte.
    const std::string unicode = "cl\xC3\xA9-\xF0\x9F\x94\x91-key";
    ASSERT_TRUE(Keychain::save(account, "first"));
    ASSERT_TRUE(Keychain::save(account, unicode));
    EXPECT_EQ(Keychain::read(account), unicode);

    // Exactly one item remains for the account after two saves.
    GError* error = nullptr;
    // The table has no destroy functions, so it owns neither keys nor values, and account must
    // outlive the search.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, (gpointer) "service", (gpointer) Keychain::service);
    g_hash_table_insert(attrs, (gpointer) "account", (gpointer) account.c_str());
    // SECRET_SEARCH_ALL returns every match, so a second save that added an item instead of
    // replacing one would give a length of 2.
    GList* items = secret_service_search_sync(nullptr, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &error);
    EXPECT_EQ(g_list_length(items), 1u);
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attrs);

    EXPECT_TRUE(Keychain::remove(account));
    EXPECT_EQ(Keychain::read(account), std::nullopt);
}

TEST_F(KeychainStore, OtherServicesWithTheSameAccountAreUntouched) {
    const std::string account = uniqueAccount("Gemini");
    // The foreign item has its own schema and service attribute but shares the account, so read
    // must not find it and remove must not delete it.
    static const SecretSchema other = {"org.example.other", SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SecretSchemaAttributeType(0)}}, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    ASSERT_TRUE(secret_password_store_sync(&other, SECRET_COLLECTION_DEFAULT, "other", "theirs", nullptr, nullptr,
                                           "service", "org.example.other", "account", account.c_str(), nullptr));
    EXPECT_EQ(Keychain::read(account), std::nullopt);
    ASSERT_TRUE(Keychain::save(account, "ours"));
    EXPECT_TRUE(Keychain::remove(account));
    gchar* theirs = secret_password_lookup_sync(&other, nullptr, nullptr, "service", "org.example.other",
                                                "account", account.c_str(), nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_STREQ(theirs, "theirs");
    secret_password_free(theirs);
    // Clears the foreign item so that runs leave nothing behind.
    secret_password_clear_sync(&other, nullptr, nullptr, "service", "org.example.other", "account",
                               account.c_str(), nullptr);
}

// Without a Secret Service the calls fail promptly as values. libsecret keeps
// its bus connection for the process, so these cases run in a child process
// with its own bus address; the parent checks the child's verdict.
TEST(KeychainWithoutService, ChildProcessCheck) {
    const char* mode = std::getenv("VIVIROV_KEYCHAIN_CHILD");
    if (!mode) GTEST_SKIP() << "runs only as a child of the tests below";
    vivirov::test::StderrCapture capture;
    // The parent points XDG_DATA_HOME at a temporary directory, so this file belongs to the run.
    const std::string file = std::string(std::getenv("XDG_DATA_HOME")) + "/com.dudive.vivirov/apivault.json";
    EXPECT_EQ(Keychain::read("Anthropic"), std::nullopt);
    if (std::string(mode) == "nobus") {
        // The keys go to an owner-only file instead, and stay there.
        ASSERT_TRUE(Keychain::save("Anthropic", "first"));
        // A quote and a newline check that the file keeps values of any bytes intact when written
        // and read again.
        ASSERT_TRUE(Keychain::save("Anthropic", "k\"e\ny"));
        ASSERT_TRUE(Keychain::save("OpenAI", "o"));
        EXPECT_EQ(Keychain::read("Anthropic"), "k\"e\ny");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // Owner read and write only, no bits for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(Keychain::remove("Anthropic"));
        EXPECT_EQ(Keychain::read("Anthropic"), std::nullopt);
        // Removing one account leaves the other account's key in the file.
        EXPECT_EQ(Keychain::read("OpenAI"), "o");
    }
    const std::string log = capture.text();
    const std::string line = "[keychain] no Secret Service answered (";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // Equal first and last positions mean the warning was printed exactly once, however many calls
    // failed.
    EXPECT_EQ(log.find(line), log.rfind(line)) << "said once: " << log;
    EXPECT_NE(log.find("keys are kept in " + file + ", readable only by you"), std::string::npos) << log;
}

namespace {

// The child's verdict (its exit status), or -1 when it hung past the
// child-test time limit or was killed.
int runChild(const std::string& mode, const std::string& busAddress, const std::string& dataHome) {
    const vivirov::ProcessRunResult run = vivirov::test::runChildTest(
        "KeychainWithoutService.ChildProcessCheck",
        {{"DBUS_SESSION_BUS_ADDRESS", busAddress}, {"XDG_DATA_HOME", dataHome}, {"VIVIROV_KEYCHAIN_CHILD", mode}});
    EXPECT_TRUE(run.started && !run.timedOut && !run.signaled) << run.stdoutData << run.stderrData;
    if (run.exitStatus != 0) std::cout << run.stdoutData << run.stderrData;
    // A child that did not start, timed out or was killed gives −1, so only a real exit can yield
    // 0.
    return run.started && !run.timedOut && !run.signaled ? run.exitStatus : -1;
}

} // namespace

TEST(KeychainWithoutService, NoSessionBusKeepsKeysInAnOwnerOnlyFile) {
    if (std::getenv("VIVIROV_KEYCHAIN_CHILD")) GTEST_SKIP();
    vivirov::test::TempDir dir;
    // A socket path that does not exist makes connecting fail at once.
    EXPECT_EQ(runChild("nobus", "unix:path=" + dir.file("no-such-socket"), dir.file("data")), 0);
}

TEST(KeychainWithoutService, ABusThatNeverAnswersIsBounded) {
    if (std::getenv("VIVIROV_KEYCHAIN_CHILD")) GTEST_SKIP();
    vivirov::test::TempDir dir;
    const std::string path = dir.file("silent-bus");
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The backlog lets the child's connect succeed, but nothing replies, so the child must give up
    // within the time limit; the listener stays open until the child ends.
    ASSERT_EQ(listen(listener, 4), 0); // accepts connections, never speaks
    EXPECT_EQ(runChild("silent", "unix:path=" + path, dir.file("data")), 0);
    close(listener);
}
