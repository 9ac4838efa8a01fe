/*
 * Paints the mission-control header row: a status dot, a title, and on the right either an idle
 * label or a rate plus an elided model name. setLook stores a Header value and repaints only when
 * it differs. paintEvent lays the title out from the left and the rate and model from the right,
 * all from that stored value. sizeHint measures with the same fonts, so the fixed height fits the
 * taller text line.
 */
#include "VivirovVizivurad/Dashboards/MissionControlHeader.h"

#include <QPainter>

#include <algorithm>

#include "VivirovVizivurad/Appearance/ThemeSnapshot.h"
#include "VivirovVizivurad/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Dashboards/DashboardPaint.h"

namespace vivirov {
namespace {

using DashboardPaint::tracked;

QFont titleFont() { return tracked(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded), 1.2); }
QFont idleFont() { return tracked(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded), 0.8); }
QFont modelFont() { return ThemeSnapshot::ui(11, QFont::Normal, FontDesign::standard); }
QFont rateFont() { return systemFont(10.5 * ThemeSnapshot::scale, QFont::Normal, FontDesign::monospaced); }

} // namespace

MissionControlHeader::MissionControlHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mission-control-header"));
    // Starts from the header built from false, no value and zero, so a paint before any setLook
    // still has a look to draw.
    look_ = AgentActivityViewModel::header(false, std::nullopt, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize MissionControlHeader::sizeHint() const {
    // The height is 10 px above and below the taller of the model and title lines, never less than
    // the 7 px dot; a 14 px line gives 10 + 14 + 10 = 34.
    const int text = std::max(QFontMetrics(modelFont()).height(), QFontMetrics(titleFont()).height());
    return {240, 10 + std::max(7, text) + 10};
}

void MissionControlHeader::setLook(const AgentActivityViewModel::Header& look) {
    // Pushing an equal look again does not repaint.
    if (look == look_) return;
    look_ = look;
    update();
}

void MissionControlHeader::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ThemeSnapshot::palette.cyan;
    const double mid = height() / 2.0;

    // A 7×7 dot 16 px in from the left edge, centred vertically.
    QRectF dot(16, mid - 3.5, 7, 7);
    painter.setPen(Qt::NoPen);
    // While running, three rings 3, 2 and 1 px wider than the dot are stacked at alpha 0.15 each,
    // so the overlaps make the glow denser toward the dot.
    if (look_.running) {
        for (int i = 3; i >= 1; --i) {
            painter.setBrush(ViewPaint::withAlpha(accent, 0.6 / 4));
            painter.drawEllipse(dot.adjusted(-i, -i, i, i));
        }
        painter.setBrush(accent);
    } else {
        // The dot when not running: the secondary colour at alpha 0.45 × 0.62 ≈ 0.28.
        painter.setBrush(ViewPaint::withAlpha(ViewPaint::secondary(this), 0.45 * 0.62));
    }
    painter.drawEllipse(dot);

    double left = dot.right() + 7;
    painter.setFont(titleFont());
    painter.setPen(look_.running ? accent : ViewPaint::secondary(this));
    // The title is measured so the model text knows where it may start, 4 px after the title ends.
    const double titleWidth = QFontMetricsF(titleFont()).horizontalAdvance(look_.title);
    painter.drawText(QRectF(left, 0, titleWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, look_.title);
    left += titleWidth + 4;

    double right = width() - 16;
    // An idle label replaces both rate and model, right-aligned in the space after the title.
    if (!look_.idle.isEmpty()) {
        painter.setFont(idleFont());
        painter.setPen(ViewPaint::tertiary(this));
        painter.drawText(QRectF(left, 0, right - left, height()), Qt::AlignVCenter | Qt::AlignRight, look_.idle);
        return;
    }
    // The rate is pinned to the right edge, and `right` moves left past it by its width plus 7,
    // leaving a 6 px gap before the model.
    if (!look_.rate.isEmpty()) {
        painter.setFont(rateFont());
        painter.setPen(accent);
        const double w = QFontMetricsF(rateFont()).horizontalAdvance(look_.rate);
        painter.drawText(QRectF(right - w - 1, 0, w + 1, height()), Qt::AlignVCenter | Qt::AlignRight, look_.rate);
        right -= w + 7;
    }
    // The model name fills what is left between title and rate, elided in the middle to fit; it is
    // skipped when no room remains.
    if (!look_.model.isEmpty() && right > left) {
        painter.setFont(modelFont());
        painter.setPen(ViewPaint::secondary(this));
        const QString shown = QFontMetrics(modelFont()).elidedText(look_.model, Qt::ElideMiddle, int(right - left));
        painter.drawText(QRectF(left, 0, right - left, height()), Qt::AlignVCenter | Qt::AlignRight, shown);
    }
}

} // namespace vivirov
