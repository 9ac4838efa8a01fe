/*
 * Paints a crimson octagon stop button and runs a stored action on each click. The constructor
 * fixes the size to the side plus a 12 px margin all round, skips the action when it is empty, and
 * starts a looping motion limited to `breathPasses` passes. `pulse` turns the loop's phase into
 * 0..1 through an ease-in-out curve that goes out and comes back. Each paint reads that value to
 * scale the octagon by up to 6 % and to strengthen its shadow.
 */
#include "VivirovVizivurad/Views/Permission/KillSwitchButton.h"

#include <QLinearGradient>
#include <QPainter>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Views/Permission/OctagonShape.h"

namespace vivirov {

namespace {
// Room around the octagon for the breathing scale and the shadow.
constexpr double kMargin = 12;
} // namespace

KillSwitchButton::KillSwitchButton(std::function<void()> action, double side, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)), side_(side) {
    setAccessibleName(accessibilityLabel);
    setToolTip(help);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
    // It breathes as it appears, then stands still: a button left on screen
    // (God mode with nothing running) costs no repaints.
    motion_.setLoopPasses(breathPasses);
    // One loop lasts two breaths, 1.8 s, which covers the curve's way out and its way back.
    motion_.setLoop(2 * breathMilliseconds / 1000.0);
}

double KillSwitchButton::pulse() const {
    return MotionCurve::easeInOut(breathMilliseconds / 1000.0).outAndBack(motion_.loopPhase());
}

QSize KillSwitchButton::sizeHint() const {
    // For a side of 40 this gives ceil(40 + 24) = 64, so the widget is 64 × 64.
    const int s = int(std::ceil(side_ + 2 * kMargin));
    return {s, s};
}


void KillSwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& palette = ThemeSnapshot::palette;
    const QPointF centre = QRectF(rect()).center();
    const double breath = pulse();
    // A breath of 0.5 scales by 1.03. The margin leaves the scaled octagon and its shadow room
    // inside the widget.
    const double scale = 1.0 + 0.06 * breath;
    painter.translate(centre);
    painter.scale(scale, scale);
    const QRectF frame(-side_ / 2, -side_ / 2, side_, side_);

    // Shadow: crimson at 12 % radius 6, up to 25 % radius 10 at full breath.
    const QColor shadow = ViewPaint::withAlpha(palette.crimson, 0.12 + 0.13 * breath);
    const double blur = 6 + 4 * breath;
    const int layers = 4;
    // Four layers are painted from the widest inward, each offset 2 px down and carrying a quarter
    // of the shadow's alpha. At blur 6 they grow by 3, 2.25, 1.5 and 0.75 px, so the overlaps are
    // densest near the shape.
    for (int i = layers; i >= 1; --i) {
        const double grow = blur * i / layers / 2;
        painter.fillPath(OctagonShape::path(frame.adjusted(-grow, -grow + 2, grow, grow + 2)),
                         ViewPaint::withAlpha(shadow, shadow.alphaF() / layers));
    }
    QLinearGradient fill(0, frame.top(), 0, frame.bottom());
    fill.setColorAt(0, palette.crimson);
    fill.setColorAt(1, palette.crimsonDeep);
    const QPainterPath octagon = OctagonShape::path(frame);
    painter.fillPath(octagon, fill);
    painter.setPen(QPen(QColor(255, 255, 255, int(255 * 0.2)), 1));
    painter.drawPath(octagon);
    // The 20 px symbol sits centred on the translated origin, so it scales with the octagon.
    painter.drawPixmap(QPointF(-10, -10), Symbols::pixmap(QStringLiteral("stop.fill"), 20, Qt::white, devicePixelRatioF()));
}

} // namespace vivirov
