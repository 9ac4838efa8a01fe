#pragma once
// Runs a check in a forked child (for process-wide limits such as
// RLIMIT_FSIZE or RLIMIT_AS) and returns the text it reported.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "tests/support/TiedToTest.h"

namespace vivirov::test {

// A child that reports nothing within `limit` is killed and the text says so.
inline std::string runInChild(const std::function<std::string()>& body,
                              std::chrono::seconds limit = std::chrono::seconds(120)) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t test = getpid();
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        tieToTest(test);
        ::close(fds[0]);
        const std::string out = body();
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        _exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool hung = false;
    for (;;) {
        pollfd ready{fds[0], POLLIN, 0};
        if (::poll(&ready, 1, 100) == 0) {
            if (std::chrono::steady_clock::now() < deadline) continue;
            hung = true;
            ::kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (hung) out += " [child hung: killed after " + std::to_string(limit.count()) + " s]";
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " [child died: " + std::to_string(status) + "]";
    return out;
}

} // namespace vivirov::test
