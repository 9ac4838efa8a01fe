/*
 * Draws a card with a bar chart of daily spend and a line of daily tokens, built from a DaySpend
 * vector that defaults to the sample week. SpendChart::layout turns the days and the canvas size
 * into bar rectangles and token points on every paint, so the chart follows the card's width.
 * Below the canvas sit a row of day labels, a two-entry legend and a notice that the data is a
 * sample.
 */
#include "VivirovVizivurad/Views/Settings/SpendGraphCard.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {

namespace {

class SpendCanvas : public QWidget {
public:
    // Holds a reference to the vector it is given, which the card passes as its own sample_, so
    // the canvas draws whatever the card keeps.
    SpendCanvas(const std::vector<DaySpend>& days, QWidget* parent) : QWidget(parent), days_(days) {
        // Fixed at 120 high; the width comes from the card's layout.
        setFixedHeight(120);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Recomputed on each paint from the current size.
        const SpendChart chart = SpendChart::layout(days_, width(), height());
        // With no bars, nothing is drawn, not even the token line.
        if (chart.bars.empty()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ThemePalette& palette = ThemeSnapshot::palette;
        for (size_t i = 0; i < chart.bars.size(); ++i) {
            // Each gradient runs from that bar's own top down to the plot's height. Every bar
            // therefore fades from 0.85 to 0.35, whatever its height.
            QLinearGradient fill(0, chart.barTops[i], 0, chart.plotHeight);
            fill.setColorAt(0, ViewPaint::withAlpha(palette.cyan, 0.85));
            fill.setColorAt(1, ViewPaint::withAlpha(palette.cyan, 0.35));
            painter.fillPath(ViewPaint::rounded(chart.bars[i], 4), fill);
        }
        QPainterPath line;
        // The token line joins the points in order, then each point gets a 5-point dot centred on
        // it.
        line.moveTo(chart.tokenPoints.front());
        for (size_t i = 1; i < chart.tokenPoints.size(); ++i) line.lineTo(chart.tokenPoints[i]);
        painter.setPen(QPen(palette.gold, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(line);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.gold);
        for (const QPointF& point : chart.tokenPoints) painter.drawEllipse(QRectF(point.x() - 2.5, point.y() - 2.5, 5, 5));
    }

private:
    const std::vector<DaySpend>& days_;
};

// A 7 × 7 square with a 3-point radius serves as a near-round dot, beside the label in the
// secondary colour.
QWidget* legendDot(const QColor& color, const QString& label, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* dot = new QLabel(box);
    dot->setFixedSize(7, 7);
    dot->setStyleSheet(QStringLiteral("QLabel { border-radius: 3px; background: %1; }").arg(color.name()));
    row->addWidget(dot);
    auto* text = fixedLabel(label, 10, QFont::Normal, box);
    ViewPaint::setForeground(text, ViewPaint::secondary(parent));
    row->addWidget(text);
    return box;
}

} // namespace

SpendGraphCard::SpendGraphCard(std::vector<DaySpend> sample, QWidget* parent)
    : CardFrame(parent), sample_(std::move(sample)) {
    const ThemePalette& palette = ThemeSnapshot::palette;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    // The orange "sample" capsule marks the data as a sample in the header as well as in the
    // notice below.
    auto* header = cardHeader(QStringLiteral("chart.bar.xaxis"), QStringLiteral("Daily Spend"), this);
    header->addWidget(capsuleBadge(QStringLiteral("sample"), ViewPaint::withAlpha(palette.orange, 0.18),
                                   palette.orange, this));
    column->addLayout(header);

    chart_ = new SpendCanvas(sample_, this);
    column->addWidget(chart_);
    auto* days = new QHBoxLayout;
    // Day labels share the row equally, with stretch 1 and the chart's bar gap between them, one
    // label per day in sample order.
    days->setSpacing(int(SpendChart::barGap));
    for (const DaySpend& day : sample_) {
        auto* label = fixedLabel(day.dayLabel, 9.5, QFont::Normal, this, true);
        label->setAlignment(Qt::AlignCenter);
        ViewPaint::setForeground(label, ViewPaint::secondary(this));
        days->addWidget(label, 1);
    }
    column->addLayout(days);
    auto* legend = new QHBoxLayout;
    legend->setSpacing(16);
    legend->addWidget(legendDot(palette.cyan, QStringLiteral("USD / day"), this));
    legend->addWidget(legendDot(palette.gold, QStringLiteral("tokens / day"), this));
    legend->addStretch();
    column->addLayout(legend);
    auto* notice = fixedLabel(
        QStringLiteral("No billing data connected \u2014 these bars are a sample, not your spending."),
        10, QFont::Normal, this);
    // Wraps to the card's width rather than widening it.
    notice->setWordWrap(true);
    ViewPaint::setForeground(notice, ViewPaint::secondary(this));
    column->addWidget(notice);
}

} // namespace vivirov
