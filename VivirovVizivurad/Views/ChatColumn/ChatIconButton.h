#pragma once
#include <QAbstractButton>
#include <QColor>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"

namespace vivirov {

// A 32 × 32 icon button: the icon in `tint`, or in `accent` on an accent
// fill and outline while active, with a faint fill while hovered that eases
// in and out over 0.12 s.
class ChatIconButton : public QAbstractButton {
    Q_OBJECT
public:
    ChatIconButton(QString systemName, double size, QColor tint, bool active, QColor accent, QString help,
                   QWidget* parent = nullptr);

    void setLook(QString systemName, QColor tint, bool active, QColor accent, QString help);
    QString systemName() const { return systemName_; }
    bool isActive() const { return active_; }
    QColor iconColor() const { return active_ ? accent_ : tint_; }
    QSize sizeHint() const override { return {32, 32}; }
    static constexpr MotionCurve hoverCurve = MotionCurve::easeOut(0.12);
    // The hover fill's share, 0 (none) to 1 (hovered).
    double hoverWash() const { return motion_.value(hover_); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString systemName_;
    double size_;
    QColor tint_;
    bool active_;
    QColor accent_;
    MotionDriver motion_{this};
    MotionDriver::Channel hover_ = motion_.add(0);
};

} // namespace vivirov
