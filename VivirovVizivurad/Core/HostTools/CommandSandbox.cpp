#include "VivirovVizivurad/Core/HostTools/CommandSandbox.h"

#include <algorithm>
#include <filesystem>

#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/ProcessRunner.h"

namespace vivirov {

namespace {

namespace fs = std::filesystem;

// The absolute, lexically clean form of a folder (no trailing slash).
std::string clean(const std::string& path) {
    std::string out = fs::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// `inner` is `outer` or lies below it.
bool within(const std::string& inner, const std::string& outer) {
    if (outer == "/") return true;
    return inner == outer || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                              inner[outer.size()] == '/');
}

// The private /tmp and /dev/shm live in memory: bounded.
constexpr unsigned long long kTmpBytes = 1ull << 30;
constexpr unsigned long long kShmBytes = 256ull << 20;

// The devices a shell and ordinary programs need; nothing that reaches a disk.
constexpr const char* kDevices[] = {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/tty"};

// What bubblewrap is asked to do in every run (and in the probe).
const std::vector<std::string>& isolation() {
    static const std::vector<std::string> options = {
        "--unshare-pid", "--unshare-ipc",
        // A session of its own: no controlling terminal to push keys into,
        // and the sandbox ends with the bwrap process the app signals.
        "--new-session", "--die-with-parent"};
    return options;
}

} // namespace

CommandSandbox::CommandSandbox(std::string appFolder, Probe probe)
    : appFolder_(clean(appFolder)), probe_(probe ? std::move(probe) : Probe(&CommandSandbox::probeBubblewrap)) {}

void CommandSandbox::setWorkspace(std::optional<std::string> folder) {
    std::lock_guard guard(lock_);
    workspace_ = std::move(folder);
}

std::string CommandSandbox::workFolder() const {
    std::optional<std::string> workspace;
    {
        std::lock_guard guard(lock_);
        workspace = workspace_;
    }
    if (workspace && !workspace->empty() && workspace->front() == '/') {
        const std::string folder = clean(*workspace);
        // The home folder, or a folder that holds it, would make the whole home writable.
        if (!within(clean(paths::home()), folder)) return folder;
    }
    return appFolder_ + "/work";
}

std::string CommandSandbox::scratchFolder() const { return appFolder_ + "/scratch"; }

bool CommandSandbox::available() const {
    std::call_once(probed_, [this] { available_ = probe_(); });
    return available_;
}

std::string CommandSandbox::unavailableReason() const {
    if (available()) return "";
    if (!isExecutableFile(Layout{}.bwrap))
        return "Commands cannot run in a sandbox: bubblewrap (bwrap) is not installed. Accept and God modes ask "
               "before every command.";
    return "Commands cannot run in a sandbox: this computer does not allow user namespaces. Accept and God modes "
           "ask before every command.";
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
                             "--remount-ro", "/dev", "--size", std::to_string(kTmpBytes), "--tmpfs", "/tmp"});

    std::vector<std::string> writable = {clean(layout.workFolder)};
    for (const auto& folder : layout.writable) writable.push_back(clean(folder));
    for (const auto& folder : writable) args.insert(args.end(), {"--bind", folder, folder});

    // A writable folder that holds the home folder would open its start-up
    // files, keys and configuration: they are put back read-only on top.
    const std::string home = clean(layout.home);
    if (std::any_of(writable.begin(), writable.end(), [&](const std::string& w) { return within(home, w); })) {
        std::vector<std::string> hidden;
        for (const auto& entry : fs::directory_iterator(home, ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.empty() && name[0] == '.') hidden.push_back(entry.path().string());
        }
        std::sort(hidden.begin(), hidden.end());
        for (const auto& path : hidden) args.insert(args.end(), {"--ro-bind", path, path});
        // The app's own folders below them (~/.local/share/…) stay writable.
        for (const auto& folder : writable)
            if (std::any_of(hidden.begin(), hidden.end(), [&](const std::string& h) { return within(folder, h); }))
                args.insert(args.end(), {"--bind", folder, folder});
    }
    args.insert(args.end(), isolation().begin(), isolation().end());
    args.insert(args.end(), {"--setenv", "TMPDIR", "/tmp", "--chdir", clean(layout.workFolder)});
    return args;
}

std::vector<std::string> CommandSandbox::wrap(const std::string& program, const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& extraWritable) const {
    Layout layout;
    layout.home = paths::home();
    layout.workFolder = workFolder();
    layout.writable = {scratchFolder()};
    layout.writable.insert(layout.writable.end(), extraWritable.begin(), extraWritable.end());
    paths::ensureDirectory(layout.workFolder);
    for (const auto& folder : layout.writable) paths::ensureDirectory(folder);

    std::vector<std::string> argv = {layout.bwrap};
    auto options = CommandSandbox::arguments(layout);
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

bool CommandSandbox::probeBubblewrap() {
    const std::string bwrap = Layout{}.bwrap;
    if (!isExecutableFile(bwrap)) return false;
    ProcessRequest request;
    request.program = bwrap;
    request.arguments = {"--ro-bind", "/", "/", "--proc", "/proc", "--tmpfs", "/dev", "--tmpfs", "/tmp"};
    request.arguments.insert(request.arguments.end(), isolation().begin(), isolation().end());
    request.arguments.insert(request.arguments.end(), {"--", "/bin/true"});
    request.timeLimit = std::chrono::seconds(20);
    return ProcessRunner::run(request).succeeded();
}

} // namespace vivirov
