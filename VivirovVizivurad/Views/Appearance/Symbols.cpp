/*
 * Turns a symbol name into tinted SVG text, a cached pixmap or a two-resolution icon. resourcePath
 * maps the name to an embedded SVG, svg keeps each raw source and swaps in the colour, pixmap
 * renders that text into a square kept in QPixmapCache, and icon asks pixmap for 1x and 2x images.
 */
#include "VivirovVizivurad/Views/Appearance/Symbols.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

// Q_INIT_RESOURCE cannot be used inside a namespace, so it is called from this file-scope
// function.
static void initSymbolResources() { Q_INIT_RESOURCE(vivirov_symbols); }

namespace vivirov {

namespace {
QString resourcePath(const QString& name) {
    // A function-local static runs the registration once, before the first path is built by has,
    // svg or pixmap.
    static const bool ready = (initSymbolResources(), true);
    (void)ready;
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}
} // namespace

bool Symbols::has(const QString& name) { return !name.isEmpty() && QFile::exists(resourcePath(name)); }

QByteArray Symbols::svg(const QString& name, const QColor& color) {
    // Only successful reads are stored, so an unknown name is looked up again on every call.
    static QHash<QString, QByteArray> sources;
    auto found = sources.find(name);
    if (found == sources.end()) {
        QFile file(resourcePath(name));
        if (name.isEmpty() || !file.open(QIODevice::ReadOnly)) return {};
        found = sources.insert(name, file.readAll());
    }
    // A copy, so the colour substitution leaves the cached source untouched.
    QByteArray text = *found;
    // The icon set draws in "currentColor", which the SVG renderer takes as black.
    text.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    // HexRgb drops alpha, so a translucent colour becomes an opacity on the root element, e.g.
    // alpha 0.5 gives <svg opacity="0.5".
    if (color.alphaF() < 1.0f) {
        text.replace("<svg", QByteArray("<svg opacity=\"") + QByteArray::number(color.alphaF()) + "\"");
    }
    return text;
}

QPixmap Symbols::pixmap(const QString& name, int pixels, const QColor& color, qreal devicePixelRatio) {
    if (pixels <= 0) return {};
    // Screens are rebuilt on every change of look and draw the same few
    // icons again; the drawn image is kept rather than the SVG parsed anew.
    const QString key = QStringLiteral("vivirov.symbol/%1/%2/%3/%4")
                            .arg(name)
                            .arg(pixels)
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(devicePixelRatio);
    // The key covers name, size, rgba as eight hex digits and ratio, so each tint and ratio is
    // cached separately.
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;
    const QByteArray text = svg(name, color);
    if (text.isEmpty()) return {};
    QSvgRenderer renderer(text);
    if (!renderer.isValid()) return {};
    // Device pixels: 16 logical pixels at ratio 2 gives 32, and never less than 1.
    const int side = qMax(1, qRound(pixels * devicePixelRatio));
    QPixmap image(side, side);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, side, side));
    painter.end();
    image.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, image);
    return image;
}

QIcon Symbols::icon(const QString& name, const QColor& color, int pixels) {
    QIcon result;
    // Null pixmaps are skipped, so an unknown name yields an empty icon.
    for (qreal ratio : {1.0, 2.0}) {
        QPixmap image = pixmap(name, pixels, color, ratio);
        if (!image.isNull()) result.addPixmap(image);
    }
    return result;
}

} // namespace vivirov
