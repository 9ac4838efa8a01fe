/*
 * Runs one reader thread that polls an eventfd and the inotify descriptor. watch(), stop() and the
 * destructor leave their request under the mutex and wake the reader, which alone applies it: it
 * drops every watch and walks the new places. Inotify events then mark a change, extend the watch
 * to new folders and push back a debounce deadline. The callback runs on the reader thread once no
 * change has come for kQuiet, or kLongestWait after the burst began.
 */
#include "VivirovKit/Watch/WorkTreeWatcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace vivirov {

namespace {

// IN_ONLYDIR and IN_DONT_FOLLOW keep watches off files and symlinks; IN_EXCL_UNLINK drops events
// for names already unlinked.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

using Steady = std::chrono::steady_clock;

// lstat, not stat: a symlink to a folder does not count as a folder, so the walk never follows
// links out of the tree.
bool isRealFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

WorkTreeWatcher::WorkTreeWatcher() {
    inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Started last, after both descriptors exist, since run() uses them at once.
    reader_ = std::thread([this] { run(); });
}

WorkTreeWatcher::~WorkTreeWatcher() {
    {
        std::lock_guard guard(lock_);
        closing_ = true;
    }
    // closing_ is set under the lock before the wake, so the reader sees it on its next eventfd
    // read and leaves its loop.
    wake();
    if (reader_.joinable()) {
        // When the destructor runs on the reader thread itself (from the callback), that thread
        // cannot join itself, so it is detached instead.
        if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
        else reader_.join();
    }
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void WorkTreeWatcher::watch(Places places, std::function<void()> onChange) {
    {
        std::lock_guard guard(lock_);
        // Added to every caller's set, so the tree walk never enters ".git"; git folders are
        // followed only through gitFolders.
        places.skipped.insert(".git");
        // A later watch() before the reader wakes overwrites this one, so only the latest request
        // gets armed; ready_ stays false until then.
        pending_ = Request{std::move(places), std::move(onChange)};
        stopPending_ = false;
        ready_ = false;
    }
    wake();
}

void WorkTreeWatcher::stop() {
    {
        std::lock_guard guard(lock_);
        pending_.reset();
        stopPending_ = true;
    }
    wake();
}

size_t WorkTreeWatcher::followedFolders() const {
    std::lock_guard guard(lock_);
    return followedCount_;
}

bool WorkTreeWatcher::ready() const {
    std::lock_guard guard(lock_);
    return ready_;
}

void WorkTreeWatcher::wake() {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    // Adds one to the eventfd counter; several wakes before the reader reads collapse into one
    // read.
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

bool WorkTreeWatcher::tells(Kind kind, const std::string& name) {
    // git writes every file it changes as "<name>.lock" first and renames it
    // into place: the rename is the change.
    if (name.ends_with(".lock")) return kind == Kind::tree;
    // Example: in a git folder "index.lock" is ignored and the rename that creates "index" counts;
    // refs and tree folders count any name that does not end in ".lock".
    if (kind == Kind::gitTop) return name == "index" || name == "HEAD" || name == "packed-refs";
    return true;
}

void WorkTreeWatcher::follow(const std::string& path, Kind kind, const std::set<std::string>& skipped) {
    std::vector<std::string> folders{path};
    // Depth-first with an explicit stack, stopping once kMostFolders watches are held; folders
    // still on the stack are then not followed.
    while (!folders.empty() && followed_.size() < kMostFolders) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        const int wd = inotify_add_watch(inotifyFd_, folder.c_str(), kFolderEvents);
        // A folder that cannot be watched is skipped together with everything under it.
        if (wd < 0) continue;
        // A folder met twice (found by the listing and announced by its
        // creation) keeps its one watch.
        if (std::any_of(followed_.begin(), followed_.end(), [&](const auto& entry) { return entry.first == wd; }))
            continue;
        followed_.push_back({wd, Followed{folder, kind}});
        // Git's top folder is watched alone; its refs folder is walked separately as Kind::refs by
        // arm().
        if (kind == Kind::gitTop) continue;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || skipped.count(name)) continue;
            const std::string child = folder + "/" + name;
            // Some file systems report DT_UNKNOWN, so the type is then checked with lstat.
            if (entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && isRealFolder(child)))
                folders.push_back(child);
        }
        ::closedir(dir);
    }
}

void WorkTreeWatcher::disarmAll() {
    for (const auto& [wd, followed] : followed_) inotify_rm_watch(inotifyFd_, wd);
    followed_.clear();
}

void WorkTreeWatcher::arm(const Request& request) {
    // Every old watch goes first, so the new places never mix with the old ones.
    disarmAll();
    skipped_ = request.places.skipped;
    onChange_ = request.onChange;
    if (!request.places.workTree.empty()) follow(request.places.workTree, Kind::tree, skipped_);
    for (const std::string& git : request.places.gitFolders) {
        follow(git, Kind::gitTop, {});
        if (isRealFolder(git + "/refs")) follow(git + "/refs", Kind::refs, {});
    }
}

void WorkTreeWatcher::run() {
    // Room for 64 events with the longest name; the alignment lets events be read in place.
    alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
    std::optional<Steady::time_point> burstStart, due;
    while (true) {
        int timeout = -1;
        if (due) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Steady::now()).count();
            timeout = int(std::max<long long>(0, left));
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
        // With no inotify descriptor, only the eventfd is polled.
        const int ready = ::poll(fds, inotifyFd_ >= 0 ? 2 : 1, timeout);
        // An interrupted poll just loops again; any other poll error ends the thread.
        if (ready < 0 && errno != EINTR) return;

        if (fds[0].revents & POLLIN) {
            uint64_t count;
            // Reading resets the eventfd counter, so the next poll blocks again.
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
            std::optional<Request> request;
            bool stopNow = false;
            {
                std::lock_guard guard(lock_);
                if (closing_) break;
                request = std::move(pending_);
                pending_.reset();
                stopNow = stopPending_;
                stopPending_ = false;
            }
            // A new request or a stop drops all watches, the callback and any burst under way, so
            // a callback for the old places never fires after the switch.
            if (request || stopNow) {
                disarmAll();
                onChange_ = nullptr;
                burstStart.reset();
                due.reset();
            }
            if (request && inotifyFd_ >= 0) arm(*request);
            std::lock_guard guard(lock_);
            followedCount_ = followed_.size();
            // If another watch() arrived while arming, ready_ stays false until the next wake arms
            // that one.
            if (request) ready_ = !pending_;
        }

        if (fds[1].revents & POLLIN) {
            bool changed = false;
            ssize_t length;
            // The descriptor is non-blocking, so this drains every queued event and stops once
            // none is left.
            while ((length = ::read(inotifyFd_, buffer, sizeof buffer)) > 0) {
                for (char* at = buffer; at < buffer + length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(at);
                    at += sizeof(inotify_event) + event->len;
                    // On queue overflow events were lost, so a change is assumed.
                    if (event->mask & IN_Q_OVERFLOW) {
                        changed = true;
                        continue;
                    }
                    const auto it = std::find_if(followed_.begin(), followed_.end(),
                                                 [&](const auto& entry) { return entry.first == event->wd; });
                    if (it == followed_.end()) continue;
                    // The kernel has dropped this watch, for instance because its folder was
                    // deleted, so its descriptor is forgotten.
                    if (event->mask & IN_IGNORED) {
                        followed_.erase(it);
                        continue;
                    }
                    const std::string name = event->len ? std::string(event->name) : std::string();
                    const Followed where = it->second;
                    if (!tells(where.kind, name)) continue;
                    changed = true;
                    // A folder that appears in the tree is followed too, with
                    // what it already holds.
                    if (where.kind != Kind::gitTop && (event->mask & IN_ISDIR) &&
                        (event->mask & (IN_CREATE | IN_MOVED_TO)) && !skipped_.count(name))
                        follow(where.path + "/" + name, where.kind, skipped_);
                }
            }
            if (changed && onChange_) {
                const auto now = Steady::now();
                if (!burstStart) burstStart = now;
                // Example: changes at 0, 200 and 400 ms push the deadline to 650 ms; a change
                // every 200 ms without end is cut off 1500 ms after the first.
                due = std::min(now + kQuiet, *burstStart + kLongestWait);
            }
            std::lock_guard guard(lock_);
            followedCount_ = followed_.size();
        }

        if (due && Steady::now() >= *due) {
            burstStart.reset();
            due.reset();
            // Called without the mutex held, so the callback may itself call watch() or stop().
            if (onChange_) onChange_();
        }
    }
}

} // namespace vivirov
