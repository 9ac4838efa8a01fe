#pragma once
#include <QWidget>

#include <optional>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"

namespace vivirov {

// A figure whose changed characters roll like a counter counting up: the
// old character rises out while the new one rises in from below, fading,
// on the window's spring. Unchanged characters stand still. Meant for
// monospaced digits, compared position by position from the left. Every
// figure is drawn whole: the widget is tall enough for a rolling digit, and
// a figure that changes again while one still rolls waits for that roll to
// end (only the latest waits), so a fast feed never freezes half-rolled.
class RollingText : public QWidget {
    Q_OBJECT
public:
    explicit RollingText(QWidget* parent = nullptr);

    // The latest figure asked for; it may still wait for a roll to end.
    void setText(const QString& text);
    QString text() const { return waiting_.value_or(text_); }
    // The figure drawn (rolling in, or standing).
    QString shownText() const { return text_; }
    void setColor(const QColor& color);
    // The roll of the latest change, 0 (old text) to 1 (new text).
    double roll() const { return motion_.value(roll_); }
    const MotionDriver& motion() const { return motion_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rollTo(const QString& text);
    // How far a digit rises as it rolls, which is room kept above and below.
    double rise() const;

    std::optional<QString> waiting_;
    QString text_;
    QString previous_;
    QColor color_;
    MotionDriver motion_{this};
    MotionDriver::Channel roll_ = motion_.add(1);
};

} // namespace vivirov
