/*
 * Draws the panel's header line by hand: the status dot, the tracked title, and then either the
 * idle word or the model name with the token rate at the right. The rate lives in a RollingText
 * child rather than in the paint. placeRate keeps that child's text, font and geometry in step
 * with look_, and it runs on every look change and every resize. setLook repaints the widget only
 * when something other than the rate's digits changed, and leaves the child to animate itself.
 * paintEvent reserves the rate's width, so the elided model name never runs under it.
 */
#include "VivirovVizivurad/Views/Dashboards/MissionControlHeader.h"

#include <QPainter>

#include <algorithm>

#include "VivirovVizivurad/Views/Appearance/RollingText.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Views/Dashboards/DashboardPaint.h"

namespace vivirov {
namespace {

using DashboardPaint::modelFont;
using DashboardPaint::tracked;

QFont titleFont() { return tracked(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded), 1.2); }
QFont idleFont() { return tracked(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded), 0.8); }
QFont rateFont() { return systemFont(10.5, QFont::Normal, FontDesign::monospaced); }

} // namespace

MissionControlHeader::MissionControlHeader(QWidget* parent) : QWidget(parent), rate_(new RollingText(this)) {
    setObjectName(QStringLiteral("mission-control-header"));
    // The widget starts with the idle look (not running, no model, rate 0), so it has something to
    // paint before the first setLook.
    look_ = AgentActivityViewModel::header(false, std::nullopt, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The rate stays hidden until placeRate finds one to show.
    rate_->hide();
}

QSize MissionControlHeader::sizeHint() const {
    const int text = std::max(QFontMetrics(modelFont()).height(), QFontMetrics(titleFont()).height());
    // 10 points above and below the taller of the model and title fonts, and never less than the
    // 7-point dot. The width of 240 is only a hint, since the policy is Expanding.
    return {240, 10 + std::max(7, text) + 10};
}

void MissionControlHeader::setLook(const AgentActivityViewModel::Header& look) {
    if (look == look_) return;
    // Only a rate of unchanged length skips the full repaint. For example, "12.3" to "45.6" only
    // rolls digits, but "9.9" to "10.0" changes the width that paint reserves, so the model name
    // has to be laid out again.
    const bool onlyRate = look.running == look_.running && look.model == look_.model && look.idle == look_.idle &&
                          look.title == look_.title && look.rate.size() == look_.rate.size();
    look_ = look;
    placeRate();
    // The rate repaints itself; the rest only when more than its digits changed.
    if (!onlyRate) update();
}

void MissionControlHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeRate();
}

void MissionControlHeader::placeRate() {
    const bool shown = look_.idle.isEmpty() && !look_.rate.isEmpty();
    if (shown) {
        rate_->setFont(rateFont());
        rate_->setColor(ThemeSnapshot::palette.cyan);
        rate_->setText(look_.rate);
        const QSize size = rate_->sizeHint();
        // The rate is right-aligned 16 points in from the edge, the same right edge paintEvent
        // uses, and it is centred vertically.
        rate_->setGeometry(width() - 16 - size.width() + 1, (height() - size.height()) / 2, size.width(), size.height());
    }
    // While the look is idle, or the rate is empty, the child is hidden, matching paintEvent,
    // which then reserves no room for it.
    rate_->setVisible(shown);
}

void MissionControlHeader::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ThemeSnapshot::palette.cyan;
    const double mid = height() / 2.0;

    QRectF dot(16, mid - 3.5, 7, 7);
    painter.setPen(Qt::NoPen);
    if (look_.running) {
        // Three rings, 3, 2 and 1 points larger than the dot, each at 15 % alpha. They overlap, so
        // the glow gets denser towards the centre.
        for (int i = 3; i >= 1; --i) {
            painter.setBrush(ViewPaint::withAlpha(accent, 0.6 / 4));
            painter.drawEllipse(dot.adjusted(-i, -i, i, i));
        }
        painter.setBrush(accent);
    } else {
        // When idle, the dot has no glow and takes the secondary colour at about 28 % alpha (0.45
        // × 0.62).
        painter.setBrush(ViewPaint::withAlpha(ViewPaint::secondary(this), 0.45 * 0.62));
    }
    painter.drawEllipse(dot);

    double left = dot.right() + 7;
    painter.setFont(titleFont());
    painter.setPen(look_.running ? accent : ViewPaint::secondary(this));
    const double titleWidth = QFontMetricsF(titleFont()).horizontalAdvance(look_.title);
    painter.drawText(QRectF(left, 0, titleWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, look_.title);
    // Whatever follows the title starts 4 points after it.
    left += titleWidth + 4;

    double right = width() - 16;
    if (!look_.idle.isEmpty()) {
        painter.setFont(idleFont());
        painter.setPen(ViewPaint::tertiary(this));
        painter.drawText(QRectF(left, 0, right - left, height()), Qt::AlignVCenter | Qt::AlignRight, look_.idle);
        // The idle word replaces both the model name and the rate.
        return;
    }
    // The rate's width plus a 7-point gap is kept free, measured in the same font the RollingText
    // child uses.
    if (!look_.rate.isEmpty()) right -= QFontMetricsF(rateFont()).horizontalAdvance(look_.rate) + 7;
    // With no room left between the title and the rate, the model name is not drawn at all.
    if (!look_.model.isEmpty() && right > left) {
        painter.setFont(modelFont());
        painter.setPen(ViewPaint::secondary(this));
        // Middle elision keeps the start and the end of the model name visible.
        const QString shown = QFontMetrics(modelFont()).elidedText(look_.model, Qt::ElideMiddle, int(right - left));
        painter.drawText(QRectF(left, 0, right - left, height()), Qt::AlignVCenter | Qt::AlignRight, shown);
    }
}

} // namespace vivirov
