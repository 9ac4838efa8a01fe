#pragma once
#include <QAbstractButton>

#include "VivirovVizivurad/CoWork/StageModel.h"

namespace vivirov {

// One of the hero's four prompts: its tinted icon tile, title and detail on
// a translucent rounded card that lifts while the pointer is over it.
class SuggestionCard : public QAbstractButton {
    Q_OBJECT
public:
    SuggestionCard(StageModel::Suggestion suggestion, QWidget* parent = nullptr);

    const StageModel::Suggestion& suggestion() const { return suggestion_; }
    QSize sizeHint() const override;
    bool hovered() const { return hover_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    StageModel::Suggestion suggestion_;
    bool hover_ = false;
};

} // namespace vivirov
