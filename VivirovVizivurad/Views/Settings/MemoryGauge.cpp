/*
 * Builds a settings card that estimates a local model's memory need against a budget. It has two
 * segmented pickers for quantisation and parameter count, a whole-gigabyte spin box, a usage bar
 * and figure labels. Every input reaches estimate_ through setQuant, setParams or setBudget, and
 * each of these ends in refresh. refresh works out everything shown from estimate_ alone, from the
 * checked segments to the warning, the ring and the bar, so the widgets follow the estimate
 * however it was changed. The starting budget comes from the machine's installed RAM.
 */
#include "VivirovVizivurad/Views/Settings/MemoryGauge.h"

#include <QButtonGroup>
#include <algorithm>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Core/EngineHost/HardwareProfile.h"
#include "VivirovVizivurad/Core/Models/Fmt.h"

namespace vivirov {

// The usage bar: a faint track and a fill of the estimate's share of the budget.
class MemoryBar : public QWidget {
public:
    // The height is fixed at 8 px while the width follows the layout, and the fill is worked out
    // against whatever width the bar has at paint time.
    explicit MemoryBar(QWidget* parent) : QWidget(parent) { setFixedHeight(8); }
    // A copy of the gauge's estimate, replaced at the end of each refresh; painting reads only
    // this copy, so it must be set before update is asked for.
    MemoryEstimate estimate;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The track is the whole bar as a capsule at 10 % of the primary ink, drawn first so the
        // fill lies on top of it.
        painter.fillPath(ViewPaint::capsule(rect()), ViewPaint::primary(this, 0.1));
        // The fill starts at the left edge, and its width is the estimate's share of the bar's
        // current width, as the estimate works it out.
        const QRectF fill(0, 0, estimate.fillWidth(width()), height());
        const ThemePalette& palette = ThemeSnapshot::palette;
        QLinearGradient paint;
        // Over budget the fill turns a faint crimson shaded top to bottom; otherwise it runs cyan
        // through violet to orange along its diagonal.
        if (estimate.overBudget()) {
            paint = QLinearGradient(fill.topLeft(), fill.bottomLeft());
            paint.setColorAt(0, ViewPaint::withAlpha(palette.crimson, 0.16));
            paint.setColorAt(1, ViewPaint::withAlpha(palette.crimsonDeep, 0.10));
        } else {
            paint = QLinearGradient(fill.topLeft(), fill.bottomRight());
            paint.setColorAt(0, palette.cyan);
            paint.setColorAt(0.5, palette.violet);
            paint.setColorAt(1, palette.orange);
        }
        painter.fillPath(ViewPaint::capsule(fill), paint);
    }
};

namespace {

// The row labels share one width: the widest of them at the current text size.
QLabel* rowLabel(const QString& text, QWidget* parent) {
    auto* label = fixedLabel(text, 11, QFont::Normal, parent);
    // 56 px is the floor, and each of the three row names raises it to its own advance plus 8 px,
    // so every row label gets the same width. For example, names measuring 40, 46 and 44 px give
    // 56; a larger text size that makes "Params" 60 px gives 68.
    int width = 56;
    for (const char* name : {"Quant", "Params", "Budget"})
        width = std::max(width, label->fontMetrics().horizontalAdvance(QString::fromLatin1(name)) + 8);
    label->setFixedWidth(width);
    ViewPaint::setForeground(label, ViewPaint::secondary(parent));
    return label;
}

// A segmented picker: checkable buttons, one checked at a time.
QButtonGroup* segments(const QStringList& labels, QHBoxLayout* row, QWidget* parent) {
    // The group is parented to the card so it goes with the card, and exclusivity keeps one
    // segment checked at a time.
    auto* group = new QButtonGroup(parent);
    group->setExclusive(true);
    auto* box = new QHBoxLayout;
    box->setSpacing(0);
    // The chosen segment stands out in the theme's cyan; the style's own
    // checked look can hardly be told from the others.
    const QColor cyan = ThemeSnapshot::palette.cyan;
    // The checked fill is the cyan at alpha 56 of 255, and %4 is an ink picked for that cyan
    // against the application palette, used for both the text and the border.
    const QString look = QStringLiteral("QPushButton { padding: 3px 9px; }"
                                        "QPushButton:checked { background: rgba(%1,%2,%3,56); color: %4;"
                                        " border: 1px solid %4; border-radius: 4px; font-weight: 600; }")
                             .arg(cyan.red())
                             .arg(cyan.green())
                             .arg(cyan.blue())
                             .arg(ViewPaint::accentInk(QApplication::palette(), cyan).name());
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new QPushButton(labels[i], parent);
        button->setCheckable(true);
        button->setFont(systemFont(11, QFont::Medium));
        button->setStyleSheet(look);
        // The size hint knows only the unchecked weight: room for the heavier
        // checked one (and the padding and border around it), or it is cut.
        button->setMinimumWidth(QFontMetrics(systemFont(11, QFont::DemiBold)).horizontalAdvance(labels[i]) + 22);
        // Each button's id is its index in labels, so idClicked hands back an index into whichever
        // array the labels were built from.
        group->addButton(button, i);
        box->addWidget(button);
    }
    // The segments sit in their own zero-spacing box so they touch, and the stretch after it keeps
    // them packed on the left.
    row->addLayout(box);
    row->addStretch();
    return group;
}

} // namespace

MemoryGauge::MemoryGauge(QWidget* parent) : CardFrame(parent) {
    // Installed RAM is read once here and used only for the starting budget and the tooltip.
    const int64_t installedGB = HardwareProfile::detect().totalRAMGB;
    estimate_.budgetGB = MemoryEstimate::startBudgetGB(installedGB);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = cardHeader(QStringLiteral("memorychip"), QStringLiteral("Memory Estimator"), this);
    header->addWidget(capsuleBadge(QStringLiteral("estimated"), ViewPaint::primary(this, 0.08),
                                   ViewPaint::secondary(this), this));
    column->addLayout(header);

    QStringList quantNames, paramNames;
    // The label lists are built from the same arrays that the click handlers and refresh index, so
    // button i always stands for element i.
    for (auto quant : MemoryEstimate::allQuants) quantNames << QString::fromLatin1(MemoryEstimate::rawValue(quant));
    for (double p : MemoryEstimate::paramPresets) paramNames << QString::fromStdString(MemoryEstimate::presetLabel(p));
    auto* quantRow = new QHBoxLayout;
    quantRow->addWidget(rowLabel(QStringLiteral("Quant"), this));
    quants_ = segments(quantNames, quantRow, this);
    column->addLayout(quantRow);
    auto* paramRow = new QHBoxLayout;
    paramRow->addWidget(rowLabel(QStringLiteral("Params"), this));
    params_ = segments(paramNames, paramRow, this);
    column->addLayout(paramRow);

    auto* budgetRow = new QHBoxLayout;
    budgetRow->addWidget(rowLabel(QStringLiteral("Budget"), this));
    budget_ = new QSpinBox(this);
    // The spin box works in whole gigabytes; its range and step are the estimate's own limits cast
    // to int.
    budget_->setRange(int(MemoryEstimate::minBudgetGB), int(MemoryEstimate::maxBudgetGB));
    budget_->setSingleStep(int(MemoryEstimate::budgetStepGB));
    budget_->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    // Wide enough for the largest budget: its own sizeHint covers the range.
    budget_->setFixedWidth(budget_->sizeHint().width());
    // This is set before valueChanged is connected below, so the initial value does not go through
    // setBudget.
    budget_->setValue(int(estimate_.budgetGB));
    budgetRow->addWidget(budget_);
    budgetLabel_ = fixedLabel({}, 11.5, QFont::Normal, this, true);
    budgetLabel_->setToolTip(QStringLiteral("The memory you allow a local model. It starts at what this machine "
                                            "has installed (%1 GB).")
                                 .arg(installedGB));
    budgetRow->addWidget(budgetLabel_);
    budgetRow->addStretch();
    column->addLayout(budgetRow);

    bar_ = new MemoryBar(this);
    column->addWidget(bar_);
    auto* figures = new QHBoxLayout;
    figures->setSpacing(16);
    estimateText_ = fixedLabel({}, 11, QFont::DemiBold, this, true);
    figures->addWidget(estimateText_);
    figures->addStretch();
    percentText_ = fixedLabel({}, 11, QFont::Normal, this, true);
    ViewPaint::setForeground(percentText_, ViewPaint::secondary(this));
    figures->addWidget(percentText_);
    column->addLayout(figures);
    // What the figure counts, said once under it.
    auto* counts = fixedLabel(QString::fromUtf8(MemoryEstimate::countsText), 10, QFont::Normal, this);
    counts->setObjectName(QStringLiteral("estimate-counts"));
    counts->setWordWrap(true);
    ViewPaint::setForeground(counts, ViewPaint::secondary(this));
    column->addWidget(counts);
    warning_ = fixedLabel(QStringLiteral("\u26A0\uFE0F Estimate exceeds your set budget \u2014 expect swapping / OOM."),
                          10.5, QFont::Normal, this);
    ViewPaint::setForeground(warning_, ThemeSnapshot::palette.crimson);
    warning_->setWordWrap(true);
    column->addWidget(warning_);

    // The connections come after every widget exists, because each handler ends in refresh, which
    // touches all of them.
    connect(quants_, &QButtonGroup::idClicked, this,
            [this](int id) { setQuant(MemoryEstimate::allQuants[size_t(id)]); });
    connect(params_, &QButtonGroup::idClicked, this,
            [this](int id) { setParams(MemoryEstimate::paramPresets[size_t(id)]); });
    connect(budget_, &QSpinBox::valueChanged, this, [this](int value) { setBudget(value); });
    // One refresh fills every label, every check state and the bar from the starting estimate.
    refresh();
}

void MemoryGauge::setQuant(MemoryEstimate::Quant quant) {
    estimate_.quant = quant;
    refresh();
}

void MemoryGauge::setParams(double paramsB) {
    estimate_.paramsB = paramsB;
    refresh();
}

void MemoryGauge::setBudget(double budgetGB) {
    // The budget is clamped first, and the spin box is set only when it shows a different whole
    // number. Setting it emits valueChanged, which calls back here with the integer, and the check
    // stops it going round again. So a budget of 23.7 inside the range ends as 23 after that round
    // trip.
    estimate_.budgetGB = std::clamp(budgetGB, MemoryEstimate::minBudgetGB, MemoryEstimate::maxBudgetGB);
    if (budget_->value() != int(estimate_.budgetGB)) budget_->setValue(int(estimate_.budgetGB));
    refresh();
}

void MemoryGauge::refresh() {
    for (size_t i = 0; i < MemoryEstimate::allQuants.size(); ++i)
        quants_->button(int(i))->setChecked(MemoryEstimate::allQuants[i] == estimate_.quant);
    for (size_t i = 0; i < MemoryEstimate::paramPresets.size(); ++i)
        params_->button(int(i))->setChecked(MemoryEstimate::paramPresets[i] == estimate_.paramsB);
    // A PC's memory is RAM beside the graphics card's own, not one pool
    // shared with it: the budget says RAM, and starts at what is installed.
    budgetLabel_->setText(QString::number(qlonglong(estimate_.budgetGB)) + QStringLiteral(" GB RAM"));
    const bool over = estimate_.overBudget();
    // Written as Browse writes a model's size, so the two read alike.
    // The figure names what it was worked out for: the chosen size and quant.
    estimateText_->setText(QStringLiteral("\u2248 %1 model \u00B7 %2 at %3")
                               .arg(QString::fromStdString(Fmt::bytes(estimate_.estimatedBytes())),
                                    QString::fromStdString(MemoryEstimate::presetLabel(estimate_.paramsB)),
                                    QString::fromLatin1(MemoryEstimate::rawValue(estimate_.quant))));
    // The figure's colour, the warning, the ring and the bar's fill all key off the same
    // over-budget test.
    ViewPaint::setForeground(estimateText_, over ? ThemeSnapshot::palette.crimson : ThemeSnapshot::palette.cyan);
    percentText_->setText(QString::number(estimate_.percentOfBudget()) + QStringLiteral("% of budget"));
    warning_->setVisible(over);
    setRing(over ? std::optional(ViewPaint::withAlpha(ThemeSnapshot::palette.crimson, 0.45)) : std::nullopt);
    // The bar gets a fresh copy and a repaint request; it has no link back to the gauge.
    bar_->estimate = estimate_;
    bar_->update();
}

} // namespace vivirov
