#pragma once
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <vector>

namespace vivirov {

// One day of provider spend.
struct DaySpend {
    QUuid id = QUuid::createUuid();
    QString dayLabel;
    double usd = 0;
    int tokens = 0;
};

// Where the spend chart draws: a bar per day, and the token line's points
// above the bars' centres. Pure geometry of a canvas `width` × `height`.
struct SpendChart {
    static constexpr double barGap = 8, bottomMargin = 16, minBarHeight = 2;

    // The fixed week the card shows while no usage feed is connected.
    static std::vector<DaySpend> sampleWeek();
    // The largest spend, never below 0.01.
    static double maxUSD(const std::vector<DaySpend>& days);
    static SpendChart layout(const std::vector<DaySpend>& days, double width, double height);

    double plotHeight = 0;
    std::vector<QRectF> bars;      // each at least minBarHeight tall
    std::vector<double> barTops;   // where each bar's gradient starts (P − h)
    std::vector<QPointF> tokenPoints;
};

} // namespace vivirov
