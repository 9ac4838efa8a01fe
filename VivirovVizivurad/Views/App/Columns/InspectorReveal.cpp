/*
 * Animates the inspector column's width with one spring channel that runs from 0 (closed) to 1
 * (open). `setShown` aims the spring and calls `follow` once, and each `advanced` tick calls
 * `follow` again. While moving, `follow` pins the column to the current frame's width; at rest it
 * restores the column's min and max limits. It then rewrites the splitter's last two sizes so the
 * centre takes whatever the column leaves.
 */
#include "VivirovVizivurad/Views/App/Columns/InspectorReveal.h"

#include <QSplitter>

#include <algorithm>
#include <cmath>

#include "VivirovVizivurad/Core/Look/Theme.h"

namespace vivirov {

InspectorReveal::InspectorReveal(QSplitter& splitter, QWidget& column, Widths widths, QObject* parent)
    : QObject(parent), splitter_(splitter), column_(column), widths_(widths), motion_(&splitter),
      channel_(motion_.add(1)) {
    connect(&motion_, &MotionDriver::advanced, this, &InspectorReveal::follow);
}

void InspectorReveal::setShown(bool shown, QWidget* content) {
    shown_ = shown;
    content_ = content;
    motion_.animate(channel_, shown ? 1 : 0, MotionCurve::spring(Theme::springModel));
    follow();
}

void InspectorReveal::follow() {
    const bool moving = motion_.isTicking();
    // The content stays visible while the closing motion runs and is hidden only once the spring
    // has stopped.
    if (content_) content_->setVisible(shown_ || moving);
    int width;
    if (moving) {
        // Example: ideal 320 at value 0.5 gives 160; the clamp keeps a spring overshoot from going
        // past 0 or the ideal width.
        width = int(std::lround(widths_.ideal * std::clamp(value(), 0.0, 1.0)));
        column_.setMinimumWidth(width);
        column_.setMaximumWidth(width);
    } else {
        width = shown_ ? widths_.ideal : 0;
        column_.setMinimumWidth(shown_ ? widths_.min : 0);
        column_.setMaximumWidth(shown_ ? widths_.max : 0);
    }
    QList<int> sizes = splitter_.sizes();
    if (sizes.size() != 3) return;
    const int total = sizes[1] + sizes[2];
    sizes[2] = width;
    // The centre never drops below `centreMin`, even when that leaves the two panes wider than the
    // total they had.
    sizes[1] = std::max(widths_.centreMin, total - width);
    splitter_.setSizes(sizes);
}

} // namespace vivirov
