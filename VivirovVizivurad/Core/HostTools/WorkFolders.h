#pragma once
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "VivirovKit/Support/UUID.h"

namespace vivirov {

// The folders the agent's tools work in, for each owner of a turn (a
// conversation or a background job, by the id ToolScope carries):
// - the work folder, where commands start and relative paths lead: the open
//   code folder when WorkFolderRule lets it be one, else <app>/work/<owner>;
// - the owner's scratch folder (<app>/scratch/<owner>), where caches and
//   user installs go: what one owner installs never runs in another's
//   commands;
// - the owner's /tmp: <app>/tmp/<owner>, bound at /tmp inside the sandbox so
//   it lasts across the owner's commands and the app's file tools can read
//   what they left there. It goes when the owner is forgotten (a deleted
//   conversation) or after `tmpKeptFor` without a change.
// Without an owner, commands share <app>/work/common and
// <app>/scratch/common, and get a fresh /tmp each.
// Thread-safe.
class WorkFolders {
public:
    static constexpr std::chrono::hours tmpKeptFor{24 * 7};

    // The owner ids of a conversation and of a co-work job.
    static std::string conversationOwner(const UUID& conversation) { return conversation.lowercaseString(); }
    static std::string jobOwner(const UUID& job) { return "job-" + job.lowercaseString(); }

    // `appFolder` holds the app's own work, scratch and /tmp folders.
    explicit WorkFolders(std::string appFolder);

    // The open code folder; none falls back to the app's own work folders.
    void setWorkspace(std::optional<std::string> folder);

    std::string workFolder(const std::string& owner) const;
    std::string scratchFolder(const std::string& owner) const;
    // Why the open code folder is not the work folder, for the user; none
    // when it is (or none is open).
    std::optional<std::string> workspaceRefusal() const;
    // The host folder seen as /tmp by the owner's commands; none without an owner.
    std::optional<std::string> tmpFolder(const std::string& owner) const;

    // The host file a path names for one owner's tools: "/tmp/…" is the
    // owner's /tmp, a relative path lies in the work folder, and anything
    // else is the path itself (lexically clean; "~" is left to the caller).
    std::string hostPath(const std::string& path, const std::string& owner) const;

    // Removes the owner's /tmp (its work folder stays: it may hold the
    // user's results).
    void forget(const std::string& owner);
    // Removes every owner's /tmp unchanged for longer than `age`.
    void sweep(std::chrono::seconds age = tmpKeptFor);

private:
    const std::string appFolder_;
    mutable std::mutex lock_;
    std::optional<std::string> workspace_;
};

} // namespace vivirov
