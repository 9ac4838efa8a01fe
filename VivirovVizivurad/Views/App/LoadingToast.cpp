/*
 * Shows a status capsule that fades in and out through a MotionPresence and animates its width
 * through a MotionDriver channel. Each step of that animation calls place, which resizes the toast
 * to the current width and centres it near the parent's bottom edge.
 */
#include "VivirovVizivurad/Views/App/LoadingToast.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "VivirovVizivurad/Views/App/Layout/GlassPanel.h"
#include "VivirovVizivurad/Views/Appearance/MotionPresence.h"
#include "VivirovVizivurad/Core/Look/Theme.h"
#include "VivirovVizivurad/Views/ChatColumn/Spinner.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"

namespace vivirov {

LoadingToast::LoadingToast(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    spinner_ = new Spinner(12, this);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    label_ = new QLabel(this);
    QFont font = label_->font();
    font.setPointSizeF(11.5 * ThemeSnapshot::scale);
    font.setWeight(QFont::Medium);
    label_->setFont(font);
    row->addWidget(label_, 1, Qt::AlignVCenter);
    // Hidden until the first non-empty status arrives.
    hide();
    const MotionCurve spring = MotionCurve::spring(Theme::springModel);
    presence_ = new MotionPresence(this, spring, spring);
    // Every frame of the width spring places the toast again, so it stays centred while it grows
    // or shrinks.
    connect(&motion_, &MotionDriver::advanced, this, &LoadingToast::place);
}

bool LoadingToast::isPresent() const { return presence_->isPresent(); }

QString LoadingToast::text() const { return label_->text(); }

QSize LoadingToast::sizeHint() const { return layout()->sizeHint(); }

void LoadingToast::showStatus(const QString& status) {
    if (!status.isEmpty()) {
        // Read before setPresent below changes it.
        const bool arriving = !presence_->isPresent();
        label_->setText(status);
        const double wide = sizeHint().width();
        // A toast that arrives comes at its own width; only a change of
        // words on screen moves the capsule.
        if (arriving) motion_.land(width_, wide);
        else motion_.animate(width_, wide, MotionCurve::spring(Theme::springModel));
    }
    // An empty status leaves the width and the label as they are and only dismisses the toast;
    // place still runs.
    presence_->setPresent(!status.isEmpty());
    place();
}

void LoadingToast::place() {
    if (!parentWidget()) return;
    // The animated width is rounded to whole pixels; with a parent 800 wide and a width of 200,
    // the toast sits at x 300.
    const int wide = int(std::lround(motion_.value(width_)));
    resize(wide, sizeHint().height());
    move((parentWidget()->width() - wide) / 2, parentWidget()->height() - height() - 24);
    // Raised so that siblings created later do not cover it.
    raise();
}

void LoadingToast::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by a quarter pixel keeps the 0.5 px outline, which is centred on the path, inside
    // the widget's bounds.
    const QRectF capsule = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath shape;
    // A radius of half the height makes both ends semicircles.
    shape.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.fillPath(shape, GlassPanel::fill(GlassPanel::Material::hudWindow, palette()));
    QColor outline = palette().color(QPalette::WindowText);
    outline.setAlphaF(0.09f);
    painter.setPen(QPen(outline, 0.5));
    painter.drawPath(shape);
}

} // namespace vivirov
