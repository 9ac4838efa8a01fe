/*
 * Redirects descriptor 2 into a temporary file while the object lives, then restores the saved
 * descriptor; text() rereads the file from its start.
 */
#include "tests/support/StderrCapture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace vivirov::test {

StderrCapture::StderrCapture() {
    fflush(stderr);
    char name[] = "/tmp/vivirov-stderr-XXXXXX";
    captureFd_ = mkstemp(name);
    // Unlinked at once, so the file disappears when its last descriptor closes.
    unlink(name);
    savedFd_ = dup(STDERR_FILENO);
    dup2(captureFd_, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
    fflush(stderr);
    dup2(savedFd_, STDERR_FILENO);
    close(savedFd_);
    close(captureFd_);
}

std::string StderrCapture::text() const {
    fflush(stderr);
    std::string out;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // pread leaves the shared file offset alone, so later stderr writes still append.
        ssize_t n = pread(captureFd_, buffer, sizeof buffer, offset);
        if (n <= 0) break;
        out.append(buffer, size_t(n));
        offset += n;
    }
    return out;
}

size_t countOf(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    // Restarting one past each match counts overlaps: "aa" occurs twice in "aaa".
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

} // namespace vivirov::test
