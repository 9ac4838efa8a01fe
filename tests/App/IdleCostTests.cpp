#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "VivirovKit/Support/ProcessRunner.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiedToTest.h"
#include "tests/support/XWindowSearch.h"

namespace vivirov::test {
namespace {

using Clock = std::chrono::steady_clock;

// Processor time of a process, all its threads, in seconds.
double cpuSeconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip; // state … cmajflt
    long user = 0, system = 0;
    fields >> user >> system;
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// Share of one core the process used over `stretch`.
double coreShare(int pid, std::chrono::seconds stretch) {
    const double before = cpuSeconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(stretch);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return (cpuSeconds(pid) - before) / seconds;
}

// The real app on a fresh profile under a private X server with Mesa's
// software OpenGL, its window mapped: decoration that never rests costs a
// whole core there, so generous bounds still catch it. Processor time over
// a stretch of idle is the one measure that needs a stretch of time.
class IdleApp {
public:
    explicit IdleApp(const std::string& route) : server_({"GLX"}) {
        if (server_.display().empty()) return;
        ProcessRequest request;
        request.program = VIVIROV_APP_BINARY;
        request.environment = {{"DISPLAY", server_.display()},
                               {"QT_QPA_PLATFORM", "xcb"},
                               {"XAUTHORITY", "/nonexistent"},
                               {"LIBGL_ALWAYS_SOFTWARE", "1"},
                               {"HOME", home_.path()},
                               {"TMPDIR", home_.path()},
                               {"XDG_DATA_HOME", home_.file("data")},
                               {"XDG_CONFIG_HOME", home_.file("config")},
                               {"XDG_CACHE_HOME", home_.file("cache")},
                               {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
                               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                               // A model server someone runs on this machine's usual
                               // ports would change what the app does: none is reachable.
                               {"VIVIROV_RIZERU_BASE_URL", "http://127.0.0.1:1"},
                               {"VIVIROV_DEROV_BASE_URL", "http://127.0.0.1:1"}};
        if (!route.empty()) request.environment.push_back({"VIVIROV_ROUTE", route});
        app_ = ProcessRunner::start(tiedToTest(request), -1);
        if (!app_.started) return;
        pid_ = app_.process->pid();
        display_ = openXDisplay(server_.display().c_str());
        for (auto until = Clock::now() + std::chrono::seconds(120); display_ && !window_ && Clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(200)))
            window_ = findViewableWindow(display_, DefaultRootWindow(display_), "Vivirov");
    }
    ~IdleApp() {
        if (pid_ > 0) ::kill(-pid_, SIGKILL);
        if (display_) XCloseDisplay(display_);
    }

    int pid() const { return pid_; }
    Display* display() const { return display_; }
    Window window() const { return window_; }
    std::string startError() const { return app_.startError; }

    // Settled: start-up work (fonts, stores, the first frames, and work
    // deferred past them) has ended once three stretches in a row stay under
    // the bound. On a loaded machine one quiet stretch can fall between two
    // bursts of it, and the measure after it would catch the second.
    bool settle(double bound) const {
        int quietInARow = 0;
        for (auto until = Clock::now() + std::chrono::seconds(120); Clock::now() < until;) {
            quietInARow = coreShare(pid_, std::chrono::seconds(2)) < bound ? quietInARow + 1 : 0;
            if (quietInARow == 3) return true;
        }
        return false;
    }

private:
    PrivateXServer server_;
    TempDir home_;
    ProcessStart app_;
    int pid_ = -1;
    Display* display_ = nullptr;
    Window window_ = 0;
};

TEST(IdleCost, TheIdleAppCostsNextToNothing) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/Xvfb")) << "Xvfb is installed by scripts/bootstrap";
    IdleApp app("");
    ASSERT_GT(app.pid(), 0) << "no private X server or no app: " << app.startError();
    ASSERT_NE(app.window(), 0u) << "the main window appears";
    ASSERT_TRUE(app.settle(0.10)) << "the app never settled under 10 % of a core within 120 s";
    const double chat = coreShare(app.pid(), std::chrono::seconds(10));
    std::printf("[ idle     ] chat route: %.1f %% of one core\n", chat * 100);
    EXPECT_LT(chat, 0.10);

    // Minimised: the window is unmapped, and the platform says so.
    XUnmapWindow(app.display(), app.window());
    XFlush(app.display());
    ASSERT_TRUE(app.settle(0.02)) << "the minimised app never settled under 2 % of a core within 120 s";
    const double minimised = coreShare(app.pid(), std::chrono::seconds(10));
    std::printf("[ idle     ] minimised: %.1f %% of one core\n", minimised * 100);
    EXPECT_LT(minimised, 0.02);
}

// The co-work screen breathes (its dot grid, the avatar, the composer's
// ring, the telemetry pill's glow): idle, it still costs next to nothing.
TEST(IdleCost, TheIdleCoWorkScreenCostsNextToNothing) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/Xvfb")) << "Xvfb is installed by scripts/bootstrap";
    IdleApp app("cowork");
    ASSERT_GT(app.pid(), 0) << "no private X server or no app: " << app.startError();
    ASSERT_NE(app.window(), 0u) << "the main window appears";
    ASSERT_TRUE(app.settle(0.10)) << "the co-work screen settles";
    const double cowork = coreShare(app.pid(), std::chrono::seconds(10));
    std::printf("[ idle     ] co-work route: %.1f %% of one core\n", cowork * 100);
    EXPECT_LT(cowork, 0.10);
}

} // namespace
} // namespace vivirov::test
