#pragma once
#include <QByteArray>
#include <QString>

#include <string_view>

class QFontMetrics;

namespace vivirov {

// How every view shows a name it did not write: a file's, a folder's, a
// path, a note's title. One line, with controls, direction overrides,
// invisible and blank-looking characters and bytes that are not UTF-8 as
// visible escapes (text::escapedName), so a name shows whole, in its true
// order, and never passes for another.
namespace ShownName {
QString of(std::string_view bytes);
QString of(const QByteArray& bytes);
// A name Qt has decoded already. A name listed from the file system is
// best shown from its bytes: decoding turns a byte that is not UTF-8 into
// U+FFFD, which no escape can give back.
QString of(const QString& decoded);

// A shown name or path cut to `width` pixels of `metrics`: whole where it
// fits; else the folders give way in their middle and the last component
// (the file's own name) stays whole; a last component too wide on its own
// keeps its end (the extension and the letters before it).
QString elided(const QString& shown, const QFontMetrics& metrics, int width);
} // namespace ShownName

} // namespace vivirov
