// The workspace model's file tree and name filter.
#include <QCollator>
#include <QLocale>
#include <QString>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/Code/CodePath.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceBackground.h"

namespace vivirov {

namespace {

// Links are never followed: a link to a folder lists as a file, and a link
// loop cannot make a search run forever.
bool isDirectory(int dirFd, const dirent* entry) {
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_UNKNOWN) return false;
    struct stat st {};
    return ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool isHidden(const char* name) { return name[0] == '.'; }

std::string lowercasedName(std::string_view name) {
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(name);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }
    return text::lowercased(name);
}

struct FilterWalk {
    const std::string& query;
    std::vector<CodeFileEntry>& found;
    // The root's path and a separator: what a path below the root starts with.
    size_t rootPrefix;

    // The name holds the query; or, for a query with a slash in it, the
    // path below the root does ("ci/run.sh" finds .../ci/run.sh).
    bool matches(std::string_view name, const std::string& full) const {
        if (lowercasedName(name).find(query) != std::string::npos) return true;
        if (query.find('/') == std::string::npos || full.size() <= rootPrefix) return false;
        return lowercasedName(std::string_view(full).substr(rootPrefix)).find(query) != std::string::npos;
    }

    // Pre-order, as the file system lists each folder. False once full.
    bool walk(int dirFd, const std::string& path, int level) {
        DIR* dir = ::fdopendir(dirFd);
        if (!dir) {
            ::close(dirFd);
            return true;
        }
        bool more = true;
        while (more) {
            const dirent* entry = ::readdir(dir);
            if (!entry) break;
            const char* name = entry->d_name;
            if (isHidden(name)) continue;
            const bool folder = isDirectory(::dirfd(dir), entry);
            if (folder && CodeWorkspaceModel::ignoredDirs().count(name)) continue;
            if (std::string full = CodePath::join(path, name); matches(name, full)) {
                found.push_back({std::move(full), folder});
                if (found.size() >= CodeWorkspaceModel::kFilterCap) more = false;
            }
            if (more && folder && level < CodeWorkspaceModel::kFilterDepth) {
                const int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child >= 0) more = walk(child, CodePath::join(path, name), level + 1);
            }
        }
        ::closedir(dir);
        return more;
    }
};

} // namespace

const std::set<std::string>& CodeWorkspaceModel::ignoredDirs() {
    static const std::set<std::string> names = {".git",   "node_modules", ".build", "DerivedData",
                                                ".swiftpm", "Pods",       "Carthage", ".next",
                                                "dist",   "target",       "__pycache__", ".idea"};
    return names;
}

std::vector<CodeFileEntry> CodeWorkspaceModel::scanDirectory(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return {};
    std::vector<CodeFileEntry> entries;
    std::vector<QString> names;
    while (entries.size() < kListingCap) {
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        // Hidden entries are listed (the view dims them), all but git's own
        // ".git", which is no file the user edits.
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || name == ".git") continue;
        const bool folder = isDirectory(::dirfd(dir), entry);
        if (folder && ignoredDirs().count(entry->d_name)) continue;
        entries.push_back({CodePath::join(path, entry->d_name), folder});
        names.push_back(QString::fromUtf8(entry->d_name));
    }
    ::closedir(dir);

    // The user's collation; a "C" locale would order by code point, so it
    // gives way to the language-neutral one there.
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<size_t> order(entries.size());
    std::vector<QCollatorSortKey> keys;
    keys.reserve(names.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        order[i] = i;
        keys.push_back(collator.sortKey(names[i]));
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (entries[a].isDir != entries[b].isDir) return entries[a].isDir;
        return keys[a].compare(keys[b]) < 0;
    });
    std::vector<CodeFileEntry> sorted;
    sorted.reserve(entries.size());
    for (size_t i : order) sorted.push_back(std::move(entries[i]));
    return sorted;
}

std::vector<CodeFileEntry> CodeWorkspaceModel::scanFilter(const std::string& rootPath, const std::string& query) {
    std::vector<CodeFileEntry> found;
    const int rootFd = ::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return found;
    const size_t rootPrefix = rootPath.empty() || rootPath.back() == '/' ? rootPath.size() : rootPath.size() + 1;
    FilterWalk{query, found, rootPrefix}.walk(rootFd, rootPath, 1);
    std::vector<size_t> lengths;
    lengths.reserve(found.size());
    for (const auto& entry : found) lengths.push_back(text::graphemeCount(entry.url));
    std::vector<size_t> order(found.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lengths[a] < lengths[b]; });
    std::vector<CodeFileEntry> sorted;
    sorted.reserve(found.size());
    for (size_t i : order) sorted.push_back(std::move(found[i]));
    return sorted;
}

void CodeWorkspaceModel::loadChildren(const std::string& path, bool force) {
    if (!force && childrenCache_.count(path)) return;
    inBackground<std::vector<CodeFileEntry>>(
        "list", [path] { return scanDirectory(path); },
        [this, path](std::vector<CodeFileEntry>& listing) {
            childrenCache_[path] = std::move(listing);
            emit childrenCacheChanged();
        });
}

void CodeWorkspaceModel::toggleDirectory(const CodeFileEntry& entry) {
    if (!entry.isDir) return;
    if (expanded_.erase(entry.url)) {
        emit expandedChanged(); // the listing stays cached
        return;
    }
    expanded_.insert(entry.url);
    emit expandedChanged();
    loadChildren(entry.url, false);
}

void CodeWorkspaceModel::refreshTree() {
    assign(childrenCache_, {}, &CodeWorkspaceModel::childrenCacheChanged);
    if (root_) loadChildren(*root_, true);
    for (const std::string& path : expanded_) loadChildren(path, false);
    applyFilter();
}

void CodeWorkspaceModel::endPendingFilter() {
    ++*filterGeneration_;
    assign(filtering_, false, &CodeWorkspaceModel::filteringChanged);
}

void CodeWorkspaceModel::applyFilter() {
    const int64_t generation = ++*filterGeneration_;
    std::string_view trimmed = filter_;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
    const std::string query = text::lowercased(trimmed);
    if (!root_ || query.empty()) {
        assign(filterResults_, std::optional<std::vector<CodeFileEntry>>(), &CodeWorkspaceModel::filterResultsChanged);
        assign(filtering_, false, &CodeWorkspaceModel::filteringChanged);
        return;
    }
    assign(filtering_, true, &CodeWorkspaceModel::filteringChanged);
    // Only the last request of a burst of typing searches: each job checks,
    // when its delay is over, that no newer request was made.
    bgQueue_.asyncAfter(kFilterDelay, [weak = life_.weak(), counter = filterGeneration_, generation, query,
                                       rootPath = *root_, probe = probe_] {
        if (weak.expired() || counter->load() != generation) return;
        if (*probe) (*probe)("filter");
        auto results = std::make_shared<std::vector<CodeFileEntry>>(scanFilter(rootPath, query));
        postToGui([weak, counter, generation, results] {
            CodeWorkspaceModel* model = GuiLife<CodeWorkspaceModel>::resolve(weak);
            if (!model || counter->load() != generation) return;
            model->assign(model->filterResults_, std::optional<std::vector<CodeFileEntry>>(std::move(*results)),
                          &CodeWorkspaceModel::filterResultsChanged);
            model->assign(model->filtering_, false, &CodeWorkspaceModel::filteringChanged);
        });
    });
}

} // namespace vivirov
