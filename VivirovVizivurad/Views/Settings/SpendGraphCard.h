#pragma once
#include <vector>

#include "VivirovVizivurad/Views/Settings/SettingsPieces.h"
#include "VivirovVizivurad/Core/Providers/SpendChart.h"

namespace vivirov {

// A week of daily provider spend as bars with the daily tokens as a line.
// No usage feed is connected: it shows a sample week and says so.
class SpendGraphCard : public CardFrame {
    Q_OBJECT
public:
    explicit SpendGraphCard(std::vector<DaySpend> sample = SpendChart::sampleWeek(), QWidget* parent = nullptr);
    const std::vector<DaySpend>& sample() const { return sample_; }
    QWidget* chart() const { return chart_; }

private:
    std::vector<DaySpend> sample_;
    QWidget* chart_;
};

} // namespace vivirov
