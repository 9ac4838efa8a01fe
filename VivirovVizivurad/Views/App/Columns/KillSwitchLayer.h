#pragma once
#include <QWidget>

#include <functional>

#include "VivirovVizivurad/Core/Motion/MotionCurve.h"

class QAbstractButton;

namespace vivirov {

class MotionPresence;

// The hard-stop button's place at the bottom right of the detail pane: an
// octagon 56 points square, 22 from the right edge and 150 above the bottom
// edge. The layer is the button's whole size around it, so the breathing
// scale and the shadow are drawn whole.
// It is present only while the rule says something may be running; a
// change of god mode grows it from its centre with a fade, other changes
// are immediate. While absent it takes no input.
class KillSwitchLayer : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 56;
    static constexpr int rightMargin = 22;
    static constexpr int bottomMargin = 150;
    static constexpr MotionCurve curve = MotionCurve::easeInOut(0.2);

    KillSwitchLayer(std::function<void()> stop, QWidget* parent = nullptr);

    // `animated` for changes of god mode only.
    void setPresent(bool present, bool animated);
    bool isPresent() const { return present_; }
    QAbstractButton* button() const { return button_; }
    // Puts itself at its place in a pane of `pane` size, `lift` points
    // higher when the screen below keeps controls there.
    void place(const QSize& pane, int lift = 0);
    // How far from the pane's right edge, and above its bottom edge (before
    // any lift), the layer reaches at rest.
    int reach() const;
    int rise() const;
    // The octagon's square, in the pane's coordinates.
    QRect octagonRect() const { return octagon_; }
    // Its scale and opacity, 0 (gone) to 1.
    double presence() const;

private:
    void grow(double amount);

    std::function<void()> stop_;
    QAbstractButton* button_;
    MotionPresence* presence_;
    QRect home_;
    QRect octagon_;
    bool present_ = false;
};

} // namespace vivirov
