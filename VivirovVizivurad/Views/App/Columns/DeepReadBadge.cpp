/*
 * Lays out and paints a small cyan capsule with a book icon and a label, sized from the label's
 * font metrics. place pins it near the pane's top right. setShown hands the fade to a
 * MotionPresence, which isShown and presence read back.
 */
#include "VivirovVizivurad/Views/App/Columns/DeepReadBadge.h"

#include <QPainter>
#include <QPainterPath>

#include "VivirovVizivurad/Views/Appearance/MotionPresence.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {
namespace {

// Horizontal and vertical padding, the icon's side, and the gap from icon to text.
constexpr int kPadX = 10, kPadY = 5, kIcon = 12, kGap = 5;
const QString kText = QStringLiteral("Deep Read");

QFont badgeFont() { return systemFont(11, QFont::DemiBold); }

} // namespace

DeepReadBadge::DeepReadBadge(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    resize(sizeHint());
    // Starts hidden; the MotionPresence uses the same curve for fading in and out.
    hide();
    presence_ = new MotionPresence(this, curve, curve);
}

bool DeepReadBadge::isShown() const { return presence_->isPresent(); }
double DeepReadBadge::presence() const { return presence_->value(); }

QSize DeepReadBadge::sizeHint() const {
    const QFontMetrics metrics(badgeFont());
    // Width adds both paddings, the icon, the gap and the label's advance; height is the font's
    // line height plus the vertical padding.
    return {kPadX * 2 + kIcon + kGap + metrics.horizontalAdvance(kText), kPadY * 2 + metrics.height()};
}

void DeepReadBadge::place(const QSize& pane, int top) {
    resize(sizeHint());
    // Puts its right edge 16 from the pane's right and its top 12 below `top`.
    move(pane.width() - rightMargin - width(), top + topMargin);
}

void DeepReadBadge::setShown(bool shown) {
    // Raised on every change so it sits above siblings added or raised since.
    raise();
    presence_->setPresent(shown);
}

void DeepReadBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor cyan = ThemeSnapshot::palette.cyan;
    // Inset by a quarter point so the 0.5-wide border, centred on the path, stays inside the
    // widget.
    const QPainterPath path = ViewPaint::capsule(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25));
    painter.fillPath(path, ViewPaint::withAlpha(cyan, 0.18));
    painter.setPen(QPen(ViewPaint::withAlpha(cyan, 0.4), 0.5));
    painter.drawPath(path);
    const QPixmap icon = Symbols::pixmap(QStringLiteral("book.fill"), kIcon, cyan, devicePixelRatioF());
    painter.drawPixmap(kPadX, (height() - kIcon) / 2, icon);
    painter.setFont(badgeFont());
    painter.setPen(cyan);
    // The text starts after the padding, icon and gap; the rectangle's extra width is slack.
    painter.drawText(QRect(kPadX + kIcon + kGap, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, kText);
}

} // namespace vivirov
