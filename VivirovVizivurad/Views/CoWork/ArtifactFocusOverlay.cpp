/*
 * Shows an ArtifactView over a dimmed backdrop, with the view's scale and the backdrop's opacity
 * both driven by one presence channel running from 0 to 1. Each motion step re-places the view and
 * repaints. appear springs presence to 1. leave springs it to 0, stops taking mouse input, and
 * calls `gone` once the driver stops ticking. Both the artifact's close control and a click on the
 * backdrop call onClose_, which decides what follows.
 */
#include "VivirovVizivurad/Views/CoWork/ArtifactFocusOverlay.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <utility>

#include "VivirovVizivurad/Core/Look/Theme.h"
#include "VivirovVizivurad/Views/Artifacts/ArtifactView.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {

ArtifactFocusOverlay::ArtifactFocusOverlay(const Artifact& artifact, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), onClose_(std::move(onClose)) {
    view_ = new ArtifactView(
        artifact,
        [this] {
            if (onClose_) onClose_();
        },
        nullptr, false, this);
    connect(&motion_, &MotionDriver::advanced, this, [this] {
        place();
        update();
        // gone_ is emptied before it is called, so it runs only once even if the call sets off
        // another step.
        if (gone_ && !motion_.isTicking()) std::exchange(gone_, {})();
    });
}

void ArtifactFocusOverlay::appear() { motion_.animate(presence_, 1, MotionCurve::spring(Theme::springModel)); }

void ArtifactFocusOverlay::leave(std::function<void()> gone) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    gone_ = std::move(gone);
    motion_.animate(presence_, 0, MotionCurve::spring(Theme::springModel));
    // When no motion is under way, gone runs at once instead of waiting for a step.
    if (gone_ && !motion_.isTicking()) std::exchange(gone_, {})();
}

void ArtifactFocusOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void ArtifactFocusOverlay::place() {
    // The box is inset 40 px, and anything wider than 1100 is centred. For example, an overlay
    // 1400 wide gives a box 1320 wide, which moves right by 110 and narrows to 1100.
    QRect box = rect().adjusted(margin, margin, -margin, -margin);
    if (box.width() > maxArtifactWidth) {
        box.setLeft(box.left() + (box.width() - maxArtifactWidth) / 2);
        box.setWidth(maxArtifactWidth);
    }
    // Scaled about the overlay's centre, as its transition grows it.
    const double scale = startScale + (1 - startScale) * std::clamp(presence(), 0.0, 1.0);
    const QPointF centre = QRectF(rect()).center();
    // Each edge is drawn toward the overlay's centre by the scale, not toward the box's own
    // corner.
    const QRectF scaled((box.left() - centre.x()) * scale + centre.x(), (box.top() - centre.y()) * scale + centre.y(),
                        box.width() * scale, box.height() * scale);
    view_->setGeometry(scaled.toRect());
}

void ArtifactFocusOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity fades only what this widget paints: the backdrop and the shadow. The artifact
    // view is a child widget and paints itself.
    painter.setOpacity(std::clamp(presence(), 0.0, 1.0));
    painter.fillRect(rect(), ViewPaint::ultraThinMaterial(this));
    // A black layer at alpha 64 dims the material under it.
    painter.fillRect(rect(), QColor(0, 0, 0, 64));
    // The shadow follows the view's current, scaled geometry.
    ViewPaint::softShadow(painter, view_->geometry(), 12, QColor(0, 0, 0, 51), 12, 6);
}

void ArtifactFocusOverlay::mousePressEvent(QMouseEvent* event) {
    // Clicks on the artifact itself never reach the backdrop.
    event->accept();
    if (onClose_) onClose_();
}

} // namespace vivirov
