/*
 * Assembles the engine cockpit: a top bar with the glowing dot, the title and the token rate, then
 * a scroll area that holds the swarm console and a column of metric rows with a status line under
 * them. Every text comes from one CockpitFigures value, computed from the swarm's figures and the
 * loaded model's file name. refresh recomputes that value and pushes each field into a label
 * pointer kept from construction. The two public constructors differ only in how the SwarmJobsView
 * console is built, and both delegate to the private one, which reparents the console into the
 * layout. Refresh runs on swarm publications, on engine path changes and on every show.
 */
#include "VivirovVizivurad/Views/Dashboards/CockpitView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "VivirovVizivurad/Core/Support/LaunchSteps.h"
#include "VivirovVizivurad/Views/App/Layout/GlassPanel.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Views/Dashboards/DashboardPaint.h"
#include "VivirovVizivurad/Views/Dashboards/SwarmJobsView.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/EngineHost/LoadedModel.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"

namespace vivirov {
namespace {

using DashboardPaint::label;
using DashboardPaint::mono;

// The cyan dot of the title row with its faint glow.
class GlowDot : public QWidget {
public:
    // 14 × 14 points holds the outer halo, which has a radius of 7.
    explicit GlowDot(QWidget* parent) : QWidget(parent) { setFixedSize(14, 14); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QPointF centre = rect().center() + QPointF(0.5, 0.5);
        // The halo is cyan at alpha 0.125 with a radius of 7. The solid core of radius 4 is drawn
        // over it.
        p.setBrush(ViewPaint::withAlpha(ThemeSnapshot::palette.cyan, 0.25 * 0.5));
        p.drawEllipse(centre, 7, 7);
        p.setBrush(ThemeSnapshot::palette.cyan);
        p.drawEllipse(centre, 4, 4);
    }
};

// One metric row: 2 points above and below, a faint hairline along its foot.
class MetricRow : public QWidget {
public:
    // `value` is an out-parameter: the row stores its value label in the caller's slot, so refresh
    // can change the number later without keeping the row itself.
    MetricRow(const CockpitFigures::Row& row, QLabel*& value, QWidget* parent) : QWidget(parent) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 2, 0, 2);
        layout->setSpacing(8);
        auto* icon = new QLabel(this);
        icon->setFixedWidth(16);
        icon->setAlignment(Qt::AlignCenter);
        // The 11-point icon is rendered once, at the device pixel ratio the widget has at
        // construction.
        icon->setPixmap(Symbols::pixmap(row.symbol, 11, ThemeSnapshot::palette.cyan, devicePixelRatioF()));
        layout->addWidget(icon);
        layout->addWidget(label(row.label, mono(10, QFont::Medium), ViewPaint::secondary(this), this));
        layout->addStretch(1);
        value = label(row.value, mono(12, QFont::Bold), ViewPaint::primary(this), this);
        layout->addWidget(value);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // A half-point hairline across the bottom edge, in the primary colour at 6 %.
        p.fillRect(QRectF(0, height() - 0.5, width(), 0.5), ViewPaint::primary(this, 0.06));
    }
};

} // namespace

// The console is created without a parent. The private constructor reparents it into its padding
// box.
CockpitView::CockpitView(SwarmOrchestrator& swarm, QWidget* parent)
    : CockpitView(swarm, new SwarmJobsView(swarm), parent) {}

CockpitView::CockpitView(SwarmOrchestrator& swarm, AgentScheduler& scheduler, std::string healthURL, QWidget* parent)
    : CockpitView(swarm, new SwarmJobsView(swarm, scheduler, std::move(healthURL)), parent) {}

// figures_ is computed in the initializer list because buildTopBar and buildMetrics read it for
// their first texts and for the number of metric rows.
CockpitView::CockpitView(SwarmOrchestrator& swarm, SwarmJobsView* console, QWidget* parent)
    : QWidget(parent), sampleMemory(&LaunchSteps::sampleResidentMegabytes), swarm_(swarm), console_(console),
      figures_(CockpitFigures::from(SwarmFigures::of(swarm), LoadedModel::fileName(VizivuradEngine::shared()))) {
    setObjectName(QStringLiteral("engine-cockpit"));
    // The glass background comes from paintEvent, not from a style sheet.
    setAttribute(Qt::WA_StyledBackground, false);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(buildTopBar());
    stack->addWidget(DashboardPaint::divider(this, 0.12));

    // The scroll area only scrolls vertically, and its content follows the viewport's width. The
    // viewport is not filled, so the cockpit's glass shows through behind the console and the
    // metrics.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* consoleBox = new QWidget(content);
    auto* consolePad = new QVBoxLayout(consoleBox);
    consolePad->setContentsMargins(14, 14, 14, 14);
    // The console is moved into the padding box, which sets its owner to the box for the rest of
    // its life.
    console_->setParent(consoleBox);
    consolePad->addWidget(console_);
    column->addWidget(consoleBox);
    column->addWidget(DashboardPaint::divider(content, 0.12));
    column->addWidget(buildMetrics());
    column->addStretch(1);
    scroll->setWidget(content);
    stack->addWidget(scroll, 1);

    // Each figure publication from the swarm leads to a full refresh of all texts.
    onSwarmFigures(swarm_, this, [this] { refresh(); });
    connect(&VizivuradEngine::shared(), &VizivuradEngine::activeEnginePathChanged, this, &CockpitView::refresh);
}

QWidget* CockpitView::buildTopBar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 11, 14, 11);
    row->setSpacing(10);
    row->addWidget(new GlowDot(bar), 0, Qt::AlignVCenter);
    title_ = label(figures_.title, mono(10, QFont::Bold), ViewPaint::secondary(bar), bar);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    auto* rate = new QVBoxLayout;
    rate->setSpacing(1);
    rate_ = label(figures_.tps, systemFont(18, QFont::Bold, FontDesign::rounded), ThemeSnapshot::palette.cyan, bar);
    rate_->setAlignment(Qt::AlignRight);
    rate->addWidget(rate_, 0, Qt::AlignRight);
    rate->addWidget(label(QString::fromUtf8(CockpitFigures::rateCaption), mono(8, QFont::Medium),
                          ViewPaint::tertiary(bar), bar),
                    0, Qt::AlignRight);
    row->addLayout(rate);
    return bar;
}

QWidget* CockpitView::buildMetrics() {
    auto* panel = new QWidget(this);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);
    // Row i writes its value label into values_[i], so the slots line up with figures_.rows by
    // index, and refresh depends on that.
    for (size_t i = 0; i < figures_.rows.size(); ++i) column->addWidget(new MetricRow(figures_.rows[i], values_[i], panel));
    column->addWidget(DashboardPaint::divider(panel, 0.12));
    status_ = label(figures_.status, mono(8, QFont::Medium), ViewPaint::tertiary(panel), panel);
    status_->setWordWrap(true);
    // Wrapped status text is capped at three lines, plus 2 points so the last line is not cut off.
    status_->setMaximumHeight(3 * status_->fontMetrics().lineSpacing() + 2);
    column->addWidget(status_);
    return panel;
}

void CockpitView::refresh() {
    // The next figures are built first and written to every label. Only then do they replace
    // figures_, so figures() returns the old set until the labels show the new one.
    CockpitFigures next = CockpitFigures::from(SwarmFigures::of(swarm_), LoadedModel::fileName(VizivuradEngine::shared()));
    title_->setText(next.title);
    rate_->setText(next.tps);
    // The loop runs over next.rows and writes into the value slots that buildMetrics filled, one
    // per row.
    for (size_t i = 0; i < next.rows.size(); ++i) values_[i]->setText(next.rows[i].value);
    status_->setText(next.status);
    figures_ = std::move(next);
    // The counter goes up on every call, whether or not a text actually changed.
    ++refreshes_;
}

void CockpitView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The resident memory is sampled and handed to the swarm on every show. Without a sampler, 0
    // is passed.
    sampleOnScreen(swarm_, sampleMemory ? sampleMemory() : 0);
    refresh();
}

void CockpitView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke is half a point wide and centred on the path. The quarter-point inset therefore
    // keeps its outer edge exactly on the widget's bounds.
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    const QPainterPath shape = ViewPaint::rounded(box, cornerRadius);
    p.fillPath(shape, GlassPanel::fill(GlassPanel::Material::hudWindow, palette()));
    p.setPen(QPen(ViewPaint::primary(this, 0.09), 0.5));
    p.drawPath(shape);
}

} // namespace vivirov
