#include "VivirovVizivurad/Views/App/AppIcon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// Out of the namespace: the resource's initialiser is a global function.
static void initIconResources() { Q_INIT_RESOURCE(vivirov_icon); }

namespace vivirov {

QIcon AppIcon::make(const QString& resource) {
    static const bool ready = (initIconResources(), true);
    (void)ready;
    QSvgRenderer svg(resource);
    if (!svg.isValid()) return {};
    // Each size drawn from the vector picture, not scaled from another
    // bitmap, so small sizes stay crisp.
    QIcon icon;
    for (int side : kSizes) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter, QRectF(0, 0, side, side));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void AppIcon::install(QGuiApplication& app) {
    app.setDesktopFileName(kDesktopName);
    const QIcon icon = make();
    if (!icon.isNull()) app.setWindowIcon(icon);
}

} // namespace vivirov
