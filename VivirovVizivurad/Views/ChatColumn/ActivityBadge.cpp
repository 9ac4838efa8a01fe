/*
 * Draws a capsule-like badge with an icon and a label in a theme colour role, which is read at
 * each paint, over a soft shadow and the regular material. A MotionDriver loops either a pulse of
 * the border's opacity or a shimmer band that brightens only the glyphs. For the shimmer, the
 * glyphs are drawn into an offscreen layer, masked with a moving white gradient and added back on
 * top. ToolBadge and SynthesizingBadge only fix the symbol, text, colour role and motion.
 */
#include "VivirovVizivurad/Views/ChatColumn/ActivityBadge.h"

#include <cmath>

#include <QLinearGradient>
#include <QPainter>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {
namespace {

// Horizontal and vertical padding, icon size and icon-to-text gap, all in logical pixels; sizeHint
// and paintEvent both lay out from them.
constexpr double kPadX = 15, kPadY = 11, kIcon = 12, kGap = 9;

QFont labelFont() { return systemFont(12.5, QFont::DemiBold, FontDesign::rounded); }

} // namespace

ActivityBadge::ActivityBadge(QString symbol, QString label, QColor ThemePalette::*tint, Motion motion, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), label_(std::move(label)), tint_(tint), motion_(motion) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label_);
    // A pulse loop is two 700 ms legs, so 1.4 s, while a shimmer loop runs one band pass of 1.35
    // s.
    motionDriver_.setLoop(motion == Motion::pulse ? 2 * pulseMilliseconds / 1000.0 : shimmerMilliseconds / 1000.0);
}

QColor ActivityBadge::color() const { return ThemeSnapshot::palette.*tint_; }

double ActivityBadge::borderOpacity() const {
    if (motion_ == Motion::shimmer) return 0.35;
    // Out and back, 0.7 s each way, eased in and out.
    const double glow = MotionCurve::easeInOut(pulseMilliseconds / 1000.0).outAndBack(motionDriver_.loopPhase());
    return 0.3 + 0.25 * glow;
}

// Maps the loop phase 0 to 1 onto -1 to 1; a phase of 0.5 puts the band at 0.
double ActivityBadge::shimmerPhase() const { return -1 + 2 * motionDriver_.loopPhase(); }

QSize ActivityBadge::sizeHint() const {
    const QFontMetricsF metrics(labelFont());
    const double width = kPadX * 2 + kIcon + kGap + metrics.horizontalAdvance(label_);
    const double height = kPadY * 2 + std::max(kIcon, metrics.height());
    // The extra 2 and 4 pixels match the box inset in paintEvent; for example, a 100-pixel label
    // gives ceil(151) + 2 = 153 wide.
    return QSize(int(std::ceil(width)) + 2, int(std::ceil(height)) + 4);
}

void ActivityBadge::paintGlyphs(QPainter& painter, const QRectF& area) const {
    const QPixmap icon = Symbols::pixmap(symbol_, int(kIcon), color(), devicePixelRatioF());
    // The icon is centred vertically on the area, and the text starts after the icon and the gap.
    painter.drawPixmap(QPointF(area.left(), area.center().y() - kIcon / 2), icon);
    painter.setFont(labelFont());
    painter.setPen(color());
    painter.drawText(area.adjusted(kIcon + kGap, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, label_);
}

void ActivityBadge::paintShimmer(QPainter& painter, const QRectF& area) const {
    // The band is drawn only where the glyphs are, then added on top of them.
    const qreal dpr = devicePixelRatioF();
    // Sized in device pixels so the masked band stays sharp on high-density screens.
    QImage layer((area.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    QPainter lp(&layer);
    lp.setRenderHint(QPainter::Antialiasing);
    paintGlyphs(lp, QRectF(QPointF(0, 0), area.size()));
    // SourceIn keeps the gradient only where the glyphs already have alpha.
    lp.setCompositionMode(QPainter::CompositionMode_SourceIn);
    const double w = area.width();
    const double bandWidth = 0.55 * w;
    // The band starts 1.7 widths to the left and ends 1.7 widths to the right, so it enters and
    // leaves fully off the glyphs; for example, with w 100 and phase -1 it spans -170 to -115.
    const double x = shimmerPhase() * 1.7 * w;
    QLinearGradient band(x, 0, x + bandWidth, 0);
    band.setColorAt(0, QColor(255, 255, 255, 0));
    band.setColorAt(0.5, QColor(255, 255, 255, int(255 * 0.9)));
    band.setColorAt(1, QColor(255, 255, 255, 0));
    lp.fillRect(QRectF(0, 0, w, area.height()), band);
    lp.end();
    // Plus adds the white band onto the glyphs already painted; the mode is reset so later drawing
    // composites normally.
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.drawImage(area.topLeft(), layer);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void ActivityBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Leaves 1 pixel on three sides and 3 at the bottom for the shadow drawn below.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -3);
    ViewPaint::softShadow(painter, box, 8, QColor(0, 0, 0, int(255 * 0.1)), 6, 2);
    painter.fillPath(ViewPaint::rounded(box, 8), ViewPaint::regularMaterial(this));
    painter.setPen(QPen(ViewPaint::withAlpha(color(), borderOpacity()), 0.5));
    painter.drawPath(ViewPaint::rounded(box, 8));
    // With the constants this is box.adjusted(14, 10, -14, -8).
    const QRectF area = box.adjusted(kPadX - 1, kPadY - 1, -kPadX + 1, -kPadY + 3);
    paintGlyphs(painter, area);
    // The shimmer layer is built only while the driver loops.
    if (motion_ == Motion::shimmer && isAnimating()) paintShimmer(painter, area);
}

ToolBadge::ToolBadge(const QString& name, QWidget* parent)
    : ActivityBadge(QStringLiteral("gearshape.2.fill"), QStringLiteral("Executing ") + name + QStringLiteral("\u2026"),
                    &ThemePalette::cyan, Motion::pulse, parent) {}

SynthesizingBadge::SynthesizingBadge(QWidget* parent)
    : ActivityBadge(QStringLiteral("sparkles"), QStringLiteral("Synthesizing Architecture\u2026"),
                    &ThemePalette::orange, Motion::shimmer, parent) {}

} // namespace vivirov
