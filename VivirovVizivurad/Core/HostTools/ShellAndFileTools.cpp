// The executor's shell and file tools.
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VivirovKit/Agentic/ToolResultStatus.h"
#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Support/UUID.h"
#include "VivirovKit/Tools/Documents/DocumentTools.h"
#include "VivirovVizivurad/Core/HostTools/BeneathFolder.h"
#include "VivirovVizivurad/Core/HostTools/CommandSandbox.h"
#include "VivirovVizivurad/Core/HostTools/FileToolPlaces.h"

namespace vivirov {

namespace {

// Closes a descriptor on every way out.
struct FileDescriptor {
    int fd;
    explicit FileDescriptor(int f) : fd(f) {}
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
};

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Replaces (or creates) `name` in the folder `parent` with `content`: written
// beside it and renamed over it, so a reader never sees half a file and a
// failed write leaves the old file as it was. 0, or the error code.
int replaceFile(int parent, const std::string& name, const std::string& content) {
    const std::string temporary = ".vivirov-write-" + UUID::random().lowercaseString();
    {
        struct stat existing {};
        const bool replacing =
            ::fstatat(parent, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);
        FileDescriptor file(
            ::openat(parent, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file.fd < 0) return errno;
        if (replacing) ::fchmod(file.fd, existing.st_mode & 07777); // keep the file's permissions
        if (!writeAll(file.fd, content)) {
            int code = errno;
            ::unlinkat(parent, temporary.c_str(), 0);
            return code;
        }
    }
    if (::renameat(parent, temporary.c_str(), parent, name.c_str()) != 0) {
        int code = errno;
        ::unlinkat(parent, temporary.c_str(), 0);
        return code;
    }
    return 0;
}

} // namespace

std::string ToolExecutionManager::executeBash(const std::string& command, std::stop_token stop, Placement placement) {
    // Not trimmed: a command of blanks runs, and the shell does nothing.
    if (command.empty()) return "error: empty command";
    ProcessRegistry::Containment containment;
    if (placement == Placement::contained) containment.sandbox = backends_.sandbox.get();
    // Where no sandbox can be made the command runs as it is: the row says so.
    const bool contained = containment.sandbox && containment.sandbox->available();
    // Outside the sandbox too the command starts where the file tools take
    // relative paths from.
    containment.workingDirectory = fileToolPlaces().work;
    if (!containment.workingDirectory.empty()) paths::ensureDirectory(containment.workingDirectory);
    ProcessRegistry::Result run = registry_.runBash(command, 0, std::move(stop), containment);
    std::string result = "exit_code: " + std::to_string(run.exit);
    if (run.signaled) result += " (terminated by signal)";
    using ToolResultStatus::Placement;
    result += "\n" + ToolResultStatus::placementLine(contained ? ToolResultStatus::Where{Placement::contained,
                                                                                        containment.sandbox->workFolder()}
                                                               : ToolResultStatus::Where{Placement::outside, {}});
    if (!run.out.empty()) result += "\nstdout:\n" + cap(run.out, 4000, run.outDropped);
    if (!run.err.empty()) result += "\nstderr:\n" + cap(run.err, 4000, run.errDropped);
    if (!containment.sandbox || !containment.sandbox->available()) return result;
    // What the sandbox refused is said as such, not left to look like the
    // command's own fault.
    if (run.diskLow)
        result += "\nnote: stopped by the sandbox: the disk that holds the work folder has less than " +
                  std::to_string(CommandSandbox::minFreeBytes >> 20) + " MiB free.";
    if (const std::string why = containment.sandbox->explain(run.out + "\n" + run.err); !why.empty())
        result += "\nnote: " + why;
    if (const auto refused = containment.sandbox->folders().workspaceRefusal()) result += "\nnote: " + *refused;
    return result;
}

FileToolPlaces ToolExecutionManager::fileToolPlaces() const { return FileToolPlaces::of(backends_.sandbox.get()); }

std::string ToolExecutionManager::sandboxNote(const std::string& owner) const {
    if (!backends_.sandbox || !backends_.sandbox->available()) return "";
    return "\n\n" + backends_.sandbox->describeForAgent(owner);
}

std::string ToolExecutionManager::readFile(const std::string& path) {
    const std::string failure = "error: could not read file at " + path;
    const std::string expanded = fileToolPlaces().readable(path);
    // Non-blocking open, so a FIFO without a writer cannot hold the call;
    // only regular files are read, and only a bounded prefix of them.
    FileDescriptor file(::open(expanded.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return failure;

    std::string bytes;
    bytes.resize(std::min<size_t>(size_t(st.st_size), maxReadBytes));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure;
        if (n == 0) break;
        got += size_t(n);
    }
    bytes.resize(got);
    size_t unread = size_t(st.st_size) > got ? size_t(st.st_size) - got : 0;
    if (unread > 0) {
        // The prefix may end inside a character; the rest is counted, not read.
        size_t whole = text::completeUTF8PrefixLength(bytes);
        unread += bytes.size() - whole;
        bytes.resize(whole);
    }
    if (!text::isValidUTF8(bytes)) return failure;
    if (auto refused = DocumentTools::binaryRefusal(path, bytes)) return *refused;
    return cap(bytes, 4000, unread);
}

std::string ToolExecutionManager::writeFile(const std::string& path, const std::string& content) {
    const FileToolPlaces places = fileToolPlaces();
    const std::string expanded = places.absolute(path);
    auto failure = [&](int code) { return "error: " + std::string(std::strerror(code)) + " (" + expanded + ")"; };
    // Below the work or scratch folder the file is reached only through
    // folders inside it, so a link planted there cannot lead the write out;
    // anywhere else the user has named this very file on the card.
    int folder = -1;
    std::string name;
    std::optional<BeneathFolder> beneath;
    if (auto below = places.writableFolderOf(expanded)) {
        paths::ensureDirectory(below->folder);
        beneath.emplace(below->folder);
        if (below->relative.empty()) return failure(EISDIR);
        folder = beneath->open(folderOf(below->relative) == "." ? "" : folderOf(below->relative),
                               O_PATH | O_DIRECTORY);
        if (folder < 0 && (errno == EXDEV || errno == ELOOP))
            return FileToolPlaces::linkRefusalText(expanded);
        name = below->relative.substr(below->relative.rfind('/') + 1);
    } else {
        folder = ::open(folderOf(expanded).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        name = expanded.substr(expanded.rfind('/') + 1);
    }
    if (folder < 0) return failure(errno);
    FileDescriptor parent(folder);
    if (int code = replaceFile(parent.fd, name, content)) return failure(code);

    std::string result = "ok: wrote " + std::to_string(content.size()) + " bytes to " + path;
    const std::string lower = text::lowercased(expanded);
    if (text::endsWith(lower, ".html") || text::endsWith(lower, ".htm")) {
        std::optional<bool> reloaded;
        if (backends_.browser) reloaded = backends_.browser->refreshIfShowing(expanded);
        result += reloaded.value_or(false) ? " — live-reloaded the in-app browser (it was showing this page)."
                                           : " — to view it, call browser_navigate with this path.";
    }
    return result;
}

} // namespace vivirov
