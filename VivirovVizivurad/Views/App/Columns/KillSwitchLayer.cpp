/*
 * Holds the hard-stop button, which fills the layer and calls the `stop` callback when pressed.
 * `place` computes the octagon's square from the pane's size and the lift, then centres the
 * button's size hint on it as the resting rectangle `home_`. A MotionPresence drives `grow`, which
 * scales the geometry about the centre of `home_`, so `grow` works from whatever rectangle the
 * last `place` left.
 */
#include "VivirovVizivurad/Views/App/Columns/KillSwitchLayer.h"

#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "VivirovVizivurad/Views/Appearance/MotionPresence.h"
#include "VivirovVizivurad/Views/Permission/KillSwitchButton.h"

namespace vivirov {

KillSwitchLayer::KillSwitchLayer(std::function<void()> stop, QWidget* parent)
    : QWidget(parent), stop_(std::move(stop)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new KillSwitchButton(
        [this] {
            if (stop_) stop_();
        },
        side, this);
    button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(button_);

    // The layer starts hidden and absent; only `setPresent` brings it up.
    hide();
    presence_ = new MotionPresence(this, curve, curve);
    connect(presence_, &MotionPresence::advanced, this, [this] { grow(presence_->value()); });
}

double KillSwitchLayer::presence() const { return presence_->value(); }

// This is the distance from the pane's right edge to the layer's left edge once centred on the
// octagon: with a hint width of 72, 22 + (56 + 72) / 2 = 86.
int KillSwitchLayer::reach() const { return rightMargin + (side + button_->sizeHint().width()) / 2; }
int KillSwitchLayer::rise() const { return bottomMargin + (side + button_->sizeHint().height()) / 2; }

void KillSwitchLayer::place(const QSize& pane, int lift) {
    octagon_ = QRect(pane.width() - rightMargin - side, pane.height() - bottomMargin - lift - side, side, side);
    home_ = QRect(QPoint(), button_->sizeHint());
    home_.moveCenter(octagon_.center());
    // During a motion `grow` owns the geometry, and the new resting rectangle takes effect on its
    // next tick.
    if (!presence_->isMoving()) setGeometry(home_);
}

void KillSwitchLayer::grow(double amount) {
    // From a point at the centre (the smallest size the toolkit draws) to
    // full size; the presence fades it alongside.
    const int edge = std::max(1, int(std::lround(home_.width() * std::clamp(amount, 0.0, 1.0))));
    QRect box(0, 0, edge, edge);
    box.moveCenter(home_.center());
    setGeometry(box);
}

void KillSwitchLayer::setPresent(bool present, bool animated) {
    // A repeated call with the same state changes nothing, so no motion restarts.
    if (present == present_) return;
    present_ = present;
    // A leaving button takes no clicks, also while it shrinks.
    setAttribute(Qt::WA_TransparentForMouseEvents, !present);
    if (!animated) {
        presence_->placeAtOnce(present);
        setGeometry(home_);
        return;
    }
    // Raising keeps the growing or shrinking button drawn above its siblings.
    raise();
    presence_->setPresent(present);
}

} // namespace vivirov
