#include "VivirovKit/Tools/Documents/ZipDirectory.h"

#include <fstream>
#include <limits>
#include <vector>

namespace vivirov {

namespace {

uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

constexpr uint32_t kEndSignature = 0x06054b50, kEntrySignature = 0x02014b50;
constexpr size_t kEndSize = 22, kEntrySize = 46;
// The end record sits in the last 22 bytes plus a comment of at most 65535.
constexpr size_t kTailWindow = kEndSize + 0xFFFF;

} // namespace

std::optional<uint64_t> ZipDirectory::declaredUnpackedBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const auto size = uint64_t(in.tellg());
    if (size < kEndSize) return std::nullopt;
    const uint64_t tail = std::min<uint64_t>(size, kTailWindow);
    std::vector<unsigned char> end(tail);
    in.seekg(std::streamoff(size - tail));
    if (!in.read(reinterpret_cast<char*>(end.data()), std::streamsize(tail))) return std::nullopt;
    size_t at = tail - kEndSize + 1;
    while (at-- > 0 && le32(&end[at]) != kEndSignature) {}
    if (at == size_t(-1)) return std::nullopt;
    const uint16_t entries = le16(&end[at + 10]);
    const uint32_t directorySize = le32(&end[at + 12]), directoryOffset = le32(&end[at + 16]);
    // A 64-bit archive keeps its real figures elsewhere: too big to trust.
    if (entries == 0xFFFF || directoryOffset == 0xFFFFFFFF) return std::numeric_limits<uint64_t>::max();
    if (uint64_t(directoryOffset) + directorySize > size) return std::nullopt;

    std::vector<unsigned char> directory(directorySize);
    in.seekg(std::streamoff(directoryOffset));
    if (!in.read(reinterpret_cast<char*>(directory.data()), std::streamsize(directorySize))) return std::nullopt;
    uint64_t total = 0;
    size_t pos = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        if (pos + kEntrySize > directory.size() || le32(&directory[pos]) != kEntrySignature) return std::nullopt;
        const uint32_t unpacked = le32(&directory[pos + 24]);
        if (unpacked == 0xFFFFFFFF) return std::numeric_limits<uint64_t>::max();
        total += unpacked;
        pos += kEntrySize + le16(&directory[pos + 28]) + le16(&directory[pos + 30]) + le16(&directory[pos + 32]);
    }
    return total;
}

} // namespace vivirov
