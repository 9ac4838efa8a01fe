/*
 * Draws a capsule with a status dot, the engine's SG hit count and the swarm's token rate. refresh
 * reruns whenever telemetry or drives change and caches the two strings and the live flag.
 * sizeHint and paintEvent read only that cache.
 */
#include "VivirovVizivurad/Views/App/Columns/RuzorAvirHUDChip.h"

#include <QPainter>

#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"

namespace vivirov {
namespace {

constexpr int kPadX = 10, kPadY = 6, kSpacing = 6, kDot = 6;

} // namespace

RuzorAvirHUDChip::RuzorAvirHUDChip(VizivuradEngine& engine, SwarmOrchestrator& swarm, QWidget* parent)
    : QAbstractButton(parent), engine_(engine), swarm_(swarm) {
    setObjectName(QStringLiteral("ruzor-avir-hud"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    connect(&engine_, &VizivuradEngine::telemetryChanged, this, &RuzorAvirHUDChip::refresh);
    connect(&swarm_, &SwarmOrchestrator::drivesChanged, this, &RuzorAvirHUDChip::refresh);
    // Fills the cache before the first sizeHint or paint.
    refresh();
}

QString RuzorAvirHUDChip::hitsText(uint64_t hits) { return QStringLiteral("SG ") + QString::number(hits); }

// %.0f rounds to whole tokens: 23.6 gives "24 t/s".
QString RuzorAvirHUDChip::rateText(double tps) { return QString::asprintf("%.0f t/s", tps); }

QFont RuzorAvirHUDChip::hitsFont() const {
    return systemFont(10.5, QFont::Normal, FontDesign::monospaced);
}

QFont RuzorAvirHUDChip::rateFont() const { return ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded); }

void RuzorAvirHUDChip::refresh() {
    const uint64_t hits = engine_.telemetry().matrixSgHits;
    QString nextHits = hitsText(hits), nextRate = rateText(swarm_.tps());
    // Frequent signals with nothing new skip the accessible-name reset and the repaint.
    if (nextHits == hits_ && nextRate == rate_ && live_ == (hits != 0)) return;
    // A new layout is asked for only when a string's length changes, as from "SG 99" to "SG 100";
    // text of the same length keeps the current width.
    const bool resize = nextHits.size() != hits_.size() || nextRate.size() != rate_.size();
    hits_ = std::move(nextHits);
    rate_ = std::move(nextRate);
    live_ = hits != 0;
    setAccessibleName(hits_ + QStringLiteral(" \u00B7 ") + rate_);
    if (resize) updateGeometry();
    update();
}

QSize RuzorAvirHUDChip::sizeHint() const {
    const QFontMetrics hm(hitsFont()), rm(rateFont());
    // Sums the row left to right: pad, dot, gap, hits, gap, rate, pad. The height fits the tallest
    // of the dot and both fonts, plus both pads.
    const int w = kPadX + kDot + kSpacing + hm.horizontalAdvance(hits_) + kSpacing + rm.horizontalAdvance(rate_) + kPadX;
    const int h = std::max({kDot, hm.height(), rm.height()}) + 2 * kPadY;
    return {w, h};
}

void RuzorAvirHUDChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The quarter-pixel inset keeps the 0.5-wide outline inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    const QPainterPath shape = ViewPaint::capsule(box);
    p.fillPath(shape, ViewPaint::ultraThinMaterial(this));
    p.setPen(QPen(ViewPaint::withAlpha(ThemeSnapshot::palette.cyan, 0.25), 0.5));
    p.drawPath(shape);

    double x = kPadX;
    const double mid = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(live_ ? ThemeSnapshot::palette.cyan : ViewPaint::secondary(this));
    p.drawEllipse(QRectF(x, mid - kDot / 2.0, kDot, kDot));
    x += kDot + kSpacing;
    p.setPen(ViewPaint::primary(this));
    p.setFont(hitsFont());
    const int hw = QFontMetrics(hitsFont()).horizontalAdvance(hits_);
    // The hits text gets one extra pixel so rounding cannot clip it; the rate then takes whatever
    // width remains.
    p.drawText(QRectF(x, 0, hw + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, hits_);
    x += hw + kSpacing;
    p.setFont(rateFont());
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, rate_);
}

} // namespace vivirov
