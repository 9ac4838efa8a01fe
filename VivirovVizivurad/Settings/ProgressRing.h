#pragma once
#include <QVariantAnimation>
#include <QWidget>

namespace vivirov {

// A circular progress ring: a faint full track and a cyan-to-gold arc that
// runs clockwise from twelve o'clock. Changes of the fraction ease out over
// 0.3 s.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(double lineWidth = 12, QWidget* parent = nullptr);

    // The target fraction (0 to 1); the drawn one follows it.
    void setFraction(double fraction);
    double fraction() const { return target_; }
    double shownFraction() const { return shown_; }

    // Qt's angles for the arc of `fraction`, in 1/16 degree: start at twelve
    // o'clock and a negative (clockwise) span; a span of 0 draws nothing.
    struct Arc {
        int start16 = 0;
        int span16 = 0;
    };
    static Arc arc(double fraction);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double lineWidth_;
    double target_ = 0;
    double shown_ = 0;
    QVariantAnimation animation_;
};

} // namespace vivirov
