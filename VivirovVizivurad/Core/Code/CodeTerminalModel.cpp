#include "VivirovVizivurad/Core/Code/CodeTerminalModel.h"

#include <QDir>

#include <sys/stat.h>

#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/HostTools/ShellQuote.h"

namespace vivirov {

namespace {

bool isLineBreakAt(std::string_view s, size_t i, size_t& width) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    width = 1;
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return width = 2, true;
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
        return width = 3, true;
    return false;
}

// Line breaks only (spaces and tabs stay) trimmed from both ends.
std::string_view trimLineBreaks(std::string_view s) {
    size_t width = 0;
    while (!s.empty() && isLineBreakAt(s, 0, width)) s.remove_prefix(width);
    while (!s.empty()) {
        size_t cut = 0;
        for (size_t back = 1; back <= 3 && back <= s.size(); ++back)
            if (isLineBreakAt(s, s.size() - back, width) && width == back) cut = back;
        if (!cut) break;
        s.remove_suffix(cut);
    }
    return s;
}

bool isExistingAbsoluteFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

CodeTerminalModel::CodeTerminalModel(QObject* parent)
    : QObject(parent), cwd_(QDir::homePath().toStdString()) {}

CodeTerminalModel::~CodeTerminalModel() {
    // A command still running belongs to nobody once the terminal is gone.
    registry_.terminateAll(0);
}

void CodeTerminalModel::setInput(const std::string& text) {
    if (text == input_) return;
    input_ = text;
    emit inputChanged();
}

void CodeTerminalModel::setCwd(const std::string& path) {
    if (path == cwd_) return;
    cwd_ = path;
    emit cwdChanged();
}

void CodeTerminalModel::kill() { registry_.terminateAll(250); }

std::string CodeTerminalModel::commandLine(const std::string& command, const std::string& directory) {
    // A directory that cannot be entered ends the shell before the command
    // runs, so nothing runs in whatever folder the app itself is in. The
    // command's own status is carried past the marker line.
    return "cd " + shellQuoted(directory) + " || exit 1; " + command + "\n" +
           "__vivirov_status=$?; printf '\\n%s' \"" + std::string(kMarker) +
           "$(pwd)\"; exit $__vivirov_status";
}

std::string CodeTerminalModel::goneFolderLine(const std::string& command, const std::string& directory) {
    // The shell stands in an emptied folder of its own, so whatever follows
    // a cd that fails finds nothing to touch; a relative target is taken
    // from the gone folder, as in a shell still standing in it. The marker
    // is printed only from a folder that exists.
    return "builtin cd -q \"$(mktemp -d)\" && rmdir -- \"$PWD\" || exit 1\n"
           "cd() { if (( $# != 1 )); then builtin cd \"$@\"; return; fi; local target=$1; "
           "[[ $target == /* ]] || target=" + shellQuoted(directory) + "/$target; builtin cd -- ${target:a}; }\n" +
           command + "\n" + "__vivirov_status=$?; [[ -d $PWD ]] && printf '\\n%s' \"" + std::string(kMarker) +
           "$(pwd)\"; exit $__vivirov_status";
}

bool CodeTerminalModel::isChangeOfFolder(std::string_view command) {
    return command == "cd" || (command.size() > 2 && command.starts_with("cd") && (command[2] == ' ' || command[2] == '\t'));
}

CodeTerminalModel::RunResult CodeTerminalModel::runZsh(ProcessRegistry& registry, const std::string& command,
                                                       const std::string& directory) {
    if (isExistingAbsoluteFolder(directory))
        return compose(registry.runBash(commandLine(command, directory), kTimeoutSeconds));
    // Nothing runs in a folder the user did not choose, but a cd still
    // leads out of one that is gone.
    if (isChangeOfFolder(command)) return compose(registry.runBash(goneFolderLine(command, directory), kTimeoutSeconds));
    return {"working directory no longer exists: " + directory + "\n[exit 1]", 1, false, std::nullopt};
}

CodeTerminalModel::RunResult CodeTerminalModel::compose(const ProcessRegistry::Result& result) {
    RunResult run;
    std::string_view output = result.out;
    const size_t marker = output.rfind(kMarker);
    if (marker != std::string_view::npos) {
        const std::string reported = text::trimmed(output.substr(marker + kMarker.size()));
        // Only an existing absolute folder is taken: when a command printed
        // the marker itself and then ended the shell, nothing is reported and
        // what it printed stays its output.
        if (isExistingAbsoluteFolder(reported)) {
            run.cwd = reported;
            output = output.substr(0, marker);
        }
    }
    std::string text(trimLineBreaks(output));
    const std::string_view err = trimLineBreaks(result.err);
    if (!err.empty()) {
        if (!text.empty()) text += '\n';
        text += err;
    }
    text = cap(text, kOutputCap, result.outDropped + result.errDropped);
    if (!text.empty()) text += '\n';
    if (result.signaled) {
        text += "[killed — process group terminated]";
        run.killed = true;
    } else {
        text += "[exit " + std::to_string(result.exit) + "]";
        run.code = result.exit;
    }
    run.text = std::move(text);
    return run;
}

std::string CodeTerminalModel::cap(std::string_view text, size_t limit, size_t unseen) {
    const size_t total = text::graphemeCount(text);
    if (total <= limit && unseen == 0) return std::string(text);
    // The end is what a terminal user reads: the start gives way.
    size_t cut = total > limit ? text::graphemeByteOffset(text, total - limit) : 0;
    if (cut > 0 && text[cut - 1] != '\n') {
        const size_t lineEnd = text.find('\n', cut);
        if (lineEnd != std::string_view::npos && lineEnd + 1 < text.size()) cut = lineEnd + 1;
    }
    // The dropped middle of a huge output was never decoded; its bytes are
    // counted as characters.
    const size_t removed = text::graphemeCount(text.substr(0, cut)) + unseen;
    return "…[truncated " + std::to_string(removed) + " chars]\n" + std::string(text.substr(cut));
}

bool CodeTerminalModel::historyBack() {
    if (historyAt_ == 0) return false;
    if (historyAt_ == history_.size()) draft_ = input_;
    setInput(history_[--historyAt_]);
    return true;
}

bool CodeTerminalModel::historyForward() {
    if (historyAt_ >= history_.size()) return false;
    ++historyAt_;
    setInput(historyAt_ == history_.size() ? draft_ : history_[historyAt_]);
    return true;
}

void CodeTerminalModel::run() {
    const std::string command = text::trimmed(input_);
    if (command.empty() || running_) return;
    history_.push_back(command);
    if (history_.size() > kHistoryCap) history_.erase(history_.begin());
    historyAt_ = history_.size();
    draft_.clear();
    setInput({});
    running_ = true;
    runningCommand_ = command;
    emit runningChanged();
    queue_.async([weak = life_.weak(), registry = &registry_, command, directory = cwd_] {
        if (weak.expired()) return;
        auto result = std::make_shared<RunResult>(runZsh(*registry, command, directory));
        postToGui([weak, command, result] {
            if (CodeTerminalModel* model = GuiLife<CodeTerminalModel>::resolve(weak))
                model->finish(command, std::move(*result));
        });
    });
}

void CodeTerminalModel::finish(const std::string& command, RunResult result) {
    entries_.push_back({UUID::random(), command, std::move(result.text), result.code, result.killed});
    if (entries_.size() > kEntryCap) entries_.erase(entries_.begin(), entries_.end() - kEntryCap);
    emit entriesChanged();
    if (result.cwd) setCwd(*result.cwd);
    running_ = false;
    runningCommand_.clear();
    emit runningChanged();
}

} // namespace vivirov
