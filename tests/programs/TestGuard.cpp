// Keeps what a test starts from outliving the test.
//
//   test_guard [--limit SECONDS] PROGRAM [ARGS...]
//     Runs a test program as a child and adopts everything it leaves behind
//     (a child subreaper): once the test program ends, however it ends, every
//     process still running below it is killed and reaped, so none of them
//     keeps the runner's output pipe open and a dead test is reported at once
//     instead of at its time limit. Exits as the test program did. A program
//     still running after the limit (set below the runner's own) is hung: the
//     stack of each of its threads is printed, then it is killed.
//
//   test_guard --tied PARENT_PID PROGRAM [ARGS...]
//     Execs PROGRAM with a parent-death signal: it is killed as soon as the
//     test process PARENT_PID ends. For children started through a spawn that
//     cannot set the signal itself.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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
volatile sig_atomic_t limitReached = 0;

void noteLimit(int) { limitReached = 1; }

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

// Every process with its parent, from the parent field every kernel offers.
std::vector<std::pair<pid_t, pid_t>> processes() {
    std::vector<std::pair<pid_t, pid_t>> all;
    DIR* proc = ::opendir("/proc");
    if (!proc) return all;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        std::istringstream fields(statFields(pid_t(pid)));
        std::string state;
        long parent = 0;
        if (fields >> state >> parent) all.emplace_back(pid_t(pid), pid_t(parent));
    }
    ::closedir(proc);
    return all;
}

// Every process below `root`, root itself first.
std::vector<pid_t> below(pid_t root) {
    const auto all = processes();
    std::vector<pid_t> found{root};
    for (size_t i = 0; i < found.size(); ++i)
        for (const auto& [pid, parent] : all)
            if (parent == found[i]) found.push_back(pid);
    return found;
}

// This process's children: the test program and whatever was orphaned below it.
std::vector<pid_t> children() {
    std::vector<pid_t> direct;
    for (const auto& [pid, parent] : processes())
        if (parent == ::getpid()) direct.push_back(pid);
    return direct;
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

// Where one process of a hung test stands: every thread's stack from gdb
// when it is installed, else each thread's name and kernel wait channel.
void printStacks(pid_t pid, bool debugger) {
    std::fprintf(stderr, "== %s (%d)\n", commandName(pid).c_str(), int(pid));
    std::fflush(stderr);
    if (debugger && ::access("/usr/bin/gdb", X_OK) == 0) {
        const std::string target = std::to_string(pid);
        const pid_t gdb = ::fork();
        if (gdb == 0) {
            ::dup2(2, 1);
            ::alarm(60); // a debugger that hangs too is given up
            ::execl("/usr/bin/gdb", "gdb", "-batch", "-nx", "-p", target.c_str(), "-ex", "thread apply all bt",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (gdb > 0 && ::waitpid(gdb, nullptr, 0) == gdb) return;
    }
    DIR* tasks = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!tasks) return;
    while (dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        const std::string dir = "/proc/" + std::to_string(pid) + "/task/" + task->d_name;
        std::ifstream comm(dir + "/comm"), wchan(dir + "/wchan");
        std::string name, waiting;
        std::getline(comm, name);
        std::getline(wchan, waiting);
        std::fprintf(stderr, "  thread %s (%s) waits in %s\n", task->d_name, name.c_str(), waiting.c_str());
    }
    ::closedir(tasks);
}

int supervise(char** argv, unsigned limitSeconds) {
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
    struct sigaction alarmAction {};
    alarmAction.sa_handler = noteLimit; // no SA_RESTART: the wait below returns
    ::sigaction(SIGALRM, &alarmAction, nullptr);
    if (limitSeconds > 0) ::alarm(limitSeconds);

    int status = 0;
    bool hung = false;
    for (;;) {
        const pid_t ended = ::waitpid(-1, &status, 0);
        const int waitError = errno;
        if (ended == testPid) break;
        if (limitReached && !hung) {
            hung = true;
            std::fflush(stdout);
            std::fprintf(stderr, "test_guard: %s still ran after %u s, so it is hung; its threads:\n", argv[0],
                         limitSeconds);
            // The test program may sit below wrappers (a private keyring): all are shown.
            const std::vector<pid_t> tree = below(testPid);
            for (pid_t pid : tree) ::kill(pid, SIGSTOP); // held still while they are read
            // Within the margin before the runner's own limit: past it, no more debugger.
            const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(90);
            for (pid_t pid : tree)
                if (!isZombie(pid)) printStacks(pid, std::chrono::steady_clock::now() < stop);
            ::kill(testPid, SIGKILL);
        }
        if (ended < 0 && waitError != EINTR) {
            std::fprintf(stderr, "test_guard: wait: %s\n", std::strerror(waitError));
            return 127;
        }
    }
    if (hung) {
        std::fprintf(stderr, "test_guard: ended %s, hung past %u s%s\n", argv[0], limitSeconds,
                     endLeftovers().empty() ? "" : ", and what it had started");
        return 124;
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
    unsigned limit = 0;
    int first = 1;
    if (argc >= 4 && std::strcmp(argv[1], "--limit") == 0) {
        limit = unsigned(std::strtoul(argv[2], nullptr, 10));
        first = 3;
    }
    if (argc > first && argv[first][0] != '-') return supervise(argv + first, limit);
    std::fprintf(stderr, "usage: test_guard [--limit SECONDS] PROGRAM [ARGS...] | "
                         "test_guard --tied PARENT_PID PROGRAM [ARGS...]\n");
    return 2;
}
