#pragma once
#include "VivirovVizivurad/Core/Models/MemoryEstimate.h"
#include "VivirovVizivurad/Views/Settings/SettingsPieces.h"

class QButtonGroup;
class QLabel;
class QSpinBox;

namespace vivirov {

class MemoryBar;

// A card estimating a local model's memory from its size and quantisation
// against a budget the user sets. Its state lives only as long as the card.
class MemoryGauge : public CardFrame {
    Q_OBJECT
public:
    // The budget starts at the machine's memory, rounded down to a step.
    explicit MemoryGauge(QWidget* parent = nullptr);

    const MemoryEstimate& estimate() const { return estimate_; }
    void setQuant(MemoryEstimate::Quant quant);
    void setParams(double paramsB);
    void setBudget(double budgetGB);

    QButtonGroup* quantPicker() const { return quants_; }
    QButtonGroup* paramPicker() const { return params_; }
    QSpinBox* budgetStepper() const { return budget_; }
    QLabel* budgetLabel() const { return budgetLabel_; }
    QLabel* estimateLabel() const { return estimateText_; }
    QLabel* percentLabel() const { return percentText_; }
    QLabel* warning() const { return warning_; }

private:
    void refresh();

    MemoryEstimate estimate_;
    QButtonGroup* quants_;
    QButtonGroup* params_;
    QSpinBox* budget_;
    QLabel* budgetLabel_;
    MemoryBar* bar_;
    QLabel* estimateText_;
    QLabel* percentText_;
    QLabel* warning_;
};

} // namespace vivirov
