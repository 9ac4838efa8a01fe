/*
 * Paints the cockpit toggle as a translucent disc with a shadow, a thin cyan ring and a centred
 * symbol, inside a square padded for the shadow. setOpen changes the icon, colour, tooltip and
 * accessible name together, and only presses inside the circle count.
 */
#include "VivirovVizivurad/Views/App/Columns/CockpitToggle.h"

#include <QPainter>
#include <QPainterPath>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {

CockpitToggle::CockpitToggle(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("cockpit-toggle"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Fixed at 66 × 66: the 46-point circle plus 10 of shadow room on each side.
    setFixedSize(sizeHint());
    // Called here so the tooltip and accessible name are set from the start.
    setOpen(false);
}

void CockpitToggle::setOpen(bool open) {
    open_ = open;
    const QString help = open ? QStringLiteral("Close swarm cockpit") : QStringLiteral("Open swarm cockpit");
    setToolTip(help);
    setAccessibleName(help);
    update();
}

QString CockpitToggle::symbol() const { return open_ ? QStringLiteral("xmark") : QStringLiteral("cpu"); }

// Raised 5 from centre so the shadow, offset 5 down, gets 15 below the circle and 5 above.
QRectF CockpitToggle::circle() const { return QRectF(shadowPad, shadowPad - 5, side, side); }

bool CockpitToggle::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - circle().center();
    // Counts as inside when the squared distance is at most 23² = 529, so the widget's corners
    // take no clicks.
    return d.x() * d.x() + d.y() * d.y() <= side * side / 4.0;
}

void CockpitToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF c = circle();
    ViewPaint::softShadow(p, c, side / 2.0, QColor::fromRgbF(0, 0, 0, 0.3), 10, 5);
    QPainterPath disc;
    disc.addEllipse(c);
    p.fillPath(disc, ViewPaint::regularMaterial(this));
    p.setPen(QPen(ViewPaint::withAlpha(ThemeSnapshot::palette.cyan, 0.35), 1));
    p.drawPath(disc);
    const QColor ink = open_ ? QColor(Qt::white) : ThemeSnapshot::palette.cyan;
    const int glyph = 17;
    const QPixmap icon = Symbols::pixmap(symbol(), glyph, ink, devicePixelRatioF());
    p.drawPixmap(QPointF(c.center().x() - glyph / 2.0, c.center().y() - glyph / 2.0), icon);
}

} // namespace vivirov
