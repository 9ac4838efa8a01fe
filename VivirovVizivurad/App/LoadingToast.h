#pragma once
#include <QLabel>

#include "VivirovVizivurad/Appearance/MotionDriver.h"

namespace vivirov {

class MotionPresence;

// The engine's loading status in a capsule at the bottom centre of its
// parent, 24 points above the edge. It fades in when a status arrives and
// out when it clears, keeping its last words while it fades; a changed
// status springs the capsule to its new width.
class LoadingToast : public QLabel {
    Q_OBJECT
public:
    explicit LoadingToast(QWidget* parent);
    // An empty status sends the toast away.
    void showStatus(const QString& status);
    // Puts the toast back at the bottom centre, as wide as it now stands.
    void place();
    bool isPresent() const;
    const MotionPresence& presence() const { return *presence_; }
    const MotionDriver& motion() const { return motion_; }

private:
    MotionPresence* presence_;
    MotionDriver motion_{this};
    MotionDriver::Channel width_ = motion_.add(0);
};

} // namespace vivirov
