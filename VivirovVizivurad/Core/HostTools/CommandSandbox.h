#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vivirov {

// Runs what the agent asks for inside bubblewrap, so that no spelling of a
// command can harm the computer: the whole file system read-only except the
// work folder (the open workspace, or a folder of the app's own, never the
// home folder itself), the app's scratch folder and a private /tmp; only the
// null, zero, urandom and tty devices; a PID namespace of its own, so a
// signal reaches only the command's own processes; the home folder's
// start-up files, keys and configuration read-only even inside a workspace
// that holds them; the network as outside. Thread-safe.
class CommandSandbox {
public:
    // Whether a sandbox can be made on this computer; asked once and kept.
    using Probe = std::function<bool()>;

    struct Layout {
        std::string home;
        std::string workFolder;              // the command's working folder, writable
        std::vector<std::string> writable;   // other writable folders (the scratch folder, …)
        std::string bwrap = "/usr/bin/bwrap";
    };

    // `appFolder` holds the app's own work and scratch folders.
    explicit CommandSandbox(std::string appFolder, Probe probe = {});

    // The open workspace folder; none (or the home folder itself) falls back
    // to the app's own work folder.
    void setWorkspace(std::optional<std::string> folder);
    std::string workFolder() const;
    std::string scratchFolder() const;

    bool available() const;
    // Why no sandbox can be made, for the user; empty while one can.
    std::string unavailableReason() const;

    // The argument list that runs `program arguments…` contained, with the
    // work folder, the scratch folder and `extraWritable` writable. The
    // folders are created when missing. [0] is the bwrap program.
    std::vector<std::string> wrap(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& extraWritable = {}) const;

    // The bubblewrap arguments for a layout, without the program (pure).
    static std::vector<std::string> arguments(const Layout& layout);
    // The real probe: a trial run of bubblewrap with the options used here.
    static bool probeBubblewrap();

private:
    const std::string appFolder_;
    Probe probe_;
    mutable std::mutex lock_;
    std::optional<std::string> workspace_;
    mutable std::once_flag probed_;
    mutable bool available_ = false;
};

} // namespace vivirov
