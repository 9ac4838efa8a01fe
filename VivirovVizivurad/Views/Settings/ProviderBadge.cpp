/*
 * Paints a capsule badge for a provider kind, sizing itself to the upper-cased text and taking its
 * colour from the current palette on each paint.
 */
#include "VivirovVizivurad/Views/Settings/ProviderBadge.h"

#include <QPainter>
#include <QPainterPath>

#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"

namespace vivirov {

ProviderBadge::ProviderBadge(const QString& kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    QFont f = systemFont(9, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    setFont(f);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ProviderBadge::setKind(const QString& kind) {
    // The size hint depends on the text, so a new kind asks the layout to measure again as well as
    // repaint.
    if (kind == kind_) return;
    kind_ = kind;
    updateGeometry();
    update();
}

QColor ProviderBadge::color(const QString& kind) {
    const ThemePalette& palette = ThemeSnapshot::palette;
    if (kind == QStringLiteral("Local")) return palette.gold;
    if (kind == QStringLiteral("Local Server") || kind == QStringLiteral("LAN")) return palette.violet;
    return palette.cyan;
}

QSize ProviderBadge::sizeHint() const {
    const QFontMetrics metrics(font());
    // This leaves 7 px each side of the text and 2 px above and below; with the fixed size policy,
    // this is the badge's exact size.
    return {metrics.horizontalAdvance(shownText()) + 14, metrics.height() + 4};
}

void ProviderBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = color();
    QColor fill = tint;
    fill.setAlphaF(0.14f);
    QPainterPath capsule;
    const QRectF box = rect();
    // A corner radius of half the height gives fully round ends.
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(capsule, fill);
    painter.setPen(tint);
    painter.setFont(font());
    painter.drawText(box, Qt::AlignCenter, shownText());
}

} // namespace vivirov
