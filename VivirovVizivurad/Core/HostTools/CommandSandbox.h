#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VivirovVizivurad/Core/HostTools/WorkFolders.h"

namespace vivirov {

// Runs what the agent asks for inside bubblewrap, so that no spelling of a
// command can harm the computer or reach the user's session. It closes
// kinds of access rather than lists of places:
// - the whole file system read-only except the work folder (see
//   WorkFolderRule), the owner's scratch folder and a /tmp of the owner's
//   own; inside the work folder the repository's .git/config and .git/hooks
//   and the real targets of the user's start-up files stay read-only;
// - the app's data folder (the store, keys, other conversations' folders)
//   emptied but for the owner's own folders;
// - no local socket: a system-call filter (SandboxSyscallFilter) refuses
//   socket(AF_UNIX) unless the user allows local sockets, and refuses new
//   namespaces, mounts, keyrings and ptrace;
// - no capability: a user namespace of its own with every capability
//   dropped, the same view for root as for a normal user;
// - the places of keys and credentials (SecretPlaces) hidden by empty
//   mounts, /run and the session's named sockets hidden, and an environment
//   built from an allow-list, so no bus, display, agent or keyring address
//   gets in;
// - PID, IPC and network namespaces of its own: no signal reaches the app,
//   no abstract socket (X11's included) or loopback service of the host is
//   reachable; outbound network only when the user allows it, through
//   user-mode networking (pasta) with the host's loopback closed;
// - a file-size limit on every file it writes, and a floor of free disk
//   space below which the command is stopped.
// Thread-safe.
class CommandSandbox {
public:
    // Whether a sandbox can be made on this computer; asked once and kept.
    using Probe = std::function<bool()>;

    // What the network of the agent's commands is.
    enum class Network { off, on, unavailable };
    // Whether user-mode networking could give commands the network the
    // user allows; `untried`: installed, its trial run not made yet.
    enum class UserNetwork { works, untried, notInstalled, cannotRun, noSandbox };

    // The largest file a contained command may write.
    static constexpr unsigned long long maxFileBytes = 2ull << 30;
    // A contained command is stopped (or not started) when the disk that
    // holds its work folder has less free space than this.
    static constexpr unsigned long long minFreeBytes = 1ull << 30;

    struct Layout {
        std::string home;
        std::string workFolder;              // the command's working folder, writable
        std::vector<std::string> writable;   // other writable folders (the scratch folder, …)
        std::optional<std::string> tmpFolder; // bound at /tmp; none: a fresh one in memory
        std::vector<std::string> hidden;     // places emptied inside (keys, credentials, sockets)
        std::vector<std::string> concealed;  // folders emptied but for the writable ones they hold
        std::vector<std::string> pinned;     // writable folders that cannot be renamed or removed (.git)
        std::vector<std::string> readOnly;   // places inside the writable folders kept read-only
        std::optional<int> syscallFilterFd;  // the descriptor bubblewrap reads its filter from
        std::vector<std::pair<std::string, std::string>> environment; // the whole environment inside
        bool ownNetwork = true;              // false: the caller gives it one (pasta)
        std::string bwrap = "/usr/bin/bwrap";
    };

    // `appFolder` holds the app's own work and scratch folders.
    // `pastaProbe` says whether pasta can give a sandbox its network (the
    // real trial run when none).
    explicit CommandSandbox(std::string appFolder, Probe probe = {}, Probe pastaProbe = {});

    // The open workspace folder; none (or the home folder itself) falls back
    // to the app's own work folder.
    void setWorkspace(std::optional<std::string> folder) { folders_.setWorkspace(std::move(folder)); }
    // The work folder of the current tool scope's owner (see ToolScope).
    std::string workFolder() const;
    // The scratch folder of the current tool scope's owner.
    std::string scratchFolder() const;
    // Each owner's work folder and /tmp, for the app's own file tools too.
    WorkFolders& folders() { return folders_; }
    const WorkFolders& folders() const { return folders_; }

    // Whether the user lets contained commands reach the network: asked
    // before each command, so a changed setting holds from the next one.
    void setNetworkPolicy(std::function<bool()> allowed);
    void setNetworkAllowed(bool allowed) {
        setNetworkPolicy([allowed] { return allowed; });
    }
    Network network() const;
    // Whether the user lets contained commands open local (Unix) sockets:
    // asked before each command. Off, a command reaches no socket it did
    // not make itself.
    void setLocalSocketPolicy(std::function<bool()> allowed);
    bool localSocketsAllowed() const;
    // Runs bubblewrap's probe once, and pasta's when `tryPasta` (its trial
    // run can take seconds where it hangs): call it from a worker.
    UserNetwork userNetwork(bool tryPasta = true) const;

    bool available() const;
    // Why no sandbox can be made, for the user; empty while one can.
    std::string unavailableReason() const;

    // The argument list that runs `program arguments…` contained, with the
    // work folder, the scratch folder and `extraWritable` writable. The
    // folders are created when missing, and the work folder and /tmp get
    // their owner's permissions back (a command may have locked them).
    // [0] is the program to start (bwrap, or pasta around it).
    // `needsNetwork` is for the app's own fixed commands whose work is the
    // network (a clone from an allowed host): they get it whatever the
    // setting, through pasta where it runs, else the host's.
    std::vector<std::string> wrap(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& extraWritable = {}, bool needsNetwork = false) const;

    // Lines that explain a contained command's failure from its output: a
    // write refused by the read-only file system, a network that is not
    // there. Empty when there is nothing to explain.
    std::string explain(const std::string& output) const;
    // One or two sentences for the agent: where commands run, what they can
    // write, that /tmp is the conversation's own, and whether they have network.
    std::string describeForAgent(const std::string& owner) const;

    // The bubblewrap arguments for a layout, without the program (pure).
    static std::vector<std::string> arguments(const Layout& layout);
    // The environment inside: an allow-list of this process's variables, and
    // caches and user installs pointed below `scratch`.
    static std::vector<std::pair<std::string, std::string>> environment(const std::string& home,
                                                                         const std::string& scratch);
    // What stays read-only inside `folder` (writable otherwise): the real
    // targets of the start-up files of `home` that lie beneath it, and the
    // repository's .git/config and .git/hooks. `pinned` gets the folders
    // that must stay where they are (.git).
    static std::vector<std::string> protectedInside(const std::string& folder, const std::string& home,
                                                    std::vector<std::string>& pinned);
    // The session's sockets and runtime folders its variables name.
    static std::vector<std::string> sessionSockets();
    // The real probes: a trial run of bubblewrap with the options used here,
    // and one of pasta giving a sandbox its network.
    static bool probeBubblewrap();
    static bool probePasta();

private:
    bool pastaWorks() const;

    const std::string appFolder_;
    Probe probe_;
    Probe pastaProbe_;
    WorkFolders folders_;
    mutable std::mutex policyLock_;
    std::function<bool()> networkAllowed_;
    std::function<bool()> localSocketsAllowed_;
    mutable std::once_flag probed_;
    mutable bool available_ = false;
    mutable std::once_flag pastaProbed_;
    mutable bool pastaWorks_ = false;
    mutable std::atomic<bool> pastaTried_{false};
};

} // namespace vivirov
