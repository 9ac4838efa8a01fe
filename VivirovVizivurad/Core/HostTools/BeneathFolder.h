#pragma once
#include <string>
#include <sys/types.h>

namespace vivirov {

// A folder whose content is opened only through paths that stay inside it:
// every component is resolved below the folder, links included, so a link
// planted inside cannot lead a write out. Uses openat2 with RESOLVE_BENEATH;
// on a kernel without it, each component is opened without following links.
class BeneathFolder {
public:
    explicit BeneathFolder(const std::string& folder);
    ~BeneathFolder();
    BeneathFolder(const BeneathFolder&) = delete;
    BeneathFolder& operator=(const BeneathFolder&) = delete;

    // -1 with errno when the folder could not be opened.
    int descriptor() const { return fd_; }

    // Opens `relative` (no leading slash; "" for the folder itself) below the
    // folder: a descriptor, or -1 with errno (EXDEV or ELOOP for a path that
    // leads out through a link).
    int open(const std::string& relative, int flags, mode_t mode = 0) const;

    // Whether `relative`, as far as it exists, resolves inside the folder.
    bool resolvesInside(const std::string& relative) const;

private:
    int fd_ = -1;
};

} // namespace vivirov
