#include "VivirovVizivurad/Core/HostTools/CommandSandbox.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/ProcessRunner.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/ToolScope.h"
#include "VivirovVizivurad/Core/HostTools/FolderPaths.h"
#include "VivirovVizivurad/Core/HostTools/SandboxSyscallFilter.h"
#include "VivirovVizivurad/Core/HostTools/SecretPlaces.h"
#include "VivirovVizivurad/Core/HostTools/StartupFiles.h"

extern char** environ;

namespace vivirov {

namespace {

namespace fs = std::filesystem;
using folderpaths::clean;
using folderpaths::within;

// The private /tmp (when a command has no owner), /dev/shm, /run and the
// emptied places live in memory: bounded.
constexpr unsigned long long kTmpBytes = 1ull << 30;
constexpr unsigned long long kShmBytes = 256ull << 20;
constexpr unsigned long long kSmallBytes = 1ull << 20;

// The devices a shell and ordinary programs need; nothing that reaches a disk.
constexpr const char* kDevices[] = {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/tty"};

constexpr const char* kPasta = "/usr/bin/pasta";
constexpr const char* kPrlimit = "/usr/bin/prlimit";
// The descriptor the filter reaches bubblewrap on: opened by a shell just
// before it becomes bubblewrap, so no other child of the app inherits it.
constexpr int kFilterFd = 9;

constexpr const char* kNoLocalSockets =
    "no local sockets inside the sandbox: a command cannot open a Unix socket (socket(AF_UNIX) fails with "
    "\"Address family not supported\"), so servers and clients that talk through one (a database's socket, "
    "a test server on a socket path, Docker) do not work; pipes and socketpair do.";

// What bubblewrap is asked to do in every run (and in the probe).
const std::vector<std::string>& isolation() {
    static const std::vector<std::string> options = {
        "--unshare-pid", "--unshare-ipc",
        // A user namespace of its own with no capability, for root as for a
        // normal user, and none to be made inside it.
        "--unshare-user", "--disable-userns", "--cap-drop", "ALL",
        // A session of its own: no controlling terminal to push keys into,
        // and the sandbox ends with the bwrap process the app signals.
        "--new-session", "--die-with-parent"};
    return options;
}

// pasta gives the sandbox outbound network and nothing of the host: no
// port of the host's loopback forwarded in either direction, and the
// gateway address not mapped to the host.
const std::vector<std::string>& pastaOptions() {
    static const std::vector<std::string> options = {kPasta, "--config-net", "--quiet", "--no-map-gw",
                                                     "-t", "none", "-u", "none", "-T", "none", "-U", "none", "--"};
    return options;
}

// Variables of this process a command may see: none names a socket, a
// display, an agent or a key.
bool passedIn(const std::string& name) {
    static const std::array kNames{"PATH", "HOME", "USER", "LOGNAME", "SHELL", "LANG", "LANGUAGE", "TZ", "TERM"};
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end() || text::startsWith(name, "LC_");
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    out.push_back(text.substr(start));
    return out;
}

void addPath(std::vector<std::string>& out, const std::string& path) {
    if (path.empty() || path.front() != '/') return;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    out.push_back(folderpaths::real(path));
}

// Every "unix:path=…" of a D-Bus address list.
void addBusPaths(std::vector<std::string>& out, const std::string& address) {
    for (const auto& entry : split(address, ';')) {
        if (!text::startsWith(entry, "unix:")) continue;
        for (const auto& key : split(entry.substr(5), ','))
            if (text::startsWith(key, "path=")) addPath(out, key.substr(5));
    }
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Where the app keeps its settings: $XDG_CONFIG_HOME, else ~/.config.
std::string appSettingsFolder() {
    const std::string config = variable("XDG_CONFIG_HOME");
    return (config.empty() || config.front() != '/' ? paths::home() + "/.config" : config) + "/com.dudive.vivirov";
}

// Gives the owner back a folder a command locked (chmod 000 .), so the next
// command can start in it.
void unlock(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU);
}

// A trial run of argv. One that fails may only have met a passing shortage
// (a resource spent for a moment), and its verdict holds for the app's life:
// it is tried up to `attempts` times (not again after running out its time:
// that would only multiply a hang), and the last failure's own words go to
// the log.
bool probeRun(std::vector<std::string> argv, int attempts = 1) {
    ProcessRequest request;
    request.program = argv.front();
    request.arguments.assign(argv.begin() + 1, argv.end());
    request.timeLimit = std::chrono::seconds(20);
    for (int attempt = 1;; ++attempt) {
        const auto run = ProcessRunner::run(request);
        if (run.succeeded()) return true;
        if (attempt < attempts && !run.timedOut) continue;
        std::string why = run.timedOut ? "no answer in 20 s" : text::graphemePrefix(run.stderrData, 300);
        if (why.empty()) why = "exit status " + std::to_string(run.exitStatus);
        logLine("[vivirov] trial run of " + argv.front() + " failed" +
                (attempt > 1 ? " " + std::to_string(attempt) + " times" : std::string()) + ": " + why);
        return false;
    }
}

std::vector<std::string> probeSandbox(bool ownNetwork) {
    std::vector<std::string> argv = {"/usr/bin/bwrap", "--ro-bind", "/", "/", "--proc", "/proc", "--tmpfs", "/dev",
                                     "--tmpfs", "/tmp", "--clearenv"};
    if (ownNetwork) argv.push_back("--unshare-net");
    argv.insert(argv.end(), isolation().begin(), isolation().end());
    argv.insert(argv.end(), {"--", "/bin/true"});
    return argv;
}

} // namespace

CommandSandbox::CommandSandbox(std::string appFolder, Probe probe, Probe pastaProbe)
    : appFolder_(clean(appFolder)), probe_(probe ? std::move(probe) : Probe(&CommandSandbox::probeBubblewrap)),
      pastaProbe_(pastaProbe ? std::move(pastaProbe) : Probe(&CommandSandbox::probePasta)), folders_(appFolder_) {}

std::string CommandSandbox::workFolder() const { return folders_.workFolder(ToolScope::current()); }

std::string CommandSandbox::scratchFolder() const { return folders_.scratchFolder(ToolScope::current()); }

bool CommandSandbox::available() const {
    std::call_once(probed_, [this] { available_ = probe_(); });
    return available_;
}

void CommandSandbox::setNetworkPolicy(std::function<bool()> allowed) {
    std::lock_guard guard(policyLock_);
    networkAllowed_ = std::move(allowed);
}

void CommandSandbox::setLocalSocketPolicy(std::function<bool()> allowed) {
    std::lock_guard guard(policyLock_);
    localSocketsAllowed_ = std::move(allowed);
}

bool CommandSandbox::localSocketsAllowed() const {
    std::function<bool()> allowed;
    {
        std::lock_guard guard(policyLock_);
        allowed = localSocketsAllowed_;
    }
    return allowed && allowed();
}

CommandSandbox::Network CommandSandbox::network() const {
    std::function<bool()> allowed;
    {
        std::lock_guard guard(policyLock_);
        allowed = networkAllowed_;
    }
    if (!allowed || !allowed()) return Network::off;
    return pastaWorks() ? Network::on : Network::unavailable;
}

bool CommandSandbox::pastaWorks() const {
    std::call_once(pastaProbed_, [this] {
        pastaWorks_ = pastaProbe_();
        pastaTried_ = true;
    });
    return pastaWorks_;
}

CommandSandbox::UserNetwork CommandSandbox::userNetwork(bool tryPasta) const {
    if (!available()) return UserNetwork::noSandbox;
    if (!tryPasta && !pastaTried_) return isExecutableFile(kPasta) ? UserNetwork::untried : UserNetwork::notInstalled;
    if (pastaWorks()) return UserNetwork::works;
    return isExecutableFile(kPasta) ? UserNetwork::cannotRun : UserNetwork::notInstalled;
}

std::string CommandSandbox::unavailableReason() const {
    if (available()) return "";
    if (!isExecutableFile(Layout{}.bwrap))
        return "Commands cannot run in a sandbox: bubblewrap (bwrap) is not installed. Accept and God modes ask "
               "before every command.";
    return "Commands cannot run in a sandbox: this computer does not allow user namespaces. Accept and God modes "
           "ask before every command.";
}

std::vector<std::pair<std::string, std::string>> CommandSandbox::environment(const std::string& home,
                                                                             const std::string& scratch) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const auto eq = text.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = text.substr(0, eq);
        if (name == "PATH") path = text.substr(eq + 1);
        else if (name != "HOME" && passedIn(name)) out.emplace_back(name, text.substr(eq + 1));
    }
    // The home folder is read-only inside: caches and user installs go to
    // the scratch folder, and what they install is on the PATH.
    const std::vector<std::pair<std::string, std::string>> writablePlaces = {
        {"XDG_CACHE_HOME", scratch + "/cache"},   {"PIP_CACHE_DIR", scratch + "/cache/pip"},
        {"PYTHONUSERBASE", scratch + "/local"},   {"npm_config_prefix", scratch + "/npm"},
        {"npm_config_cache", scratch + "/cache/npm"}, {"CARGO_HOME", scratch + "/cargo"},
        {"GOPATH", scratch + "/go"},              {"GOCACHE", scratch + "/cache/go-build"},
    };
    out.insert(out.end(), writablePlaces.begin(), writablePlaces.end());
    path = scratch + "/local/bin:" + scratch + "/npm/bin:" + scratch + "/cargo/bin:" + scratch + "/go/bin:" + path;
    out.emplace_back("PATH", path);
    out.emplace_back("HOME", home);
    out.emplace_back("TMPDIR", "/tmp");
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> CommandSandbox::sessionSockets() {
    std::vector<std::string> out;
    for (const char* bus : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"})
        addBusPaths(out, variable(bus));
    addPath(out, variable("SSH_AUTH_SOCK"));
    addPath(out, split(variable("GPG_AGENT_INFO"), ':').front()); // path:pid:protocol
    std::string pulse = variable("PULSE_SERVER");
    if (text::startsWith(pulse, "unix:")) pulse = pulse.substr(5);
    addPath(out, pulse);
    const std::string runtime = variable("XDG_RUNTIME_DIR");
    addPath(out, runtime);
    const std::string wayland = variable("WAYLAND_DISPLAY");
    if (!wayland.empty()) addPath(out, wayland.front() == '/' ? wayland : runtime + "/" + wayland);
    // Cookies that open the display and the session manager.
    addPath(out, variable("XAUTHORITY"));
    addPath(out, variable("ICEAUTHORITY"));
    std::string kerberos = variable("KRB5CCNAME");
    if (text::startsWith(kerberos, "FILE:")) kerberos = kerberos.substr(5);
    addPath(out, kerberos);
    addPath(out, "/run/user/" + std::to_string(::getuid()));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::string> CommandSandbox::arguments(const Layout& layout) {
    std::vector<std::string> args = {"--ro-bind", "/", "/", "--proc", "/proc", "--tmpfs", "/dev"};
    std::error_code ec;
    for (const char* device : kDevices)
        if (fs::exists(device, ec)) args.insert(args.end(), {"--dev-bind", device, device});
    args.insert(args.end(), {"--symlink", "/proc/self/fd", "/dev/fd", "--symlink", "/proc/self/fd/0", "/dev/stdin",
                             "--symlink", "/proc/self/fd/1", "/dev/stdout", "--symlink", "/proc/self/fd/2",
                             "/dev/stderr", "--dir", "/dev/shm", "--size", std::to_string(kShmBytes), "--tmpfs",
                             "/dev/shm",
                             // Nothing new appears in /dev: a write to a missing
                             // device name would otherwise fill memory.
                             "--remount-ro", "/dev"});
    if (layout.tmpFolder)
        args.insert(args.end(), {"--bind", clean(*layout.tmpFolder), "/tmp"});
    else
        args.insert(args.end(), {"--size", std::to_string(kTmpBytes), "--tmpfs", "/tmp"});
    // The system and session buses, the user's runtime folder (display,
    // sound, keyring and agent sockets) and the system's service sockets.
    args.insert(args.end(), {"--size", std::to_string(kSmallBytes), "--tmpfs", "/run"});
    if (fs::is_directory(fs::symlink_status("/var/run", ec)))
        args.insert(args.end(), {"--size", std::to_string(kSmallBytes), "--tmpfs", "/var/run"});
    // A resolver file kept in /run stays readable, or names never resolve.
    const std::string resolver = folderpaths::real("/etc/resolv.conf");
    if (within(resolver, "/run") && fs::exists(resolver, ec)) args.insert(args.end(), {"--ro-bind", resolver, resolver});

    std::vector<std::string> writable = {clean(layout.workFolder)};
    for (const auto& folder : layout.writable) writable.push_back(clean(folder));
    // Emptied folders (the app's data folder) keep only the writable folders
    // they hold, each at its place in a read-only emptiness.
    for (const auto& place : layout.concealed) {
        const std::string folder = clean(place);
        if (!fs::is_directory(folder, ec)) continue;
        args.insert(args.end(), {"--size", std::to_string(kSmallBytes), "--tmpfs", folder});
        for (const auto& w : writable)
            if (within(w, folder)) args.insert(args.end(), {"--dir", w});
        args.insert(args.end(), {"--remount-ro", folder});
    }
    for (const auto& folder : writable) args.insert(args.end(), {"--bind", folder, folder});
    // Inside the writable folders: a folder pinned in place (bound onto
    // itself, it can be neither renamed nor removed) and what stays read-only.
    for (const auto& folder : layout.pinned) args.insert(args.end(), {"--bind", clean(folder), clean(folder)});
    for (const auto& place : layout.readOnly) args.insert(args.end(), {"--ro-bind", clean(place), clean(place)});

    // A writable folder that holds the home folder would open its start-up
    // files, keys and configuration: they are put back read-only on top.
    const std::string home = clean(layout.home);
    if (std::any_of(writable.begin(), writable.end(), [&](const std::string& w) { return within(home, w); })) {
        std::vector<std::string> dotFiles;
        for (const auto& entry : fs::directory_iterator(home, ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.empty() && name[0] == '.') dotFiles.push_back(entry.path().string());
        }
        std::sort(dotFiles.begin(), dotFiles.end());
        for (const auto& path : dotFiles) args.insert(args.end(), {"--ro-bind", path, path});
        // The app's own folders below them (~/.local/share/…) stay writable.
        for (const auto& folder : writable)
            if (std::any_of(dotFiles.begin(), dotFiles.end(), [&](const std::string& h) { return within(folder, h); }))
                args.insert(args.end(), {"--bind", folder, folder});
    }

    // Keys, credentials and sockets are not there to read: an empty folder
    // or an empty file takes each one's place.
    std::vector<std::string> emptied;
    for (const auto& place : layout.hidden) {
        const std::string path = clean(place);
        if (within(path, "/tmp") || within(path, "/run") || within(path, "/proc") || within(path, "/dev")) continue;
        if (std::any_of(writable.begin(), writable.end(), [&](const std::string& w) { return within(w, path); }))
            continue; // the folder the user chose to work in stays open
        if (std::any_of(emptied.begin(), emptied.end(), [&](const std::string& e) { return within(path, e); }) ||
            std::any_of(layout.concealed.begin(), layout.concealed.end(),
                        [&](const std::string& c) { return within(path, clean(c)); }))
            continue; // already gone with the folder that holds it
        if (fs::is_directory(fs::symlink_status(path, ec))) {
            emptied.push_back(path);
            args.insert(args.end(), {"--size", std::to_string(kSmallBytes), "--tmpfs", path, "--remount-ro", path});
        } else
            args.insert(args.end(), {"--ro-bind", "/dev/null", path});
    }

    args.insert(args.end(), isolation().begin(), isolation().end());
    if (layout.ownNetwork) args.push_back("--unshare-net");
    if (layout.syscallFilterFd) args.insert(args.end(), {"--seccomp", std::to_string(*layout.syscallFilterFd)});
    args.push_back("--clearenv");
    for (const auto& [name, value] : layout.environment) args.insert(args.end(), {"--setenv", name, value});
    args.insert(args.end(), {"--chdir", clean(layout.workFolder)});
    return args;
}

std::vector<std::string> CommandSandbox::wrap(const std::string& program, const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& extraWritable, bool needsNetwork) const {
    const std::string owner = ToolScope::current();
    Layout layout;
    layout.home = paths::home();
    layout.workFolder = folders_.workFolder(owner);
    layout.writable = {folders_.scratchFolder(owner)};
    layout.writable.insert(layout.writable.end(), extraWritable.begin(), extraWritable.end());
    layout.tmpFolder = folders_.tmpFolder(owner);
    paths::ensureDirectory(layout.workFolder);
    for (const auto& folder : layout.writable) paths::ensureDirectory(folder);
    if (layout.tmpFolder) paths::ensureDirectory(*layout.tmpFolder);
    unlock(layout.workFolder);
    if (layout.tmpFolder) unlock(*layout.tmpFolder);

    // The store, the keys, the settings and every other owner's folders are
    // not there.
    layout.concealed = {appFolder_, appSettingsFolder()};
    layout.hidden = SecretPlaces::existing(layout.home);
    const auto named = sessionSockets();
    layout.hidden.insert(layout.hidden.end(), named.begin(), named.end());
    std::sort(layout.hidden.begin(), layout.hidden.end()); // folders before what they hold
    layout.hidden.erase(std::unique(layout.hidden.begin(), layout.hidden.end()), layout.hidden.end());
    layout.readOnly = protectedInside(layout.workFolder, layout.home, layout.pinned);
    layout.environment = environment(layout.home, folders_.scratchFolder(owner));
    bool pasta = network() == Network::on;
    if (needsNetwork && !pasta) pasta = pastaWorks();
    layout.ownNetwork = !pasta && !needsNetwork;

    // Without its filter a command would reach every socket it can see: it
    // does not run then.
    const auto filter = SandboxSyscallFilter::file(appFolder_ + "/sandbox", localSocketsAllowed());
    if (!filter)
        return {"/bin/sh", "-c",
                "echo 'vivirov: the sandbox cannot run this command: its system-call filter could not be made' >&2; "
                "exit 126"};
    layout.syscallFilterFd = kFilterFd;

    std::vector<std::string> argv;
    if (pasta) argv = pastaOptions();
    argv.insert(argv.end(), {"/bin/sh", "-c", "exec \"$@\" " + std::to_string(kFilterFd) + "<\"$0\"", *filter,
                             layout.bwrap});
    auto options = CommandSandbox::arguments(layout);
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    // Every file the command writes is bounded; it cannot raise the limit.
    if (isExecutableFile(kPrlimit))
        argv.insert(argv.end(), {kPrlimit, "--fsize=" + std::to_string(maxFileBytes), "--"});
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

std::vector<std::string> CommandSandbox::protectedInside(const std::string& folder, const std::string& home,
                                                         std::vector<std::string>& pinned) {
    std::vector<std::string> out = StartupFiles::targetsIn(folder, home);
    // What git runs on its own (hooks, and the commands its configuration
    // names) must not be planted by a command for the user's git to run
    // later, outside the sandbox; everything else in .git stays writable.
    const std::string git = clean(folder) + "/.git";
    std::error_code ec;
    const auto kind = fs::symlink_status(git, ec).type();
    if (kind == fs::file_type::directory) {
        pinned.push_back(git);
        if (!fs::exists(git + "/hooks", ec)) fs::create_directory(git + "/hooks", ec);
        for (const char* part : {"/config", "/hooks"})
            if (fs::exists(fs::symlink_status(git + part, ec))) out.push_back(git + part);
    } else if (kind == fs::file_type::regular) {
        out.push_back(git); // a pointer to the repository elsewhere stays as it is
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string CommandSandbox::explain(const std::string& output) const {
    const std::string lower = text::lowercased(output);
    std::string out;
    auto add = [&out](const std::string& line) { out += (out.empty() ? "" : "\n") + line; };
    static const std::array kReadOnly{"read-only file system", "device or resource busy", "could not lock config file"};
    if (std::any_of(kReadOnly.begin(), kReadOnly.end(),
                    [&](const char* marker) { return lower.find(marker) != std::string::npos; }))
        add("read-only inside the sandbox: commands can write only the work folder (" + workFolder() +
            "), /tmp and the scratch folder (" + scratchFolder() +
            "); the rest of the file system, the home folder included, is read-only. In the work folder the "
            "repository's .git/config and .git/hooks and the files your shell and desktop run at start-up stay "
            "read-only too, so nothing a command plants there runs later outside the sandbox.");
    if (!localSocketsAllowed() && lower.find("address family not supported") != std::string::npos)
        add(std::string(kNoLocalSockets) +
            " If a tool needs them, turn on \"Let commands use local sockets\" (Settings & Vault, API Vault).");
    static const std::array kNoNetwork{"could not resolve host", "couldn't resolve host", "temporary failure in name resolution",
                                       "name or service not known", "network is unreachable",
                                       "no address associated with hostname", "could not resolve hostname",
                                       "failed to establish a new connection", "eai_again", "enotfound",
                                       "name resolution", "getaddrinfo"};
    const auto net = network();
    if (net != Network::on && std::any_of(kNoNetwork.begin(), kNoNetwork.end(), [&](const char* marker) {
            return lower.find(marker) != std::string::npos;
        })) {
        add(net == Network::off
                   ? "no network inside the sandbox: network access for commands is off (Settings & Vault, API "
                     "Vault: \"Let commands reach the network\")."
                   : "no network inside the sandbox: user-mode networking (pasta) cannot run on this computer.");
    }
    return out;
}

std::string CommandSandbox::describeForAgent(const std::string& owner) const {
    std::string text = "Your shell commands run in a sandbox: they start in the work folder " +
                       folders_.workFolder(owner) +
                       " and can write only there, in /tmp (private to this conversation and kept between its "
                       "commands) and in " + folders_.scratchFolder(owner) +
                       "; the rest of the file system is read-only and keys and credentials are hidden. ";
    if (const auto refused = folders_.workspaceRefusal()) text += "Note: " + *refused + " ";
    if (!localSocketsAllowed()) {
        std::string sockets = kNoLocalSockets;
        sockets.front() = 'N';
        text += sockets + " ";
    }
    switch (network()) {
    case Network::on:
        text += "They have outbound network, but not this computer's own services (localhost).";
        break;
    case Network::off:
        text += "They have no network (the user has turned it off); use the web tools instead.";
        break;
    case Network::unavailable:
        text += "They have no network (it cannot be given on this computer); use the web tools instead.";
        break;
    }
    return text;
}

bool CommandSandbox::probeBubblewrap() {
    return isExecutableFile(Layout{}.bwrap) && probeRun(probeSandbox(true), 3);
}

bool CommandSandbox::probePasta() {
    // Started by root, pasta turns itself into nobody and can then never join
    // the namespace of the command it started as root: it retries without end,
    // a core busy, until the trial's time runs out. Root's commands get no
    // network through it, told at once (keeping root's identity would leave a
    // root process facing whatever the command sends).
    if (::geteuid() == 0) return false;
    if (!isExecutableFile(kPasta) || !probeBubblewrap()) return false;
    auto argv = pastaOptions();
    const auto sandbox = probeSandbox(false);
    argv.insert(argv.end(), sandbox.begin(), sandbox.end());
    return probeRun(argv);
}

} // namespace vivirov
