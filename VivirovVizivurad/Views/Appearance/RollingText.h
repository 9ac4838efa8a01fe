#pragma once
#include <QWidget>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"

namespace vivirov {

// A figure whose changed characters roll like a counter counting up: the
// old character rises out while the new one rises in from below, fading,
// on the window's spring. Unchanged characters stand still. Meant for
// monospaced digits, compared position by position from the left.
class RollingText : public QWidget {
    Q_OBJECT
public:
    explicit RollingText(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setColor(const QColor& color);
    // The roll of the latest change, 0 (old text) to 1 (new text).
    double roll() const { return motion_.value(roll_); }
    const MotionDriver& motion() const { return motion_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QString previous_;
    QColor color_;
    MotionDriver motion_{this};
    MotionDriver::Channel roll_ = motion_.add(1);
};

} // namespace vivirov
