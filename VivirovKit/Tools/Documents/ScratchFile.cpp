/*
 * Provides a temporary file and a temporary folder, each under a random UUID name in the temporary
 * folder. Each object records whether it created its path, so its destructor removes only what it
 * made itself.
 */
#include "VivirovKit/Tools/Documents/ScratchFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/UUID.h"

namespace vivirov {

ScratchFile::ScratchFile(const std::string& suffix)
    : path_(paths::temporary() + "/vivirov_doc_" + UUID::random().string() + suffix) {}

ScratchFile::~ScratchFile() {
    if (created_) ::unlink(path_.c_str());
}

bool ScratchFile::write(const std::string& content, std::string& error) {
    // O_EXCL and O_NOFOLLOW make the open fail if the name already exists, even as a symbolic
    // link, so content never goes into a file someone else made.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // created_ is set before any bytes are written, so the destructor also removes a partly
    // written file left after a failed write.
    created_ = true;
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        // An interrupted write is retried, and a short write loops on for the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // A failing close is reported too, since it can be the first sign that a write did not land.
    if (::close(fd) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

ScratchFolder::ScratchFolder() : path_(paths::temporary() + "/vivirov_doc_" + UUID::random().string()) {}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The error_code overload keeps remove_all from throwing inside the destructor.
    if (created_) std::filesystem::remove_all(path_, ignored);
}

bool ScratchFolder::create(std::string& error) {
    // mkdir fails if the name exists, and created_ then stays false, so a folder this object did
    // not make is never removed.
    if (::mkdir(path_.c_str(), 0700) != 0) {
        error = std::strerror(errno);
        return false;
    }
    created_ = true;
    return true;
}

} // namespace vivirov
