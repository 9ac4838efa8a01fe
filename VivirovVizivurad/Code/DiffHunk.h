#pragma once
#include <optional>
#include <string>
#include <vector>

#include "VivirovKit/Support/UUID.h"

namespace vivirov {

// One line of a unified diff as the review shows it.
struct DiffLine {
    enum class Kind { context, addition, deletion, hunkHeader };
    UUID id;
    Kind kind = Kind::context;
    std::string text;
    std::optional<int> oldLineNumber;
    std::optional<int> newLineNumber;
    bool operator==(const DiffLine&) const = default;
};

// A run of diff lines one agent proposed for one file, with the reviewer's verdict.
struct DiffHunk {
    enum class Verdict { pending, accepted, rejected, conflicted };
    UUID id;
    std::string agentID;
    std::string filePath;
    std::vector<DiffLine> lines;
    Verdict verdict = Verdict::pending;
    bool operator==(const DiffHunk&) const = default;
};

} // namespace vivirov
