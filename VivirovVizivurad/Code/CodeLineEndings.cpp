/*
 * Converts between a file's mixed line breaks and a text widget's uniform paragraph separators.
 * `scan` records the kind of each break, and `restore` spells each separator back with its
 * recorded kind. `realignAt` and `realign` carry the kind list through an edit: breaks outside the
 * edited span keep their kinds, and breaks typed inside it take the fallback. The kind list and
 * the separators in the raw text correspond by index, so each edit must realign the list before
 * the next `restore`.
 */
#include "VivirovVizivurad/Code/CodeLineEndings.h"

#include <algorithm>

namespace vivirov {

namespace {
constexpr char16_t kSeparator = 0x2029;

const char16_t* spelling(CodeLineEndings::Kind kind) {
    switch (kind) {
    case CodeLineEndings::Kind::crlf: return u"\r\n";
    case CodeLineEndings::Kind::cr: return u"\r";
    case CodeLineEndings::Kind::paragraph: return u"\u2029";
    case CodeLineEndings::Kind::lf: break;
    }
    return u"\n";
}
} // namespace

std::vector<CodeLineEndings::Kind> CodeLineEndings::scan(const QString& text) {
    std::vector<Kind> kinds;
    const QChar* data = text.constData();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i].unicode();
        // A "\r\n" pair counts as one break and skips its '\n'. Example: "a\r\nb\rc\n" gives
        // [`crlf`, `cr`, `lf`].
        if (c == u'\n') kinds.push_back(Kind::lf);
        else if (c == kSeparator) kinds.push_back(Kind::paragraph);
        else if (c == u'\r') {
            if (i + 1 < size && data[i + 1] == u'\n') {
                kinds.push_back(Kind::crlf);
                ++i;
            } else {
                kinds.push_back(Kind::cr);
            }
        }
    }
    return kinds;
}

QString CodeLineEndings::restore(const QString& raw, const std::vector<Kind>& kinds, Kind fallback) {
    QString out;
    // The reserve assumes each `crlf` adds one unit over its single separator, while the other
    // kinds keep the length unchanged.
    out.reserve(raw.size() + qsizetype(std::count(kinds.begin(), kinds.end(), Kind::crlf)));
    size_t k = 0;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = raw.indexOf(QChar(kSeparator), from);
        if (at < 0) break;
        out.append(QStringView(raw).mid(from, at - from));
        // Separators beyond the end of the list take `fallback`.
        out.append(QString::fromUtf16(spelling(k < kinds.size() ? kinds[k] : fallback)));
        ++k;
        from = at + 1;
    }
    out.append(QStringView(raw).mid(from));
    return out;
}

std::optional<std::vector<CodeLineEndings::Kind>> CodeLineEndings::realignAt(
    const QString& oldRaw, const std::vector<Kind>& oldKinds, const QString& newRaw, int position, int removed,
    int added, Kind fallback) {
    // Figures that do not fit the two texts return none, and the caller then falls back to
    // `realign`. Example: an old length of 10 with 2 removed and 5 added requires a new length of
    // exactly 13.
    if (position < 0 || removed < 0 || added < 0 || position + removed > oldRaw.size() ||
        newRaw.size() != oldRaw.size() - removed + added)
        return std::nullopt;
    const auto separators = [](QStringView s) { return size_t(s.count(QChar(kSeparator))); };
    // Example: with old kinds [`lf`, `crlf`, `cr`], an edit that removes the second separator and
    // types one gives before = 1, gone = 1, typed = 1, so the result is [`lf`, `fallback`, `cr`].
    const size_t before = separators(QStringView(oldRaw).left(position));
    const size_t gone = separators(QStringView(oldRaw).mid(position, removed));
    const size_t typed = separators(QStringView(newRaw).mid(position, added));
    std::vector<Kind> kinds;
    kinds.reserve(oldKinds.size() + typed);
    for (size_t i = 0; i < before; ++i) kinds.push_back(i < oldKinds.size() ? oldKinds[i] : fallback);
    kinds.insert(kinds.end(), typed, fallback);
    for (size_t i = before + gone; i < oldKinds.size(); ++i) kinds.push_back(oldKinds[i]);
    return kinds;
}

std::vector<CodeLineEndings::Kind> CodeLineEndings::realign(const QString& oldRaw, const std::vector<Kind>& oldKinds,
                                                            const QString& newRaw, Kind fallback) {
    const qsizetype limit = std::min(oldRaw.size(), newRaw.size());
    qsizetype head = 0;
    while (head < limit && oldRaw[head] == newRaw[head]) ++head;
    qsizetype tail = 0;
    while (tail < limit - head && oldRaw[oldRaw.size() - 1 - tail] == newRaw[newRaw.size() - 1 - tail]) ++tail;

    const auto separators = [](QStringView s) { return size_t(s.count(QChar(kSeparator))); };
    const size_t headCount = separators(QStringView(newRaw).left(head));
    const size_t tailCount = separators(QStringView(newRaw).right(tail));
    const size_t middleCount = separators(QStringView(newRaw).mid(head, newRaw.size() - head - tail));
    auto kindAt = [&](size_t i) { return i < oldKinds.size() ? oldKinds[i] : fallback; };

    std::vector<Kind> kinds;
    kinds.reserve(headCount + middleCount + tailCount);
    for (size_t i = 0; i < headCount; ++i) kinds.push_back(kindAt(i));
    for (size_t i = 0; i < middleCount; ++i) kinds.push_back(fallback);
    const size_t oldTotal = separators(oldRaw);
    // Tail separators map to the last `tailCount` old kinds. If the old text had 3 separators and
    // the tail holds 1, that separator takes `oldKinds[2]`.
    for (size_t i = 0; i < tailCount; ++i) kinds.push_back(kindAt(oldTotal - tailCount + i));
    return kinds;
}

} // namespace vivirov
