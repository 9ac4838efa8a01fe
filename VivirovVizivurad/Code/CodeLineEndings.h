#pragma once
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace vivirov {

// A text widget keeps every line break as one paragraph separator (U+2029),
// whatever the file had. These remember each break's own spelling so the
// text written back differs from the file only where the user edited.
class CodeLineEndings {
public:
    enum class Kind : uint8_t { lf, crlf, cr, paragraph };

    // The breaks of a file's text, in order: "\r\n", "\r", "\n" and U+2029,
    // each of which the widget turns into one separator.
    static std::vector<Kind> scan(const QString& text);
    // The widget's raw text with its k-th separator spelled as kinds[k]
    // (`fallback` past the end of the list).
    static QString restore(const QString& raw, const std::vector<Kind>& kinds, Kind fallback);
    // The kinds for `newRaw` after an edit of `oldRaw`: separators in the
    // unchanged head and tail keep theirs, new ones take `fallback`.
    // The same for an edit known by its place: `removed` units at `position`
    // replaced by `added`. Separators before it keep their kinds, those it
    // removed go, those it typed take `fallback`. None when the texts do not
    // fit the edit.
    static std::optional<std::vector<Kind>> realignAt(const QString& oldRaw, const std::vector<Kind>& oldKinds,
                                                      const QString& newRaw, int position, int removed, int added,
                                                      Kind fallback);
    static std::vector<Kind> realign(const QString& oldRaw, const std::vector<Kind>& oldKinds, const QString& newRaw,
                                     Kind fallback);
};

} // namespace vivirov
