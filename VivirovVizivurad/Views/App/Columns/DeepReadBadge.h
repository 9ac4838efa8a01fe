#pragma once
#include <QWidget>

#include "VivirovVizivurad/Core/Motion/MotionCurve.h"

namespace vivirov {

class MotionPresence;

// The "Deep Read" capsule at the top right of the detail pane, 12 below the
// top edge and 16 from the right. Decoration only: clicks pass through it.
// It fades in and out over 0.2 s.
class DeepReadBadge : public QWidget {
    Q_OBJECT
public:
    static constexpr int topMargin = 12;
    static constexpr int rightMargin = 16;
    static constexpr MotionCurve curve = MotionCurve::easeInOut(0.2);

    explicit DeepReadBadge(QWidget* parent = nullptr);

    void setShown(bool shown);
    bool isShown() const;
    // The fade, 0 (gone) to 1.
    double presence() const;
    void place(const QSize& pane, int top = 0);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MotionPresence* presence_;
};

} // namespace vivirov
