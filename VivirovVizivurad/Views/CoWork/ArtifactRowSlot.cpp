/*
 * Wraps a row widget in a slot that slides it down from above its top edge and back up, on a
 * MotionPresence using the class's curve in both directions. enter starts the row absent and
 * animates it in. leave either animates it out or places it absent at once. When motion stops,
 * follow invalidates the layout to put the row back in its laid-out place. If the row ended absent
 * with a `gone` pending, follow also hides the slot and calls `gone` once.
 */
#include "VivirovVizivurad/Views/CoWork/ArtifactRowSlot.h"

#include <QVBoxLayout>

#include <cmath>
#include <utility>

#include "VivirovVizivurad/Views/Appearance/MotionPresence.h"

namespace vivirov {

ArtifactRowSlot::ArtifactRowSlot(QWidget* row, QWidget* parent)
    : QWidget(parent), row_(row), presence_(new MotionPresence(this, curve, curve)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    row_->setParent(this);
    layout->addWidget(row_);
    connect(presence_, &MotionPresence::advanced, this, &ArtifactRowSlot::follow);
}

double ArtifactRowSlot::presence() const { return presence_->value(); }

void ArtifactRowSlot::enter() {
    presence_->placeAtOnce(false);
    presence_->setPresent(true);
}

void ArtifactRowSlot::leave(bool animated, std::function<void()> gone) {
    gone_ = std::move(gone);
    if (animated) presence_->setPresent(false);
    else presence_->placeAtOnce(false);
}

void ArtifactRowSlot::follow() {
    if (!presence_->isMoving()) {
        layout()->invalidate(); // the row back in its place
        if (gone_ && !presence_->isPresent()) {
            hide();
            // The callback is emptied before it is called, so it runs at most once.
            std::exchange(gone_, {})();
        }
        return;
    }
    // The slot clips what is still above its top edge.
    row_->move(0, -int(std::lround((1 - presence_->value()) * height())));
}

} // namespace vivirov
