#pragma once
// Follows a repository's work tree and the parts of its git folder that a
// stage, a commit or a checkout rewrites (the index, HEAD and the refs), and
// calls back once a burst of changes has settled. On inotify: one watch per
// folder of the tree, added as folders appear; the walk and the reading both
// run on the watcher's own thread, never on the caller's.
//
// The callback runs on the reader thread; the app hops it to the GUI thread.
// watch() and stop() may be called from any thread.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vivirov {

class WorkTreeWatcher {
public:
    struct Places {
        std::string workTree;
        // Git folders (the repository's own and, for a linked worktree, the
        // common one): their index, HEAD, packed-refs and refs are followed.
        std::vector<std::string> gitFolders;
        // Folder names not descended into anywhere in the tree (".git" always).
        std::set<std::string> skipped;
    };

    // A burst ends after this long without a change, or this long after its
    // first change while changes keep coming.
    static constexpr std::chrono::milliseconds kQuiet{250};
    static constexpr std::chrono::milliseconds kLongestWait{1500};
    // Folders followed at most; a larger tree is followed in part.
    static constexpr size_t kMostFolders = 4096;

    WorkTreeWatcher();
    ~WorkTreeWatcher();
    WorkTreeWatcher(const WorkTreeWatcher&) = delete;
    WorkTreeWatcher& operator=(const WorkTreeWatcher&) = delete;

    // Replaces any watch. Places that cannot be followed are left out silently.
    void watch(Places places, std::function<void()> onChange);
    void stop();

    // Folders followed now (tree and git), once the watcher's thread has
    // taken the last watch() in hand.
    size_t followedFolders() const;
    // True once the last watch() has been set up on the watcher's thread.
    bool ready() const;

private:
    struct Request {
        Places places;
        std::function<void()> onChange;
    };
    enum class Kind { tree, gitTop, refs };
    struct Followed {
        std::string path;
        Kind kind;
    };

    void run();
    void wake();
    void arm(const Request& request);
    void disarmAll();
    void follow(const std::string& path, Kind kind, const std::set<std::string>& skipped);
    // Whether an event of this folder with this name tells of a change.
    static bool tells(Kind kind, const std::string& name);

    int inotifyFd_ = -1;
    int wakeFd_ = -1;
    mutable std::mutex lock_;
    std::optional<Request> pending_; // a watch() or stop() not yet taken in hand
    bool stopPending_ = false;
    bool closing_ = false;
    bool ready_ = true;
    size_t followedCount_ = 0;
    // Owned by the reader thread.
    std::vector<std::pair<int, Followed>> followed_;
    std::set<std::string> skipped_;
    std::function<void()> onChange_;
    std::thread reader_; // last: starts once the rest exists
};

} // namespace vivirov
