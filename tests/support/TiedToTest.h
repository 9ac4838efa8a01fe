#pragma once
// Whatever a test starts ends when the test process ends, however it ends: each
// child gets a process group of its own (which the test's cleanup kills whole)
// and a parent-death signal (which kills it should the test die first). Under
// ctest, test_guard then takes down anything still left below the test.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "VivirovKit/Support/ProcessRunner.h"

namespace vivirov::test {

// For a child between fork and exec; `testPid` is the test's getpid() before
// the fork. Only async-signal-safe calls.
inline void tieToTest(pid_t testPid) noexcept {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != testPid) ::_exit(127); // the test already died
}

// A QProcess (or anything with a child-process modifier) started tied. The
// signal follows the starting thread: start it from the test's own thread.
template <typename Process>
void tieToTest(Process& process) {
    const pid_t test = ::getpid();
    process.setChildProcessModifier([test] { tieToTest(test); });
}

// test_guard, built beside every test program.
inline std::string testGuardPath() {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path() / "test_guard").string();
}

// A request for the kit's ProcessRunner, which starts its child in a group of
// its own but cannot give it the signal: test_guard sets it and execs the
// program, which keeps the pid ProcessRunner reports.
inline ProcessRequest tiedToTest(ProcessRequest request) {
    std::vector<std::string> arguments{"--tied", std::to_string(::getpid()), request.program};
    arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
    request.program = testGuardPath();
    request.arguments = std::move(arguments);
    return request;
}

// Forks and execs `argv` tied to this test, with `environment` entries
// ("NAME=value") added to this process's own and the given descriptors moved
// into place in the child (`{from, to}`). Returns the pid (also the group
// id), or -1.
inline pid_t spawnTied(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
                       const std::vector<std::pair<int, int>>& descriptors = {}) {
    // Everything the child needs is built before the fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> args = argv, envStrings = environment;
    std::vector<char*> rawArgs, rawEnv;
    for (auto& a : args) rawArgs.push_back(a.data());
    rawArgs.push_back(nullptr);
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto& given : envStrings)
            replaced = replaced || entry.compare(0, entry.find('=') + 1, given, 0, given.find('=') + 1) == 0;
        if (!replaced) rawEnv.push_back(*e);
    }
    for (auto& e : envStrings) rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);
    const pid_t test = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        tieToTest(test);
        for (const auto& [from, to] : descriptors) {
            if (from == to) ::fcntl(from, F_SETFD, 0); // kept across exec
            else ::dup2(from, to);
        }
        ::execvpe(rawArgs[0], rawArgs.data(), rawEnv.data());
        ::_exit(127);
    }
    if (pid > 0) ::setpgid(pid, pid); // also from here, so the group exists once this returns
    return pid;
}

} // namespace vivirov::test
