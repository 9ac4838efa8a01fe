/*
 * Shows a veil, the living avatar and a draggable cockpit panel over the pane, driven by the
 * model's showCockpit. sync creates the panel when opening and starts the fade. Each motion step
 * applies the fade to the panel; once closed and fully faded, the overlay hides and the panel is
 * deleted, so the next opening builds a fresh one at home. syncAvatar copies swarm and controller
 * state into the avatar.
 */
#include "VivirovVizivurad/Views/App/Columns/SwarmCockpitOverlay.h"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>

#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Views/App/Layout/DraggablePanel.h"
#include "VivirovVizivurad/Views/Appearance/LivingAvatarView.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Views/Dashboards/CockpitView.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"

namespace vivirov {

SwarmCockpitOverlay::SwarmCockpitOverlay(ContentViewModel& model, CockpitFactory makeCockpit, QWidget* parent)
    : QWidget(parent), model_(model), makeCockpit_(std::move(makeCockpit)),
      avatar_(new LivingAvatarView(model.swarm(), this)) {
    setObjectName(QStringLiteral("swarm-cockpit"));
    // The default factory builds a CockpitView on the model's swarm.
    if (!makeCockpit_) makeCockpit_ = [&swarm = model.swarm()](QWidget* parent) { return new CockpitView(swarm, parent); };
    connect(&motion_, &MotionDriver::advanced, this, [this] {
        applyOpacity();
        // While open, or still fading out, the overlay stays as it is.
        if (model_.showCockpit() || motion_.value(fade_) > 0) return;
        // Closed: the panel goes, and with it its drag offset.
        hide();
        // cockpit_ is a QPointer, so it would also clear itself if the panel were destroyed
        // elsewhere.
        if (cockpit_) cockpit_->deleteLater();
        cockpit_ = nullptr;
    });

    connect(&model_, &ContentViewModel::showCockpitChanged, this, &SwarmCockpitOverlay::sync);
    connect(&model_.swarm(), &SwarmOrchestrator::drivesChanged, this, &SwarmCockpitOverlay::syncAvatar);
    if (QuintoraViewModel* vm = model_.controller()) {
        // Each of these controller signals reruns syncAvatar; with no controller, only the swarm's
        // drives are followed.
        for (auto signal : {&QuintoraViewModel::transactionStateChanged, &QuintoraViewModel::isStreamingChanged,
                            &QuintoraViewModel::cognitiveEntropyChanged, &QuintoraViewModel::workspaceModeChanged})
            connect(vm, signal, this, &SwarmCockpitOverlay::syncAvatar);
    }
    syncAvatar();
    setVisible(false);
    // A model that already shows the cockpit opens it, fade included.
    if (model_.showCockpit()) sync();
}

CockpitView* SwarmCockpitOverlay::cockpit() const { return cockpit_; }

QPoint SwarmCockpitOverlay::panelHome() const {
    // A 1000-pixel-wide overlay puts the panel's top left at (640, 20).
    return {width() - panelPadding - panelWidth, panelPadding};
}

void SwarmCockpitOverlay::sync() {
    const bool open = model_.showCockpit();
    // A closing overlay lets clicks through at once, even while it is still fading.
    setAttribute(Qt::WA_TransparentForMouseEvents, !open);
    if (open && !cockpit_) {
        cockpit_ = makeCockpit_(this);
        cockpit_->setFixedSize(panelWidth, panelHeight);
        DraggablePanel::attach(cockpit_)->setLayoutPosition(panelHome());
    }
    if (open) {
        show(); // in its own layer: the pane keeps the order of its layers
        cockpit_->show();
        cockpit_->raise();
    }
    // Closing only starts the fade; the advanced handler hides the overlay and drops the panel
    // once the fade reaches 0.
    motion_.animate(fade_, open ? 1.0 : 0.0, MotionCurve::easeInOut(fadeMs / 1000.0));
    applyOpacity();
}

void SwarmCockpitOverlay::syncAvatar() {
    QuintoraViewModel* vm = model_.controller();
    activity_ = model_.avatarActivity();
    // Without a controller the avatar is undimmed and its entropy is 0.
    dimmed_ = vm && vm->workspaceMode() == QuintoraViewModel::WorkspaceMode::coWork;
    avatar_->setActivity(activity_);
    avatar_->setCognitiveEntropy(vm ? vm->cognitiveEntropy() : 0);
    avatar_->setDimmed(dimmed_);
}

void SwarmCockpitOverlay::applyOpacity() {
    if (!cockpit_) return;
    // The panel is drawn through an opacity effect only while it fades: a
    // panel drawn through an effect is left out of the repaints that the
    // screens below it start, and they then show through it.
    const double opacity = motion_.value(fade_);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(cockpit_->graphicsEffect());
    if (opacity >= 1) {
        // Qt deletes the removed effect, so the next fade makes a new one.
        if (effect) cockpit_->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(cockpit_);
        cockpit_->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

void SwarmCockpitOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    avatar_->setGeometry(rect());
    if (cockpit_)
        if (auto* drag = cockpit_->findChild<DraggablePanel*>(QString(), Qt::FindDirectChildrenOnly))
            drag->setLayoutPosition(panelHome());
}

void SwarmCockpitOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The veil's alpha follows the fade: 0.3 when fully shown, 0.15 halfway.
    p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.3 * opacity()));
}

// The veil is an ordinary filled shape: it keeps the pointer from the screens.
void SwarmCockpitOverlay::mousePressEvent(QMouseEvent* event) { event->accept(); }
void SwarmCockpitOverlay::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void SwarmCockpitOverlay::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void SwarmCockpitOverlay::wheelEvent(QWheelEvent* event) { event->accept(); }

} // namespace vivirov
