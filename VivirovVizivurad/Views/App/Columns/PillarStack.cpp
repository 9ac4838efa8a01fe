/*
 * Keeps one screen per route stacked at full size and shows only the current one. On a route
 * change it hands pictures of the leaving and arriving screens to the transition widget kept on
 * top.
 */
#include "VivirovVizivurad/Views/App/Columns/PillarStack.h"

#include <QCoreApplication>

#include "VivirovVizivurad/Views/App/Columns/PillarTransition.h"

namespace vivirov {

PillarStack::PillarStack(AppRoute current, QWidget* parent)
    : QWidget(parent), current_(current), transition_(new PillarTransition(this)) {}

void PillarStack::setPillar(AppRoute route, QWidget* pillar) {
    // Deleting an empty slot does nothing, so a route's first screen simply fills it.
    delete pillars_[index(route)];
    pillars_[index(route)] = pillar;
    pillar->setParent(this);
    pillar->setGeometry(rect());
    pillar->setVisible(route == current_);
    // Route order back to front, the transition above them all.
    for (QWidget* each : pillars_)
        if (each) each->raise();
    transition_->raise();
}

void PillarStack::showRoute(AppRoute route, bool animated) {
    if (route == current_) return;
    QWidget* from = pillar(current_);
    QWidget* to = pillar(route);
    current_ = route;
    const bool draw = animated && from && to && isVisible() && !size().isEmpty();
    // The leaving screen is grabbed here because it is hidden below.
    const QImage before = draw ? from->grab().toImage() : QImage();
    if (to) {
        to->setGeometry(rect());
        to->show();
    }
    if (from) from->hide();
    if (!draw) return;
    // Runs the arriving screen's pending layout first, so its picture shows laid-out contents
    // rather than its state before the resize and show.
    QCoreApplication::sendPostedEvents(to, QEvent::LayoutRequest);
    transition_->setGeometry(rect());
    transition_->start(before, to->grab().toImage());
}

void PillarStack::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (QWidget* each : pillars_)
        if (each) each->setGeometry(rect());
    transition_->setGeometry(rect());
}

} // namespace vivirov
