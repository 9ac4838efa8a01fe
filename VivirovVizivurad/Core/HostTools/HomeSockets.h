#pragma once
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vivirov {

// The unix sockets that lie in the home folder where no variable names
// them: agents (ssh, gpg, password managers), container engines, editors'
// servers. A read-only mount does not stop connect(), so the sandbox hides
// each one.
//
// The scan is bounded: it visits the home folder's own entries and, breadth
// first, its hidden folders (where such sockets live) down to `maxDepth`
// levels below the home, at most `maxEntries` entries in all; it follows no
// link, enters no other file system and skips the folders given (the
// sandbox's own writable places, places already hidden whole). A socket
// beyond those bounds, or made after the scan, stays reachable until the
// next one. Found sockets are kept for `keptFor`, so a run of commands does
// not rescan the home for each. Thread-safe.
class HomeSockets {
public:
    static constexpr size_t maxEntries = 20000;
    static constexpr int maxDepth = 5;
    static constexpr std::chrono::seconds keptFor{30};

    struct Scan {
        std::vector<std::string> sockets; // absolute, sorted
        size_t visited = 0;               // entries looked at
        bool complete = true;             // false: a bound stopped the scan
    };

    // One bounded scan, as described above.
    static Scan scan(const std::string& home, const std::vector<std::string>& skip, size_t entryLimit = maxEntries,
                     int depthLimit = maxDepth);

    // The sockets of the last scan of this home with these skips when it is
    // younger than `keptFor`, else those of a new one.
    std::vector<std::string> current(const std::string& home, const std::vector<std::string>& skip);

private:
    std::mutex lock_;
    std::string home_;
    std::vector<std::string> skip_;
    std::vector<std::string> sockets_;
    std::chrono::steady_clock::time_point scannedAt_{};
    bool scanned_ = false;
};

} // namespace vivirov
