/*
 * Shows a capsule bar with one toggle segment per agent mode, reading the current mode through
 * read_ and storing a chosen one through write_. Each segment owns a MotionDriver channel that
 * eases its selection between 0 and 1. The paint code uses that value both to fade the tinted
 * capsule in and to blend the icon and text colour from secondary to the mode's accent. A click
 * writes the mode, then refresh rereads it and animates every segment towards its new state.
 */
#include "VivirovVizivurad/Views/ChatColumn/AgentModeBar.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Composer/AgentModeInfo.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {

// One mode: its icon and label, in its colour on a capsule of it while
// selected; selection comes and goes on the bar's 0.15 s ease.
class AgentModeSegment : public QAbstractButton {
public:
    AgentModeSegment(AgentMode mode, QWidget* parent) : QAbstractButton(parent), mode_(mode) {
        setText(AgentModeInfo::label(mode));
        setAccessibleName(AgentModeInfo::label(mode) + QStringLiteral(" mode"));
        setAccessibleDescription(AgentModeInfo::hint(mode));
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFont(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
    }
    AgentMode mode() const { return mode_; }
    // Checks the button at once, but its look follows the animated selection value rather than the
    // checked state.
    void select(bool on) {
        setChecked(on);
        motion_.animate(selection_, on ? 1 : 0, AgentModeBar::selectionCurve);
    }
    // Clamped so the colour blend and capsule alpha never leave the 0 to 1 range.
    double selection() const { return std::clamp(motion_.value(selection_), 0.0, 1.0); }
    // Blends each RGBA channel linearly; for example, at t 0.5 every channel lies halfway between
    // secondary and the accent ink.
    QColor foreground() const {
        const QColor from = ViewPaint::secondary(this), to = ViewPaint::accentInk(palette(), AgentModeInfo::color(mode_));
        const double t = selection();
        return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                                float(from.greenF() + (to.greenF() - from.greenF()) * t),
                                float(from.blueF() + (to.blueF() - from.blueF()) * t),
                                float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // 8 leading, 11 for the icon, 4 gap, the text and 8 trailing; the height pads the taller
        // of the icon and the font by 4 above and below.
        return {8 + 11 + 4 + metrics.horizontalAdvance(text()) + 8, 4 + std::max(11, metrics.height()) + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // At t 0 no capsule is drawn; at full selection its tint is 15% of the mode colour.
        if (const double t = selection(); t > 0)
            painter.fillPath(ViewPaint::capsule(QRectF(rect())),
                             ViewPaint::withAlpha(AgentModeInfo::color(mode_), 0.15 * t));
        const QColor ink = foreground();
        painter.drawPixmap(QPointF(8, (height() - 11) / 2.0),
                           Symbols::pixmap(AgentModeInfo::symbol(mode_), 11, ink, devicePixelRatioF()));
        painter.setPen(ink);
        painter.setFont(font());
        // The text box starts at x 23, after the padding, icon and gap, and runs to the right
        // edge.
        painter.drawText(QRectF(8 + 11 + 4, 0, width() - 23, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    AgentMode mode_;
    MotionDriver motion_{this};
    // The channel starts at 0, so no segment shows as selected until refresh animates one.
    MotionDriver::Channel selection_ = motion_.add(0);
};

// Segments follow the order of AgentModeInfo::allCases.
AgentModeBar::AgentModeBar(std::function<AgentMode()> read, std::function<void(AgentMode)> write, QWidget* parent)
    : QWidget(parent), read_(std::move(read)), write_(std::move(write)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    for (AgentMode mode : AgentModeInfo::allCases) {
        auto* segment = new AgentModeSegment(mode, this);
        // The click only writes the mode; refresh then shows whatever read_ reports, so the bar
        // follows the stored value rather than the click.
        connect(segment, &QAbstractButton::clicked, this, [this, mode] {
            write_(mode);
            refresh();
        });
        segments_.push_back(segment);
        row->addWidget(segment);
    }
    refresh();
}

// Every segment is told its state, so the old selection eases out while the new one eases in.
void AgentModeBar::refresh() {
    const AgentMode current = read_();
    for (AgentModeSegment* s : segments_) {
        s->select(s->mode() == current);
        s->setAccessibleName(AgentModeInfo::label(s->mode()) + QStringLiteral(" mode"));
        s->update();
    }
}

// Gives 0 for a mode with no segment.
double AgentModeBar::selection(AgentMode mode) const {
    for (AgentModeSegment* s : segments_)
        if (s->mode() == mode) return s->selection();
    return 0;
}

// Gives nullptr for a mode with no segment.
QWidget* AgentModeBar::segment(AgentMode mode) const {
    for (AgentModeSegment* s : segments_)
        if (s->mode() == mode) return s;
    return nullptr;
}

void AgentModeBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The quarter-pixel inset keeps the half-pixel border inside the widget.
    const QPainterPath shape = ViewPaint::capsule(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25));
    painter.fillPath(shape, ViewPaint::primary(this, 0.06));
    painter.setPen(QPen(ViewPaint::primary(this, 0.08), 0.5));
    painter.drawPath(shape);
}

} // namespace vivirov
