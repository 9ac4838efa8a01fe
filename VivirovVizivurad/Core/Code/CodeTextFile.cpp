/*
 * Reads a file for the editor and writes it back in place. `read` checks the size with `stat`,
 * opens without blocking, confirms with `fstat` that it is still a regular file, then reads at
 * most one byte past the cap, checks for UTF-8 and decodes. `writeAtomically` finds the link's
 * target, writes a temporary file beside it, flushes it and copies the permission bits, then
 * renames it over the target. `Fd` closes each descriptor on every return path.
 */
#include "VivirovVizivurad/Core/Code/CodeTextFile.h"

#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/Code/CodePath.h"

namespace vivirov::CodeTextFile {

namespace {

// Owns one descriptor and closes it when it leaves scope; copying is deleted so a descriptor is
// never closed twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::string systemError(int code) { return std::strerror(code); }

// `write` may take fewer bytes than asked, so it loops; EINTR is retried, and on false `errno`
// still holds the cause.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

ReadResult read(const std::string& path) {
    ReadResult result;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return result;
    result.size = st.st_size;
    if (st.st_size > kEditorCap) {
        result.outcome = ReadResult::Outcome::tooLarge;
        return result;
    }
    // Non-blocking, in case the item was swapped for a pipe since the stat.
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat opened {};
    if (file.fd < 0 || ::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return result;

    // One byte past the cap shows that the file grew after the `stat`: 2097153 bytes read is
    // tooLarge.
    std::string bytes(size_t(kEditorCap) + 1, '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return result; // a read error is not a verdict on the text
        }
        if (n == 0) break;
        got += size_t(n);
    }
    if (got > size_t(kEditorCap)) { // grew since the stat
        // `got` stops at cap+1, so the size from `fstat` may be the truer one.
        result.size = std::max<int64_t>(opened.st_size, int64_t(got));
        result.outcome = ReadResult::Outcome::tooLarge;
        return result;
    }
    bytes.resize(got);
    if (!text::isValidUTF8(bytes)) {
        result.outcome = ReadResult::Outcome::notUTF8;
        return result;
    }
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    result.text = decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    result.outcome = ReadResult::Outcome::ok;
    return result;
}

std::optional<std::string> writeAtomically(const std::string& path, const QByteArray& bytes) {
    std::string target = path;
    struct stat st {};
    // Only an existing target is checked for write access and resolved through `realpath`; if that
    // fails, the path is used as given.
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists) {
        if (::access(path.c_str(), W_OK) != 0) return systemError(errno);
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) target = resolved;
    }
    // The temporary file sits in the target's folder, so the rename stays on one file system;
    // `mkstemp` fills in the Xs inside `temp`.
    std::string temp = CodePath::join(CodePath::parent(target), "." + CodePath::lastComponent(target) + ".vivirov-XXXXXX");
    Fd file(::mkstemp(temp.data()));
    if (file.fd < 0) return systemError(errno);
    // The argument is taken before `unlink` runs, so `unlink` cannot overwrite the error that is
    // reported.
    auto fail = [&](int code) -> std::optional<std::string> {
        ::unlink(temp.c_str());
        return systemError(code);
    };
    if (!writeAll(file.fd, bytes.constData(), size_t(bytes.size()))) return fail(errno);
    if (::fsync(file.fd) != 0) return fail(errno);
    // `mkstemp` creates the file as 0600, so a new target gets 0644 and an existing one keeps its
    // mode bits.
    if (::fchmod(file.fd, exists ? (st.st_mode & 07777) : 0644) != 0) return fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
    return std::nullopt;
}

} // namespace vivirov::CodeTextFile
