/*
 * Tests the shell, file-reading and file-writing tools of ToolExecutionManager by sending JSON
 * tool calls through handle and comparing the exact result strings. Small helpers build the call
 * text and pass an optional stop token, so each test reads as a single tool invocation. The cases
 * cover result formatting, the 4000-character output cap, the safety filter, ending a running
 * command from the registry or by a stop request, read limits and refusals, file replacement and
 * the browser notes added after writing web pages. Some tests write into the test home directory
 * and unlink those files again.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"
#include "tests/HostTools/RecordingBackends.h"
#include "tests/HostTools/TestHome.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

using namespace vivirov;
using namespace std::chrono_literals;

namespace {

// Builds the strict call form that handle decodes, with args as an object of string values;
// std::map serializes its keys sorted.
std::string callText(const std::string& tool, const std::map<std::string, std::string>& args) {
    return nlohmann::json{{"tool", tool}, {"args", args}}.dump();
}

// A default-constructed stop token never requests a stop, so the command runs to its end unless
// the registry ends it.
std::string bash(ToolExecutionManager& m, const std::string& command, std::stop_token stop = {}) {
    return m.handle(callText("execute_bash", {{"command", command}}), std::move(stop));
}

std::string readFile(ToolExecutionManager& m, const std::string& path) {
    return m.handle(callText("read_file", {{"path", path}}));
}

std::string writeFile(ToolExecutionManager& m, const std::string& path, const std::string& content) {
    return m.handle(callText("write_file", {{"path", path}, {"content", content}}));
}

} // namespace

TEST(ShellTool, ResultTexts) {
    // Without a sandbox every command runs as it is, and its result says so.
    ToolExecutionManager m;
    // Appended after the exit code of every command run without a sandbox, including commands that
    // print nothing.
    const std::string outside = "\nran: outside the sandbox, with full access to the files";
    struct Case {
        std::string command;
        std::string result;
    };
    // Stdout and stderr sections appear only when non-empty, and a whitespace-only command still
    // runs while an empty one is refused before running. The last case prints 5000 x's: the first
    // 4000 are kept and the note counts the 1000 dropped.
    for (const Case& c : std::vector<Case>{
             {"echo hello", "exit_code: 0" + outside + "\nstdout:\nhello\n"},
             {"exit 3", "exit_code: 3" + outside},
             {"echo oops >&2; exit 1", "exit_code: 1" + outside + "\nstderr:\noops\n"},
             {"printf out; printf err >&2", "exit_code: 0" + outside + "\nstdout:\nout\nstderr:\nerr"},
             {"   ", "exit_code: 0" + outside},
             {"", "error: empty command"},
             {"printf '%5000s' | tr ' ' x",
              "exit_code: 0" + outside + "\nstdout:\n" + std::string(4000, 'x') + "\n…[truncated 1000 chars]"},
         })
        EXPECT_EQ(bash(m, c.command), c.result) << c.command;
}

TEST(ShellTool, RefusedCommandNeverRuns) {
    test::TempDir dir;
    ToolExecutionManager m;
    test::StderrCapture capture;
    // The marker is touched before the refused part of the same command, so its absence shows the
    // whole command was rejected, not only the rm.
    const std::string marker = dir.file("ran");
    EXPECT_EQ(bash(m, "touch " + marker + "; rm -rf ~"),
              "error: command refused by safety filter: recursive delete of root or home directory (rm -rf / or ~)");
    EXPECT_NE(capture.text().find("[tool] execute_bash BLOCKED: recursive delete of root or home directory "
                                  "(rm -rf / or ~)\n"),
              std::string::npos);
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

TEST(ShellTool, KillSwitchAndStopRequestEndTheCommand) {
    test::TempDir dir;
    ToolExecutionManager m;
    std::string result;
    // The command runs on its own thread so the main thread can end it; the "started" file shows
    // the shell has begun.
    std::thread t([&] { result = bash(m, "touch " + dir.file("started") + "; sleep 30"); });
    ASSERT_TRUE(test::waitUntil([&] { return ::access(dir.file("started").c_str(), F_OK) == 0; }));
    // Exit code 143 is the shell convention for 128 plus SIGTERM, so the command ended on a signal
    // rather than on its own.
    m.registry().terminateAll(250);
    t.join();
    EXPECT_EQ(result, "exit_code: 143 (terminated by signal)\nran: outside the sandbox, with full access to the files");

    // A stopped turn ends its shell command: the whole group is killed.
    // Not "until a command succeeds": one that ends before the registry
    // learns of it succeeds even inside the grace.
    ASSERT_TRUE(test::waitUntil([&] { return !m.registry().sweepPending(); }, 20s));
    std::stop_source stop;
    // A login shell can take seconds to start on a loaded machine; the stop
    // must come after its first output, or there is none to keep.
    std::thread canceller([&] {
        EXPECT_TRUE(test::waitUntil([&] { return ::access(dir.file("second").c_str(), F_OK) == 0; }, 120s))
            << "the shell never reached its second command";
        stop.request_stop();
    });
    // Output printed before the stop is kept, and 137 (128 plus SIGKILL) shows the group was
    // killed rather than allowed to exit.
    EXPECT_EQ(bash(m, "echo partial; touch " + dir.file("second") + "; sleep 30", stop.get_token()),
              "exit_code: 137 (terminated by signal)\nran: outside the sandbox, with full access to the files\nstdout:\npartial\n");
    canceller.join();
}

TEST(ReadFileTool, ReadsTextAndRefusesEverythingElse) {
    test::TempDir dir;
    ToolExecutionManager m;
    // Reading "~/a.txt" below resolves to this directory, so files placed here are what the tool
    // sees under ~.
    const std::string home = test::testHome();
    std::string homeFile = home + "/a.txt";
    ::unlink(homeFile.c_str());
    EXPECT_EQ(readFile(m, "~/a.txt"), "error: could not read file at ~/a.txt");
    ASSERT_EQ(system(("printf 'home text\\n' > " + homeFile).c_str()), 0);
    EXPECT_EQ(readFile(m, "~/a.txt"), "home text\n");
    // With a home file of /h/a.txt this reads "~root/../h/a.txt": the "~user" prefix is expanded,
    // and ".." then climbs back to the root before the absolute path continues.
    EXPECT_EQ(readFile(m, "~root/../" + homeFile.substr(1)), "home text\n"); // "~user" form
    ::unlink(homeFile.c_str());

    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string result;
    };
    // Invalid UTF-8, a directory, a missing path, a FIFO with no writer and /dev/zero all give the
    // same error. A file of 4100 characters keeps 4000, and the note counts the 100 dropped.
    for (const Case& c : std::vector<Case>{
             {dir.write("bad.txt", "ok \xC3\x28 no"), "error: could not read file at " + dir.file("bad.txt")},
             {dir.path(), "error: could not read file at " + dir.path()},
             {dir.file("missing"), "error: could not read file at " + dir.file("missing")},
             {fifo, "error: could not read file at " + fifo}, // no writer: must not block
             {"/dev/zero", "error: could not read file at /dev/zero"},
             {dir.write("long.txt", std::string(4100, 'L')), std::string(4000, 'L') + "\n…[truncated 100 chars]"},
         })
        EXPECT_EQ(readFile(m, c.path), c.result) << c.path;
}

TEST(ReadFileTool, HugeFileIsReadOnlyAsFarAsTheBound) {
    test::TempDir dir;
    const std::string path = dir.file("huge.txt");
    // Just past the read bound, so the tool must stop reading before the end of the file.
    const size_t size = ToolExecutionManager::maxReadBytes + 12345;
    {
        FILE* f = std::fopen(path.c_str(), "w");
        std::string block(1 << 20, 'h');
        // Writes in blocks of 1 MiB so the file never has to be held in memory at once.
        for (size_t left = size; left > 0;) {
            size_t n = std::min(left, block.size());
            std::fwrite(block.data(), 1, n, f);
            left -= n;
        }
        std::fclose(f);
    }
    ToolExecutionManager m;
    // The note counts every character beyond the 4000 kept, including those past the read bound.
    EXPECT_EQ(readFile(m, path), std::string(4000, 'h') + "\n…[truncated " + std::to_string(size - 4000) + " chars]");
}

// A file of NUL bytes (a sparse file, a disk image) is refused with the
// reason, not handed to the model as megabytes of NULs.
TEST(ReadFileTool, AFileOfNulBytesIsRefusedWithTheReason) {
    test::TempDir dir;
    const std::string sparse = dir.write("sparse.txt", "");
    // Extends the empty file to 10 GiB, which yields a sparse file of NUL bytes without using that
    // much disk.
    ASSERT_EQ(::truncate(sparse.c_str(), off_t(10) << 30), 0);
    ToolExecutionManager m;
    const std::string read = std::to_string(ToolExecutionManager::maxReadBytes);
    // Both counts equal maxReadBytes: only that many bytes are examined, and all of them are
    // control characters.
    EXPECT_EQ(readFile(m, sparse), "error: no text in " + sparse + ": " + read + " of " + read +
                                       " characters are control characters (a binary file, or one of NUL bytes?)");
}

TEST(WriteFileTool, WritesAtomicallyAndReportsBytes) {
    test::TempDir dir;
    ToolExecutionManager m;
    EXPECT_EQ(writeFile(m, dir.file("empty.txt"), ""), "ok: wrote 0 bytes to " + dir.file("empty.txt"));
    EXPECT_EQ(test::TempDir::read(dir.file("empty.txt")), "");
    // The count is in bytes, so the two-byte UTF-8 "é" reports 2, and the path is echoed with the
    // "~" as given.
    EXPECT_EQ(writeFile(m, "~/é.txt", "é"), "ok: wrote 2 bytes to ~/é.txt");
    EXPECT_EQ(test::TempDir::read(test::testHome() + "/é.txt"), "é");

    // Replacing keeps the file's permissions and leaves no temporary file behind.
    const std::string script = dir.write("run.sh", "old");
    ::chmod(script.c_str(), 0750);
    // Replaces a file whose mode is 0750; the check below confirms the mode survives.
    EXPECT_EQ(writeFile(m, script, "new!"), "ok: wrote 4 bytes to " + script);
    EXPECT_EQ(test::TempDir::read(script), "new!");
    struct stat st {};
    ::stat(script.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0750u);

    const std::string nested = dir.file("no/such/folder/a.txt");
    std::string failed = writeFile(m, nested, "x");
    EXPECT_EQ(failed.rfind("error: ", 0), 0u) << failed;
    // A write into a missing folder fails and creates none of the folders on the way.
    EXPECT_NE(::access(dir.file("no").c_str(), F_OK), 0); // folders are not created
    EXPECT_EQ(writeFile(m, dir.path(), "x").rfind("error: ", 0), 0u); // a folder is not replaced
    // After all the writes the directory should hold only empty.txt and run.sh, so a leftover
    // temporary file would make the count 3.
    EXPECT_EQ(system(("test $(ls -A " + dir.path() + " | wc -l) -eq 2").c_str()), 0) << "stray temporary file";
}

TEST(WriteFileTool, WebPagesOfferTheInAppBrowser) {
    test::TempDir dir;
    auto browser = std::make_shared<test::RecordingBrowser>();
    // Only the browser backend is set; the others are null.
    ToolExecutionManager m{HostToolBackends{nullptr, nullptr, nullptr, browser, nullptr}};
    // The upper-case ".HTML" extension is still treated as a web page.
    const std::string page = dir.file("Page.HTML");
    const std::string reloaded = " — live-reloaded the in-app browser (it was showing this page).";
    const std::string offer = " — to view it, call browser_navigate with this path.";

    browser->shownFile = page;
    // When the browser already shows the written page, the result reports a live reload instead of
    // the offer.
    EXPECT_EQ(writeFile(m, page, "<p>"), "ok: wrote 3 bytes to " + page + reloaded);
    browser->shownFile = dir.file("other.html");
    EXPECT_EQ(writeFile(m, page, "<p>"), "ok: wrote 3 bytes to " + page + offer);
    // With hasModel false, writing an ".htm" page gets the offer note.
    browser->hasModel = false;
    EXPECT_EQ(writeFile(m, dir.file("x.htm"), "<p>"), "ok: wrote 3 bytes to " + dir.file("x.htm") + offer);
    browser->shownFile = dir.file("notes.txt");
    browser->hasModel = true;
    // A .txt file gets no note even when the browser shows it, and the browser is not asked about
    // it.
    EXPECT_EQ(writeFile(m, dir.file("notes.txt"), "<p>"), "ok: wrote 3 bytes to " + dir.file("notes.txt"));
    // Three queries, one per web-page write; the .txt write adds none.
    EXPECT_EQ(browser->lines().size(), 3u); // asked only for web pages

    ToolExecutionManager noBrowser;
    // Without a browser backend, web pages still get the offer note.
    EXPECT_EQ(writeFile(noBrowser, page, "<p>"), "ok: wrote 3 bytes to " + page + offer);
}
