#pragma once
#include <QString>

#include <cstdint>
#include <string>

namespace vivirov {

// The file in the editor. Dirtiness is never stored: it is always the
// comparison of the two texts.
struct OpenCodeFile {
    std::string url;          // the file's path
    QString text;             // current text; the editor edits it
    QString savedText;        // as last read from or written to the file
    int64_t byteCount = 0;    // size when opened; UTF-8 length after a save
    bool highlightSkipped = false;

    // Texts that are canonically equivalent count as equal.
    bool isDirty() const;
};

} // namespace vivirov
