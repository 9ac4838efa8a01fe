#pragma once
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace vivirov {

// Reading a file for the editor and writing it back, by its own path bytes.
// Blocking: the read runs on a background queue.
namespace CodeTextFile {

inline constexpr int64_t kEditorCap = 2097152; // bytes; a file of exactly this size opens

struct ReadResult {
    enum class Outcome { ok, unreadable, tooLarge, notUTF8 };
    Outcome outcome = Outcome::unreadable;
    int64_t size = 0;  // from the file system; for tooLarge the size that was refused
    QString text;      // every character of the file, a byte-order mark included
};

// A regular file (links followed) of at most kEditorCap bytes holding valid
// UTF-8. Missing, unreadable and non-regular items (folders, pipes, devices)
// are unreadable; nothing is read past the cap.
ReadResult read(const std::string& path);

// Writes `bytes` through a temporary file in the same folder that then
// replaces the target (a link's target, when the path is a link), keeping the
// target's permission bits. A target that exists but may not be written is
// refused. Returns none on success, else the system's description of the error.
std::optional<std::string> writeAtomically(const std::string& path, const QByteArray& bytes);

} // namespace CodeTextFile

} // namespace vivirov
