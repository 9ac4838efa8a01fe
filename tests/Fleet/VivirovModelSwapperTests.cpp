#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "VivirovKit/Fleet/LocalServerPorts.h"
#include "VivirovKit/Fleet/PortListeners.h"
#include "VivirovKit/Fleet/VivirovModelSwapper.h"
#include "VivirovKit/Providers/RizeruLocalProvider.h"
#include "tests/Fleet/FakeServerProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiedToTest.h"

namespace vivirov {
namespace {

namespace fs = std::filesystem;
using test::FakeServerProcess;

constexpr uint64_t kSecondNs = 1'000'000'000;

// A temporary home folder with its models folder. The test owns what the
// swap looks at: HOME, the data folder of the library and PATH (a folder of
// its own, so a llama-server of the machine is never started).
class HomeTest : public ::testing::Test {
protected:
    HomeTest()
        : env_("HOME", home_.path()), data_("XDG_DATA_HOME", home_.path() + "/data"), path_("PATH", bin()) {
        fs::create_directories(models());
        fs::create_directories(bin());
    }
    std::string bin() const { return home_.path() + "/bin"; }

    std::string models() const { return home_.path() + "/models"; }
    // A sparse file: the size without the disk use.
    std::string modelFile(const std::string& relative, uintmax_t size) const {
        const fs::path path = models() + "/" + relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path).close();
        fs::resize_file(path, size);
        return path.string();
    }

    test::TempDir home_;
    test::ScopedEnv env_, data_, path_;
};

TEST_F(HomeTest, ListsModelFilesByGroupThenName) {
    const std::string rizeruQ1 = modelFile("Rizeru-27B-gguf/Rizeru-27B-Q1_0.gguf", 50'000'000);
    const std::string rizeruQ4 = modelFile("Rizeru-27B-Q4_K_M.gguf", 60'000'000);
    const std::string otherQ1 = modelFile("other-Q1_0.gguf", 60'000'000);
    const std::string both = modelFile("both-Q8_0-Q1_0.gguf", 60'000'000);
    const std::string f16 = modelFile("alpha-f16.gguf", 1610612736);
    const std::string upper = modelFile("sub/UPPER.GGUF", 60'000'000);
    const std::string tcm = modelFile("sub/second.tcm", 60'000'000);
    const std::string midMtp = modelFile("sub/qwen-mtp-iq2_xxs.gguf", 60'000'000);
    const std::string target = modelFile("target-Q8_0.gguf", 70'000'000);
    // Left out: too small, projectors, draft heads, other files.
    modelFile("tiny-Q8_0.gguf", 49'999'999);
    modelFile("sub/vision-MMProj-f16.gguf", 60'000'000);
    modelFile("mtp-draft.gguf", 60'000'000);
    modelFile("sub/mtp-draft.gguf", 60'000'000);
    modelFile("notes.txt", 60'000'000);
    // A link whose bare target is taken against the models folder, not its own.
    fs::create_symlink("target-Q8_0.gguf", models() + "/sub/link.gguf");
    fs::create_symlink("missing.gguf", models() + "/dangling.gguf");

    struct Row {
        std::string displayName, path, quantHint;
        int64_t size;
        bool isTCM;
    };
    const std::vector<Row> expected = {
        {"Rizeru-27B-Q1_0", rizeruQ1, "Q1_0", 50'000'000, false},
        {"Rizeru-27B-Q4_K_M", rizeruQ4, "Q4_K", 60'000'000, false},
        {"both-Q8_0-Q1_0", both, "Q1_0", 60'000'000, false},
        {"other-Q1_0", otherQ1, "Q1_0", 60'000'000, false},
        {"UPPER", upper, "gguf", 60'000'000, false},
        {"alpha-f16", f16, "gguf", 1610612736, false},
        {"link", target, "gguf", 70'000'000, false}, // the hint comes from the link's own name
        {"qwen-mtp-iq2_xxs", midMtp, "IQ2", 60'000'000, false},
        {"second", tcm, "gguf", 60'000'000, true},
        {"target-Q8_0", target, "Q8_0", 70'000'000, false},
    };
    const std::vector<VivirovModelInfo> models = VivirovModelSwapper::listModels();
    ASSERT_EQ(models.size(), expected.size());
    for (size_t i = 0; i < models.size(); ++i) {
        SCOPED_TRACE(expected[i].displayName);
        EXPECT_EQ(models[i], (VivirovModelInfo{expected[i].path, expected[i].displayName, expected[i].quantHint,
                                               expected[i].size, expected[i].isTCM}));
    }
    EXPECT_EQ(models[5].sizeGB(), "1.50 GB");
}

// The app's library (where its downloads go) is listed beside ~/models; a
// file both folders reach is listed once.
TEST_F(HomeTest, ListsTheLibraryBesideTheModelsFolder) {
    test::ScopedEnv data("XDG_DATA_HOME", home_.path() + "/data");
    const std::string library = VivirovModelSwapper::libraryRoot();
    fs::create_directories(library + "/org/repo");
    const std::string downloaded = library + "/org/repo/small-Q8_0.gguf";
    std::ofstream(downloaded).close();
    fs::resize_file(downloaded, 60'000'000);
    const std::string own = modelFile("own-Q4_K.gguf", 60'000'000);
    fs::create_symlink(downloaded, models() + "/linked.gguf");

    std::vector<std::string> paths;
    for (const auto& m : VivirovModelSwapper::listModels()) paths.push_back(m.path);
    EXPECT_EQ(paths, (std::vector<std::string>{downloaded, own})) << "by name: linked, own-Q4_K; the copy is one";
}

TEST_F(HomeTest, NoModelsFolderListsNothing) {
    fs::remove_all(models());
    EXPECT_TRUE(VivirovModelSwapper::listModels().empty());
}

// The stand-in llama-server on PATH, as a Linux user has it, on a port of
// the test's own that stands for 8080.
class SwapTest : public HomeTest {
protected:
    SwapTest() : port_(test::freeLoopbackPort()), redirect_(std::map<int, int>{{8080, port_}}) {
        fs::create_directories(models() + "/Rizeru-27B-gguf");
        fs::create_symlink(test::fakeModelServerPath(), standIn());
        configure("200");
    }
    ~SwapTest() override {
        // The swap leaves its server running: end whatever now holds the port.
        for (int pid : PortListeners::pids(8080).value_or(std::vector<int>{})) ::killpg(pid, SIGKILL);
        EXPECT_TRUE(test::waitUntil([] { return !test::acceptsConnections(LocalServerPorts::resolve(8080)); }))
            << "the swapped-in server still listens";
    }

    std::string standIn() const { return bin() + "/llama-server"; }
    std::string argvFile() const { return home_.path() + "/argv.txt"; }
    void configure(const std::string& health, const std::string& extra = "", std::string program = {}) {
        std::ofstream((program.empty() ? standIn() : program) + ".conf")
            << "port=" << port_ << "\nhealth=" << health << "\nargv-file=" << argvFile() << "\n" << extra;
    }
    std::vector<std::string> recordedArgv() const {
        std::vector<std::string> lines;
        std::ifstream in(argvFile());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    int port_;
    LocalServerPorts::ScopedOverride redirect_;
};

TEST_F(SwapTest, RestartsThePortOnTheModelAndTheLocalClientStreamsFromIt) {
    const std::string model = modelFile("Rizeru-27B-gguf/rizeru.gguf", 1024);
    const std::string log = VivirovModelSwapper::serverLogPath();
    std::ofstream(log) << std::string(5000, 's') << " stale line of an earlier server\n";
    // The old server shrugs off SIGTERM; the swap kills it 0.3 s later.
    auto old = std::make_unique<FakeServerProcess>(port_, FakeServerProcess::Options{.ignoreTerm = true});

    const std::string answer = VivirovModelSwapper::swapModel("~/models/Rizeru-27B-gguf/rizeru.gguf", 65536);

    std::smatch match;
    ASSERT_TRUE(std::regex_match(answer, match, std::regex("ok: swapped to (.*) in \\d+\\.\\d\\ds \\(pid (\\d+)\\)")))
        << answer;
    EXPECT_EQ(match[1].str(), model);
    EXPECT_TRUE(old->waitForExit());
    const std::vector<std::string> expectedArgv = {
        standIn(),
        "-m", model, "--host", "127.0.0.1", "--port", "8080", "-ngl", "99", "-c", "65536",
        "--cache-type-k", "q4_0", "--cache-type-v", "q4_0", "--flash-attn", "on", "--jinja",
        "--reasoning", "off", "--alias", "vivirov-swapped", "-np", "1", "--cont-batching",
        "--threads", "8", "-b", "512", "-ub", "64", "--cache-prompt", "--n-predict", "4096",
        "--spec-type", "none"};
    EXPECT_EQ(recordedArgv(), expectedArgv);
    EXPECT_EQ(expectedArgv.size(), 36u); // the program and its 35 arguments
    // The log holds this server's output only.
    EXPECT_EQ(test::TempDir::read(log), "stand-in listening on " + std::to_string(port_) + "\n");

    RizeruLocalProvider client("http://127.0.0.1:" + std::to_string(port_), "vivirov-swapped");
    std::string streamed;
    const ProviderResponse reply = client.stream({ProviderChatMessage::make(ProviderRole::user, "hi")}, {}, 0.2,
                                                 [&](const StreamDelta& delta) {
                                                     if (auto* text = std::get_if<StreamDelta::Text>(&delta.value))
                                                         streamed += text->text;
                                                 });
    EXPECT_EQ(reply.content, "hello from the stand-in");
    EXPECT_EQ(streamed, reply.content);
}

TEST_F(SwapTest, FailuresAnswerWithTheirErrorText) {
    const std::string model = modelFile("rizeru.gguf", 1024);
    struct Case {
        const char* name;
        std::string path;
        std::function<void()> arrange;
        std::string expected; // a prefix of the answer
    } cases[] = {
        {"missing model", "~/models/none.gguf", [] {}, "error: model not found: " + models() + "/none.gguf"},
        {"server exits before it answers", model, [&] { configure("never", "exit-after-ms=200\n"); },
         "error: llama-server exited early (see server_clean.log)"},
        // A missing log folder is made; one that cannot be (a file stands there) fails the swap.
        {"log folder cannot be made", model,
         [&] {
             fs::remove_all(models() + "/Rizeru-27B-gguf");
             std::ofstream(models() + "/Rizeru-27B-gguf") << "not a folder";
         },
         "error: cannot open server log " + VivirovModelSwapper::serverLogPath() + ": "},
        {"no server program", model, [&] { fs::remove(standIn()); },
         "error: failed to start llama-server: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const std::string answer = VivirovModelSwapper::swapModel(c.path, 4096);
        EXPECT_EQ(answer.substr(0, c.expected.size()), c.expected) << answer;
    }
}

TEST_F(SwapTest, AMissingLogFolderIsMade) {
    const std::string model = modelFile("rizeru.gguf", 1024);
    fs::remove_all(models() + "/Rizeru-27B-gguf");
    EXPECT_EQ(VivirovModelSwapper::swapModel(model, 4096).rfind("ok: ", 0), 0u);
    EXPECT_TRUE(fs::exists(VivirovModelSwapper::serverLogPath()));
}

TEST_F(SwapTest, AMissingModelStopsNothing) {
    FakeServerProcess running(port_, {});
    EXPECT_EQ(VivirovModelSwapper::swapModel("/nowhere/x.gguf", 4096), "error: model not found: /nowhere/x.gguf");
    EXPECT_TRUE(running.isRunning());
}

TEST_F(SwapTest, AnEditorsListenerIsSparedAndThePortStaysBusy) {
    const std::string model = modelFile("rizeru.gguf", 1024);
    FakeServerProcess editor(port_, {.extraArguments = {"Visual Studio"}});
    FakeClock clock;
    const uint64_t begin = clock.uptimeNanos();
    const std::string answer =
        test::runAdvancing(clock, kSecondNs / 20, [&] { return VivirovModelSwapper::swapModel(model, 4096); });
    EXPECT_EQ(answer, "error: port 8080 still busy after kill");
    EXPECT_GE(clock.uptimeNanos() - begin, 5 * kSecondNs);
    EXPECT_TRUE(editor.isRunning());
    EXPECT_FALSE(fs::exists(argvFile())); // no server was started
}

TEST_F(SwapTest, GivesUpWaitingForHealthAfterNinetySecondsAndLeavesTheServerRunning) {
    const std::string model = modelFile("rizeru.gguf", 1024);
    configure("503");
    FakeClock clock;
    const std::string answer =
        test::runAdvancing(clock, kSecondNs / 10, [&] { return VivirovModelSwapper::swapModel(model, 4096); });
    std::smatch match;
    ASSERT_TRUE(std::regex_match(answer, match, std::regex("error: health timeout after (\\d+\\.\\d)s"))) << answer;
    EXPECT_GE(std::stod(match[1].str()), 90.0);
    // The fake clock can run out the wait before a slow machine's server has
    // even bound its port: what matters is that it was left running.
    EXPECT_TRUE(test::waitUntil([&] { return test::acceptsConnections(port_); }, std::chrono::seconds(30)));
}

// Quitting stops a swap that waits for its server's health: the wait ends at
// its next poll, long before the 90 s, and the started server is left running.
TEST_F(SwapTest, AStoppedSwapEndsItsWaitAtTheNextPoll) {
    const std::string model = modelFile("rizeru.gguf", 1024);
    configure("503");
    FakeClock clock;
    std::atomic<bool> stop{false};
    // The clock stands still until the started server has written its
    // arguments and the stop is asked for, so a slow start can never run out
    // the health wait first (a minute of real time bounds a server that never
    // starts, which then fails below).
    const auto givingUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto quitOnceStarted = [&] {
        if (fs::exists(argvFile()) || std::chrono::steady_clock::now() > givingUpAt) stop = true;
        return stop.load();
    };
    const uint64_t begin = clock.uptimeNanos();
    const std::string answer = test::runAdvancing(
        clock, kSecondNs / 10, [&] { return VivirovModelSwapper::swapModel(model, 4096, &stop); }, quitOnceStarted);
    EXPECT_EQ(answer, "error: swap stopped");
    EXPECT_LT(clock.uptimeNanos() - begin, 90 * kSecondNs);
    EXPECT_TRUE(test::waitUntil([&] { return test::acceptsConnections(port_); }, std::chrono::seconds(30)));
}

// An older llama-server refuses an option it does not know and exits: only
// the options its --help names are given, and the help is read once.
TEST_F(SwapTest, AnOlderServerIsStartedWithOnlyTheOptionsItKnows) {
    const std::string model = modelFile("rizeru.gguf", 1024);
    const std::string help = home_.path() + "/help.txt";
    std::ofstream(help) << "usage: llama-server\n  -m, --model FNAME\n  --host HOST\n  --port PORT\n"
                           "  -ngl, --gpu-layers N\n  -c, --ctx-size N\n  -fa, --flash-attn   enable Flash Attention\n"
                           "  --jinja\n  --reasoning-budget N\n  --alias NAME\n  -np, --parallel N\n"
                           "  -cb, --cont-batching\n  -t, --threads N\n  -b, --batch-size N\n  -ub, --ubatch-size N\n";
    configure("200", "help-file=" + help + "\n");
    for (int swap = 0; swap < 2; ++swap) {
        const std::string answer = VivirovModelSwapper::swapModel(model, 4096);
        ASSERT_EQ(answer.rfind("ok: ", 0), 0u) << answer;
        EXPECT_EQ(recordedArgv(), (std::vector<std::string>{
                                      standIn(), "-m", model, "--host", "127.0.0.1", "--port",
                                      "8080", "-ngl", "99", "-c", "4096", "--flash-attn", "--jinja", "--alias",
                                      "vivirov-swapped", "-np", "1", "--cont-batching", "--threads", "8", "-b", "512",
                                      "-ub", "64"}));
    }
    EXPECT_EQ(test::TempDir::read(help + ".count"), "help\n");
}

// llama-server on PATH is found before the build folder; with neither, the
// swap says how to get one and stops nothing.
TEST_F(SwapTest, FindsTheServerOnPathFirstAndSaysHowToGetOneWhenThereIsNone) {
    const std::string model = modelFile("rizeru.gguf", 1024);
    fs::create_directories(fs::path(VivirovModelSwapper::llamaServer()).parent_path());
    fs::create_symlink(test::fakeModelServerPath(), VivirovModelSwapper::llamaServer());
    configure("200", "", VivirovModelSwapper::llamaServer());
    {
        test::ScopedEnv path("PATH", "relative/bin:/nonexistent:" + bin());
        EXPECT_EQ(VivirovModelSwapper::locateLlamaServer(), standIn());
        ASSERT_EQ(VivirovModelSwapper::swapModel(model, 4096).rfind("ok: ", 0), 0u);
        EXPECT_EQ(recordedArgv().front(), standIn());
    }
    test::ScopedEnv path("PATH", "/nonexistent");
    EXPECT_EQ(VivirovModelSwapper::locateLlamaServer(), VivirovModelSwapper::llamaServer());
    fs::remove(VivirovModelSwapper::llamaServer());
    EXPECT_EQ(VivirovModelSwapper::locateLlamaServer(), std::nullopt);
    EXPECT_EQ(VivirovModelSwapper::swapModel(model, 4096),
              "error: failed to start llama-server: " + std::string(VivirovModelSwapper::kNoServerAdvice));
    EXPECT_TRUE(test::acceptsConnections(port_)) << "the running server was left alone";
}

// The server a swap started is the app's: stopping it (as quitting does)
// ends it, also one that shrugs off SIGTERM, and frees the port.
TEST_F(SwapTest, TheStartedServerIsGoneAfterQuit) {
    const std::string model = modelFile("rizeru.gguf", 1024);
    for (const bool ignoresTerm : {false, true}) {
        SCOPED_TRACE(ignoresTerm ? "ignores SIGTERM" : "ends on SIGTERM");
        configure("200", ignoresTerm ? "ignore-term=1\n" : "");
        ASSERT_EQ(VivirovModelSwapper::swapModel(model, 4096).rfind("ok: ", 0), 0u);
        const std::optional<int> pid = VivirovModelSwapper::startedServer();
        ASSERT_TRUE(pid);
        EXPECT_EQ(VivirovModelSwapper::stopStartedServer(), pid);
        EXPECT_EQ(VivirovModelSwapper::startedServer(), std::nullopt);
        EXPECT_FALSE(test::acceptsConnections(port_));
        EXPECT_NE(::kill(*pid, 0), 0) << "the server still runs";
    }
    EXPECT_EQ(VivirovModelSwapper::stopStartedServer(), std::nullopt) << "nothing is left to stop";
}

// Whatever ends the app, a crash or SIGKILL included, ends the server a swap
// of it started: a process that owns a swapped-in server is killed, and
// neither the server nor its port is left.
TEST_F(SwapTest, TheStartedServerEndsWhenItsOwnerIsKilled) {
    const std::string model = modelFile("rizeru.gguf", 1024);
    const std::string said = home_.path() + "/owner.out";
    const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    const pid_t owner = test::spawnTied({VIVIROV_SWAP_OWNER, model, std::to_string(port_)}, {}, {{out, 1}});
    ::close(out);
    ASSERT_GT(owner, 0);
    std::smatch match;
    std::string answer;
    ASSERT_TRUE(test::waitUntil([&] {
        answer = test::TempDir::read(said);
        return answer.find('\n') != std::string::npos;
    })) << "the owner never said how its swap went";
    ASSERT_TRUE(std::regex_search(answer, match, std::regex("^ok: swapped to .* \\(pid (\\d+)\\)"))) << answer;
    const pid_t server = std::stoi(match[1].str());
    ASSERT_TRUE(test::acceptsConnections(port_));

    ::kill(owner, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(owner, &status, 0), owner);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Gone, or a corpse its new parent has yet to reap.
    const auto ended = [server] {
        std::ifstream stat("/proc/" + std::to_string(server) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    };
    EXPECT_TRUE(test::waitUntil(ended)) << "the server outlived its owner";
    EXPECT_TRUE(test::waitUntil([&] { return !test::acceptsConnections(port_); })) << "the port still answers";
}

} // namespace
} // namespace vivirov
