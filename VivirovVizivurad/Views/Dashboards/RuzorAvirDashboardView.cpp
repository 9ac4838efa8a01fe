/*
 * Builds the RuzorAvir card: a lit stage holding the status orb, and a strip of metric rows,
 * status lines and an optional list of agents on the GPU. Every text comes from
 * RuzorAvirDashboardFigures::from(inputs_). refresh gathers the inputs it can read directly from
 * the swarm, the engine's telemetry and the yield controller. pollRound fetches the multiplexing
 * stats and the active agents on a worker and posts them back to the GUI thread, so inputs_ is the
 * shared state and is only written on the GUI thread. Polling runs only between show and hide, and
 * a generation counter drops replies from an earlier run. One MotionDriver carries the entrance
 * fade and the hover wash, and the stage's light rig is cached in a pixmap.
 */
#include "VivirovVizivurad/Views/Dashboards/RuzorAvirDashboardView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QRadialGradient>
#include <QVBoxLayout>

#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Core/Support/LaunchSteps.h"
#include "VivirovVizivurad/Views/App/Layout/GlassPanel.h"
#include "VivirovVizivurad/Views/Appearance/MotionPresence.h"
#include "VivirovVizivurad/Core/Motion/SpringEasing.h"
#include "VivirovVizivurad/Views/Appearance/StatusOrbView.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Views/Dashboards/DashboardPaint.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/EngineHost/CognitiveYieldController.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Core/EngineHost/LoadedModel.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"

namespace vivirov {

using Fig = RuzorAvirDashboardFigures;

namespace {

using DashboardPaint::label;
using DashboardPaint::mono;

// The spring for the card's one entrance fade, started on its first show.
constexpr SpringEasing kEntranceSpring{0.3, 0.7};
// The hover wash fades in and out over 120 ms.
constexpr int kWashMs = 120;


QColor tint(Fig::Tint tint, const QWidget* w) {
    switch (tint) {
    case Fig::Tint::cyan: return ThemeSnapshot::palette.cyan;
    case Fig::Tint::gold: return ThemeSnapshot::palette.gold;
    case Fig::Tint::secondary: return ViewPaint::secondary(w);
    }
    // This covers a tint value outside the three named cases.
    return ViewPaint::secondary(w);
}

QLabel* icon(const QString& symbol, double size, const QColor& color, int box, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setFixedWidth(box);
    l->setAlignment(Qt::AlignCenter);
    // The point size is rounded to the nearest whole point, and the pixmap is rendered at the
    // parent's device pixel ratio at build time.
    l->setPixmap(Symbols::pixmap(symbol, int(size + 0.5), color, parent->devicePixelRatioF()));
    return l;
}

// One wrapped line capped at `lines` lines.
void capLines(QLabel* l, int lines) {
    l->setWordWrap(true);
    // The label wraps, but its height is capped at `lines` lines plus 2 points, and anything
    // beyond that is cut off.
    l->setMaximumHeight(lines * l->fontMetrics().lineSpacing() + 2);
}

// The card as one element for screen readers: its label, hint and value.
class DashboardAccessible : public QAccessibleWidget {
public:
    explicit DashboardAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Grouping) {}
    QString text(QAccessible::Text t) const override {
        // The cast relies on dashboardAccessible creating this interface only for the card's own
        // class.
        auto* card = static_cast<RuzorAvirDashboardView*>(widget());
        switch (t) {
        case QAccessible::Name: return QString::fromUtf8(Fig::accessibleLabel);
        case QAccessible::Description: return QString::fromUtf8(Fig::accessibleHint);
        case QAccessible::Value: return card->figures().accessibleValue;
        default: return QAccessibleWidget::text(t);
        }
    }
};

// Qt asks each installed factory by class name. Returning null for any other class lets Qt fall
// back to its own interfaces.
QAccessibleInterface* dashboardAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("vivirov::RuzorAvirDashboardView") && object && object->isWidgetType())
        return new DashboardAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

// The 220 × 96 stage: the cached light rig behind the orb.
class OrbStage : public QWidget {
public:
    OrbStage(RuzorAvirDashboardView& card, QWidget* parent) : QWidget(parent), card_(card) {
        setFixedSize(220, 96);
        // Mouse events pass through the stage to the card, so hover over the orb still counts as
        // hover over the card.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The rig is drawn by the card, so its cached pixmap lives on the card and outlasts any
        // single paint.
        card_.paintRig(p, size());
    }

private:
    RuzorAvirDashboardView& card_;
};

RuzorAvirDashboardView::RuzorAvirDashboardView(OrbState orbState, double tension, SwarmOrchestrator& swarm,
                                               VizivuradEngine& engine, CognitiveYieldController& yield,
                                               QWidget* parent)
    : QWidget(parent), sampleMemory(&LaunchSteps::sampleResidentMegabytes), swarm_(swarm), engine_(engine),
      yield_(yield) {
    // As a function-local static, the factory is installed once per process, when the first card
    // is built.
    static const bool installed = (QAccessible::installFactory(dashboardAccessible), true);
    (void)installed;
    setObjectName(QStringLiteral("ruzor-avir-dashboard"));
    setAccessibleName(QString::fromUtf8(Fig::accessibleLabel));
    setAccessibleDescription(QString::fromUtf8(Fig::accessibleHint));
    setAttribute(Qt::WA_Hover);
    // Wider with the text size, so its rows of figures never run into each other.
    setFixedWidth(qRound(cardWidth * ThemeSnapshot::scale));
    inputs_.orbState = orbState;
    // Only the orb state is set in inputs_ at this point. The figures are needed before
    // buildMetrics, which reads figures_.rows for the initial cell texts, and the refresh at the
    // end of the constructor fills in the rest.
    figures_ = Fig::from(inputs_);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(16);
    stack->addWidget(buildStage(), 0, Qt::AlignHCenter);
    metrics_ = buildMetrics();
    stack->addWidget(metrics_);
    orb_->setTension(tension);

    // The entrance fades the card in on its spring; the effect goes once it
    // is in place, so a card at rest draws straight into the window.
    connect(&motion_, &MotionDriver::advanced, this, [this] {
        // The entrance value goes to fadeWhileMoving together with whether it is still moving. The
        // wash value is copied for paintEvent.
        const double e = motion_.value(entranceChannel_);
        fadeWhileMoving(this, e, motion_.isTicking() && e < 1);
        wash_ = motion_.value(washChannel_);
    });

    // Each round schedules the next one only after its own reply lands, so the timer never starts
    // a second round while one is out.
    next_.setSingleShot(true);
    connect(&next_, &QTimer::timeout, this, &RuzorAvirDashboardView::pollRound);
    onSwarmFigures(swarm_, this, [this] { refresh(); });
    connect(&engine_, &VizivuradEngine::telemetryChanged, this, &RuzorAvirDashboardView::refresh);
    connect(&engine_, &VizivuradEngine::activeEnginePathChanged, this, &RuzorAvirDashboardView::refresh);
    connect(&yield_, &CognitiveYieldController::changed, this, &RuzorAvirDashboardView::refresh);
    // The first refresh fills every label from live values before the card is shown.
    refresh();
}

RuzorAvirDashboardView::~RuzorAvirDashboardView() = default;

QWidget* RuzorAvirDashboardView::buildStage() {
    auto* stage = new OrbStage(*this, this);
    orb_ = new StatusOrbView(inputs_.orbState, 0, stage, 1.1, true);
    orb_->setObjectName(QStringLiteral("status-orb"));
    const QSize orb = orb_->sizeHint();
    // The orb is centred in the 220 × 96 stage at its own size hint.
    orb_->setGeometry((stage->width() - orb.width()) / 2, (stage->height() - orb.height()) / 2, orb.width(),
                      orb.height());
    return stage;
}

QWidget* RuzorAvirDashboardView::buildMetrics() {
    auto* strip = new QWidget(this);
    auto* column = new QVBoxLayout(strip);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // Each row holds two cells that share the width equally. Building a row writes values_[r][0]
    // and values_[r][1], the slots refresh sets texts through.
    auto addRow = [&](int r) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        for (int side = 0; side < 2; ++side) {
            const Fig::Cell& cell = figures_.rows[r][side];
            auto* box = new QHBoxLayout;
            box->setSpacing(4);
            box->addWidget(icon(cell.symbol, 9, tint(cell.tint, strip), 12, strip));
            values_[r][side] = label(cell.value, mono(12, QFont::Bold), ViewPaint::primary(strip), strip);
            box->addWidget(values_[r][side]);
            box->addWidget(label(cell.label, mono(7, QFont::Medium), ViewPaint::secondary(strip), strip));
            box->addStretch(1);
            row->addLayout(box, 1);
        }
        column->addLayout(row);
    };
    // The eight rows are laid out as 0–3, the status line, a divider, row 4, the batch and model
    // lines, a divider, then rows 5–7. That is the 8 × 2 grid refresh writes to.
    for (int r = 0; r < 4; ++r) addRow(r);
    status_ = label(QString(), mono(8, QFont::Medium), ViewPaint::secondary(strip), strip);
    capLines(status_, 2);
    column->addWidget(status_);
    column->addWidget(DashboardPaint::divider(strip, 0.15));
    addRow(4);
    batch_ = label(QString(), mono(8, QFont::Medium), ViewPaint::secondary(strip), strip);
    capLines(batch_, 3);
    column->addWidget(batch_);
    model_ = label(QString(), mono(7, QFont::Normal), ViewPaint::secondary(strip), strip);
    column->addWidget(model_);
    column->addWidget(DashboardPaint::divider(strip, 0.15));
    for (int r = 5; r < 8; ++r) addRow(r);

    agents_ = new QWidget(strip);
    auto* list = new QVBoxLayout(agents_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(3);
    list->addWidget(DashboardPaint::divider(agents_, 0.15));
    list->addWidget(label(QStringLiteral("ON GPU"), mono(7, QFont::Medium), ViewPaint::secondary(agents_), agents_));
    agentRows_ = new QVBoxLayout;
    agentRows_->setSpacing(3);
    list->addLayout(agentRows_);
    // The agent list stays hidden until refresh finds agents to show.
    agents_->hide();
    column->addWidget(agents_);
    return strip;
}

void RuzorAvirDashboardView::restyle() {
    setFixedWidth(qRound(cardWidth * ThemeSnapshot::scale));
    // buildMetrics points every label member (values_, status_, batch_, model_, agents_,
    // agentRows_) into the new strip before the old strip is deleted. Because the new agentRows_
    // is empty, the refresh below rebuilds the agent rows.
    auto* stack = static_cast<QVBoxLayout*>(layout());
    QWidget* old = metrics_;
    metrics_ = buildMetrics();
    stack->replaceWidget(old, metrics_);
    delete old;
    refresh();
    update();
}

void RuzorAvirDashboardView::setOrb(OrbState state, double tension) {
    orb_->setState(state);
    orb_->setTension(tension);
    // The orb always receives the new state and tension, but only a change of state alters the
    // figures, since tension is not among the inputs.
    if (inputs_.orbState == state) return;
    inputs_.orbState = state;
    refresh();
}

void RuzorAvirDashboardView::refresh() {
    inputs_.swarm = SwarmFigures::of(swarm_);
    const VizivuradEngine::Telemetry& t = engine_.telemetry();
    inputs_.lastBatchTPS = t.lastBatchTPS;
    inputs_.lastBatchStatus = t.lastBatchStatus;
    inputs_.activeModelPath = t.activeModelPath;
    inputs_.loadedModel = LoadedModel::fileName(engine_);
    inputs_.enginePath = engine_.activeEnginePath();
    inputs_.isBackgroundOptimizing = yield_.isBackgroundOptimizing();
    inputs_.interruptCount = yield_.interruptCount();
    inputs_.lastYieldLatencyNanos = yield_.lastYieldLatencyNanos();
    // The agents and the "more" line on screen are copied before figures_ is replaced, so the new
    // set can be compared with them.
    const std::vector<Fig::AgentRow> shownAgents = figures_.agents;
    const QString shownMore = figures_.moreLine;
    figures_ = Fig::from(inputs_);

    for (int r = 0; r < 8; ++r)
        for (int side = 0; side < 2; ++side) values_[r][side]->setText(figures_.rows[r][side].value);
    status_->setText(figures_.statusLine);
    batch_->setText(figures_.batchLine);
    ViewPaint::setForeground(batch_, tint(figures_.batchTint, this));
    model_->setText(figures_.modelLine);

    // The agent rows are rebuilt only when what they show changed.
    const bool sameAgents = shownAgents.size() == figures_.agents.size() && shownMore == figures_.moreLine &&
                            std::equal(shownAgents.begin(), shownAgents.end(), figures_.agents.begin(),
                                       [](const Fig::AgentRow& a, const Fig::AgentRow& b) {
                                           return a.symbol == b.symbol && a.text == b.text && a.tint == b.tint;
                                       });
    // An empty layout forces a rebuild even when the agents look the same, which covers the fresh
    // layout that restyle leaves behind.
    if (!sameAgents || agentRows_->count() == 0) {
        // takeAt(0) returns null once the layout is empty, which ends the loop. Each row widget is
        // deleted along with its layout item.
        while (QLayoutItem* item = agentRows_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const Fig::AgentRow& agent : figures_.agents) {
            auto* row = new QWidget(agents_);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(4);
            layout->addWidget(icon(agent.symbol, 8, tint(agent.tint, this), 12, row));
            layout->addWidget(label(agent.text, mono(9, QFont::Medium), ViewPaint::primary(row), row));
            layout->addStretch(1);
            agentRows_->addWidget(row);
        }
        if (!figures_.moreLine.isEmpty())
            agentRows_->addWidget(label(figures_.moreLine, mono(7, QFont::Medium), ViewPaint::secondary(agents_),
                                        agents_));
    }
    // The list, its divider and its "ON GPU" caption show only while there is at least one agent.
    agents_->setVisible(!figures_.agents.empty());
}

void RuzorAvirDashboardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The entrance plays only on the first show. The value jumps to 0 and then springs to 1.
    if (!entered_) {
        entered_ = true;
        motion_.land(entranceChannel_, 0);
        motion_.animate(entranceChannel_, 1, MotionCurve::spring(kEntranceSpring));
    }
    // The resident memory is written into the swarm on every show. Without a sampler, 0 is passed.
    sampleOnScreen(swarm_, sampleMemory ? sampleMemory() : 0);
    // A show without a hide in between does not start a second polling chain.
    if (!polling_) {
        polling_ = true;
        pollRound();
    }
}

void RuzorAvirDashboardView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopPolling();
}

void RuzorAvirDashboardView::stopPolling() {
    polling_ = false;
    ++generation_; // a round still out lands nowhere
    next_.stop();
}

void RuzorAvirDashboardView::pollRound() {
    // Only one round is out at a time. A call made while one is in flight returns and leaves the
    // rest to the reply's handler.
    if (!polling_ || inFlight_) return;
    // Without a ready engine the last values stay; the card tries again later.
    if (!engine_.isReady()) {
        // The engine is not ready, so nothing is fetched. The same check runs again after pollMs.
        next_.start(pollMs);
        return;
    }
    inFlight_ = true;
    // The generation and a QPointer go with the round, so its reply can tell whether the card
    // still exists and whether polling was stopped in the meantime.
    const int generation = generation_;
    QPointer<RuzorAvirDashboardView> self(this);
    WorkerPool::shared().submit([self, generation, engine = &engine_] {
        // Both reads run on the worker thread, through a pointer to the engine captured by value.
        auto stats = engine->multiplexingStats();
        auto agents = engine->activeAgents();
        // The results are moved into a closure that runs on the GUI thread, where inputs_ and the
        // widgets are touched.
        postToGuiThread([self, generation, stats = std::move(stats), agents = std::move(agents)]() mutable {
            if (!self) return;
            self->inFlight_ = false;
            // The round belongs to a polling run that stopPolling ended. If polling has restarted
            // since, the restart's own pollRound returned early because of inFlight_, so a fresh
            // round begins here.
            if (self->generation_ != generation) {
                if (self->polling_) self->pollRound();
                return;
            }
            // Both reads land together.
            self->inputs_.multiplexPreempt = stats.preemptCount;
            self->inputs_.multiplexResume = stats.resumeCount;
            self->inputs_.multiplexPaused = stats.pausedNow;
            self->inputs_.multiplexMeanLatencyMs = stats.meanPreemptLatencyMs();
            self->inputs_.activeAgents = std::move(agents);
            ++self->polls_;
            self->refresh();
            // The next round waits pollMs after this reply has been applied, not after the last
            // request was sent.
            if (self->polling_) self->next_.start(pollMs);
        });
    });
}

void RuzorAvirDashboardView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovered(true);
}

void RuzorAvirDashboardView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovered(false);
}

void RuzorAvirDashboardView::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    // Hovering eases the wash up to 8 % of the primary colour, and leaving eases it back to 0. A
    // repeated call with the same state is ignored.
    motion_.animate(washChannel_, hovered ? 0.08 : 0.0, MotionCurve::easeInOut(kWashMs / 1000.0));
}

void RuzorAvirDashboardView::paintRig(QPainter& painter, const QSize& size) {
    const qreal dpr = devicePixelRatioF();
    // The rig is re-rendered only when its size in device pixels changes, for example when moving
    // to a screen with another pixel ratio. rigRenders_ counts these renders.
    if (rig_.isNull() || rig_.size() != size * dpr) {
        rig_ = QPixmap(size * dpr);
        rig_.setDevicePixelRatio(dpr);
        rig_.fill(Qt::transparent);
        QPainter p(&rig_);
        p.setRenderHint(QPainter::Antialiasing);
        const double w = size.width(), h = size.height();
        struct Spot {
            QColor color;
            double opacity, x, y, inner, outer;
        };
        // Each spot's centre is a fraction of the stage: on 220 × 96, the white spot sits at (66,
        // 24) with a radius of 90, the gold one at (165, 76.8), and the cyan one at (11, 48) near
        // the left edge.
        for (const Spot& s : {Spot{Qt::white, 0.18, 0.3, 0.25, 4, 90},
                              Spot{ThemeSnapshot::palette.gold, 0.1, 0.75, 0.8, 4, 80},
                              Spot{ThemeSnapshot::palette.cyan, 0.22, 0.05, 0.5, 2, 40}}) {
            QRadialGradient g(QPointF(s.x * w, s.y * h), s.outer);
            // Each gradient stays at full opacity out to the inner radius and then fades to
            // nothing. For the white spot, that stop is 4 / 90 ≈ 0.044.
            const double start = s.inner / s.outer;
            g.setColorAt(0, ViewPaint::withAlpha(s.color, s.opacity));
            g.setColorAt(start, ViewPaint::withAlpha(s.color, s.opacity));
            g.setColorAt(1, ViewPaint::withAlpha(s.color, 0));
            p.fillRect(QRectF(0, 0, w, h), g);
        }
        ++rigRenders_;
    }
    painter.drawPixmap(0, 0, rig_);
}

void RuzorAvirDashboardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The quarter-point inset keeps the half-point outline inside the widget's bounds.
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    const QPainterPath shape = ViewPaint::rounded(box, 16);
    p.fillPath(shape, GlassPanel::fill(GlassPanel::Material::hudWindow, palette()));
    QLinearGradient outline(box.topLeft(), box.bottomRight());
    outline.setColorAt(0, ViewPaint::withAlpha(ThemeSnapshot::palette.cyan, 0.4));
    outline.setColorAt(1, ViewPaint::withAlpha(ThemeSnapshot::palette.cyan, 0.05));
    p.setPen(QPen(QBrush(outline), 0.5));
    p.drawPath(shape);
    // The hover wash is laid over the whole panel shape at wash_, which is between 0 and 0.08.
    if (wash_ > 0) p.fillPath(shape, ViewPaint::primary(this, wash_));
}

} // namespace vivirov
