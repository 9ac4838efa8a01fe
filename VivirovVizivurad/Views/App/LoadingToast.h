#pragma once
#include <QWidget>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"

class QLabel;

namespace vivirov {

class MotionPresence;
class Spinner;

// The engine's loading status at the bottom centre of its parent, 24 points
// above the edge: a small spinner and the status in a capsule outlined by
// a faint line. It fades in when a status arrives and out when it clears,
// keeping its last words while it fades; a changed status springs the
// capsule to its new width.
class LoadingToast : public QWidget {
    Q_OBJECT
public:
    explicit LoadingToast(QWidget* parent);
    // An empty status sends the toast away.
    void showStatus(const QString& status);
    // Puts the toast back at the bottom centre, as wide as it now stands.
    void place();
    bool isPresent() const;
    QString text() const;
    Spinner* spinner() const { return spinner_; }
    const MotionPresence& presence() const { return *presence_; }
    const MotionDriver& motion() const { return motion_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Spinner* spinner_;
    QLabel* label_;
    MotionPresence* presence_;
    MotionDriver motion_{this};
    MotionDriver::Channel width_ = motion_.add(0);
};

} // namespace vivirov
