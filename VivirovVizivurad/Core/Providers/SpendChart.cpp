/*
 * Turns a list of day spends into chart geometry. Bar heights are scaled to the largest dollar
 * spend and token points to the largest token count. A fixed sample week is also provided for
 * display.
 */
#include "VivirovVizivurad/Core/Providers/SpendChart.h"

#include <algorithm>

namespace vivirov {

std::vector<DaySpend> SpendChart::sampleWeek() {
    const auto day = [](const char* label, double usd, int tokens) {
        DaySpend spend;
        spend.dayLabel = QString::fromLatin1(label);
        spend.usd = usd;
        spend.tokens = tokens;
        return spend;
    };
    return {day("Mon", 0.42, 18400), day("Tue", 0.88, 41200), day("Wed", 0.31, 12900), day("Thu", 1.20, 58700),
            day("Fri", 0.65, 29500), day("Sat", 0.18, 6300),  day("Sun", 0.50, 22100)};
}

double SpendChart::maxUSD(const std::vector<DaySpend>& days) {
    // The 0.01 floor keeps the division in layout away from zero when every day spends nothing.
    double most = 0.01;
    for (const DaySpend& day : days) most = std::max(most, day.usd);
    return most;
}

SpendChart SpendChart::layout(const std::vector<DaySpend>& days, double width, double height) {
    SpendChart chart;
    if (days.empty()) return chart;
    const double n = double(days.size());
    chart.plotHeight = height - bottomMargin;
    const double P = chart.plotHeight;
    // The bars share the width left after n−1 gaps. For example, width 400 with 7 days gives
    // (400−48)/7 ≈ 50.3 per bar and a step of ≈ 58.3.
    const double bar = (width - (n - 1) * barGap) / n;
    const double step = bar + barGap;
    const double most = maxUSD(days);
    // Starting at 1 keeps the token division defined when every day has zero tokens.
    int tokenScale = 1;
    for (const DaySpend& day : days) tokenScale = std::max(tokenScale, day.tokens);
    for (size_t i = 0; i < days.size(); ++i) {
        const double h = P * (days[i].usd / most);
        // Drawn at least minBarHeight tall so a zero-spend day still shows; barTops keeps the
        // unclamped top P − h.
        chart.bars.emplace_back(step * double(i), P - h, bar, std::max(h, minBarHeight));
        chart.barTops.push_back(P - h);
        chart.tokenPoints.emplace_back(bar / 2 + step * double(i), P - P * (double(days[i].tokens) / tokenScale));
    }
    return chart;
}

} // namespace vivirov
