#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VivirovKit/Support/UUID.h"

namespace vivirov {

// A fresh random id for a diff record. A diff of thousands of lines mints
// one per line, so these come from a per-thread generator seeded once from
// the system's entropy instead of one system call each.
UUID freshDiffID();

// One line of a file's diff, with its numbers in the old and new version.
struct DiffLine {
    enum class Kind { context, addition, deletion, hunkHeader };

    UUID id;
    Kind kind = Kind::context;
    std::string text;                   // without its marker; a header keeps its whole text
    std::optional<int> oldLineNumber;   // none for additions and headers
    std::optional<int> newLineNumber;   // none for deletions and headers

    static std::string rawValue(Kind kind);
    static std::optional<Kind> kindFromRaw(std::string_view raw);
    bool operator==(const DiffLine&) const = default;
};

// One file's diff: who produced it, the file, its lines and a review verdict.
struct DiffHunk {
    enum class Verdict { pending, accepted, rejected, conflicted };

    UUID id;
    std::string agentID;
    std::string filePath;
    std::vector<DiffLine> lines;
    Verdict verdict = Verdict::pending;

    static std::string rawValue(Verdict verdict);
    static std::optional<Verdict> verdictFromRaw(std::string_view raw);
    bool operator==(const DiffHunk&) const = default;
};

} // namespace vivirov
