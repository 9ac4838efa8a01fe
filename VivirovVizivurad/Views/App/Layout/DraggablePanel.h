#pragma once
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include "VivirovVizivurad/Views/App/Layout/DragOffset.h"
#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"

namespace vivirov {

// Makes a floating panel movable: a drag anywhere on it (its buttons keep
// their clicks) shifts it from its layout position, a double-click brings
// it back, and a grab handle shows at its top while the pointer is over it.
// The panel follows the drag on a soft spring and settles on it when
// released; the double-click glides it home on a spring of its own. The
// offset lives as long as the panel; nothing is stored.
class DraggablePanel : public QObject {
    Q_OBJECT
public:
    static inline const QString kToolTip = QStringLiteral("Drag to move \u00B7 double-click to reset");
    static constexpr SpringEasing followSpring{0.28, 0.86};
    static constexpr SpringEasing resetSpring{0.35, 0.82};

    // Watches `panel` and its children; owned by the panel.
    static DraggablePanel* attach(QWidget* panel);

    // Where the owner lays the panel out; it is drawn there plus the offset.
    void setLayoutPosition(QPoint position);
    QPoint layoutPosition() const { return layoutPosition_; }
    const DragOffset& offset() const { return offset_; }
    // Where the panel is drawn from its layout position now, on its way to
    // the offset.
    QPointF drawnOffset() const;
    const MotionDriver& motion() const { return motion_; }
    QWidget* handle() const { return handle_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit DraggablePanel(QWidget* panel);
    void watch(QObject* object);
    void place();
    void follow(const SpringEasing& spring);

    QWidget* panel_;
    QWidget* handle_;
    QPoint layoutPosition_;
    DragOffset offset_;
    MotionDriver motion_;
    MotionDriver::Channel x_ = motion_.add(0);
    MotionDriver::Channel y_ = motion_.add(0);
};

} // namespace vivirov
