/*
 * Shows the swarm orchestrator's figures in a capsule: a rich-text label coloured span by span,
 * with a painted status dot whose glow breathes. Four orchestrator signals each call refresh.
 * Refresh takes a reading through read(), asks TelemetryPillModel for the words and the dot tone,
 * and touches the label or repaints only when those change. The breathing loop starts in the
 * constructor and runs apart from refresh; each paint combines the latest tone with the loop's
 * current phase.
 */
#include "VivirovVizivurad/Views/CoWork/TelemetryPill.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "VivirovVizivurad/Views/Appearance/AmbientRate.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"

namespace vivirov {
namespace {
constexpr int dotSide = 6;
constexpr int dotSlot = 14; // the dot and room for its glow
constexpr int breathFrameMillis = 50;
constexpr MotionCurve telemetryBreathLeg = MotionCurve::easeInOut(1.1);
} // namespace

TelemetryPill::TelemetryPill(SwarmOrchestrator& swarm, QWidget* parent)
    : QWidget(parent), swarm_(swarm), text_(new QLabel(this)) {
    setToolTip(QStringLiteral("Slots and I/O wait come from a paging test the app runs once, with simulated "
                              "agents of its own; they are not the jobs now running. The token rate is live."));
    auto* row = new QHBoxLayout(this);
    // The 34-point left margin is the 12-point inset, the 14-point dot slot and an 8-point gap, so
    // the label clears the painted dot.
    row->setContentsMargins(12 + dotSlot + 8, 7, 12, 7);
    row->setSpacing(8);
    text_->setFont(systemFont(10.5, QFont::Medium, FontDesign::rounded));
    text_->setTextFormat(Qt::RichText);
    row->addWidget(text_);
    row->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // Forth and back for as long as the pill is on screen; only the dot changes.
    motion_.setLoop(2 * telemetryBreathLeg.seconds);
    // The lambda reads height() each time it is called, so the loop area, x 0 to 30 over the full
    // height, follows resizes.
    motion_.setLoopArea([this] { return QRect(0, 0, 12 + dotSlot + 4, height()); });
    // A glow that swells over 1.1 s reads as smooth at 20 frames a second,
    // and an idle co-work screen then costs next to nothing.
    motion_.setLoopFrameMillis(AmbientRate::frameMillis(breathFrameMillis));

    // All four signals lead to the same refresh; repeated calls stay cheap because the label and
    // the tone are only touched on change.
    for (auto signal : {&SwarmOrchestrator::drivesChanged, &SwarmOrchestrator::isRunningChanged,
                        &SwarmOrchestrator::diagnosticChanged, &SwarmOrchestrator::statusChanged}) {
        connect(&swarm_, signal, this, &TelemetryPill::refresh);
    }
    // One refresh up front fills the label and tone before any signal arrives.
    refresh();
}

TelemetryReading TelemetryPill::read(const SwarmOrchestrator& swarm) {
    return {swarm.diagnosticRan(), swarm.isRunning(), swarm.residentSlots(), swarm.nAgents(), swarm.ioWaitPct(),
            swarm.tps()};
}

// Builds the same words as refresh without colours; idle text, when present, replaces the figures
// entirely.
QString TelemetryPill::shownText() const {
    const auto words = TelemetryPillModel::text(read(swarm_));
    if (!words.idle.isEmpty()) return words.idle;
    QString shown = words.cacheSlots + QStringLiteral(" \u00B7 ") + words.io;
    if (!words.rate.isEmpty()) shown += QStringLiteral(" \u00B7 ") + words.rate;
    return shown;
}

QColor TelemetryPill::dotColor() const {
    switch (tone_) {
    case TelemetryPillModel::DotTone::cyan: return ThemeSnapshot::palette.cyan;
    case TelemetryPillModel::DotTone::gold: return ThemeSnapshot::palette.gold;
    case TelemetryPillModel::DotTone::secondary: break;
    }
    return ViewPaint::secondary(this);
}

void TelemetryPill::refresh() {
    const TelemetryReading reading = read(swarm_);
    const auto words = TelemetryPillModel::text(reading);
    // The colours are read on each refresh as ARGB hex, so the spans carry the current theme's
    // alpha.
    const QString secondary = ViewPaint::secondary(this).name(QColor::HexArgb);
    const QString tertiary = ViewPaint::tertiary(this).name(QColor::HexArgb);
    auto span = [](const QString& words, const QString& colour) {
        // The words are HTML-escaped because the label renders rich text, where a "<" would
        // otherwise be read as markup.
        return QStringLiteral("<span style=\"color:%1\">%2</span>").arg(colour, words.toHtmlEscaped());
    };
    QString html;
    if (!words.idle.isEmpty()) {
        html = span(words.idle, tertiary);
    } else {
        const QString dot = span(QStringLiteral(" \u00B7 "), tertiary);
        html = span(words.cacheSlots, secondary) + dot + span(words.io, secondary);
        if (!words.rate.isEmpty()) html += dot + span(words.rate, ThemeSnapshot::palette.cyan.name(QColor::HexArgb));
    }
    // Comparing the HTML first avoids re-laying out the rich text when a signal brings no visible
    // change.
    if (text_->text() != html) text_->setText(html);
    const auto tone = TelemetryPillModel::dotTone(reading);
    // Repaints are requested only on a tone change; the breathing itself repaints through the
    // motion loop.
    if (tone != tone_) {
        tone_ = tone;
        update();
    }
}

double TelemetryPill::glow() const {
    // Without a loop the glow is full, 1.0.
    return motion_.isLooping() ? telemetryBreathLeg.outAndBack(motion_.loopPhase()) : 1.0;
}

void TelemetryPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    const QPainterPath capsule = ViewPaint::capsule(box);
    painter.fillPath(capsule, ViewPaint::ultraThinMaterial(this));
    painter.setPen(QPen(ViewPaint::primary(this, 0.09), 0.5));
    painter.drawPath(capsule);

    const QColor colour = dotColor();
    const QPointF centre(12 + dotSlot / 2.0, height() / 2.0);
    const double breath = glow();
    // The glow radius runs from 1 to 4. At breath 0.5 it is 2.5, so the halo's radius is 3 + 2.5 =
    // 5.5, with alpha 0.08 + 0.085 = 0.165 at its midpoint.
    const double glowRadius = 1 + 3 * breath;
    QRadialGradient glow(centre, dotSide / 2.0 + glowRadius);
    glow.setColorAt(0.5, ViewPaint::withAlpha(colour, 0.08 + 0.17 * breath));
    glow.setColorAt(1, ViewPaint::withAlpha(colour, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    // The halo is drawn first and the solid 6-point dot over it.
    painter.drawEllipse(centre, dotSide / 2.0 + glowRadius, dotSide / 2.0 + glowRadius);
    painter.setBrush(colour);
    painter.drawEllipse(centre, dotSide / 2.0, dotSide / 2.0);
}

} // namespace vivirov
