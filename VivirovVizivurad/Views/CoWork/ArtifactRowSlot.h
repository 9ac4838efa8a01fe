#pragma once
#include <QWidget>

#include <functional>

#include "VivirovVizivurad/Core/Motion/MotionCurve.h"

namespace vivirov {

class MotionPresence;

// The place of the co-work transcript's artifact row. The row comes in from
// the top edge of its place while fading in, and goes out the same way,
// on the transcript's ease-in-out of 0.2 s; its place is taken at once on
// arrival and given back once it has left.
class ArtifactRowSlot : public QWidget {
    Q_OBJECT
public:
    static constexpr MotionCurve curve = MotionCurve::easeInOut(0.2);

    // Holds `row`, shown in place at once.
    ArtifactRowSlot(QWidget* row, QWidget* parent);

    QWidget* row() const { return row_; }
    // Moves the row in from above (at once when not on screen).
    void enter();
    // Moves the row out, then hides the slot and calls `gone`; `animated`
    // false does the same at once.
    void leave(bool animated, std::function<void()> gone);
    // 0 (out) to 1 (in place).
    double presence() const;
    const MotionPresence& motion() const { return *presence_; }

private:
    void follow();

    QWidget* row_;
    MotionPresence* presence_;
    std::function<void()> gone_;
};

} // namespace vivirov
