// Keeps what a test starts from outliving the test.
//
//   test_guard PROGRAM [ARGS...]
//     Runs a test program as a child and adopts everything it leaves behind
//     (a child subreaper): once the test program ends, however it ends, every
//     process still running below it is killed and reaped, so none of them
//     keeps the runner's output pipe open and a dead test is reported at once
//     instead of at its time limit. Exits as the test program did.
//
//   test_guard --tied PARENT_PID PROGRAM [ARGS...]
//     Execs PROGRAM with a parent-death signal: it is killed as soon as the
//     test process PARENT_PID ends. For children started through a spawn that
//     cannot set the signal itself.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

pid_t testPid = -1;

void forward(int signal) {
    if (testPid > 0) ::kill(testPid, signal);
}

// The fields of /proc/PID/stat after the command name: state, parent, ...
std::string statFields(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? "" : text.substr(close + 2);
}

// This process's children: the test program and whatever was orphaned below
// it. Read from every process's parent field, which every kernel offers.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        std::istringstream fields(statFields(pid_t(pid)));
        std::string state;
        long parent = 0;
        if (fields >> state >> parent && parent == self) found.push_back(pid_t(pid));
    }
    ::closedir(proc);
    return found;
}

std::string commandName(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? "?" : name;
}

bool isZombie(pid_t pid) { return statFields(pid).rfind("Z", 0) == 0; }

// Kills and reaps every remaining descendant; returns what was still running.
// A killed process's own children are orphaned to this one and met on the
// next pass, until none is left.
std::string endLeftovers() {
    std::ostringstream ended;
    for (int unlisted = 0; unlisted < 1000;) {
        const std::vector<pid_t> left = children();
        if (left.empty()) {
            if (::waitpid(-1, nullptr, WNOHANG) < 0) break; // no child at all
            ++unlisted; // one is being handed over: list again
            continue;
        }
        for (pid_t pid : left) {
            if (!isZombie(pid)) ended << ' ' << commandName(pid) << " (" << pid << ')';
            ::kill(pid, SIGKILL);
        }
        for (pid_t pid : left) ::waitpid(pid, nullptr, 0);
    }
    return ended.str();
}

int supervise(char** argv) {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("test_guard: cannot adopt orphans");
        ::execvp(argv[0], argv); // run unguarded rather than not at all
        return 127;
    }
    const pid_t self = ::getpid();
    testPid = ::fork();
    if (testPid < 0) {
        std::perror("test_guard: fork");
        return 127;
    }
    if (testPid == 0) {
        // Should the guard itself be killed (a runner's time limit), the test goes with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != self) ::_exit(127);
        ::execvp(argv[0], argv);
        std::fprintf(stderr, "test_guard: cannot run %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    struct sigaction action {};
    action.sa_handler = forward;
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(signal, &action, nullptr);

    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended == testPid) break;
        if (ended < 0 && errno != EINTR) {
            std::perror("test_guard: wait");
            return 127;
        }
    }
    const std::string leftovers = endLeftovers();
    const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!passed && !leftovers.empty())
        std::fprintf(stderr, "test_guard: ended what the test left running:%s\n", leftovers.c_str());
    if (WIFSIGNALED(status)) {
        // End the same way, so the runner reports the crash as such.
        const int signal = WTERMSIG(status);
        std::fprintf(stderr, "test_guard: the test process was killed by signal %d (%s)\n", signal,
                     ::strsignal(signal));
        std::fflush(stderr);
        std::signal(signal, SIG_DFL);
        ::prctl(PR_SET_DUMPABLE, 0); // the test's own core, if any, is the one to read
        ::raise(signal);
        return 128 + signal;
    }
    return WEXITSTATUS(status);
}

int tied(char* parent, char** argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != std::atoi(parent)) return 127; // the test already ended
    ::execvp(argv[0], argv);
    std::fprintf(stderr, "test_guard: cannot run %s: %s\n", argv[0], std::strerror(errno));
    return 127;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--tied") == 0) return tied(argv[2], argv + 3);
    if (argc >= 2 && argv[1][0] != '-') return supervise(argv + 1);
    std::fprintf(stderr, "usage: test_guard PROGRAM [ARGS...] | test_guard --tied PARENT_PID PROGRAM [ARGS...]\n");
    return 2;
}
