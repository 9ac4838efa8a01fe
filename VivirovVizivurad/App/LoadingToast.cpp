/*
 * Keeps a status label floating at the bottom centre of its parent. A presence object fades it in
 * and out while a motion driver springs its width, and each tick of that driver calls place(), so
 * the label is resized and recentred as the width moves.
 */
#include "VivirovVizivurad/App/LoadingToast.h"

#include <cmath>

#include "VivirovVizivurad/Appearance/MotionPresence.h"
#include "VivirovVizivurad/Appearance/Theme.h"

namespace vivirov {

LoadingToast::LoadingToast(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("QLabel { background: rgba(127,127,127,60); border-radius: 14px;"
                                 " padding: 8px 16px; font-size: 12px; font-weight: 500; }"));
    hide();
    const MotionCurve spring = MotionCurve::spring(Theme::springModel);
    presence_ = new MotionPresence(this, spring, spring);
    connect(&motion_, &MotionDriver::advanced, this, &LoadingToast::place);
}

bool LoadingToast::isPresent() const { return presence_->isPresent(); }

void LoadingToast::showStatus(const QString& status) {
    if (!status.isEmpty()) {
        const bool arriving = !presence_->isPresent();
        setText(status);
        const double wide = sizeHint().width();
        // A toast that arrives comes at its own width; only a change of
        // words on screen moves the capsule.
        if (arriving) motion_.land(width_, wide);
        else motion_.animate(width_, wide, MotionCurve::spring(Theme::springModel));
    }
    // This runs for an empty status too, which leaves the old text on the label while the presence
    // fades it out.
    presence_->setPresent(!status.isEmpty());
    place();
}

void LoadingToast::place() {
    if (!parentWidget()) return;
    const int wide = int(std::lround(motion_.value(width_)));
    resize(wide, sizeHint().height());
    // Centred horizontally and 24 pixels above the parent's bottom: a 200-wide toast in an
    // 800-wide parent sits at x = 300.
    move((parentWidget()->width() - wide) / 2, parentWidget()->height() - height() - 24);
    raise();
}

} // namespace vivirov
