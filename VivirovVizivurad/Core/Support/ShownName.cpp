/*
 * Every overload funnels into escaping the name's raw bytes, and elided() then fits an already
 * shown name to a pixel width.
 */
#include "VivirovVizivurad/Core/Support/ShownName.h"

#include <QFontMetrics>

#include "VivirovKit/Support/Text.h"

namespace vivirov::ShownName {

QString of(std::string_view bytes) { return QString::fromStdString(text::escapedName(bytes)); }

QString of(const QByteArray& bytes) { return of(std::string_view(bytes.constData(), size_t(bytes.size()))); }

QString of(const QString& decoded) { return of(decoded.toUtf8()); }

QString elided(const QString& shown, const QFontMetrics& metrics, int width) {
    if (width <= 0) return {};
    if (metrics.horizontalAdvance(shown) <= width) return shown;
    // Searching back from the second-to-last character skips a trailing slash, so for "a/b/" the
    // last component kept whole is "/b/".
    const qsizetype slash = shown.lastIndexOf(QLatin1Char('/'), shown.size() - 2);
    const QString last = slash < 0 ? shown : shown.mid(slash);
    if (slash > 0) {
        const int room = width - metrics.horizontalAdvance(last);
        const QString folders = metrics.elidedText(shown.left(slash), Qt::ElideMiddle, room);
        // When no part of the folders fits, elidedText returns empty, and an ellipsis alone stands
        // in for them.
        if (!folders.isEmpty()) return folders + last;
        const QString dropped = QStringLiteral("\u2026") + last;
        if (metrics.horizontalAdvance(dropped) <= width) return dropped;
    }
    return metrics.elidedText(last, Qt::ElideLeft, width);
}

} // namespace vivirov::ShownName
