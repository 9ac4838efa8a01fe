/*
 * Draws a fixed-size orb in two passes: a cached still image of shadow, glow and tension ring,
 * then a small dot on a rotating orbit. A frame timer is attached while the widget is shown and
 * dropped when it is hidden. The timer posts each angle back to the widget's thread, where onTick
 * stores it, repaints, and moves the timer between its fast and slow rate as the running check
 * changes. The still image is rebuilt only when the colour, the animated tension or the pixel
 * ratio changes. An accessibility factory, installed once per process, reports the orb as one
 * indicator with its spoken state and tension.
 */
#include "VivirovVizivurad/Views/Appearance/StatusOrbView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QRadialGradient>
#include <cmath>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Views/Appearance/AmbientRate.h"
#include "VivirovVizivurad/Views/Appearance/OrbFrameTimer.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"

namespace vivirov {
namespace {

// Extra pixels the shadow adds on every side; it sets both the widget's margin and how far the
// shadow gradient reaches.
constexpr double kShadowRadius = 10;

// Works on its own copy, so the caller's colour keeps its alpha.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

// Reads the orb as one element: its name, its state and tension, and a hint.
class OrbAccessible : public QAccessibleWidget {
public:
    explicit OrbAccessible(StatusOrbView* orb) : QAccessibleWidget(orb, QAccessible::Indicator) {}
    QString text(QAccessible::Text kind) const override {
        auto* orb = static_cast<StatusOrbView*>(widget());
        switch (kind) {
        case QAccessible::Name: return QStringLiteral("Engine status orb");
        case QAccessible::Value: return StatusOrbView::accessibleValue(orb->state(), orb->tension());
        case QAccessible::Help:
        case QAccessible::Description: return QStringLiteral("Rotating indicator of inference engine state.");
        default: return QAccessibleWidget::text(kind);
        }
    }
    // No children, so assistive tools read the orb as one element.
    int childCount() const override { return 0; }
};

QAccessibleInterface* orbFactory(const QString& className, QObject* object) {
    // Any other object gets null, which leaves it to other factories or Qt's default interface.
    if (className == QLatin1String("vivirov::StatusOrbView") && object && object->isWidgetType())
        return new OrbAccessible(static_cast<StatusOrbView*>(object));
    return nullptr;
}

} // namespace

StatusOrbView::StatusOrbView(OrbState state, double tension, QWidget* parent, double scale, bool glow, Clock* clock,
                             std::function<bool()> isRunning)
    : QWidget(parent), state_(state), tension_(tension), scale_(scale), glow_(glow),
      clock_(clock ? clock : &Clock::current()), isRunning_(std::move(isRunning)) {
    // A function-local static is initialised once, so the factory is installed only by the first
    // orb ever built.
    static const bool installed = (QAccessible::installFactory(orbFactory), true);
    (void)installed;
    if (!isRunning_) isRunning_ = [] { return AgentActivityModel::shared().isRunning(); };
    // With glow the box grows by kShadowRadius on each side, 20 pixels in all; ceil keeps a
    // fractional scaled side from being clipped.
    const int extent = int(std::ceil(side * scale_ + 2 * margin()));
    setFixedSize(extent, extent);
    setAccessibleName(QStringLiteral("Engine status orb"));
    setAccessibleDescription(QStringLiteral("Rotating indicator of inference engine state."));
}

// The timer is dropped before the rest of the widget is torn down.
StatusOrbView::~StatusOrbView() { detachTimer(); }

double StatusOrbView::margin() const { return glow_ ? kShadowRadius : 0; }

QSize StatusOrbView::sizeHint() const { return size(); }

void StatusOrbView::setState(OrbState state) {
    if (state == state_) return;
    state_ = state;
    update();
}

// No update here: the shown tension eases toward the new value, and later paints read it through
// the motion.
void StatusOrbView::setTension(double tension) {
    if (tension == tension_) return;
    tension_ = tension;
    tensionMotion_.animate(shownTension_, tension, MotionCurve::easeOut(0.18));
}

// Worked case: tension 0.456 gives trunc(45.6) = 45, spoken as "<state>, tension 45 percent"; NaN
// or infinity gives 0.
QString StatusOrbView::accessibleValue(OrbState state, double tension) {
    // A tension that is not a number is spoken as 0 rather than as garbage.
    const double percent = std::isfinite(tension) ? std::trunc(tension * 100) : 0;
    return spokenLabel(state) + QStringLiteral(", tension ") + QString::number(qint64(percent)) +
           QStringLiteral(" percent");
}

// Zero while no timer is attached (hidden, or Reduce Motion).
uint64_t StatusOrbView::timerIntervalNanos() const { return timer_ ? timer_->intervalNanos() : 0; }

void StatusOrbView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    attachTimer();
}

void StatusOrbView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    detachTimer();
}

void StatusOrbView::attachTimer() {
    // Under Reduce Motion the dot rests at twelve o'clock.
    if (timer_ || ReduceMotion::enabled()) return;
    // Starts hot, so the first tick that finds nothing running calls reschedule(false).
    hot_ = true;
    // Each attach takes a new generation, so queued ticks from a timer that was detached and
    // replaced fail the check in onTick.
    const int generation = ++generation_;
    // The angle travels by value with each tick; a tick of an earlier timer
    // that arrives late is ignored by its generation.
    timer_ = std::make_unique<OrbFrameTimer>(*clock_, [this, generation](double angle) {
        QMetaObject::invokeMethod(this, [this, angle, generation] { onTick(angle, generation); },
                                  Qt::QueuedConnection);
    });
}

void StatusOrbView::detachTimer() { timer_.reset(); }

void StatusOrbView::onTick(double angle, int generation) {
    // Also drops ticks that arrive after hiding has reset the timer.
    if (generation != generation_ || !timer_) return;
    ++ticks_;
    // Keeps the angle within one turn: 725 becomes 5.
    orbitAngle_ = std::fmod(angle, 360.0);
    // On a software renderer the orb stays at its slow rate.
    const bool running = isRunning_() && !AmbientRate::softwareRenderer();
    if (running != hot_) {
        hot_ = running;
        timer_->reschedule(running);
    }
    update();
}

void StatusOrbView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintOrb(painter);
}

const QImage& StatusOrbView::stillLayers(qreal ratio) const {
    // The shadow, glow and ring change with the state, theme and tension,
    // not with the dot: they are drawn once and reused by every tick.
    const QColor c = orbColor(state_, ThemeSnapshot::palette);
    const double shown = tensionMotion_.value(shownTension_);
    const StillKey key{c.rgba(), shown, ratio};
    // The ratio is part of the key, so moving to a screen of another density redraws at the new
    // resolution.
    if (still_.isNull() || !(stillKey_ == key)) {
        stillKey_ = key;
        // A 40×40 widget at ratio 2 gets an 80×80 image, which paints back at 40×40 logical
        // pixels.
        still_ = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        still_.setDevicePixelRatio(ratio);
        still_.fill(Qt::transparent);
        QPainter painter(&still_);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(width() / 2.0, height() / 2.0);
        if (glow_) {
            const double reach = side * scale_ / 2 + kShadowRadius;
            QRadialGradient shadow(centre, reach);
            shadow.setColorAt(0, withAlpha(c, 0.25));
            // The shadow stays at alpha 0.25 out to this stop and then fades to nothing. For
            // example, with reach 40 the stop sits at 30/40×0.75 = 0.5625.
            shadow.setColorAt((reach - kShadowRadius) / reach * 0.75, withAlpha(c, 0.25));
            shadow.setColorAt(1, withAlpha(c, 0));
            painter.setPen(Qt::NoPen);
            painter.setBrush(shadow);
            painter.drawEllipse(centre, reach, reach);
        }
        painter.translate(centre);
        painter.scale(scale_, scale_);
        // In orb units after scaling: the glow runs from 0.95 alpha near the centre toward 0.15 at
        // radius 26, but the disc ends at 24.
        QRadialGradient glow(QPointF(0, 0), 26);
        glow.setColorAt(2.0 / 26, withAlpha(c, 0.95));
        glow.setColorAt(1, withAlpha(c, 0.15));
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(QPointF(0, 0), 24, 24);
        const double ring = ringScale(shown);
        painter.setBrush(Qt::NoBrush);
        // Clamped so the pen's alpha is a valid fraction whatever ringOpacity returns.
        painter.setPen(QPen(withAlpha(c, std::clamp(ringOpacity(shown), 0.0, 1.0)), 1.5));
        painter.scale(ring, ring);
        // Inset by half the 1.5-pixel pen, so the stroke lies within side/2 before the ring scale.
        painter.drawEllipse(QPointF(0, 0), side / 2 - 0.75, side / 2 - 0.75);
    }
    return still_;
}

void StatusOrbView::paintOrb(QPainter& painter) const {
    // Matches the still image to the target's pixel density, with 1 when the painter has no
    // device.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.drawImage(QPointF(0, 0), stillLayers(ratio));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale_, scale_);
    // Clockwise from twelve o'clock: Qt's y axis points down, so a positive
    // rotation already turns clockwise on screen.
    painter.rotate(orbitAngle_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(orbColor(state_, ThemeSnapshot::palette));
    // Radius 3 at 28 units above the centre: twelve o'clock before the rotation.
    painter.drawEllipse(QPointF(0, -28), 3, 3);
}

} // namespace vivirov
