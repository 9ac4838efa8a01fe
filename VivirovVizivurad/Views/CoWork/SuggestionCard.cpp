/*
 * Paints a prompt button: a translucent rounded card holding a tinted icon tile at the left, with
 * an elided title and detail to its right. Entering and leaving animate one motion channel toward
 * 1 or 0 along hoverCurve. Painting reads that value as the lift and scales by it the room given
 * up at the bottom, the soft shadow and the outline's strength. Clicks and the tooltip are left to
 * QAbstractButton.
 */
#include "VivirovVizivurad/Views/CoWork/SuggestionCard.h"

#include <QFontMetrics>
#include <QPainter>

#include <cmath>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {
namespace {
constexpr int padding = 12;
constexpr int tile = 38;
constexpr int gap = 10;
} // namespace

SuggestionCard::SuggestionCard(StageModel::Suggestion suggestion, QWidget* parent)
    : QAbstractButton(parent), suggestion_(std::move(suggestion)) {
    setToolTip(QStringLiteral("Use this prompt"));
    setAccessibleName(suggestion_.title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
}

// 66 points tall: the 38-point tile, two 12-point paddings and 4 spare, out of which the card
// gives up 3 at the bottom at full lift.
QSize SuggestionCard::sizeHint() const { return QSize(260, tile + 2 * padding + 4); }

void SuggestionCard::enterEvent(QEnterEvent* event) {
    hover_ = true;
    motion_.animate(lift_, 1, hoverCurve);
    QAbstractButton::enterEvent(event);
}

void SuggestionCard::leaveEvent(QEvent* event) {
    hover_ = false;
    motion_.animate(lift_, 0, hoverCurve);
    QAbstractButton::leaveEvent(event);
}

void SuggestionCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Hovered: room below for a shadow at 0.1 opacity, radius 6, 2 down,
    // and a stronger outline; each part of the way with the lift.
    const double h = lift();
    // The card's bottom rises by 3 × lift, leaving room under it for the shadow, which falls 2
    // points down at full lift.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - 3 * h);
    // Alpha 26 of 255 is about 0.1 at full lift; radius and offset scale with it too. At lift 0.5
    // that is alpha 13, radius 3 and offset 1. At rest no shadow is drawn.
    if (h > 0) ViewPaint::softShadow(painter, card, 16, QColor(0, 0, 0, int(std::lround(26 * h))), 6 * h, 2 * h);
    const QPainterPath shape = ViewPaint::rounded(card, 16);
    painter.fillPath(shape, ViewPaint::ultraThinMaterial(this));
    // The outline's alpha goes from 0.09 at rest to 0.16 at full lift.
    painter.setPen(QPen(ViewPaint::primary(this, 0.09 + 0.07 * h), 0.5));
    painter.drawPath(shape);

    // The tile is centred on the card, not the widget, so it moves up 1.5 points with the card at
    // full lift.
    const QRectF tileBox(card.left() + padding, card.center().y() - tile / 2.0, tile, tile);
    painter.fillPath(ViewPaint::rounded(tileBox, 8), ViewPaint::withAlpha(suggestion_.tint, 0.14));
    const QPixmap icon = Symbols::pixmap(suggestion_.icon, 15, suggestion_.tint, devicePixelRatioF());
    painter.drawPixmap(QPointF(tileBox.center().x() - 7.5, tileBox.center().y() - 7.5), icon);

    const double textLeft = tileBox.right() + gap;
    // At width 260, the card spans 0.5–259.5, the tile spans 12.5–50.5, and the text runs from
    // 60.5 to 247.5, 187 wide.
    const double textWidth = card.right() - padding - textLeft;
    const QFont titleFont = systemFont(13.5, QFont::DemiBold);
    const QFont detailFont = systemFont(11.5);
    const QFontMetricsF titleMetrics(titleFont), detailMetrics(detailFont);
    // The title, a 2-point gap and the detail are centred as one block on the card's middle.
    const double block = titleMetrics.height() + 2 + detailMetrics.height();
    double y = card.center().y() - block / 2;
    painter.setFont(titleFont);
    painter.setPen(ViewPaint::primary(this));
    painter.drawText(QRectF(textLeft, y, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(suggestion_.title, Qt::ElideRight, textWidth));
    y += titleMetrics.height() + 2;
    painter.setFont(detailFont);
    painter.setPen(ViewPaint::secondary(this));
    painter.drawText(QRectF(textLeft, y, textWidth, detailMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     detailMetrics.elidedText(suggestion_.detail, Qt::ElideRight, textWidth));
}

} // namespace vivirov
