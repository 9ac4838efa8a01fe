#pragma once
// What a zip archive (a .docx, .odt, .xlsx or .pptx) says it unpacks to, read
// from its central directory without unpacking anything, so that a small
// file that expands to gigabytes is refused before a program opens it.
#include <cstdint>
#include <optional>
#include <string>

namespace vivirov {

class ZipDirectory {
public:
    // The sum of the uncompressed sizes the archive's entries declare (a
    // 64-bit size counts as the largest value); none when the file is not a
    // zip archive or its directory cannot be read.
    static std::optional<uint64_t> declaredUnpackedBytes(const std::string& path);
};

} // namespace vivirov
