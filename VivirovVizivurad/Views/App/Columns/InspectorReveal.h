#pragma once
#include <QObject>
#include <QPointer>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"

class QSplitter;

namespace vivirov {

// The inspector column's share of the window's row: it opens and closes on
// the window's spring while the centre takes what it leaves. While it moves
// the column is held at each frame's width; at rest it is free between its
// limits when shown, and gone when hidden.
class InspectorReveal : public QObject {
    Q_OBJECT
public:
    struct Widths {
        int min, ideal, max;
        int centreMin;
    };

    // `column` is the splitter's last widget.
    InspectorReveal(QSplitter& splitter, QWidget& column, Widths widths, QObject* parent = nullptr);

    // `content` (the column's inspector) is hidden once the column has closed.
    void setShown(bool shown, QWidget* content);
    // 0 (closed) to 1 (open).
    double value() const { return motion_.value(channel_); }
    bool isMoving() const { return motion_.isTicking(); }

private:
    void follow();

    QSplitter& splitter_;
    QWidget& column_;
    Widths widths_;
    QPointer<QWidget> content_;
    bool shown_ = true;
    MotionDriver motion_;
    MotionDriver::Channel channel_;
};

} // namespace vivirov
