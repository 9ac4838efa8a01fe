/*
 * CodeSplitDrag turns pointer positions into a clamped size: `press` records the point, `move`
 * starts the drag after a pixel and adds the signed offset to the base size read at that moment,
 * and `release` reports whether a drag happened. CodeSplitHandle paints the 1-pixel line and keeps
 * a wider strip, a sibling under the same parent, laid over it on every move, resize and show. The
 * strip's events come through `eventFilter`, which feeds the drag, writes each new size through
 * `write_` and calls `onEnd_` after a real drag. Hover and drag state set the line's opacity.
 */
#include "VivirovVizivurad/Views/Code/CodeSplitHandle.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace vivirov {

// None until a press. Example: a vertical handle with bounds 150 and 400 and base 200: 30 pixels
// right gives 230, 300 right clamps to 400.
std::optional<double> CodeSplitDrag::move(QPointF at, double current) {
    if (!pressedAt_) return std::nullopt;
    const QPointF delta = at - *pressedAt_;
    if (!dragging_) {
        // The drag starts only once the pointer has gone a whole pixel.
        if (std::hypot(delta.x(), delta.y()) < 1.0) return std::nullopt;
        dragging_ = true;
        // The base is read when the drag starts, not at the press, so changes in between are
        // counted.
        base_ = current;
    }
    // Up makes a horizontal handle's region below it taller.
    const double d = axis_ == Axis::vertical ? delta.x() : -delta.y();
    return std::min(std::max(base_ + d, lower_), upper_);
}

// Clearing the press makes later moves return none until the next press.
bool CodeSplitDrag::release() {
    pressedAt_.reset();
    const bool ended = dragging_;
    dragging_ = false;
    return ended;
}

CodeSplitHandle::CodeSplitHandle(Axis axis, double lower, double upper, std::function<double()> read,
                                 std::function<void(double)> write, std::function<void()> onEnd, QWidget* parent)
    : QWidget(parent), drag_(axis, lower, upper), read_(std::move(read)), write_(std::move(write)),
      onEnd_(std::move(onEnd)), strip_(new QWidget) {
    if (axis == Axis::vertical) setFixedWidth(1);
    else setFixedHeight(1);
    strip_->setObjectName(QStringLiteral("code-split-strip"));
    strip_->setCursor(axis == Axis::vertical ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    strip_->setAttribute(Qt::WA_Hover);
    strip_->installEventFilter(this);
    // Hidden until `placeStrip` shows it along with the handle.
    strip_->hide();
}

// `strip_` is a QPointer, so if the parent already deleted the strip this deletes null and does
// nothing.
CodeSplitHandle::~CodeSplitHandle() { delete strip_; }

double CodeSplitHandle::lineOpacity() const { return dragging() ? 0.22 : hovering_ ? 0.14 : 0.07; }

void CodeSplitHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(float(lineOpacity()));
    painter.fillRect(rect(), line);
}

void CodeSplitHandle::placeStrip() {
    if (!strip_) return;
    // The strip is a sibling laid over the line, so it takes no layout space.
    if (strip_->parentWidget() != parentWidget()) strip_->setParent(parentWidget());
    // With kStrip 7 the reach is 3: the 1-pixel line plus 3 pixels on each side.
    const int reach = (kStrip - 1) / 2;
    QRect area = geometry();
    area = drag_.axis() == Axis::vertical ? area.adjusted(-reach, 0, reach, 0) : area.adjusted(0, -reach, 0, reach);
    strip_->setGeometry(area);
    strip_->setVisible(isVisible());
    // Raised so the neighbouring widgets do not take the strip's mouse events.
    strip_->raise();
}

void CodeSplitHandle::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    placeStrip();
}
void CodeSplitHandle::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeStrip();
}
void CodeSplitHandle::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeStrip();
}
void CodeSplitHandle::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (strip_) strip_->hide();
}

bool CodeSplitHandle::eventFilter(QObject* watched, QEvent* event) {
    if (watched != strip_) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
        // Repaints only when the hover state actually changes.
        if (!hovering_) hovering_ = true, update();
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        if (hovering_) hovering_ = false, update();
        break;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        // The press is stored in global coordinates to match the moves.
        drag_.press(strip_->mapToGlobal(mouse->position()));
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const bool was = drag_.dragging();
        // Measured in screen space, since the strip itself moves with the drag;
        // the local position keeps its fractions, the global one is rounded.
        if (auto value = drag_.move(strip_->mapToGlobal(mouse->position()), read_())) {
            write_(*value);
            // Repaints once as the drag begins, for the darker line.
            if (!was) update();
        }
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) break;
        // A click with no movement is no drag, so `onEnd_` does not run for it.
        if (drag_.release()) {
            update();
            if (onEnd_) onEnd_();
        }
        return true;
    default: break;
    }
    return false;
}

} // namespace vivirov
