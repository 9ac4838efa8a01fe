#include "VivirovKit/Support/ProcessGroupMemory.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace vivirov {

namespace {

// The process group and resident pages of one /proc/<pid>/stat line: the
// fields after the command name's closing parenthesis are state, ppid,
// pgrp, …, and rss is the 22nd of them.
bool readStat(const char* pid, long& group, long& pages) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return false;
    buffer[n] = '\0';
    const std::string_view line(buffer, size_t(n));
    const size_t close = line.rfind(')');
    if (close == std::string_view::npos) return false;
    const char* p = buffer + close + 1;
    for (int field = 0; field < 22 && *p; ++field) {
        while (*p == ' ') ++p;
        if (field == 2) group = std::strtol(p, nullptr, 10);
        if (field == 21) {
            pages = std::strtol(p, nullptr, 10);
            return true;
        }
        while (*p && *p != ' ') ++p;
    }
    return false;
}

} // namespace

size_t residentBytesOfGroup(int pgid) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    static const long pageSize = ::sysconf(_SC_PAGESIZE);
    size_t bytes = 0;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        long group = -1, pages = 0;
        if (readStat(entry->d_name, group, pages) && group == pgid && pages > 0) bytes += size_t(pages) * size_t(pageSize);
    }
    ::closedir(proc);
    return bytes;
}

} // namespace vivirov
