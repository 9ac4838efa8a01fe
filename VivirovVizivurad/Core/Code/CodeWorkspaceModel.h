#pragma once
#include <QObject>
#include <QSettings>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VivirovKit/Support/SerialQueue.h"
#include "VivirovKit/Watch/WorkTreeWatcher.h"
#include "VivirovVizivurad/Core/Code/StopgapHighlighter.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Core/Code/CodeDockTab.h"
#include "VivirovVizivurad/Core/Code/CodeFileEntry.h"
#include "VivirovVizivurad/Core/Code/CodeTerminalModel.h"
#include "VivirovVizivurad/Core/Code/DiffHunk.h"
#include "VivirovVizivurad/Core/Code/OpenCodeFile.h"
#include "VivirovVizivurad/Core/HostTools/ProcessRegistry.h"

namespace vivirov {

class BeneathFolder;

// The code workspace behind the code route: the open folder and its lazily
// listed tree, the name filter, the file in the editor, recent folders and
// files, the pane layout, and the folder's git state and working-tree diff.
//
// Everything is read and written on the GUI thread. File reads, listings,
// searches and git commands run one at a time on `bgQueue`; their results
// come back to the GUI thread and are dropped when the workspace they were
// asked for has since been closed or replaced. Each property has its own
// change signal; assigning an equal value notifies nothing, except
// `openFile`, which is announced on every assignment.
class CodeWorkspaceModel : public QObject {
    Q_OBJECT

public:
    static inline const QString kRootPathKey = QStringLiteral("vivirov.code.rootPath");
    static inline const QString kOpenFilePathKey = QStringLiteral("vivirov.code.openFilePath");
    static inline const QString kRecentRootsKey = QStringLiteral("vivirov.code.recentRoots");
    static inline const QString kRecentFilesKey = QStringLiteral("vivirov.code.recentFiles");
    static inline const QString kNavigatorFoldedKey = QStringLiteral("vivirov.code.navigatorFolded");
    static inline const QString kSidebarFoldedKey = QStringLiteral("vivirov.code.sidebarFolded");
    static inline const QString kWrapLinesKey = QStringLiteral("vivirov.code.wrapLines");
    static constexpr size_t kRecentRootsCap = 8;
    static constexpr size_t kRecentFilesCap = 10;
    // UTF-16 units that are still coloured: the editor's one limit, for
    // its patterns and its grammars alike.
    static constexpr int kHighlightLimit = StopgapHighlighter::kLimit;
    static constexpr size_t kListingCap = 400;
    static constexpr size_t kFilterCap = 300;
    static constexpr int kFilterDepth = 12;
    static constexpr std::chrono::milliseconds kFilterDelay{250};
    static constexpr size_t kDiffCap = 200000; // bytes of `git diff` output kept

    enum class DiscardAnswer { save, dontSave, cancel };
    // The chosen folder's path, or none when the user cancels.
    using FolderChooser = std::function<std::optional<std::string>()>;
    // Asked before unsaved edits of the named file would be dropped.
    using DiscardPrompt = std::function<DiscardAnswer(const QString& fileName)>;

    CodeWorkspaceModel(QSettings& settings, FolderChooser chooser, DiscardPrompt prompt, QObject* parent = nullptr);
    ~CodeWorkspaceModel() override;

    // --- state ---
    const std::optional<std::string>& root() const { return root_; }
    const std::vector<std::string>& recentRoots() const { return recentRoots_; }
    const std::set<std::string>& expanded() const { return expanded_; }
    const std::map<std::string, std::vector<CodeFileEntry>>& childrenCache() const { return childrenCache_; }
    const std::optional<std::string>& selectedPath() const { return selectedPath_; }
    const std::string& filter() const { return filter_; }
    const std::optional<std::vector<CodeFileEntry>>& filterResults() const { return filterResults_; }
    bool filtering() const { return filtering_; }
    bool isGitRepo() const { return isGitRepo_; }
    const std::string& gitBranch() const { return gitBranch_; }
    const std::map<std::string, std::string>& gitStatus() const { return gitStatus_; }
    // True when the last status refresh found no git program to run, so
    // "no repository" may not be the folder's truth.
    bool gitMissing() const { return gitMissing_; }
    // Why a repository that was found is not read ("" when none was refused):
    // its git data lies outside its folder.
    const std::string& gitRefusal() const { return gitRefusal_; }
    const std::optional<OpenCodeFile>& openFile() const { return openFile_; }
    const std::vector<std::string>& recentFiles() const { return recentFiles_; }
    const std::string& editorStatus() const { return editorStatus_; }
    // Why the file last clicked did not open (its size, its encoding, …),
    // until another opens, the file is closed or the user dismisses it.
    const std::string& openRefusal() const { return openRefusal_; }
    // Whether the open text is past the colouring limit: counted in the
    // file's own UTF-16 units, as the "Opened …" status counts them.
    static bool overColouringLimit(const QString& fileText) {
        return StopgapHighlighter::overLimit(size_t(fileText.size()));
    }
    CodeDockTab dockTab() const { return dockTab_; }
    bool dockCollapsed() const { return dockCollapsed_; }
    double navigatorWidth() const { return navigatorWidth_; }
    double dockHeight() const { return dockHeight_; }
    // The file list folded away, leaving the editor the width; remembered.
    bool navigatorFolded() const { return navigatorFolded_; }
    // The app's sidebar folded away while a folder is open here, so the
    // code has the window's width; folded by default, remembered.
    bool sidebarFolded() const { return sidebarFolded_; }
    // Whether the editor wraps long lines at its width; off by default, remembered.
    bool wrapLines() const { return wrapLines_; }
    CodeTerminalModel& terminal() { return terminal_; }
    const std::vector<DiffHunk>& diffHunks() const { return diffHunks_; }
    const std::string& diffSummary() const { return diffSummary_; }
    // How the last diff's file `path` stands in git, in words ("modified ·
    // staged", "untracked", …); "changed" when git did not say.
    std::string diffChange(const std::string& path) const {
        const auto it = diffStatus_.find(path);
        return it == diffStatus_.end() ? "changed" : changeLabel(it->second);
    }
    // The porcelain code of the last diff's file `path`, when git gave one.
    std::optional<std::string> diffCode(const std::string& path) const {
        const auto it = diffStatus_.find(path);
        return it == diffStatus_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool diffLoading() const { return diffLoading_; }
    bool diffLoadedOnce() const { return diffLoadedOnce_; }
    bool activated() const { return activated_; }
    ProcessRegistry& shell() { return shell_; }
    SerialQueue& bgQueue() { return bgQueue_; }

    // Written by the views.
    void setFilter(const std::string& text);
    void setDockTab(CodeDockTab tab);
    void setDockCollapsed(bool collapsed);
    void setNavigatorWidth(double width);
    void setDockHeight(double height);
    void setNavigatorFolded(bool folded);
    void setSidebarFolded(bool folded);
    void setWrapLines(bool wrap);
    void dismissOpenRefusal() { setOpenRefusal({}); }
    void setSelectedPath(const std::optional<std::string>& path);
    // The editor's edit of the open file's text (nothing without an open file).
    void setOpenFileText(const QString& text);

    // --- workspace and files ---
    void activateIfNeeded();
    void pickFolder();
    void openRecentRoot(const std::string& path);
    void openRecentFile(const std::string& path);
    void requestOpenFile(const CodeFileEntry& entry);
    void saveOpenFile();
    void closeOpenFile();
    void closeWorkspace();
    void persistLayout();
    // Asked before the window closes: unsaved edits of the open file are
    // saved, dropped or kept open as when another file is opened. True
    // when the window may close.
    bool confirmClose();

    // --- tree and filter ---
    void loadChildren(const std::string& path, bool force);
    void toggleDirectory(const CodeFileEntry& entry);
    void refreshTree();
    void applyFilter();

    static const std::set<std::string>& ignoredDirs();
    // One folder's sorted listing (folders first, names ignoring case), at
    // most 400 entries; hidden items and ignored folders left out, links not
    // followed; empty when the folder cannot be listed.
    static std::vector<CodeFileEntry> scanDirectory(const std::string& path);
    // Entries whose lower-cased name holds `query` (a query with a slash:
    // whose path below the root holds it), to level 12, at most 300,
    // shortest path first.
    static std::vector<CodeFileEntry> scanFilter(const std::string& rootPath, const std::string& query);

    // --- git ---
    void refreshGitStatus();
    void refreshDiff();
    // The work tree, or its index, HEAD or refs, changed (a save, a stage, a
    // commit, a checkout, another program): the status follows, and so does
    // the diff once it has been shown. Called by the model's watcher.
    void workChanged();
    // The folders the watcher follows now ("" when none).
    std::string followedWorkTree() const { return followedPlaces_ ? followedPlaces_->workTree : std::string(); }
    std::optional<std::string> gitCode(const CodeFileEntry& entry) const;
    static std::map<std::string, std::string> parsePorcelain(std::string_view output);
    static std::vector<DiffHunk> parseGitDiff(std::string_view output);
    // A porcelain status code ("M ", " D", "??", …) in words: what changed
    // and whether it is staged, unstaged or both.
    static std::string changeLabel(std::string_view code);
    // A file git does not track yet, as a diff adding all of `content` (a
    // header alone for a binary file, or for one that is no regular file
    // and so was not read). Its verdict stays pending: no one has reviewed it.
    static DiffHunk untrackedHunk(const std::string& path, std::optional<std::string_view> content);
    // Reads up to `most` bytes from the start of the regular file `relative`
    // below `folder`, no link followed out of it nor at its end; false for
    // anything else or when it cannot be opened.
    static bool readStart(const BeneathFolder& folder, const std::string& relative, size_t most, std::string& bytes);
    // The one-line result of a diff run.
    static std::string diffSummaryFor(size_t hunks, bool truncated, int exitStatus);

    // For tests: whether changes on disk are followed (on by default). Off,
    // only the model's own saves and explicit refreshes update the git state,
    // so a test that changes files step by step sees each step's result.
    void setFollowsWork(bool on);
    // For tests: called on `bgQueue` as each piece of background work starts,
    // with "read", "list", "filter", "status" or "diff".
    void setBackgroundProbe(std::function<void(const std::string&)> probe);

signals:
    void rootChanged();
    void recentRootsChanged();
    void expandedChanged();
    void childrenCacheChanged();
    void selectedPathChanged();
    void filterChanged();
    void filterResultsChanged();
    void filteringChanged();
    void isGitRepoChanged();
    void gitBranchChanged();
    void gitStatusChanged();
    void gitMissingChanged();
    void gitRefusalChanged();
    void openFileChanged();
    void recentFilesChanged();
    void editorStatusChanged();
    void openRefusalChanged();
    void dockTabChanged();
    void dockCollapsedChanged();
    void navigatorWidthChanged();
    void dockHeightChanged();
    void navigatorFoldedChanged();
    void sidebarFoldedChanged();
    void wrapLinesChanged();
    void diffHunksChanged();
    void diffSummaryChanged();
    void diffLoadingChanged();
    void diffLoadedOnceChanged();
    void activatedChanged();

private:
    using Weak = GuiLife<CodeWorkspaceModel>::Weak;

    template <class T>
    void assign(T& field, T value, void (CodeWorkspaceModel::*signal)()) {
        if (field == value) return;
        field = std::move(value);
        emit(this->*signal)();
    }
    void setOpenFile(std::optional<OpenCodeFile> file);
    void dropOpenFile();
    void setEditorStatus(std::string status);
    void setOpenRefusal(std::string reason);

    void openWorkspace(const std::string& path);
    void pushRecent(const std::string& root);
    void pushRecentFile(const std::string& path);
    void loadFile(const std::string& path, bool recordRecent);
    void confirmDiscardIfNeeded(const std::function<void(bool)>& completion);
    // A search asked for in a workspace that is no longer open neither runs
    // nor publishes.
    void endPendingFilter();
    // Follows the repository's changes, or nothing; the same places again
    // change nothing.
    void follow(std::optional<WorkTreeWatcher::Places> places);
    void storeList(const QString& key, const std::vector<std::string>& list);
    std::vector<std::string> readList(const QString& key) const;

    // Runs `work` on bgQueue while this model lives, then `apply` on the GUI
    // thread unless the workspace changed since the request (`always` runs
    // in either case, after `apply` would have).
    template <class Result>
    void inBackground(const char* what, std::function<Result()> work, std::function<void(Result&)> apply,
                      std::function<void()> always = {});

    QSettings& settings_;
    FolderChooser chooser_;
    DiscardPrompt prompt_;

    std::optional<std::string> root_;
    std::vector<std::string> recentRoots_;
    std::set<std::string> expanded_;
    std::map<std::string, std::vector<CodeFileEntry>> childrenCache_;
    std::optional<std::string> selectedPath_;
    std::string filter_;
    std::optional<std::vector<CodeFileEntry>> filterResults_;
    bool filtering_ = false;
    bool isGitRepo_ = false;
    std::string gitBranch_;
    std::map<std::string, std::string> gitStatus_;
    bool gitMissing_ = false;
    std::string gitRefusal_;
    std::optional<OpenCodeFile> openFile_;
    std::vector<std::string> recentFiles_;
    std::string editorStatus_;
    std::string openRefusal_;
    CodeDockTab dockTab_ = CodeDockTab::terminal;
    bool dockCollapsed_ = false;
    double navigatorWidth_ = 232;
    double dockHeight_ = 220;
    bool navigatorFolded_ = false;
    bool sidebarFolded_ = true;
    bool wrapLines_ = false;
    CodeTerminalModel terminal_;
    std::vector<DiffHunk> diffHunks_;
    std::map<std::string, std::string> diffStatus_; // porcelain codes, with the hunks
    std::string diffSummary_;
    bool diffLoading_ = false;
    bool diffLoadedOnce_ = false;
    bool diffAgain_ = false; // the tree changed while a diff ran
    bool followsWork_ = true;
    std::optional<WorkTreeWatcher::Places> followedPlaces_;
    bool activated_ = false;
    // Read by the delayed filter job on bgQueue while the GUI thread counts
    // requests; shared so the job may outlive the model safely.
    std::shared_ptr<std::atomic<int64_t>> filterGeneration_ = std::make_shared<std::atomic<int64_t>>(0);
    // Counts opened and closed workspaces; results asked for under another
    // value are stale.
    uint64_t workspaceGeneration_ = 0;
    std::shared_ptr<std::function<void(const std::string&)>> probe_ =
        std::make_shared<std::function<void(const std::string&)>>();

    ProcessRegistry shell_;
    SerialQueue bgQueue_{"com.dudive.vivirov.code.workspace"};
    WorkTreeWatcher watcher_;
    GuiLife<CodeWorkspaceModel> life_{this}; // last: its weak ends expire first
};

} // namespace vivirov
