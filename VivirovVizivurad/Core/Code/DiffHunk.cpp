/*
 * Maps diff line kinds and hunk verdicts to and from their string names through two fixed tables,
 * and mints random ids for diff records. Both conversions are linear scans over a four-entry
 * table, so each enum value's name appears in exactly one place. Ids come from a per-thread 64-bit
 * Mersenne Twister that is seeded once, with two draws filling the 16 bytes of each id.
 */
#include "VivirovVizivurad/Core/Code/DiffHunk.h"

#include <array>
#include <cstring>
#include <random>
#include <type_traits>
#include <utility>

namespace vivirov {

namespace {
// Each kind appears once. These names are what rawValue writes and kindFromRaw reads back.
constexpr std::array<std::pair<DiffLine::Kind, const char*>, 4> kKinds{{{DiffLine::Kind::context, "context"},
                                                                        {DiffLine::Kind::addition, "addition"},
                                                                        {DiffLine::Kind::deletion, "deletion"},
                                                                        {DiffLine::Kind::hunkHeader, "hunkHeader"}}};
constexpr std::array<std::pair<DiffHunk::Verdict, const char*>, 4> kVerdicts{
    {{DiffHunk::Verdict::pending, "pending"},
     {DiffHunk::Verdict::accepted, "accepted"},
     {DiffHunk::Verdict::rejected, "rejected"},
     {DiffHunk::Verdict::conflicted, "conflicted"}}};

template <class Table, class Value>
std::string rawOf(const Table& table, Value value) {
    for (const auto& [v, raw] : table)
        if (v == value) return raw;
    return {};
}
template <class Table>
auto fromRaw(const Table& table, std::string_view raw) -> std::optional<std::remove_cvref_t<decltype(table[0].first)>> {
    for (const auto& [v, name] : table)
        if (raw == name) return v;
    return std::nullopt;
}
} // namespace

UUID freshDiffID() {
    // Built on the first call in each thread, from UUID::random's bytes spread through a seed_seq.
    // Later calls in that thread only draw from it.
    thread_local std::mt19937_64 generator = [] {
        const auto seed = UUID::random().bytes();
        std::seed_seq sequence(seed.begin(), seed.end());
        return std::mt19937_64(sequence);
    }();
    std::array<uint8_t, 16> bytes{};
    // Two 64-bit draws fill the 16 bytes, copied in host byte order, before UUID::version4 turns
    // them into an id.
    const uint64_t high = generator(), low = generator();
    std::memcpy(bytes.data(), &high, 8);
    std::memcpy(bytes.data() + 8, &low, 8);
    return UUID::version4(bytes);
}

std::string DiffLine::rawValue(Kind kind) { return rawOf(kKinds, kind); }
std::optional<DiffLine::Kind> DiffLine::kindFromRaw(std::string_view raw) { return fromRaw(kKinds, raw); }
std::string DiffHunk::rawValue(Verdict verdict) { return rawOf(kVerdicts, verdict); }
std::optional<DiffHunk::Verdict> DiffHunk::verdictFromRaw(std::string_view raw) { return fromRaw(kVerdicts, raw); }

} // namespace vivirov
