/*
 * Holds the state of a code workspace: the open folder, the file in the editor, the recent folder
 * and file lists, the pane layout and the folder's git and diff state, all mirrored into QSettings
 * so the next launch resumes. Views call the setters and actions. Each change goes through
 * `assign`, which emits that property's signal only when the value differs. Any action that would
 * drop unsaved edits first goes through `confirmDiscardIfNeeded`, which calls its completion
 * before returning. File reads run through `inBackground`, and their results are applied on the
 * GUI thread only while `workspaceGeneration_` is unchanged.
 */
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"

#include <QFile>
#include <QStringList>

#include <sys/stat.h>

#include <algorithm>

#include "VivirovVizivurad/Core/Code/CodeLayoutState.h"
#include "VivirovVizivurad/Core/Code/CodePath.h"
#include "VivirovVizivurad/Core/Code/CodeTextFile.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceBackground.h"
#include "VivirovVizivurad/Core/Models/Fmt.h"

namespace vivirov {

namespace {

// Uses lstat, so a symbolic link counts as present even when its target is gone; only a path with
// nothing at it at all is false.
bool itemExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

QString settingsText(const std::string& path) { return QString::fromStdString(path); }

// Removes every copy of `item`, puts one at the front, then trims to `cap`. For example, [a, b, c]
// with item c and cap 2 gives [c, a, b], then [c, a].
void moveToFront(std::vector<std::string>& list, const std::string& item, size_t cap) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
    list.insert(list.begin(), item);
    if (list.size() > cap) list.resize(cap);
}

} // namespace

CodeWorkspaceModel::CodeWorkspaceModel(QSettings& settings, FolderChooser chooser, DiscardPrompt prompt,
                                       QObject* parent)
    : QObject(parent), settings_(settings), chooser_(std::move(chooser)), prompt_(std::move(prompt)) {
    recentRoots_ = readList(kRecentRootsKey);
    recentFiles_ = readList(kRecentFilesKey);
    const CodeLayoutState layout = CodeLayoutState::load(settings_);
    navigatorWidth_ = layout.navigatorWidth;
    dockHeight_ = layout.dockHeight;
    dockCollapsed_ = layout.dockCollapsed;
    // A stored tab value that `fromRaw` does not recognise falls back to the terminal tab instead
    // of failing.
    dockTab_ = CodeDockTabs::fromRaw(layout.dockTab).value_or(CodeDockTab::terminal);
    navigatorFolded_ = settings_.value(kNavigatorFoldedKey, false).toBool();
    sidebarFolded_ = settings_.value(kSidebarFoldedKey, true).toBool();
    wrapLines_ = settings_.value(kWrapLinesKey, false).toBool();
    // A stored root that is gone is skipped and stays stored.
    const std::string storedRoot = settings_.value(kRootPathKey).toString().toStdString();
    // The root is seeded as the only expanded folder, so the tree shows its first level; children
    // and git state are loaded later, not here.
    if (!storedRoot.empty() && itemExists(storedRoot)) {
        root_ = storedRoot;
        terminal_.setCwd(storedRoot);
        expanded_ = {storedRoot};
    }
}

CodeWorkspaceModel::~CodeWorkspaceModel() {
    // Nothing of a dropped model is published; git still running is ended
    // so the queue can be joined at once.
    shell_.terminateAll(0);
}

// Accepts a plain string, a string list or a variant list. If any element is not a string, the
// whole list is dropped rather than partly kept. Empty strings are skipped, so [a, "", b] reads
// back as [a, b].
std::vector<std::string> CodeWorkspaceModel::readList(const QString& key) const {
    const QVariant stored = settings_.value(key);
    std::vector<std::string> out;
    if (!stored.isValid()) return out;
    // The settings file spells a one-element list as a plain text.
    if (stored.typeId() == QMetaType::QString) {
        if (!stored.toString().isEmpty()) out.push_back(stored.toString().toStdString());
        return out;
    }
    if (stored.typeId() != QMetaType::QStringList && stored.typeId() != QMetaType::QVariantList) return out;
    for (const QVariant& element : stored.toList())
        if (element.typeId() != QMetaType::QString) return {};
    for (const QVariant& element : stored.toList())
        if (!element.toString().isEmpty()) out.push_back(element.toString().toStdString());
    return out;
}

// Always writes a QStringList; `readList` also accepts the single-string form the settings file
// may turn a one-element list into.
void CodeWorkspaceModel::storeList(const QString& key, const std::vector<std::string>& list) {
    QStringList texts;
    for (const auto& item : list) texts << settingsText(item);
    settings_.setValue(key, texts);
}

// --- setters ---

void CodeWorkspaceModel::setFilter(const std::string& text) { assign(filter_, text, &CodeWorkspaceModel::filterChanged); }
// These layout setters only notify; their values reach the settings through `persistLayout`.
void CodeWorkspaceModel::setDockTab(CodeDockTab tab) { assign(dockTab_, tab, &CodeWorkspaceModel::dockTabChanged); }
void CodeWorkspaceModel::setDockCollapsed(bool collapsed) {
    assign(dockCollapsed_, collapsed, &CodeWorkspaceModel::dockCollapsedChanged);
}
void CodeWorkspaceModel::setNavigatorWidth(double width) {
    assign(navigatorWidth_, width, &CodeWorkspaceModel::navigatorWidthChanged);
}
void CodeWorkspaceModel::setDockHeight(double height) {
    assign(dockHeight_, height, &CodeWorkspaceModel::dockHeightChanged);
}
// A fold or a wrap is one click, so it is stored at once.
void CodeWorkspaceModel::setNavigatorFolded(bool folded) {
    // The early return skips a settings write when nothing changed; `assign` alone would skip only
    // the signal.
    if (folded == navigatorFolded_) return;
    settings_.setValue(kNavigatorFoldedKey, folded);
    assign(navigatorFolded_, folded, &CodeWorkspaceModel::navigatorFoldedChanged);
}
void CodeWorkspaceModel::setSidebarFolded(bool folded) {
    if (folded == sidebarFolded_) return;
    settings_.setValue(kSidebarFoldedKey, folded);
    assign(sidebarFolded_, folded, &CodeWorkspaceModel::sidebarFoldedChanged);
}
void CodeWorkspaceModel::setWrapLines(bool wrap) {
    if (wrap == wrapLines_) return;
    settings_.setValue(kWrapLinesKey, wrap);
    assign(wrapLines_, wrap, &CodeWorkspaceModel::wrapLinesChanged);
}
void CodeWorkspaceModel::setSelectedPath(const std::optional<std::string>& path) {
    assign(selectedPath_, path, &CodeWorkspaceModel::selectedPathChanged);
}
void CodeWorkspaceModel::setEditorStatus(std::string status) {
    assign(editorStatus_, std::move(status), &CodeWorkspaceModel::editorStatusChanged);
}
void CodeWorkspaceModel::setOpenRefusal(std::string reason) {
    assign(openRefusal_, std::move(reason), &CodeWorkspaceModel::openRefusalChanged);
}

// Unlike the other setters, this announces every assignment, even one equal to the current value.
void CodeWorkspaceModel::setOpenFile(std::optional<OpenCodeFile> file) {
    openFile_ = std::move(file);
    emit openFileChanged();
}

void CodeWorkspaceModel::dropOpenFile() {
    setOpenFile(std::nullopt);
    // The status tells of the file just dropped ("Opened …", "Saved …") or
    // of one that failed to open: neither holds once no file is open.
    setEditorStatus({});
    setOpenRefusal({});
}

// Only `text` changes; `savedText` keeps the last read or saved content, so an edit makes the file
// dirty.
void CodeWorkspaceModel::setOpenFileText(const QString& text) {
    if (!openFile_) return;
    openFile_->text = text;
    emit openFileChanged();
}

void CodeWorkspaceModel::setBackgroundProbe(std::function<void(const std::string&)> probe) {
    probe_ = std::make_shared<std::function<void(const std::string&)>>(std::move(probe));
}

// --- workspace ---

void CodeWorkspaceModel::activateIfNeeded() {
    // Runs once per model. The last open file is restored only when a root is open and the file
    // still exists, and it is passed false so that restoring does not reorder the recent files.
    if (activated_) return;
    assign(activated_, true, &CodeWorkspaceModel::activatedChanged);
    if (!root_) return;
    refreshGitStatus();
    const std::string stored = settings_.value(kOpenFilePathKey).toString().toStdString();
    if (!stored.empty() && itemExists(stored)) loadFile(stored, false);
}

void CodeWorkspaceModel::pickFolder() {
    if (!chooser_) return;
    const std::optional<std::string> chosen = chooser_();
    // A missing chooser, a cancel or an empty path leaves the workspace untouched, without asking
    // about unsaved edits.
    if (!chosen || chosen->empty()) return;
    confirmDiscardIfNeeded([this, path = *chosen](bool go) {
        if (go) openWorkspace(path);
    });
}

void CodeWorkspaceModel::openRecentRoot(const std::string& path) {
    confirmDiscardIfNeeded([this, path](bool go) {
        if (go) openWorkspace(path);
    });
}

void CodeWorkspaceModel::openWorkspace(const std::string& path) {
    // Bumped first, so any read or listing still running for the previous folder is discarded when
    // it returns.
    ++workspaceGeneration_;
    assign(root_, std::optional<std::string>(path), &CodeWorkspaceModel::rootChanged);
    dropOpenFile();
    assign(expanded_, std::set<std::string>{path}, &CodeWorkspaceModel::expandedChanged);
    assign(childrenCache_, {}, &CodeWorkspaceModel::childrenCacheChanged);
    assign(filter_, std::string(), &CodeWorkspaceModel::filterChanged);
    assign(filterResults_, std::optional<std::vector<CodeFileEntry>>(), &CodeWorkspaceModel::filterResultsChanged);
    endPendingFilter();
    assign(diffHunks_, {}, &CodeWorkspaceModel::diffHunksChanged);
    assign(diffSummary_, std::string(), &CodeWorkspaceModel::diffSummaryChanged);
    assign(diffLoadedOnce_, false, &CodeWorkspaceModel::diffLoadedOnceChanged);
    terminal_.setCwd(path);
    settings_.setValue(kRootPathKey, settingsText(path));
    // The old folder's open file must not be restored under the new root on the next launch.
    settings_.remove(kOpenFilePathKey);
    pushRecent(path);
    loadChildren(path, true);
    refreshGitStatus();
}

void CodeWorkspaceModel::pushRecent(const std::string& root) {
    // Works on a copy so that `assign` can compare it with the old order; reopening the folder
    // already at the front emits no signal.
    std::vector<std::string> list = recentRoots_;
    moveToFront(list, root, kRecentRootsCap);
    assign(recentRoots_, std::move(list), &CodeWorkspaceModel::recentRootsChanged);
    storeList(kRecentRootsKey, recentRoots_);
}

void CodeWorkspaceModel::pushRecentFile(const std::string& path) {
    std::vector<std::string> list = recentFiles_;
    moveToFront(list, path, kRecentFilesCap);
    assign(recentFiles_, std::move(list), &CodeWorkspaceModel::recentFilesChanged);
    storeList(kRecentFilesKey, recentFiles_);
}

bool CodeWorkspaceModel::confirmClose() {
    bool mayClose = false;
    // This works only because `confirmDiscardIfNeeded` calls its completion before returning on
    // every path, including a prompted save.
    confirmDiscardIfNeeded([&](bool go) { mayClose = go; });
    return mayClose;
}

void CodeWorkspaceModel::confirmDiscardIfNeeded(const std::function<void(bool)>& completion) {
    // A clean file or no file at all goes straight on. Without a prompt, a dirty file is treated
    // as cancel, so its edits are never dropped silently.
    if (!openFile_ || !openFile_->isDirty()) return completion(true);
    const QString name = QString::fromUtf8(CodePath::shownName(openFile_->url));
    const DiscardAnswer answer = prompt_ ? prompt_(name) : DiscardAnswer::cancel;
    switch (answer) {
    case DiscardAnswer::save:
        saveOpenFile();
        // A failed save keeps the edits: the pending action does not go on.
        return completion(openFile_ && !openFile_->isDirty());
    case DiscardAnswer::dontSave: return completion(true);
    case DiscardAnswer::cancel: break;
    }
    completion(false);
}

// --- files ---

void CodeWorkspaceModel::requestOpenFile(const CodeFileEntry& entry) {
    confirmDiscardIfNeeded([this, path = entry.url](bool go) {
        if (go) loadFile(path, true);
    });
}

void CodeWorkspaceModel::openRecentFile(const std::string& path) {
    confirmDiscardIfNeeded([this, path](bool go) {
        if (go) loadFile(path, true);
    });
}

// The read runs on the background queue. If the workspace changed in the meantime, the result is
// ignored. A refused file leaves whatever file was already open in place.
void CodeWorkspaceModel::loadFile(const std::string& path, bool recordRecent) {
    inBackground<CodeTextFile::ReadResult>(
        "read", [path] { return CodeTextFile::read(path); },
        [this, path, recordRecent](CodeTextFile::ReadResult& read) {
            const std::string name = CodePath::shownName(path);
            using Outcome = CodeTextFile::ReadResult::Outcome;
            // A file that does not open says why where the user looks, the
            // editor pane, as well as in the status.
            const auto refuse = [this](std::string reason) {
                setEditorStatus(reason);
                setOpenRefusal(std::move(reason));
            };
            switch (read.outcome) {
            case Outcome::unreadable: return refuse("Could not read " + name);
            case Outcome::tooLarge:
                return refuse(name + " is " + Fmt::bytes(read.size) + " — over the " +
                              Fmt::bytes(CodeTextFile::kEditorCap) + " editor cap");
            case Outcome::notUTF8: return refuse("Not UTF-8 text — " + name);
            case Outcome::ok: break;
            }
            setOpenRefusal({});
            // Both the text and the saved text start as the read content, so a freshly opened file
            // is not dirty. Colouring is switched off when the text is past the highlight limit.
            OpenCodeFile file{path, read.text, read.text, read.size, overColouringLimit(read.text)};
            const bool skipped = file.highlightSkipped;
            setOpenFile(std::move(file));
            setSelectedPath(path);
            setEditorStatus("Opened " + Fmt::bytes(read.size) + (skipped ? " · highlighting off (large file)" : ""));
            // Remembered so that `activateIfNeeded` reopens this file on the next launch.
            settings_.setValue(kOpenFilePathKey, settingsText(path));
            if (recordRecent) pushRecentFile(path);
        });
}

void CodeWorkspaceModel::saveOpenFile() {
    if (!openFile_ || !openFile_->isDirty()) return;
    // The file is written as UTF-8, and `byteCount` below is taken from these bytes, not from the
    // UTF-16 length of the text.
    const QByteArray bytes = openFile_->text.toUtf8();
    if (auto error = CodeTextFile::writeAtomically(openFile_->url, bytes))
        return setEditorStatus("Save failed: " + *error);
    OpenCodeFile saved = *openFile_;
    saved.savedText = saved.text;
    saved.byteCount = bytes.size();
    setOpenFile(std::move(saved));
    setEditorStatus("Saved " + Fmt::bytes(bytes.size()));
    // A save changes the work tree, so the git status follows even when watching is off.
    workChanged();
}

void CodeWorkspaceModel::closeOpenFile() {
    confirmDiscardIfNeeded([this](bool go) {
        if (!go) return;
        dropOpenFile();
        // Cleared so that a closed file is not reopened on the next launch.
        settings_.remove(kOpenFilePathKey);
    });
}

void CodeWorkspaceModel::closeWorkspace() {
    confirmDiscardIfNeeded([this](bool go) {
        if (!go) return;
        // Unlike `openWorkspace`, this also clears the git state and stops following the
        // repository. The recent folder and file lists are kept.
        ++workspaceGeneration_;
        assign(root_, std::optional<std::string>(), &CodeWorkspaceModel::rootChanged);
        dropOpenFile();
        assign(expanded_, {}, &CodeWorkspaceModel::expandedChanged);
        assign(childrenCache_, {}, &CodeWorkspaceModel::childrenCacheChanged);
        assign(gitStatus_, {}, &CodeWorkspaceModel::gitStatusChanged);
        assign(isGitRepo_, false, &CodeWorkspaceModel::isGitRepoChanged);
        assign(gitBranch_, std::string(), &CodeWorkspaceModel::gitBranchChanged);
        assign(gitRefusal_, std::string(), &CodeWorkspaceModel::gitRefusalChanged);
        follow(std::nullopt);
        assign(diffHunks_, {}, &CodeWorkspaceModel::diffHunksChanged);
        assign(diffSummary_, std::string(), &CodeWorkspaceModel::diffSummaryChanged);
        assign(diffLoadedOnce_, false, &CodeWorkspaceModel::diffLoadedOnceChanged);
        assign(filter_, std::string(), &CodeWorkspaceModel::filterChanged);
        assign(filterResults_, std::optional<std::vector<CodeFileEntry>>(), &CodeWorkspaceModel::filterResultsChanged);
        endPendingFilter();
        settings_.remove(kRootPathKey);
        settings_.remove(kOpenFilePathKey);
    });
}

void CodeWorkspaceModel::persistLayout() {
    // This is the only place the width, height, collapsed state and tab are written to settings;
    // the folded and wrap flags are stored by their own setters.
    CodeLayoutState{navigatorWidth_, dockHeight_, dockCollapsed_, CodeDockTabs::rawValue(dockTab_)}.save(settings_);
}

} // namespace vivirov
