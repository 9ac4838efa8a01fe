#include "VivirovVizivurad/Views/Appearance/VisibilityGate.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <memory>

#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"

namespace vivirov {

VisibilityGate::VisibilityGate(QWidget* view, std::function<void(bool)> onChange)
    : QObject(view), view_(view), onChange_(std::move(onChange)),
      appActive_(QGuiApplication::applicationState() == Qt::ApplicationActive) {
    // The state arrives with the signal: the view follows what was announced.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        appActive_ = state == Qt::ApplicationActive;
        reapply();
    });
    watchAncestors();
    reapply();
}

VisibilityGate* VisibilityGate::frameLoop(QWidget* view, int frameMillis, std::function<void(bool)> onChange,
                                          QWidget* target) {
    auto* timer = new QTimer(view);
    timer->setInterval(frameMillis);
    if (!target) target = view;
    QObject::connect(timer, &QTimer::timeout, target, qOverload<>(&QWidget::update));
    // The gate is made before its callback can run; the callback reaches it
    // through this holder to read whether the loop may run.
    auto holder = std::make_shared<VisibilityGate*>(nullptr);
    auto* gate = new VisibilityGate(view, [timer, target, holder, onChange = std::move(onChange)](bool visible) {
        if (onChange) onChange(visible);
        // Under Reduce Motion the view shows one still frame.
        const bool looping = !*holder || (*holder)->looping_;
        if (visible && looping && !ReduceMotion::enabled()) timer->start();
        else timer->stop();
        if (visible) target->update();
    });
    *holder = gate;
    gate->frames_ = timer;
    return gate;
}

void VisibilityGate::setLooping(bool looping) {
    if (looping == looping_) return;
    looping_ = looping;
    if (!frames_) return;
    if (looping && visible_ && !ReduceMotion::enabled()) frames_->start();
    else if (!looping) frames_->stop();
}

bool VisibilityGate::isAnimating() const { return frames_ && frames_->isActive(); }

void VisibilityGate::watchAncestors() {
    for (const QPointer<QWidget>& each : watched_)
        if (each) each->removeEventFilter(this);
    watched_.clear();
    for (QWidget* each = view_; each; each = each->parentWidget()) {
        each->installEventFilter(this);
        watched_.emplace_back(each);
    }
}

bool VisibilityGate::onScreen(const QWidget* view) {
    // isVisible() already answers for the ancestors and the window being shown.
    return view && view->window() && view->isVisible() && !view->window()->isMinimized();
}

bool VisibilityGate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_) {
        // The platform's word on whether the window can be drawn at all
        // (unmapped, or covered where the platform tracks it).
        if (event->type() == QEvent::Expose) {
            exposed_ = static_cast<QWindow*>(watched)->isExposed();
            reapply();
        }
        return false;
    }
    switch (event->type()) {
    case QEvent::ParentChange:
        watchAncestors();
        reapply();
        break;
    case QEvent::WindowStateChange:
        reapply();
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        reapply();
        break;
    default: break;
    }
    return false;
}

void VisibilityGate::reapply() {
    QWindow* handle = view_->window() ? view_->window()->windowHandle() : nullptr;
    if (handle != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = handle;
        exposed_ = true; // until the platform says otherwise
        if (handle) handle->installEventFilter(this);
    }
    const bool visible = appActive_ && exposed_ && onScreen(view_);
    if (visible == visible_) return;
    visible_ = visible;
    onChange_(visible);
}

} // namespace vivirov
