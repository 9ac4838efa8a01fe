/*
 * Lays out the co-work screen as a row of navigator slot, hairline and stage, with the navigator
 * widget floating above the slot so it can slide. One spring-driven channel, reveal, moves it:
 * followReveal sets the slot's width to that share of navWidth, shifts the navigator left by the
 * rest, fades it while moving and hides it once closed and still. Whether it should show is set by
 * the navigator's close callback, the stage's reveal signal and fitNavigator on each resize.
 * keptByUser_ and hiddenForRoom_ record why, so narrowing closes only a navigator the user didn't
 * insist on, and widening reopens only what narrowing closed.
 */
#include "VivirovVizivurad/Views/CoWork/VizivuradCoWorkView.h"

#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "VivirovVizivurad/Views/Appearance/MotionPresence.h"
#include "VivirovVizivurad/Core/Look/Theme.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Views/CoWork/VizivuradNavigator.h"
#include "VivirovVizivurad/Views/CoWork/VizivuradStage.h"
#include "VivirovVizivurad/Core/Dictation/DictationController.h"

namespace vivirov {
namespace {

class Hairline : public QWidget {
public:
    // One point wide, painting a half-point line at its left edge, and passing all clicks through.
    explicit Hairline(QWidget* parent) : QWidget(parent) {
        setFixedWidth(1);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRectF(0, 0, 0.5, height()), ViewPaint::primary(this, 0.09));
    }
};

// The navigator's shadow on the stage beside it (black at 12 %, 10 points
// soft, 2 to the right); it takes no clicks.
class NavigatorShadow : public QWidget {
public:
    // Both the shadow widget's width and its gradient's length.
    static constexpr int reach = 12;
    explicit NavigatorShadow(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient fade(0, 0, reach, 0);
        // Alpha 31 of 255 is about 12 % black at the edge next to the navigator, fading to clear.
        fade.setColorAt(0, QColor(0, 0, 0, 31));
        fade.setColorAt(1, QColor(0, 0, 0, 0));
        painter.fillRect(rect(), fade);
    }
};

} // namespace

VizivuradCoWorkView::VizivuradCoWorkView(QuintoraViewModel& vm, SwarmOrchestrator& swarm,
                                         std::unique_ptr<DictationController> dictation, QWidget* parent)
    : QWidget(parent), vm_(vm) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    navigator_ = new VizivuradNavigator(
        vm_, swarm,
        // A copy of the job as it is now: the result does not follow the queue.
        [this](const Dispatch& dispatch) { vm_.setFocusedDispatch(dispatch); },
        [this] {
            // Closing from the navigator clears both flags, so a later widening does not bring it
            // back.
            keptByUser_ = hiddenForRoom_ = false;
            setNavigatorShown(false);
        },
        this);
    // The row keeps a slot as wide as the navigator's share; the navigator
    // itself slides within it.
    // The slot only holds the room; the navigator lies above it (and above
    // the stage, for its shadow) and takes every click there.
    navigatorSlot_ = new QWidget(this);
    navigatorSlot_->setAttribute(Qt::WA_TransparentForMouseEvents);
    navigatorSlot_->setFixedWidth(navWidth);
    hairline_ = new Hairline(this);
    stage_ = new VizivuradStage(vm_, swarm, std::move(dictation), this);
    row->addWidget(navigatorSlot_);
    row->addWidget(hairline_);
    row->addWidget(stage_, 1);
    connect(stage_, &VizivuradStage::revealNavigator, this, [this] {
        // If showing the navigator leaves the stage under minStageWidth, the request is recorded
        // as kept by the user, so fitNavigator won't close it again at once.
        keptByUser_ = width() - navWidth - 1 < minStageWidth;
        hiddenForRoom_ = false;
        setNavigatorShown(true);
    });
    shadow_ = new NavigatorShadow(this);
    // The shadow is created after the stage and the navigator raised over everything, so the
    // navigator floats above the slot and takes every click there.
    navigator_->raise();
    // Each animation tick re-runs followReveal, which moves the navigator frame by frame.
    connect(&motion_, &MotionDriver::advanced, this, &VizivuradCoWorkView::followReveal);
}

void VizivuradCoWorkView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Fitting comes first, so a hide or show chosen for the new width is applied to the geometry
    // in the same pass.
    fitNavigator();
    followReveal();
}

void VizivuradCoWorkView::fitNavigator() {
    const bool roomy = width() - navWidth - 1 >= minStageWidth;
    // Once there is room, the user's earlier choice is dropped, so a later narrowing can close the
    // navigator again.
    if (roomy) keptByUser_ = false;
    if (!roomy && showNavigator_ && !keptByUser_) {
        hiddenForRoom_ = true;
        setNavigatorShown(false);
    } else if (roomy && hiddenForRoom_) {
        hiddenForRoom_ = false;
        setNavigatorShown(true);
    }
}

void VizivuradCoWorkView::placeShadow() {
    // The shadow shows only while the navigator does; placement runs on every reveal step.
    shadow_->setVisible(navigator_->isVisibleTo(this));
    // The shadow starts just past the slot and the 1-point hairline, so as the slot shrinks it
    // tracks the navigator's right edge.
    shadow_->setGeometry(navigatorSlot_->width() + 1, 0, NavigatorShadow::reach, height());
    shadow_->raise();
    // Raising the navigator after the shadow keeps the navigator on top.
    navigator_->raise();
}

void VizivuradCoWorkView::setNavigatorShown(bool shown) {
    showNavigator_ = shown;
    // Showing happens before the animation, so the navigator is visible while it slides in; hiding
    // waits in followReveal until the motion stops.
    if (shown) {
        navigator_->show();
        hairline_->show();
    }
    motion_.animate(reveal_, shown ? 1 : 0, MotionCurve::spring(Theme::springModel));
    // The stage is told the target state at once, not when the slide ends.
    stage_->setNavigatorShown(shown);
    followReveal();
}

void VizivuradCoWorkView::followReveal() {
    // The clamp keeps the slot's share within 0 and navWidth even if the spring carries the value
    // past either end.
    const double reveal = std::clamp(navigatorReveal(), 0.0, 1.0);
    const bool moving = motion_.isTicking();
    // At reveal 0.25, the slot gets a quarter of navWidth and the navigator's left edge sits at
    // minus three quarters of it, so only its right quarter shows.
    const int share = int(std::lround(navWidth * reveal));
    navigatorSlot_->setFixedWidth(share);
    navigator_->setGeometry(share - navWidth, 0, navWidth, height());
    fadeWhileMoving(navigator_, reveal, moving);
    // Hiding waits until the navigator is both meant to be closed and no longer moving.
    if (!showNavigator_ && !moving) {
        navigator_->hide();
        hairline_->hide();
    }
    placeShadow();
}

void VizivuradCoWorkView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The whole view is filled with the palette's window colour under the slot, hairline and
    // stage.
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

} // namespace vivirov
