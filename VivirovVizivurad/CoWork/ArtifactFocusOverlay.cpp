/*
 * Shows one artifact centred over a frosted, dimmed backdrop and runs `onClose_` when the backdrop
 * is pressed or the artifact view's own close hook fires. `resizeEvent` sets the view's geometry,
 * and `paintEvent` reads that geometry to place the shadow.
 */
#include "VivirovVizivurad/CoWork/ArtifactFocusOverlay.h"

#include <QMouseEvent>
#include <QPainter>

#include "VivirovVizivurad/Artifacts/ArtifactView.h"
#include "VivirovVizivurad/ChatColumn/ViewPaint.h"

namespace vivirov {

ArtifactFocusOverlay::ArtifactFocusOverlay(const Artifact& artifact, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), onClose_(std::move(onClose)) {
    // The view's close hook goes through `onClose_`, so both ways of closing run the same
    // callback. The view is created as a child of the overlay.
    view_ = new ArtifactView(
        artifact,
        [this] {
            if (onClose_) onClose_();
        },
        nullptr, false, this);
}

void ArtifactFocusOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Example: at 1400 wide the box is 1320, which is 220 over the cap, so its left edge moves 110
    // to the right (40 to 150) and its width becomes 1100.
    QRect box = rect().adjusted(margin, margin, -margin, -margin);
    if (box.width() > maxArtifactWidth) {
        box.setLeft(box.left() + (box.width() - maxArtifactWidth) / 2);
        box.setWidth(maxArtifactWidth);
    }
    view_->setGeometry(box);
}

void ArtifactFocusOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), ViewPaint::ultraThinMaterial(this));
    painter.fillRect(rect(), QColor(0, 0, 0, 64));
    ViewPaint::softShadow(painter, view_->geometry(), 12, QColor(0, 0, 0, 51), 12, 6);
}

// Accepting the event stops the press from reaching the parent widget.
void ArtifactFocusOverlay::mousePressEvent(QMouseEvent* event) {
    // Clicks on the artifact itself never reach the backdrop.
    event->accept();
    if (onClose_) onClose_();
}

} // namespace vivirov
