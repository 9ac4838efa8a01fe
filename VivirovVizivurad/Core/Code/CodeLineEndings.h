#pragma once
#include <QString>

#include <cstdint>
#include <vector>

namespace vivirov {

// A text widget keeps every line break as one paragraph separator (U+2029),
// whatever the file had. These remember each break's own spelling so the
// text written back differs from the file only where the user edited.
//
// A very long line is also handed to the widget in pieces, each ending in a
// separator of the `soft` kind that the file does not have: the widget lays
// out a whole paragraph again on every keystroke in it, which for a line of
// megabytes takes seconds.
class CodeLineEndings {
public:
    enum class Kind : uint8_t { lf, crlf, cr, paragraph, soft };

    // Longest stretch of a line the widget gets as one paragraph.
    static constexpr int kPieceLength = 1024;

    // The breaks of a file's text, in order: "\r\n", "\r", "\n" and U+2029,
    // each of which the widget turns into one separator.
    static std::vector<Kind> scan(const QString& text);
    // The text to put into the widget: the file's text with lines longer
    // than `pieceLength` cut into pieces by soft breaks (never inside a
    // surrogate pair; after a space near the cut when there is one). `kinds`
    // receives every separator of the result, soft ones included.
    static QString split(const QString& text, std::vector<Kind>& kinds, int pieceLength = kPieceLength);
    // The widget's raw text with its k-th separator spelled as kinds[k]
    // (`fallback` past the end of the list, nothing for a soft one).
    static QString restore(const QString& raw, const std::vector<Kind>& kinds, Kind fallback);
    // Units one separator of this kind takes in the file, less the one it
    // takes in the widget.
    static int extraUnits(Kind kind) { return kind == Kind::crlf ? 1 : kind == Kind::soft ? -1 : 0; }

    // Carries an edit of the widget's text over to the file's text and its
    // kinds, in place: `removed` units at widget offset `position`, holding
    // `gone` separators, replaced by `inserted` (separators as U+2029, each
    // taking `fallback`), where `before` separators precede `position`.
    // False, changing nothing, when the edit does not fit the text. While
    // another holder shares `text`, the edited text is built in `spare`
    // (when nobody else holds it), which then keeps the text before the edit.
    // `typedKinds`, when it has one kind per inserted separator, spells them
    // instead of `fallback` (a pasted long line cut into pieces).
    static bool applyEdit(QString& text, std::vector<Kind>& kinds, int position, int removed, int before, int gone,
                          QStringView inserted, Kind fallback, QString* spare = nullptr,
                          const std::vector<Kind>& typedKinds = {});
};

} // namespace vivirov
