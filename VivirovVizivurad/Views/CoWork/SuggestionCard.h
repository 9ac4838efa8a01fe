#pragma once
#include <QAbstractButton>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Core/Dispatch/StageModel.h"

namespace vivirov {

// One of the hero's four prompts: its tinted icon tile, title and detail on
// a translucent rounded card that lifts while the pointer is over it,
// easing out over 0.16 s as the pointer comes and goes.
class SuggestionCard : public QAbstractButton {
    Q_OBJECT
public:
    SuggestionCard(StageModel::Suggestion suggestion, QWidget* parent = nullptr);

    const StageModel::Suggestion& suggestion() const { return suggestion_; }
    QSize sizeHint() const override;
    static constexpr MotionCurve hoverCurve = MotionCurve::easeOut(0.16);

    bool hovered() const { return hover_; }
    // The lift's share, 0 (at rest) to 1 (hovered).
    double lift() const { return motion_.value(lift_); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    StageModel::Suggestion suggestion_;
    bool hover_ = false;
    MotionDriver motion_{this};
    MotionDriver::Channel lift_ = motion_.add(0);
};

} // namespace vivirov
