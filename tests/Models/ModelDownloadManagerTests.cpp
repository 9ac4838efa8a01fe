/*
 * Runs ModelDownloadManager against a scripted local HTTP server, with XDG_DATA_HOME and HOME
 * pointed at fresh temporary folders. The tests cover bytes landing at models folder/org/repo/file
 * and the partial folder emptying afterwards. Failed, cancelled and full-disk transfers must keep
 * any older copy. They also cover the bearer token, throttled progress, the local-model scan,
 * fast-lane suggestions and retries. Each test enqueues its responses before a manager starts a
 * download, and waits through the Qt event loop for the state that download reaches.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "VivirovVizivurad/Core/EngineHost/FastLaneAdvisor.h"
#include "VivirovVizivurad/Core/EngineHost/InProcessEngine.h"
#include "VivirovVizivurad/Core/Models/ModelDownloadManager.h"
#include "tests/support/GGUFWriter.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/QtHarness.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TempDir.h"

using namespace vivirov;
using namespace std::chrono_literals;
using test::HttpTestServer;
using test::ScriptedResponse;
namespace fs = std::filesystem;

namespace {

// A small valid model file followed by filler, so sizes can be chosen.
std::string ggufBytes(size_t size, char fill = 'w') {
    // A header with one u32 key makes a valid model file, and the filler pads it to the wanted
    // size. A size smaller than the header leaves the header unchanged.
    std::string bytes = test::GGUFWriter().u32("general.alignment", 32).bytes();
    if (bytes.size() < size) bytes.append(size - bytes.size(), fill);
    return bytes;
}

ScriptedResponse modelResponse(const std::string& body) {
    return ScriptedResponse::text(200, body, "application/octet-stream");
}

// Each test gets fresh data and home folders and its own server. ref's approxBytes of 999 is the
// catalogued size.
class ModelDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        // qtApp must exist before any manager. VIVIROV_FASTLANE=0 keeps fast-lane suggestions off,
        // except where a test sets it again.
        env.set("XDG_DATA_HOME", data.path()).set("HOME", home.path()).set("VIVIROV_FASTLANE", "0");
    }

    std::unique_ptr<ModelDownloadManager> makeManager(std::optional<std::string> token = std::nullopt) {
        // The token source is a callable that returns the captured value, so no key store is
        // touched.
        auto m = std::make_unique<ModelDownloadManager>(server.baseURL() + "/",
                                                        [token] { return token; });
        waitIdle(*m);
        return m;
    }
    // Lets queued GUI work (a scan's publication) run.
    static void waitIdle(ModelDownloadManager&) {
        // The predicate is never true, so this always waits the full 50 ms for queued work.
        test::qtWaitUntil([] { return false; }, 50);
    }
    // Done means finished or failed. This returns false if neither happens before qtWaitUntil
    // gives up.
    bool waitDone(ModelDownloadManager& m, const ModelRef& r) {
        return test::qtWaitUntil([&] {
            auto it = m.states().find(r.id());
            return it != m.states().end() && (it->second.finished || it->second.failed);
        });
    }
    std::vector<std::string> partialFiles() const {
        std::vector<std::string> found;
        std::error_code ec;
        // The error_code overload turns a missing partial folder into an empty list instead of an
        // exception.
        for (fs::directory_iterator it(ModelDownloadManager::partialDir(), ec), end; !ec && it != end; it.increment(ec))
            found.push_back(it->path().string());
        return found;
    }
    // Everything under the models folder except folders.
    std::vector<std::string> modelsFolderFiles() const {
        std::vector<std::string> found;
        for (auto& e : fs::recursive_directory_iterator(ModelDownloadManager::modelsDir()))
            if (!e.is_directory()) found.push_back(e.path().string());
        return found;
    }

    // Runs in a child process: writes past 64 KiB fail as on a full disk
    // (EFBIG instead of the signal).
    bool downloadUnderFileSizeLimit(const std::string& old) {
        ::signal(SIGXFSZ, SIG_IGN);
        // A 64 KiB file size limit is well below the 300,000-byte body. With SIGXFSZ ignored, the
        // oversized write fails with EFBIG instead of killing the process.
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        HttpTestServer hub;
        hub.enqueue(modelResponse(ggufBytes(300000)));
        ModelDownloadManager manager(hub.baseURL() + "/", [] { return std::nullopt; });
        manager.download(ref);
        if (!waitDone(manager, ref)) return false;
        const auto& state = manager.states().at(ref.id());
        // Success needs all three: a failure naming the write, the old file unchanged, and the
        // partial folder emptied.
        return state.failed && state.failed->find("Could not write the download") != std::string::npos &&
               test::TempDir::read(ModelDownloadManager::destinationPath(ref)) == old &&
               test::qtWaitUntil([&] { return partialFiles().empty(); });
    }

    test::TempDir data, home;
    test::ScopedEnv env;
    HttpTestServer server;
    ModelRef ref{"Tiny (Q4)", "acme", "tiny-GGUF", "tiny-Q4.gguf", 999, ModelFit::fast};
};

} // namespace

// The 300,000-byte body arrives in 64 KiB pieces 1 ms apart.
TEST_F(ModelDownloads, AModelLandsByteForByteAtItsPlace) {
    const std::string body = ggufBytes(300000);
    server.enqueue(modelResponse(body).splitEvery(64 * 1024, 1ms));
    auto m = makeManager();
    m->download(ref);
    // Right after download() the state already exists, at 0 of the catalogued 999 bytes, before
    // any response.
    EXPECT_EQ(m->states().at(ref.id()), (DownloadState{ref.id(), 0, 999, 0, false, std::nullopt}));
    ASSERT_TRUE(waitDone(*m, ref));

    const DownloadState& state = m->states().at(ref.id());
    EXPECT_TRUE(state.finished);
    EXPECT_EQ(state.failed, std::nullopt);
    EXPECT_EQ(state.received, int64_t(body.size()));
    EXPECT_EQ(state.total, int64_t(body.size()));
    const std::string path = ModelDownloadManager::modelsDir() + "/acme/tiny-GGUF/tiny-Q4.gguf";
    EXPECT_EQ(ModelDownloadManager::destinationPath(ref), path);
    EXPECT_EQ(test::TempDir::read(path), body);
    EXPECT_TRUE(m->isDownloaded(ref));
    // The request path is org/repo/resolve/main/file with download=true, taken relative to the
    // server's base URL.
    EXPECT_EQ(server.lastRequest().target, "/acme/tiny-GGUF/resolve/main/tiny-Q4.gguf?download=true");
    EXPECT_TRUE(partialFiles().empty());
    ASSERT_TRUE(test::qtWaitUntil([&] { return m->localModels() == std::vector<std::string>{path}; }));
}

// The models folder becomes a link to a folder on /dev/shm, so it resolves to a different device
// than the data folder. The test is skipped when no such second device exists.
TEST_F(ModelDownloads, AModelsFolderOnAnotherFileSystemGetsTheWholeFile) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm to stand for another disk";
    test::TempDir other("/dev/shm");
    struct stat here {}, there {};
    ASSERT_EQ(::stat(data.path().c_str(), &here), 0);
    ASSERT_EQ(::stat(other.path().c_str(), &there), 0);
    if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm lies on the temporary folder's file system here";
    fs::create_directories(data.path() + "/com.dudive.vivirov");
    fs::create_directory_symlink(other.path(), data.path() + "/com.dudive.vivirov/models");

    const std::string body = ggufBytes(300000);
    server.enqueue(modelResponse(body));
    auto m = makeManager();
    m->download(ref);
    ASSERT_TRUE(waitDone(*m, ref));
    EXPECT_EQ(m->states().at(ref.id()).failed, std::nullopt);
    EXPECT_EQ(test::TempDir::read(other.path() + "/acme/tiny-GGUF/tiny-Q4.gguf"), body);
    // The models folder must hold exactly the finished file and nothing beside it.
    EXPECT_EQ(modelsFolderFiles(), std::vector<std::string>{ModelDownloadManager::destinationPath(ref)})
        << "no copy left beside it";
    EXPECT_TRUE(test::qtWaitUntil([&] { return partialFiles().empty(); }));
}

TEST_F(ModelDownloads, TheHubTokenGoesAsBearerOnlyWhenSetAndIsNeverLogged) {
    // A non-empty token gives a bearer header. An empty string and no token both send no header,
    // and stderr must never contain the token.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"hf_secret_token", "Bearer hf_secret_token"}, {"", std::nullopt}, {std::nullopt, std::nullopt}};
    for (const auto& [token, header] : cases) {
        server.enqueue(modelResponse(ggufBytes(1000)));
        test::StderrCapture capture;
        auto m = makeManager(token);
        m->download(ref);
        ASSERT_TRUE(waitDone(*m, ref));
        EXPECT_EQ(server.lastRequest().header("authorization"), header);
        EXPECT_EQ(capture.text().find("hf_secret"), std::string::npos);
    }
}

TEST_F(ModelDownloads, NoAnnouncedLengthGivesTheCataloguedSize) {
    auto response = modelResponse(ggufBytes(5000));
    // Chunked framing sends no Content-Length, so total falls back to the catalogued 999 while
    // received counts the real 5000.
    response.framing = ScriptedResponse::Framing::chunked;
    server.enqueue(response);
    auto m = makeManager();
    m->download(ref);
    ASSERT_TRUE(waitDone(*m, ref));
    EXPECT_TRUE(m->states().at(ref.id()).finished);
    EXPECT_EQ(m->states().at(ref.id()).received, 5000);
    EXPECT_EQ(m->states().at(ref.id()).total, 999);
}

// The older copy already sits at the destination, and the finished download must overwrite it.
TEST_F(ModelDownloads, AFinishedDownloadReplacesAnOlderCopy) {
    const std::string old = ggufBytes(2000, 'o'), fresh = ggufBytes(3000, 'n');
    test::TempDir::read(data.write("com.dudive.vivirov/models/acme/tiny-GGUF/tiny-Q4.gguf", old));
    server.enqueue(modelResponse(fresh));
    auto m = makeManager();
    m->download(ref);
    ASSERT_TRUE(waitDone(*m, ref));
    EXPECT_EQ(test::TempDir::read(ModelDownloadManager::destinationPath(ref)), fresh);
}

// One manager serves every case in turn. Each failure must name its reason, keep the old file as
// the only file in the models folder, and empty the partial folder.
TEST_F(ModelDownloads, BadTransfersFailWithAReasonAndLeaveTheOldModelAlone) {
    struct Case {
        const char* name;
        ScriptedResponse response;
        const char* reason;
    };
    const Case cases[] = {
        {"unauthorised", ScriptedResponse::json(401, R"({"error":"Invalid credentials"})"), "HTTP 401"},
        {"missing page", ScriptedResponse::text(404, "<html>Entry not found</html>", "text/html"), "HTTP 404"},
        {"cut off", modelResponse(ggufBytes(100000)).closeAfter(40000), "lost part-way"},
        {"foreign file", modelResponse(std::string(5000, 'z')), "not a GGUF model"},
    };
    const std::string old = ggufBytes(2000, 'o');
    data.write("com.dudive.vivirov/models/acme/tiny-GGUF/tiny-Q4.gguf", old);
    auto m = makeManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        m->download(ref);
        ASSERT_TRUE(waitDone(*m, ref));
        const DownloadState& state = m->states().at(ref.id());
        EXPECT_FALSE(state.finished);
        ASSERT_TRUE(state.failed.has_value());
        EXPECT_NE(state.failed->find(c.reason), std::string::npos) << *state.failed;
        EXPECT_EQ(test::TempDir::read(ModelDownloadManager::destinationPath(ref)), old);
        EXPECT_EQ(modelsFolderFiles().size(), 1u);
        EXPECT_TRUE(test::qtWaitUntil([&] { return partialFiles().empty(); }));
    }
    // A failure frees the model for another try, which starts from zero.
    const std::string body = ggufBytes(4000);
    // The retry after these failures must start a fresh transfer without a Range header.
    server.enqueue(modelResponse(body));
    m->download(ref);
    ASSERT_TRUE(waitDone(*m, ref));
    EXPECT_TRUE(m->states().at(ref.id()).finished);
    EXPECT_FALSE(server.lastRequest().header("range").has_value());
    EXPECT_EQ(test::TempDir::read(ModelDownloadManager::destinationPath(ref)), body);
}

// A plain file where the repository folder belongs makes placing fail. Once it is removed, the
// same manager downloads again, for two requests in all.
TEST_F(ModelDownloads, AnUnplaceableFileFailsAndCanBeDownloadedAgain) {
    // A file where the repository's folder must go.
    data.write("com.dudive.vivirov/models/acme/tiny-GGUF", "in the way");
    server.enqueue(modelResponse(ggufBytes(3000)));
    auto m = makeManager();
    m->download(ref);
    ASSERT_TRUE(waitDone(*m, ref));
    ASSERT_TRUE(m->states().at(ref.id()).failed.has_value());
    EXPECT_NE(m->states().at(ref.id()).failed->find("Could not place"), std::string::npos);
    EXPECT_TRUE(test::qtWaitUntil([&] { return partialFiles().empty(); }));

    fs::remove(ModelDownloadManager::modelsDir() + "/acme/tiny-GGUF");
    server.enqueue(modelResponse(ggufBytes(3000)));
    m->download(ref);
    ASSERT_TRUE(test::qtWaitUntil([&] { return m->states().at(ref.id()).finished; }));
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(ModelDownloads, CancelEndsTheTransferDiscardsItsBytesAndForgetsIt) {
    // The server goes silent after 200,000 of 1,000,000 bytes, so the transfer stays running until
    // it is cancelled.
    server.enqueue(modelResponse(ggufBytes(1000000)).stallAfter(200000));
    auto m = makeManager();
    m->download(ref);
    // The second call must not start a second request; requestCount stays at 1 below.
    m->download(ref); // a second start while one runs does nothing
    // Silent after 200,000 bytes: the last figure still arrives, however the reports were spaced.
    ASSERT_TRUE(test::qtWaitUntil([&] { return m->states().at(ref.id()).received == 200000; }))
        << m->states().at(ref.id()).received;
    EXPECT_EQ(m->states().at(ref.id()).total, 1000000);
    EXPECT_EQ(partialFiles().size(), 1u);

    // Cancel drops the state at once. The server then sees the connection close, and the partial
    // file goes away.
    m->cancel(ref);
    EXPECT_TRUE(m->states().empty());
    EXPECT_TRUE(server.waitForClientCloses(1));
    EXPECT_TRUE(test::qtWaitUntil([&] { return partialFiles().empty(); }));
    // After a 200 ms wait, no late event from the cancelled transfer may bring the state back.
    test::qtWaitUntil([] { return false; }, 200); // late events of the cancelled task
    EXPECT_TRUE(m->states().empty());
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_FALSE(m->isDownloaded(ref));

    const std::string body = ggufBytes(6000);
    server.enqueue(modelResponse(body));
    m->download(ref);
    ASSERT_TRUE(waitDone(*m, ref));
    EXPECT_TRUE(m->states().at(ref.id()).finished);
    EXPECT_EQ(test::TempDir::read(ModelDownloadManager::destinationPath(ref)), body);
}

TEST_F(ModelDownloads, ProgressReachesTheGuiThreadAFewTimesASecond) {
    const std::string body = ggufBytes(400 * 1000);
    // The 400 writes 2 ms apart take at least 0.8 s. The bound allows one update per 0.2 s plus 6
    // extra.
    server.enqueue(modelResponse(body).splitEvery(1000, 2ms)); // 400 small writes
    auto m = makeManager();
    int updates = 0;
    QObject::connect(m.get(), &ModelDownloadManager::statesChanged, [&] { ++updates; });
    const auto start = std::chrono::steady_clock::now();
    m->download(ref);
    ASSERT_TRUE(waitDone(*m, ref));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(updates, int(seconds / 0.2) + 6) << "over " << seconds << " s";
}

TEST_F(ModelDownloads, AFullDiskFailsTheDownloadAndKeepsTheOldModel) {
    // The threadsafe style re-runs the test binary for the child, so the file size limit is set
    // only in that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string old = ggufBytes(2000, 'o');
    data.write("com.dudive.vivirov/models/acme/tiny-GGUF/tiny-Q4.gguf", old);
    EXPECT_EXIT(std::_Exit(downloadUnderFileSizeLimit(old) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// The data models folder is scanned recursively, but home/models only at its top level. Matching
// ".gguf" is case-sensitive, so "X.GGUF" is left out. "Models" with a capital letter is a
// different folder, and "c.gguf.txt" there does not match anyway. Names sort by byte order, so
// "B.gguf" comes before "a.gguf".
TEST_F(ModelDownloads, LocalModelsAreCaseSensitiveGgufsSortedByName) {
    data.write("com.dudive.vivirov/models/X.GGUF", "x");
    data.write("com.dudive.vivirov/models/deep/nested/y.gguf", "y");
    data.write("com.dudive.vivirov/models/a.gguf", "a");
    home.write("models/B.gguf", "b");
    home.write("models/sub/hidden.gguf", "not listed: only the top level");
    home.write("Models/c.gguf.txt", "c");
    auto m = makeManager();
    std::vector<std::string> names;
    ASSERT_TRUE(test::qtWaitUntil([&] { return m->localModels().size() == 3; }));
    for (const auto& p : m->localModels()) names.push_back(fs::path(p).filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"B.gguf", "a.gguf", "y.gguf"}));

    // Deleting a file that is gone still rescans and publishes.
    int published = 0;
    QObject::connect(m.get(), &ModelDownloadManager::localModelsChanged, [&] { ++published; });
    // The second delete targets a file that is already gone, and it must still lead to a rescan
    // and a publication.
    m->deleteModel(data.file("com.dudive.vivirov/models/a.gguf"));
    m->deleteModel(data.file("com.dudive.vivirov/models/a.gguf"));
    ASSERT_TRUE(test::qtWaitUntil([&] { return published >= 1 && m->localModels().size() == 2; }));
    EXPECT_FALSE(fs::exists(data.file("com.dudive.vivirov/models/a.gguf")));
}

TEST_F(ModelDownloads, SuggestsTheNewModelWhenItFitsAndTheActiveOneSwaps) {
    const int64_t ram = FastLaneAdvisor::totalRAMBytes();
    // A sparse file has the size of a large model without its blocks.
    auto sparse = [&](const std::string& name, int64_t size) {
        std::string path = home.write(name, "GGUF");
        EXPECT_EQ(::truncate(path.c_str(), size), 0);
        return path;
    };
    const std::string swapping = sparse("swapping.gguf", ram * 2);
    // The size is chosen so that FastLaneAdvisor rates the file tight on this machine, which the
    // assertion below confirms.
    const int64_t tightSize = int64_t((0.85 * double(ram) - double(FastLaneAdvisor::kOverheadBytes)) / 1.15);
    ASSERT_GT(tightSize, 0) << "this machine has too little memory for a tight model";
    const std::string tight = sparse("tight.gguf", tightSize);
    ASSERT_EQ(FastLaneAdvisor::assess(tight, tightSize, ram).lane, FastLaneVerdict::Lane::tight);

    struct Case {
        const char* name;
        std::string active;
        const char* fastLane;
        bool suggests;
    };
    // A suggestion appears only when the fast lane is on and the active model is swap-bound. It
    // comes with one stderr line. Otherwise nothing with "fast-lane" is logged.
    const Case cases[] = {
        {"swap-bound active", swapping, "1", true},
        {"switched off", swapping, "0", false},
        {"tight active", tight, "1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv scoped;
        scoped.set("VIVIROV_FASTLANE", c.fastLane).set("QUINTORA_MODEL_PATH", c.active);
        // The active model is chosen again from the scoped QUINTORA_MODEL_PATH before the manager
        // is built.
        InProcessEngine::chooseModelPath();
        server.enqueue(modelResponse(ggufBytes(3000)));
        auto m = makeManager();
        test::StderrCapture capture;
        m->download(ref);
        ASSERT_TRUE(waitDone(*m, ref));
        ASSERT_TRUE(m->states().at(ref.id()).finished);
        const std::string line = "[vivirov] fast-lane: downloaded tiny-Q4.gguf is instant while active " +
                                 fs::path(c.active).filename().string() +
                                 " is swap-bound \xE2\x80\x94 suggesting Set Active\n";
        if (c.suggests) {
            EXPECT_EQ(m->fastLaneSuggestion(),
                      (FastLaneSuggestion{"Tiny (Q4)", ModelDownloadManager::destinationPath(ref), c.active}));
            EXPECT_NE(capture.text().find(line), std::string::npos) << capture.text();
        } else {
            EXPECT_EQ(m->fastLaneSuggestion(), std::nullopt);
            EXPECT_EQ(capture.text().find("fast-lane"), std::string::npos);
        }
    }
}

TEST_F(ModelDownloads, AnUnreachableHubIsTriedAgainUntilItAnswers) {
    // The port comes from a server that is closed again, so the first connection attempt is
    // refused.
    int port = 0;
    {
        HttpTestServer gone;
        port = gone.port();
    }
    auto m = std::make_unique<ModelDownloadManager>("http://127.0.0.1:" + std::to_string(port) + "/",
                                                    [] { return std::nullopt; });
    m->download(ref);
    test::qtWaitUntil([] { return false; }, 300); // the first attempt is refused
    // A refused connection does not fail the download. It stays pending until the hub answers.
    EXPECT_FALSE(m->states().at(ref.id()).failed.has_value());

    // A server reopened on the same port answers the retry, and the download finishes with the new
    // body.
    HttpTestServer back(port);
    const std::string body = ggufBytes(3000);
    back.enqueue(modelResponse(body));
    ASSERT_TRUE(waitDone(*m, ref));
    EXPECT_TRUE(m->states().at(ref.id()).finished);
    EXPECT_EQ(test::TempDir::read(ModelDownloadManager::destinationPath(ref)), body);
}

// Only regular files (or links to one) named *.gguf are models.
TEST_F(ModelDownloads, LibraryListsRegularFilesOnly) {
    // A folder named .gguf, a FIFO, a link to itself, a dangling link and a link to /dev/zero are
    // all left out. The regular file and a link to it are listed, sorted by full path.
    const std::string models = ModelDownloadManager::modelsDir();
    fs::create_directories(models + "/org/repo/folder.gguf");
    ASSERT_EQ(::mkfifo((models + "/pipe.gguf").c_str(), 0600), 0);
    fs::create_symlink(models + "/loop.gguf", models + "/loop.gguf");
    fs::create_symlink(models + "/missing", models + "/dangling.gguf");
    fs::create_symlink("/dev/zero", models + "/zero.gguf");
    {
        std::ofstream(models + "/org/repo/real.gguf", std::ios::binary) << ggufBytes(64);
    }
    fs::create_symlink(models + "/org/repo/real.gguf", models + "/alias.gguf");
    EXPECT_EQ(ModelDownloadManager::scanLocalModels(),
              (std::vector<std::string>{models + "/alias.gguf", models + "/org/repo/real.gguf"}));
}
