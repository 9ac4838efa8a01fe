/*
 * Builds the Ruzor-Avir tab from the top down: the centred dashboard, a matrix accelerator panel,
 * and an engine panel. The matrix panel holds four StatCells in two rows and a cyan phase line.
 * The engine panel holds the loaded model's file name and the batch status. Every engine and swarm
 * signal connected here, plus the controller's when one is given, calls refresh. refresh
 * recomputes all figures through InspectorFigures::from and hands the orb state to the dashboard;
 * nothing is updated piecemeal. restyle reapplies fonts and colours to the labels, each cell and
 * the dashboard, leaving layout and content as they are.
 */
#include "VivirovVizivurad/Views/Inspector/RuzorAvirTab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/Appearance/StatusOrbView.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Views/Dashboards/RuzorAvirDashboardView.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/EngineHost/CognitiveYieldController.h"
#include "VivirovVizivurad/Core/EngineHost/LoadedModel.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "VivirovVizivurad/Core/Activity/InspectorFigures.h"
#include "VivirovVizivurad/Views/Inspector/StatCell.h"

namespace vivirov {
namespace {

// Its font comes with the look (RuzorAvirTab::restyleText).
QLabel* text(const QString& content, QPalette::ColorRole role, QWidget* parent) {
    // The foreground role picks a palette colour, so the label follows palette changes without its
    // own colour being set.
    auto* label = new QLabel(content, parent);
    label->setForegroundRole(role);
    return label;
}

// The colour is copied from the current theme snapshot into the label's own palette. It therefore
// goes stale on a look change unless reapplied, which restyleText does.
void paintCyan(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ThemeSnapshot::palette.cyan);
    label->setPalette(palette);
}

// A 0.5-point rule in the text colour at a low opacity.
class Hairline : public QWidget {
public:
    // The widget is one pixel high, but only its top half pixel is painted.
    Hairline(double alpha, QWidget* parent) : QWidget(parent), alpha_(alpha) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRectF(0, 0, width(), 0.5), ViewPaint::primary(this, alpha_));
    }

private:
    double alpha_;
};

// The returned layout has no parent; adding it to the matrix layout gives it an owner.
QHBoxLayout* row(StatCell* left, StatCell* right) {
    auto* layout = new QHBoxLayout;
    layout->addWidget(left);
    layout->addWidget(right);
    return layout;
}

} // namespace

RuzorAvirTab::RuzorAvirTab(VizivuradEngine& engine, SwarmOrchestrator& swarm, QuintoraViewModel* vm, QWidget* parent)
    : QWidget(parent), engine_(engine), swarm_(swarm), vm_(vm) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // The dashboard starts from the orb state computed now. This works because vm_ and swarm_ are
    // initialised before dashboard_ in member order; refresh updates the orb afterwards.
    dashboard_ = new RuzorAvirDashboardView(orbState(), swarm_.pseudoEntropy(), swarm_, engine_,
                                            CognitiveYieldController::shared(), this);
    layout->addWidget(dashboard_, 0, Qt::AlignHCenter);

    auto* matrix = new QVBoxLayout;
    matrix->setContentsMargins(16, 0, 16, 0);
    matrix->setSpacing(8);
    matrixTitle_ = text(QStringLiteral("MATRIX ACCELERATOR"), QPalette::PlaceholderText, this);
    matrix->addWidget(matrixTitle_);
    matrix->addWidget(new Hairline(0.07, this));
    // cell() looks cells up by these label strings, so renaming one changes its lookup key.
    hits_ = new StatCell(QStringLiteral("SG HIT"), this);
    misses_ = new StatCell(QStringLiteral("SG MISS"), this);
    tps_ = new StatCell(QStringLiteral("BATCH TPS"), this);
    // The swarm's paged-out megabytes from the paging test, not the
    // process's resident memory: labelled as what it is.
    swapped_ = new StatCell(QStringLiteral("SWAP MB"), this);
    matrix->addLayout(row(hits_, misses_));
    matrix->addLayout(row(tps_, swapped_));
    phase_ = text(QString(), QPalette::WindowText, this);
    phase_->setContentsMargins(0, 2, 0, 0);
    matrix->addWidget(phase_);
    layout->addLayout(matrix);

    auto* enginePanel = new QVBoxLayout;
    enginePanel->setContentsMargins(16, 0, 16, 0);
    enginePanel->setSpacing(4);
    engineTitle_ = text(QStringLiteral("ENGINE"), QPalette::PlaceholderText, this);
    enginePanel->addWidget(engineTitle_);
    model_ = text(QString(), QPalette::WindowText, this);
    status_ = text(QString(), QPalette::PlaceholderText, this);
    for (QLabel* label : {model_, status_}) {
        label->setWordWrap(true); // two lines at most: the column is narrow and the texts short
        enginePanel->addWidget(label);
    }
    layout->addLayout(enginePanel);
    layout->addStretch(1);

    connect(&engine_, &VizivuradEngine::telemetryChanged, this, &RuzorAvirTab::refresh);
    // The model line reads what the engine holds: it follows every load,
    // as the dashboard above it does, so the two never disagree.
    connect(&engine_, &VizivuradEngine::activeEnginePathChanged, this, &RuzorAvirTab::refresh);
    connect(&engine_, &VizivuradEngine::loadingStatusChanged, this, &RuzorAvirTab::refresh);
    connect(&swarm_, &SwarmOrchestrator::swappedMBChanged, this, &RuzorAvirTab::refresh);
    connect(&swarm_, &SwarmOrchestrator::drivesChanged, this, &RuzorAvirTab::refresh);
    // With no controller these signals are not connected, and orbState treats streaming as false.
    if (vm_) connect(vm_, &QuintoraViewModel::isStreamingChanged, this, &RuzorAvirTab::refresh);
    if (vm_) connect(vm_, &QuintoraViewModel::currentModelPathChanged, this, &RuzorAvirTab::refresh);
    restyleText();
    // Fills every label immediately instead of leaving them empty until the first signal arrives.
    refresh();
}

void RuzorAvirTab::restyleText() {
    QFont titleFont = ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded);
    // Only the matrix title gets the extra letter spacing; the engine title takes the plain font
    // of the same size.
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    matrixTitle_->setFont(titleFont);
    engineTitle_->setFont(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
    phase_->setFont(ThemeSnapshot::ui(11, QFont::Normal, FontDesign::standard));
    paintCyan(phase_);
    model_->setFont(systemFont(10.5, QFont::Normal, FontDesign::monospaced));
    status_->setFont(ThemeSnapshot::ui(11, QFont::Normal, FontDesign::standard));
    // Caps each label at two lines plus 2 px; at a line spacing of 14 that is 30 px. The cap is
    // recomputed here because a new font changes the line spacing.
    for (QLabel* label : {model_, status_}) label->setMaximumHeight(2 * label->fontMetrics().lineSpacing() + 2);
}

void RuzorAvirTab::restyle() {
    restyleText();
    for (StatCell* each : {hits_, misses_, tps_, swapped_}) each->restyle();
    dashboard_->restyle();
}

// Linear search that returns the first cell whose label matches exactly, or null when none does.
StatCell* RuzorAvirTab::cell(const QString& label) const {
    for (StatCell* each : {hits_, misses_, tps_, swapped_})
        if (each->label() == label) return each;
    return nullptr;
}

StatusOrbView* RuzorAvirTab::orb() const { return dashboard_->orb(); }

// Streaming counts only when a controller exists and reports it; swarm throughput is the other
// input.
OrbState RuzorAvirTab::orbState() const { return InspectorFigures::orbState(vm_ && vm_->isStreaming(), swarm_.tps()); }

void RuzorAvirTab::refresh() {
    const InspectorFigures figures = InspectorFigures::from(engine_.telemetry(), swarm_.swappedMB());
    hits_->setValue(figures.sgHits);
    misses_->setValue(figures.sgMisses);
    tps_->setValue(figures.batchTPS);
    swapped_->setValue(figures.swappedMB);
    phase_->setText(figures.phase);
    // The model the app's engine holds (the host's, or one the in-process
    // provider loaded), never a placeholder that hides a loaded model.
    const QString loaded = LoadedModel::fileName(engine_);
    // An empty file name shows a fixed placeholder instead.
    model_->setText(loaded.isEmpty() ? QStringLiteral("no model loaded") : loaded);
    status_->setText(figures.batchStatus);
    // The orb is pushed on every refresh, so it tracks each engine, swarm and controller signal.
    dashboard_->setOrb(orbState(), swarm_.pseudoEntropy());
}

} // namespace vivirov
