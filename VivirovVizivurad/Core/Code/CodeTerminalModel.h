#pragma once
#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VivirovKit/Support/SerialQueue.h"
#include "VivirovKit/Support/UUID.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Core/HostTools/ProcessRegistry.h"

namespace vivirov {

// The code workspace's terminal: every submitted line runs as its own login
// zsh; only the working directory carries over from one command to the
// next, reported back by a marker line the terminal appends. The transcript
// keeps the last 200 commands in memory; the commands run in this session
// can be walked back and forth into the input.
class CodeTerminalModel : public QObject {
    Q_OBJECT

public:
    static constexpr size_t kEntryCap = 200;
    static constexpr size_t kHistoryCap = 1000;
    static constexpr size_t kOutputCap = 8000; // characters
    static constexpr int kTimeoutSeconds = 600;
    static constexpr std::string_view kMarker = "__VIVIROV_CODE_PWD__";
    // Where the commands run, said beside the prompt: the user's own shell,
    // not the sandbox that contains the assistant's commands. A repository's
    // git settings and hooks apply here as in any terminal the user opens;
    // the sandbox is what keeps a contained command from planting them.
    static constexpr std::string_view kPlacement = "your shell \u00B7 outside the sandbox";
    static constexpr std::string_view kPlacementHelp =
        "Commands typed here run as you, with your full access, outside the sandbox that contains the "
        "assistant's commands. git here runs the repository's own settings and hooks, as in any terminal.";

    struct Entry {
        UUID id;
        std::string command;
        std::string output;               // composed, ending in the status line
        std::optional<int32_t> exitCode;  // none when killed
        bool killed = false;
    };
    struct RunResult {
        std::string text;
        std::optional<int32_t> code;
        bool killed = false;
        std::optional<std::string> cwd;   // the directory the shell ended in
    };

    explicit CodeTerminalModel(QObject* parent = nullptr);
    ~CodeTerminalModel() override;

    const std::vector<Entry>& entries() const { return entries_; }
    const std::string& input() const { return input_; }
    void setInput(const std::string& text);
    bool running() const { return running_; }
    // The command that runs now; empty while idle.
    const std::string& runningCommand() const { return runningCommand_; }
    // Absolute path in which the next command starts; the user's home at first.
    const std::string& cwd() const { return cwd_; }
    void setCwd(const std::string& path);
    ProcessRegistry& registry() { return registry_; }
    SerialQueue& queue() { return queue_; }

    // Runs `input` (trimmed) as one command; nothing for a blank input or
    // while a command runs, and then the input stays as typed.
    void run();
    // The Kill button: SIGTERM to the running command's group, SIGKILL 250 ms later.
    void kill();

    // Up and Down in the field: the previous or next command run in this
    // session into the input; past the newest comes back what was being
    // typed. False (and nothing changes) at either end.
    bool historyBack();
    bool historyForward();
    const std::vector<std::string>& history() const { return history_; }

    // The two-line shell text for `command` started in `directory`.
    static std::string commandLine(const std::string& command, const std::string& directory);
    // The shell text for a cd typed while `directory` no longer exists.
    static std::string goneFolderLine(const std::string& command, const std::string& directory);
    // Whether the command begins with the cd builtin.
    static bool isChangeOfFolder(std::string_view command);
    // Blocks for the command's life; runs on `queue` only. In a folder that
    // is gone only a cd runs.

    static RunResult runZsh(ProcessRegistry& registry, const std::string& command, const std::string& directory);
    // The entry's output and status from what the shell gave.
    static RunResult compose(const ProcessRegistry::Result& result);
    // The last `limit` characters, from the first whole line among them,
    // after a note of how many were cut; `unseen` counts characters known to
    // be cut already (output the runner dropped).
    static std::string cap(std::string_view text, size_t limit, size_t unseen = 0);

signals:
    void entriesChanged();
    void inputChanged();
    void runningChanged();
    void cwdChanged();

private:
    void finish(const std::string& command, RunResult result);

    std::vector<Entry> entries_;
    std::string input_;
    bool running_ = false;
    std::string runningCommand_;
    std::string cwd_;
    std::vector<std::string> history_;
    size_t historyAt_ = 0;   // history_.size(): at the line being typed
    std::string draft_;      // that line, kept while older commands are shown
    ProcessRegistry registry_;
    SerialQueue queue_{"com.dudive.vivirov.code.terminal"};
    GuiLife<CodeTerminalModel> life_{this}; // last: its weak ends expire first
};

} // namespace vivirov
