#pragma once
// Test side of the stand-in model server (tests/programs/FakeModelServer):
// starts it as a real child in its own process group on a port of the
// test's own, and ends it (SIGKILL to its group) when the test is done.
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/ProcessRunner.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/TiedToTest.h"

namespace vivirov::test {

inline std::string fakeModelServerPath() { return VIVIROV_FAKE_MODEL_SERVER; }

// The stand-in under the name of a model server the fleet knows, so that ps
// shows it as the fleet's own: a link named llama-server beside it.
inline std::string fakeLlamaServerPath() {
    namespace fs = std::filesystem;
    const fs::path link = fs::path(fakeModelServerPath()).parent_path() / "stand-in-bin" / "llama-server";
    std::error_code ignored; // another suite may make it at the same moment
    fs::create_directories(link.parent_path(), ignored);
    fs::create_symlink(fakeModelServerPath(), link, ignored);
    return link.string();
}

// A port nothing listens on right now, below the kernel's ephemeral range
// (32768 and up): an outgoing connection of a test running beside this one
// never takes it between the pick and a stand-in's bind, nor while a stand-in
// is restarted on it. A port is handed out once per process: the pick only
// tests the port and lets it go, so two usual ports picked for one test could
// otherwise share a port, and the second stand-in could not listen on it.
inline int freeLoopbackPort() {
    static std::mutex picking;
    static std::set<int> handedOut;
    static std::mt19937 pick{std::random_device{}()};
    std::lock_guard lock(picking);
    auto bindable = [](int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t length = sizeof address;
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (bound) ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return bound ? int(ntohs(address.sin_port)) : -1;
    };
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int port = std::uniform_int_distribution<int>(20000, 32000)(pick);
        if (!handedOut.count(port) && bindable(port) > 0) {
            handedOut.insert(port);
            return port;
        }
    }
    return bindable(0); // the kernel's pick, as a last resort
}

inline bool acceptsConnections(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

class FakeServerProcess {
public:
    struct Options {
        std::string health = "200"; // or "404", "503", "never"
        std::string props = "404";  // or a context size, or "malformed"
        bool ignoreTerm = false;
        std::vector<std::string> extraArguments; // e.g. a marker for ps to show
    };

    FakeServerProcess(int port, Options options) : port_(port) {
        ProcessRequest request;
        request.program = fakeLlamaServerPath();
        request.arguments = {"--port", std::to_string(port), "--health", options.health, "--props", options.props};
        if (options.ignoreTerm) request.arguments.push_back("--ignore-term");
        request.arguments.insert(request.arguments.end(), options.extraArguments.begin(),
                                 options.extraArguments.end());
        ProcessStart started = ProcessRunner::start(tiedToTest(request));
        EXPECT_TRUE(started.started) << started.startError;
        process_ = started.process;
        EXPECT_TRUE(waitUntil([&] { return acceptsConnections(port); })) << "stand-in never listened";
    }
    ~FakeServerProcess() {
        if (process_ && process_->isRunning()) ::killpg(process_->pid(), SIGKILL);
        if (process_) waitUntil([&] { return !process_->isRunning(); });
    }
    FakeServerProcess(const FakeServerProcess&) = delete;
    FakeServerProcess& operator=(const FakeServerProcess&) = delete;

    int port() const { return port_; }
    bool isRunning() const { return process_ && process_->isRunning(); }
    bool waitForExit() const { return waitUntil([&] { return !isRunning(); }); }

private:
    int port_;
    std::shared_ptr<RunningProcess> process_;
};

// Runs `call` on a worker with `clock` as the process clock, moving the
// clock on by `step` whenever the worker sleeps on it and `mayAdvance` says
// so, until the call returns.
template <typename Call, typename MayAdvance = bool (*)()>
auto runAdvancing(FakeClock& clock, uint64_t stepNanos, Call call, MayAdvance mayAdvance = [] { return true; }) {
    Clock::setCurrent(&clock);
    auto result = std::async(std::launch::async, call);
    while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        if (clock.sleepers() > 0 && mayAdvance()) clock.advance(stepNanos);
    Clock::setCurrent(nullptr);
    return result.get();
}

} // namespace vivirov::test
