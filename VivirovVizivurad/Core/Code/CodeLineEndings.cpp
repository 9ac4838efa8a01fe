/*
 * Keeps a file's own line-break spellings while the editor widget holds every break as U+2029.
 * scan records each break's kind. split builds the widget text and its kind list, cutting overlong
 * lines with soft separators. applyEdit mirrors each widget edit onto the file text and the list,
 * turning widget offsets into file offsets, and restore writes the widget text back with each
 * separator spelled from the list. The list stays aligned one-to-one with the widget's separators,
 * which split and applyEdit both maintain.
 */
#include "VivirovVizivurad/Core/Code/CodeLineEndings.h"

#include <algorithm>

namespace vivirov {

namespace {
constexpr char16_t kSeparator = 0x2029;

QStringView spelling(CodeLineEndings::Kind kind) {
    switch (kind) {
    case CodeLineEndings::Kind::crlf: return u"\r\n";
    case CodeLineEndings::Kind::cr: return u"\r";
    case CodeLineEndings::Kind::paragraph: return u"\u2029";
    case CodeLineEndings::Kind::soft: return {};
    case CodeLineEndings::Kind::lf: break;
    }
    return u"\n";
}

// The length of the break starting at `i`, or 0 when none does.
qsizetype breakAt(const QChar* data, qsizetype size, qsizetype i, CodeLineEndings::Kind* kind) {
    const char16_t c = data[i].unicode();
    // Each branch sets *kind and yields the break's length through the comma operator.
    if (c == u'\n') return *kind = CodeLineEndings::Kind::lf, 1;
    if (c == kSeparator) return *kind = CodeLineEndings::Kind::paragraph, 1;
    if (c != u'\r') return 0;
    // A CR followed by LF is one two-unit break; a lone CR, including one at the very end, is a
    // break of its own.
    if (i + 1 < size && data[i + 1] == u'\n') return *kind = CodeLineEndings::Kind::crlf, 2;
    return *kind = CodeLineEndings::Kind::cr, 1;
}
} // namespace

std::vector<CodeLineEndings::Kind> CodeLineEndings::scan(const QString& text) {
    std::vector<Kind> kinds;
    const QChar* data = text.constData();
    const qsizetype size = text.size();
    Kind kind;
    for (qsizetype i = 0; i < size; ++i)
        if (const qsizetype length = breakAt(data, size, i, &kind)) {
            kinds.push_back(kind);
            // Skips the LF of a CRLF so it is not counted a second time.
            i += length - 1;
        }
    return kinds;
}

QString CodeLineEndings::split(const QString& text, std::vector<Kind>& kinds, int pieceLength) {
    kinds.clear();
    const QChar* data = text.constData();
    const qsizetype size = text.size();
    QString out;
    bool cut = false;
    qsizetype lineStart = 0;
    Kind kind = Kind::lf;
    // Runs up to i == size so the last line, which has no break, is still checked for length.
    for (qsizetype i = 0; i <= size; ++i) {
        const qsizetype length = i < size ? breakAt(data, size, i, &kind) : 0;
        if (i < size && !length) continue;
        // [lineStart, i) is one line without its break.
        for (qsizetype from = lineStart; i - from > pieceLength;) {
            // The output is built only at the first cut: everything before this line is copied in
            // at that point, and until then nothing is copied.
            if (!cut) {
                // Room for every unit plus at most one soft separator per pieceLength units.
                out.reserve(size + size / pieceLength + 1);
                out.append(QStringView(text).left(lineStart));
                cut = true;
            }
            qsizetype end = from + pieceLength;
            // Looks back over the last quarter of the piece for a space or tab and cuts just after
            // it; with 1024, cut points from+1024 down to from+769 are tried.
            for (qsizetype j = end; j > end - pieceLength / 4; --j)
                if (data[j - 1] == u' ' || data[j - 1] == u'\t') {
                    end = j;
                    break;
                }
            // Backs off one unit so a surrogate pair is not split between two pieces.
            if (data[end].isLowSurrogate()) --end;
            out.append(QStringView(text).mid(from, end - from));
            out.append(QChar(kSeparator));
            kinds.push_back(Kind::soft);
            from = lineStart = end;
        }
        // Appends the rest of the line together with its own break; for the final line length is
        // 0.
        if (cut) out.append(QStringView(text).mid(lineStart, i - lineStart + length));
        if (i < size) kinds.push_back(kind);
        // Steps over the whole break, so lineStart lands on the next line's first unit.
        i += length ? length - 1 : 0;
        lineStart = i + 1;
    }
    // With no cut, the input goes back as it is, and kinds still lists every break.
    return cut ? out : text;
}

QString CodeLineEndings::restore(const QString& raw, const std::vector<Kind>& kinds, Kind fallback) {
    QString out;
    // Each CRLF grows by one unit and soft separators shrink by one, so this is an upper bound.
    out.reserve(raw.size() + qsizetype(std::count(kinds.begin(), kinds.end(), Kind::crlf)));
    size_t k = 0;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = raw.indexOf(QChar(kSeparator), from);
        if (at < 0) break;
        out.append(QStringView(raw).mid(from, at - from));
        // A soft separator spells as nothing, rejoining the pieces of a long line; separators past
        // the list take fallback.
        out.append(spelling(k < kinds.size() ? kinds[k] : fallback));
        ++k;
        from = at + 1;
    }
    out.append(QStringView(raw).mid(from));
    return out;
}

bool CodeLineEndings::applyEdit(QString& text, std::vector<Kind>& kinds, int position, int removed, int before,
                                int gone, QStringView inserted, Kind fallback, QString* spare,
                                const std::vector<Kind>& typedKinds) {
    if (position < 0 || removed < 0 || before < 0 || gone < 0 || size_t(before) + size_t(gone) > kinds.size())
        return false;
    qsizetype at = position, span = removed;
    // Widget offsets become file offsets: each CRLF before the edit adds one unit and each soft
    // separator takes one away, so position 10 after two CRLFs is file offset 12.
    for (int k = 0; k < before; ++k) at += extraUnits(kinds[size_t(k)]);
    // The removed span grows or shrinks the same way for the separators it covers.
    for (int k = before; k < before + gone; ++k) span += extraUnits(kinds[size_t(k)]);
    if (at < 0 || span < 0 || at + span > text.size()) return false;

    const qsizetype typed = inserted.count(QChar(kSeparator));
    // typedKinds is used only when its count matches the inserted separators exactly; otherwise
    // every one takes fallback.
    const bool ownKinds = !typedKinds.empty() && typedKinds.size() == size_t(typed);
    QString spelled;
    QStringView replacement = inserted;
    // With fallback paragraph and no typed kinds, each separator is already spelled right, so
    // inserted is used as it stands.
    if (typed && (ownKinds || fallback != Kind::paragraph)) {
        spelled.reserve(inserted.size() + typed);
        size_t k = 0;
        for (QChar c : inserted) {
            if (c == QChar(kSeparator)) spelled.append(spelling(ownKinds ? typedKinds[k++] : fallback));
            else spelled.append(c);
        }
        replacement = spelled;
    }
    // Unshared text is edited in place.
    if (text.isDetached()) {
        text.replace(at, span, replacement.constData(), replacement.size());
    } else {
        // Another holder shares the text (the binding does): one copy that
        // leaves the gap, into the spare buffer when it is free again (its
        // pages are already mapped, where a new buffer of megabytes would
        // fault in every page).
        QString edited;
        if (spare && spare->isDetached()) {
            // The spare's buffer is taken over and emptied for reuse.
            edited = std::move(*spare);
            edited.truncate(0);
        }
        edited.reserve(text.size() - span + replacement.size());
        edited.append(QStringView(text).left(at)).append(replacement).append(QStringView(text).mid(at + span));
        std::swap(text, edited);
        if (spare) *spare = std::move(edited);
    }
    // The gone kinds are replaced at index before, keeping the list aligned with the widget's
    // separators.
    kinds.erase(kinds.begin() + before, kinds.begin() + before + gone);
    if (ownKinds) kinds.insert(kinds.begin() + before, typedKinds.begin(), typedKinds.end());
    else kinds.insert(kinds.begin() + before, size_t(typed), fallback);
    return true;
}

} // namespace vivirov
