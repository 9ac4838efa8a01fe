#include "VivirovKit/Tools/Documents/ZipDirectory.h"

#include <algorithm>
#include <fstream>
#include <vector>
#include <zlib.h>

namespace vivirov {

namespace {

uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

constexpr uint32_t kEndSignature = 0x06054b50, kEntrySignature = 0x02014b50, kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22, kEntrySize = 46, kLocalSize = 30;
// The end record sits in the last 22 bytes plus a comment of at most 65535.
constexpr size_t kTailWindow = kEndSize + 0xFFFF;
constexpr size_t kChunk = 64 * 1024;
constexpr uint16_t kStored = 0, kDeflated = 8;

using Verdict = ZipDirectory::Unpacking::Verdict;

// Inflates one raw deflate stream starting at `offset`, adding what comes out
// to `total` until the stream ends, the file ends, the data is broken (a
// reader stops there too) or `total` passes `budget`.
void inflateEntry(std::ifstream& in, uint64_t offset, uint64_t budget, uint64_t& total) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return;
    std::vector<unsigned char> input(kChunk), output(kChunk);
    in.clear();
    in.seekg(std::streamoff(offset));
    int status = Z_OK;
    while (status == Z_OK && total <= budget) {
        if (z.avail_in == 0) {
            in.read(reinterpret_cast<char*>(input.data()), std::streamsize(input.size()));
            const auto got = in.gcount();
            if (got <= 0) break;
            z.next_in = input.data();
            z.avail_in = uInt(got);
        }
        z.next_out = output.data();
        z.avail_out = uInt(output.size());
        status = inflate(&z, Z_NO_FLUSH);
        total += output.size() - z.avail_out;
        if (status == Z_BUF_ERROR) status = Z_OK; // no progress this round: feed more input
    }
    inflateEnd(&z);
}

} // namespace

ZipDirectory::Unpacking ZipDirectory::unpacked(const std::string& path, uint64_t budget) {
    Unpacking none;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return none;
    const auto size = uint64_t(in.tellg());
    if (size < kEndSize) return none;
    const uint64_t tail = std::min<uint64_t>(size, kTailWindow);
    std::vector<unsigned char> end(tail);
    in.seekg(std::streamoff(size - tail));
    if (!in.read(reinterpret_cast<char*>(end.data()), std::streamsize(tail))) return none;
    size_t at = tail - kEndSize + 1;
    while (at-- > 0 && le32(&end[at]) != kEndSignature) {}
    if (at == size_t(-1)) return none;
    const uint16_t entries = le16(&end[at + 10]);
    const uint32_t directorySize = le32(&end[at + 12]), directoryOffset = le32(&end[at + 16]);
    // A 64-bit archive keeps its real figures elsewhere.
    if (entries == 0xFFFF || directoryOffset == 0xFFFFFFFF) return {Verdict::unchecked, 0};
    if (uint64_t(directoryOffset) + directorySize > size) return none;

    std::vector<unsigned char> directory(directorySize);
    in.seekg(std::streamoff(directoryOffset));
    if (!in.read(reinterpret_cast<char*>(directory.data()), std::streamsize(directorySize))) return none;
    uint64_t total = 0;
    size_t pos = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        if (pos + kEntrySize > directory.size() || le32(&directory[pos]) != kEntrySignature) return none;
        const uint16_t method = le16(&directory[pos + 10]);
        const uint32_t packed = le32(&directory[pos + 20]);
        const uint32_t localOffset = le32(&directory[pos + 42]);
        pos += kEntrySize + le16(&directory[pos + 28]) + le16(&directory[pos + 30]) + le16(&directory[pos + 32]);
        if (localOffset == 0xFFFFFFFF) return {Verdict::unchecked, 0};
        // The data follows the entry's local header, whose name and extra
        // field lengths may differ from the directory's.
        unsigned char local[kLocalSize];
        in.clear();
        in.seekg(std::streamoff(localOffset));
        if (!in.read(reinterpret_cast<char*>(local), kLocalSize) || le32(local) != kLocalSignature) return none;
        const uint64_t data = uint64_t(localOffset) + kLocalSize + le16(&local[26]) + le16(&local[28]);
        if (data > size) return none;
        if (method == kStored) {
            // Stored bytes are what they are; a reader finds no more than the file holds.
            if (packed == 0xFFFFFFFF) return {Verdict::unchecked, 0};
            total += std::min<uint64_t>(packed, size - data);
        } else if (method == kDeflated) {
            inflateEntry(in, data, budget, total);
        } else {
            return {Verdict::unchecked, 0};
        }
        if (total > budget) return {Verdict::tooLarge, total};
    }
    return {Verdict::fits, total};
}

} // namespace vivirov
