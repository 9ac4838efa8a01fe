/*
 * Lets the user drag a panel from anywhere outside its scrolling parts, and springs it back on
 * double-click. A DraggablePanel filters the events of the panel and of every widget inside it,
 * present or added later. DragOffset turns presses and moves into a target offset, and
 * MotionDriver springs the drawn x and y toward it, calling place on each step. The grab handle
 * shows while hovered and is re-centred on every place.
 */
#include "VivirovVizivurad/Views/App/Layout/DraggablePanel.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vivirov {
namespace {

// The 30 × 4 capsule at the panel's top; it never takes the mouse.
class GrabHandle : public QWidget {
public:
    explicit GrabHandle(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        resize(30, 4);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.3);
        QPainterPath capsule;
        capsule.addRoundedRect(rect(), 2, 2);
        painter.fillPath(capsule, fill);
    }
};

// A press in a scrolling part (its scroll bars, its text) scrolls or
// selects there: it never moves the panel.
bool inScrollingPart(QObject* watched, const QWidget* panel) {
    for (QObject* o = watched; o && o != panel; o = o->parent())
        if (qobject_cast<QAbstractScrollArea*>(o) || qobject_cast<QScrollBar*>(o)) return true;
    return false;
}

} // namespace

DraggablePanel* DraggablePanel::attach(QWidget* panel) { return new DraggablePanel(panel); }

// Parented to the panel, so it is deleted with it. The panel's current position becomes its layout
// position.
DraggablePanel::DraggablePanel(QWidget* panel)
    : QObject(panel), panel_(panel), handle_(new GrabHandle(panel)), layoutPosition_(panel->pos()), motion_(panel) {
    connect(&motion_, &MotionDriver::advanced, this, &DraggablePanel::place);
    panel_->setToolTip(kToolTip);
    panel_->setAttribute(Qt::WA_Hover);
    watch(panel_);
}

// The recursion reaches nested widgets; the handle is skipped.
void DraggablePanel::watch(QObject* object) {
    object->installEventFilter(this);
    for (QObject* child : object->children())
        if (child->isWidgetType() && child != handle_) watch(child);
}

void DraggablePanel::setLayoutPosition(QPoint position) {
    layoutPosition_ = position;
    place();
}

// The animated values, which trail offset_.total() while a spring runs.
QPointF DraggablePanel::drawnOffset() const { return {motion_.value(x_), motion_.value(y_)}; }

void DraggablePanel::follow(const SpringEasing& spring) {
    const QPointF to = offset_.total();
    motion_.animate(x_, to.x(), MotionCurve::spring(spring));
    motion_.animate(y_, to.y(), MotionCurve::spring(spring));
    place();
}

// Example: a 200-wide panel puts the 30-wide handle at x 85, 4 down from its top.
void DraggablePanel::place() {
    panel_->move(layoutPosition_ + drawnOffset().toPoint());
    handle_->move((panel_->width() - handle_->width()) / 2, 4);
    handle_->raise();
}

bool DraggablePanel::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    // Widgets added later are watched too, so presses on them also drag.
    case QEvent::ChildAdded: {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType() && child != handle_) watch(child);
        break;
    }
    // Placed before showing, so the handle is centred for the current width.
    case QEvent::Enter:
        if (watched == panel_) {
            place();
            handle_->show();
        }
        break;
    case QEvent::Leave:
        if (watched == panel_) handle_->hide();
        break;
    case QEvent::Resize:
        if (watched == panel_) place();
        break;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Only a left press outside scrolling parts arms the drag.
        if (mouse->button() == Qt::LeftButton && !inScrollingPart(watched, panel_)) offset_.press(mouse->globalPosition());
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Once dragging, the move is swallowed so the widget under the pointer never sees it.
        if (offset_.move(mouse->globalPosition())) {
            follow(followSpring);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        if (offset_.release(mouse->globalPosition())) {
            follow(followSpring);
            // A drag is not a click on the control under the pointer.
            if (auto* button = qobject_cast<QAbstractButton*>(watched)) button->setDown(false);
            return true;
        }
        break;
    }
    // Clears both committed and live offsets and springs back to the layout position with the
    // reset spring.
    case QEvent::MouseButtonDblClick:
        if (inScrollingPart(watched, panel_)) break;
        offset_.reset();
        follow(resetSpring);
        break;
    default: break;
    }
    return false;
}

} // namespace vivirov
