/*
 * Opens files below a folder held as an O_PATH descriptor, so that no path, whether through "..",
 * an absolute link or a magic link, resolves outside it. open tries openat2 with RESOLVE_BENEATH
 * first and walks the path one component at a time with O_NOFOLLOW only when the kernel answers
 * ENOSYS. resolvesInside builds on open by trimming trailing components until one opens. The
 * descriptor is opened once in the constructor and closed in the destructor; if that open failed,
 * every open fails with EBADF.
 */
#include "VivirovVizivurad/Core/HostTools/BeneathFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace vivirov {

namespace {

int openat2Beneath(int dirfd, const std::string& relative, int flags, mode_t mode) {
    open_how how{};
    how.flags = uint64_t(flags | O_CLOEXEC);
    // openat2 rejects a nonzero mode unless the flags create a file, so the mode is passed only
    // with O_CREAT.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // An empty relative path names the folder itself.
    const char* path = relative.empty() ? "." : relative.c_str();
    long fd;
    do fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
    while (fd < 0 && errno == EINTR);
    return int(fd);
}

// The kernel has no openat2: every component is opened on its own and none
// may be a link or "..".
int walkBeneath(int dirfd, const std::string& relative, int flags, mode_t mode) {
    std::vector<std::string> parts;
    // Going up to size() lets the last component count even without a trailing slash; empty and
    // "." pieces are dropped, so "a//b/./c" gives a, b, c.
    for (size_t start = 0; start <= relative.size();) {
        size_t slash = relative.find('/', start);
        if (slash == std::string::npos) slash = relative.size();
        std::string part = relative.substr(start, slash - start);
        // ".." fails with EXDEV, the error openat2 gives for a path that leaves the folder.
        if (part == "..") {
            errno = EXDEV;
            return -1;
        }
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = slash + 1;
    }
    if (parts.empty()) return ::openat(dirfd, ".", flags | O_CLOEXEC);
    // A duplicate, so the loop can close each directory it leaves without ever closing fd_.
    int current = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    // Every component but the last must be a real directory; a link there fails because of
    // O_NOFOLLOW.
    for (size_t i = 0; current >= 0 && i + 1 < parts.size(); ++i) {
        const int next = ::openat(current, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may overwrite errno, so the open's error is kept across it.
        const int saved = errno;
        ::close(current);
        errno = saved;
        current = next;
    }
    if (current < 0) return -1;
    const int fd = ::openat(current, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    const int saved = errno;
    ::close(current);
    errno = saved;
    return fd;
}

} // namespace

BeneathFolder::BeneathFolder(const std::string& folder)
    : fd_(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

BeneathFolder::~BeneathFolder() {
    if (fd_ >= 0) ::close(fd_);
}

int BeneathFolder::open(const std::string& relative, int flags, mode_t mode) const {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    const int fd = openat2Beneath(fd_, relative, flags, mode);
    // Any error but ENOSYS is final, including EXDEV or ELOOP for a path leading out; only a
    // kernel without openat2 takes the slower walk.
    if (fd >= 0 || errno != ENOSYS) return fd;
    return walkBeneath(fd_, relative, flags, mode);
}

bool BeneathFolder::resolvesInside(const std::string& relative) const {
    // The longest part of the path that exists decides: what does not exist
    // yet holds no link.
    std::string part = relative;
    while (true) {
        const int fd = open(part, O_PATH);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        // For "a/b/c" where only "a" exists: a/b/c and a/b give ENOENT, then "a" opens and the
        // result is true; a link at "a" leading out fails with another error and gives false.
        if (errno != ENOENT || part.empty()) return false;
        const size_t slash = part.rfind('/');
        part = slash == std::string::npos ? std::string() : part.substr(0, slash);
    }
}

} // namespace vivirov
