#include "VivirovVizivurad/Views/App/Columns/PillarTransition.h"

#include <QPainter>

namespace vivirov {

PillarTransition::PillarTransition(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // At its end (or at once, hidden or with Reduce Motion) the pictures go.
    connect(&motion_, &MotionDriver::advanced, this, [this] {
        if (motion_.isTicking() || position() < 1) return;
        hide();
        from_ = to_ = PillarSnapshot();
    });
    hide();
}

void PillarTransition::start(const QImage& from, const QImage& to) {
    from_ = PillarSnapshot(from);
    to_ = PillarSnapshot(to);
    show();
    raise();
    motion_.land(position_, 0);
    motion_.animate(position_, 1, MotionCurve::spring(spring));
}

void PillarTransition::paintFrame(QPainter& painter, const QRectF& target, const PillarSnapshot& from,
                                  const PillarSnapshot& to, double position) {
    from.paint(painter, target, 1 - position);
    to.paint(painter, target, position);
}

void PillarTransition::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Covers the live screens beneath with the pane's own background.
    painter.fillRect(rect(), palette().color(QPalette::Window));
    paintFrame(painter, QRectF(rect()), from_, to_, position_);
}

} // namespace vivirov
