#pragma once
// The real app as a script drives it: offscreen, with a private home, data
// and settings folders, and VIVIROV_* variables. Its standard error is read
// line by line; a run that does not end by itself is stopped as soon as the
// awaited verdict line has arrived, so no test waits longer than the app
// takes to answer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "VivirovKit/Support/ProcessRunner.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiedToTest.h"

namespace vivirov::test {

using AppEnv = std::vector<std::pair<std::string, std::string>>;

struct HookRun {
    std::vector<std::string> lines; // standard error and output, line by line
    bool verdictSeen = false;       // the awaited line arrived
    bool exited = false;
    int exitStatus = -1;
    std::string text() const {
        std::string all;
        for (const auto& line : lines) all += line + "\n";
        return all;
    }
    // The first line that begins with `prefix` (after an optional "[vivirov] "), or "".
    std::string line(const std::string& prefix) const {
        for (const auto& l : lines) {
            if (l.rfind(prefix, 0) == 0) return l;
            if (l.rfind("[vivirov] " + prefix, 0) == 0) return l.substr(10);
        }
        return "";
    }
};

class HookApp {
public:
    explicit HookApp(const TempDir& home) : home_(home) {}

    // Runs until a line satisfies `verdict` (then the app is stopped) or the
    // app ends by itself; either way within `bound`, whose passing is a
    // failure the caller sees as verdictSeen false and exited false.
    HookRun run(AppEnv env, const std::function<bool(const std::string&)>& verdict,
                std::chrono::seconds bound = std::chrono::seconds(180)) const {
        env.emplace_back("HOME", home_.path());
        env.emplace_back("TMPDIR", home_.path());
        env.emplace_back("XDG_DATA_HOME", home_.file("data"));
        env.emplace_back("XDG_CONFIG_HOME", home_.file("config"));
        env.emplace_back("XDG_CACHE_HOME", home_.file("cache"));
        env.emplace_back("QT_QPA_PLATFORM", "offscreen");
        env.emplace_back("QTWEBENGINE_DISABLE_SANDBOX", "1");
        env.emplace_back("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
        // No session bus: the key store answers "none" at once instead of a locked keyring's prompt.
        env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");

        int fds[2];
        HookRun run;
        if (::pipe2(fds, O_CLOEXEC) != 0) return run;
        ProcessRequest req;
        req.program = VIVIROV_APP_BINARY;
        req.environment = std::move(env);
        const ProcessStart start = ProcessRunner::start(tiedToTest(req), fds[1]);
        ::close(fds[1]);
        if (!start.started) {
            ::close(fds[0]);
            run.lines.push_back("start failed: " + start.startError);
            return run;
        }
        const auto deadline = std::chrono::steady_clock::now() + bound;
        std::string pending;
        bool open = true;
        while (open && !run.verdictSeen && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) {
                open = false;
                break;
            }
            pending.append(buf, size_t(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                run.lines.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
                if (verdict && verdict(run.lines.back())) run.verdictSeen = true;
            }
        }
        if (!pending.empty()) run.lines.push_back(pending);
        ::close(fds[0]);
        const int pid = start.process->pid();
        if (!open) {
            // The app closed its output: it is ending; wait for its status.
            while (start.process->isRunning() && std::chrono::steady_clock::now() < deadline)
                ::usleep(10'000);
        }
        if (start.process->isRunning()) {
            ::kill(-pid, SIGKILL); // the app's own process group, started above
            while (start.process->isRunning()) ::usleep(10'000);
        } else {
            run.exited = !start.process->signaled();
            run.exitStatus = start.process->exitStatus().value_or(-1);
        }
        return run;
    }

private:
    const TempDir& home_;
};

} // namespace vivirov::test
