#pragma once
#include <optional>
#include <string>

namespace vivirov {

class CommandSandbox;

// Where the app's own file tools work, for the owner of the current turn
// (see ToolScope): a relative path starts in the work folder, the folder the
// agent's commands start in; "/tmp/…" is the owner's /tmp, the one its
// contained commands see; and the tools write without asking only below the
// work folder, that /tmp and the scratch folder.
struct FileToolPlaces {
    std::string work;    // absolute and clean; "" when the tools have none
    std::string scratch; // absolute and clean; "" when none
    std::string tmp;     // the host folder seen as /tmp; "" when none
    std::string home;    // absolute and clean

    // The places of the executor's sandbox for the current turn's owner;
    // without one, relative paths are the process's own and no folder is
    // writable without asking.
    static FileToolPlaces of(const CommandSandbox* sandbox);

    // `written` as an absolute, lexically clean host path: "~" expanded, a
    // relative path taken from the work folder, "/tmp/…" in the owner's /tmp.
    std::string absolute(const std::string& written) const;
    // The file a tool reads for `written`: absolute(), except that a "/tmp/…"
    // the owner's /tmp does not hold is the computer's own (a file the user
    // left there).
    std::string readable(const std::string& written) const;

    // A path below one of the writable folders, as that folder and the path
    // inside it ("" for the folder itself).
    struct Below {
        std::string folder;
        std::string relative;
    };
    // The writable folder `path` (absolute and clean) lies in, judged by its
    // words alone; none outside them.
    std::optional<Below> writableFolderOf(const std::string& path) const;

    // Why writing `written` asks the user in every mode, God included: a
    // start-up file, or a place outside the writable folders; "" when the
    // mode decides.
    std::string whyAskBeforeWriting(const std::string& written) const;

    // The refusal of a write of `written` below a writable folder whose path,
    // as far as it exists, leads out of that folder through a link; none
    // when it stays inside or lies elsewhere.
    std::optional<std::string> linkRefusal(const std::string& written) const;
    static std::string linkRefusalText(const std::string& path);
};

} // namespace vivirov
