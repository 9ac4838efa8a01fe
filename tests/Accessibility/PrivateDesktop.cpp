#include "tests/Accessibility/PrivateDesktop.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/TiedToTest.h"
#include "tests/support/WaitUntil.h"

namespace vivirov::test {

namespace {

// Runs argv tied to this test with the write end of a pipe passed as an
// argument; returns the pid and the first line the child writes to it, or
// an empty line when none comes within `limit`.
pid_t spawnReadingLine(const std::vector<std::string>& argv, std::string& line, const std::string& fdArgPrefix,
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
    std::vector<std::string> args = argv;
    // "--flag=N" or "-flag N"
    if (fdArgPrefix.back() == '=') {
        args.push_back(fdArgPrefix + std::to_string(fds[1]));
    } else {
        args.push_back(fdArgPrefix);
        args.push_back(std::to_string(fds[1]));
    }
    const pid_t pid = spawnTied(args, {}, {{fds[1], fds[1]}});
    ::close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (char c; std::chrono::steady_clock::now() < deadline;) {
        pollfd ready{fds[0], POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    ::close(fds[0]);
    return pid > 0 ? pid : 0;
}

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

} // namespace

PrivateDesktop& PrivateDesktop::shared() {
    static PrivateDesktop desktop;
    return desktop;
}

PrivateDesktop::PrivateDesktop() {
    if (!executable("/usr/bin/Xvfb") || !executable("/usr/bin/dbus-daemon") ||
        !executable("/usr/libexec/at-spi-bus-launcher")) {
        skipReason = "needs Xvfb, dbus-daemon and at-spi2-core (scripts/bootstrap installs them)";
        return;
    }
    std::string display;
    const pid_t xvfb = spawnReadingLine({"Xvfb", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, display,
                                        "-displayfd");
    if (xvfb) children_.push_back(xvfb);
    if (display.empty()) {
        skipReason = "Xvfb did not start";
        return;
    }
    // Before the bus starts: what it activates (the Accessibility registry)
    // takes its display from the bus, never from whatever the caller had.
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    // A session bus that starts only what the Accessibility stack needs: an
    // app on it must never reach the machine's keyring (whose daemon would
    // run with this process's home) or its file indexer.
    char folder[] = "/tmp/vivirov-desktop-XXXXXX";
    if (!::mkdtemp(folder)) {
        skipReason = "no folder for the private session bus";
        return;
    }
    busFolder_ = folder;
    namespace fs = std::filesystem;
    std::error_code fsError;
    fs::create_directories(busFolder_ + "/services", fsError);
    for (const char* service : {"org.a11y.Bus.service", "ca.desrt.dconf.service"})
        fs::create_symlink(fs::path("/usr/share/dbus-1/services") / service, busFolder_ + "/services/" + service, fsError);
    std::ofstream(busFolder_ + "/session.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><keep_umask/><listen>unix:tmpdir=/tmp</listen>"
           "<auth>EXTERNAL</auth><servicedir>" << busFolder_ << "/services</servicedir>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    std::string address;
    const pid_t bus = spawnReadingLine({"dbus-daemon", "--config-file=" + busFolder_ + "/session.conf", "--nofork"},
                                       address, "--print-address=");
    if (bus) children_.push_back(bus);
    if (address.empty()) {
        skipReason = "the private session bus did not start";
        return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");

    // Switching assistive technologies on starts the AT-SPI bus.
    GError* error = nullptr;
    GDBusConnection* session = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (session) {
        GVariant* reply = g_dbus_connection_call_sync(
            session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
            g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
        if (reply) g_variant_unref(reply);
        g_object_unref(session);
    }
    if (error) {
        skipReason = std::string("the AT-SPI bus did not start: ") + error->message;
        g_error_free(error);
    }
}

pid_t PrivateDesktop::launch(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> environment{"QT_QPA_PLATFORM=xcb"};
    environment.insert(environment.end(), extraEnv.begin(), extraEnv.end());
    const pid_t pid = spawnTied(argv, environment);
    if (pid > 0) children_.push_back(pid);
    return pid > 0 ? pid : 0;
}

PrivateDesktop::~PrivateDesktop() {
    // Each child leads its own group: the group goes, with what it started.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        ::kill(-*it, SIGCONT);
        ::kill(-*it, SIGTERM);
        const pid_t child = *it;
        if (!waitUntil([child] { return ::waitpid(child, nullptr, WNOHANG) != 0; }, std::chrono::seconds(10))) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    std::error_code error;
    if (!busFolder_.empty()) std::filesystem::remove_all(busFolder_, error);
}

} // namespace vivirov::test
