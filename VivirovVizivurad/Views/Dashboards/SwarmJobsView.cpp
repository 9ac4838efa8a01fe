/*
 * Builds the swarm control panel and keeps it current by sampling the agent scheduler and the
 * external brain's health on worker threads, but only while the widget is shown. showEvent starts
 * sampling and hideEvent stops it. Each pass submits two jobs to the shared worker pool and posts
 * their results back to the GUI thread. The next pass is scheduled periodMs after both parts have
 * reported in. A generation counter drops results from passes that outlived a stop, and a health
 * reply that beats the snapshot waits in pendingBrain_ until the snapshot lands. renderHeader,
 * renderBrain and renderJobs turn the stored snapshot and health into labels, rolling figures and
 * job rows through SwarmJobsViewModel.
 */
#include "VivirovVizivurad/Views/Dashboards/SwarmJobsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Core/Look/Theme.h"
#include "VivirovVizivurad/Views/Appearance/RollingText.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Views/Dashboards/DashboardPaint.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"

namespace vivirov {
namespace {

using DashboardPaint::label;
using DashboardPaint::mono;

using DashboardPaint::tracked;

using VM = SwarmJobsViewModel;
using Tone = VM::Tone;

// Maps a view-model tone to a colour. Cyan and amber come from the theme, the text tones come from
// the widget's palette, and faint is the secondary colour with its alpha scaled down. The return
// after the switch covers a tone value outside the listed enumerators.
QColor toneColor(Tone tone, const QWidget* w) {
    switch (tone) {
    case Tone::cyan: return ThemeSnapshot::palette.cyan;
    case Tone::amber: return Theme::amber();
    case Tone::danger: return Theme::danger();
    case Tone::secondary: return ViewPaint::secondary(w);
    case Tone::tertiary: return ViewPaint::tertiary(w);
    case Tone::primary: return ViewPaint::primary(w);
    case Tone::faint: return ViewPaint::withAlpha(ViewPaint::secondary(w), 0.6 * 0.62);
    }
    return ViewPaint::primary(w);
}

// A figure whose changed digits roll like a counter.
RollingText* figure(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* f = new RollingText(parent);
    f->setFont(font);
    f->setColor(color);
    f->setText(text);
    return f;
}

// A small, bold, tracked mono caption in the secondary colour, nudged down by a 2-pixel top
// margin. It heads the EXTERNAL BRAIN block and the running and queued job lists.
QLabel* sectionLabel(const QString& text, QWidget* parent) {
    auto* l = label(text, tracked(mono(8, QFont::Bold), 0.6), ViewPaint::secondary(parent), parent);
    l->setContentsMargins(0, 2, 0, 0);
    return l;
}

// A one-line label that shortens its text in the middle when it lacks room;
// text() keeps the whole text.
class MiddleElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // A zero minimum width lets the layout squeeze the label below its text width, which is what
    // gives paintEvent's middle elision something to do. The height stays QLabel's own.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        const QRect box = contentsRect();
        // Elides against the current contents width on every paint, so a resize re-elides while
        // text() stays whole.
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideMiddle, box.width()));
    }
};

// A filled circle of one colour.
class Dot : public QWidget {
public:
    // The fixed square size makes drawEllipse over rect() a circle.
    Dot(int side, QWidget* parent) : QWidget(parent) { setFixedSize(side, side); }
    void setColor(const QColor& color) {
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.drawEllipse(rect());
    }

private:
    QColor color_;
};

// One cell per engine lane: cyan for a user job, amber for a background job.
class LaneGauge : public QWidget {
public:
    // Holds a reference, not a copy. The view passes its own cells_, which renderHeader rewrites
    // in place before calling update, so the gauge paints the latest occupancy. The referenced
    // vector must outlive the gauge.
    LaneGauge(const std::vector<std::optional<AgentScheduler::Lane>>& cells, QWidget* parent)
        : QWidget(parent), cells_(cells) {
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Before the first snapshot there are no lanes, so nothing is drawn and the width division
        // below never divides by zero.
        if (cells_.empty()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const double gap = 3, n = double(cells_.size());
        // Cells share the width left after n − 1 gaps of 3 pixels. For example, 4 lanes in 100
        // pixels give (100 − 9) / 4 = 22.75 pixels per cell, with cell i starting at i × 25.75.
        const double w = (width() - gap * (n - 1)) / n;
        for (size_t i = 0; i < cells_.size(); ++i) {
            const auto& cell = cells_[i];
            // An empty optional is a free lane, drawn as a faint primary-coloured cell.
            p.setBrush(!cell ? ViewPaint::primary(this, 0.08)
                             : *cell == AgentScheduler::Lane::user ? ThemeSnapshot::palette.cyan : Theme::amber());
            p.drawRoundedRect(QRectF(i * (w + gap), 0, w, height()), 1, 1);
        }
    }

private:
    const std::vector<std::optional<AgentScheduler::Lane>>& cells_;
};

// Rows added to a shown parent would otherwise appear a turn of the event loop later.
void showNewRows(QWidget* parent) {
    // Only direct children are shown; the children inside each row follow their row's visibility.
    for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->show();
}

} // namespace

// Delegates to the full constructor with the shared scheduler and the default health URL.
SwarmJobsView::SwarmJobsView(SwarmOrchestrator& swarm, QWidget* parent)
    : SwarmJobsView(swarm, AgentScheduler::shared(), ExternalBrainHealth::defaultURL, parent) {}

// Builds every widget once. Later passes only change text, colour and visibility, except for the
// counter pairs and the job rows, which are rebuilt.
SwarmJobsView::SwarmJobsView(SwarmOrchestrator& swarm, AgentScheduler& scheduler, std::string healthURL,
                             QWidget* parent)
    : QWidget(parent), swarm_(swarm), scheduler_(scheduler), healthURL_(std::move(healthURL)) {
    setObjectName(QStringLiteral("swarm-jobs"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(label(QString::fromUtf8(VM::title),
                              tracked(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded), 0.8),
                              ViewPaint::secondary(this), this));
    titleRow->addStretch(1);
    // The rate follows the orchestrator's drivesChanged signal rather than the sampling passes, so
    // it keeps updating while sampling is stopped.
    rate_ = figure(VM::rate(swarm_.tps()), mono(10.5, QFont::Normal), ThemeSnapshot::palette.cyan, this);
    titleRow->addWidget(rate_);
    header->addLayout(titleRow);
    sampling_label_ = label(QString::fromUtf8(VM::sampling), ThemeSnapshot::ui(11, QFont::Normal, FontDesign::standard),
                            ViewPaint::tertiary(this), this);
    header->addWidget(sampling_label_);
    // cells_ is still empty here, so the gauge paints nothing until the first snapshot is stored.
    gauge_ = new LaneGauge(cells_, this);
    gauge_->setObjectName(QStringLiteral("lane-gauge"));
    header->addWidget(gauge_);
    headline_ = figure({}, mono(12, QFont::Normal), ViewPaint::primary(this), this);
    header->addWidget(headline_);
    counterRow_ = new QWidget(this);
    counters_ = new QHBoxLayout(counterRow_);
    counters_->setContentsMargins(0, 0, 0, 0);
    counters_->setSpacing(16);
    header->addWidget(counterRow_);
    column->addLayout(header);

    // With no snapshot yet, the explainer shows the view model's text for the nullopt case.
    explainer_ = label(VM::explainer(std::nullopt), ThemeSnapshot::ui(11, QFont::Normal, FontDesign::standard),
                       ViewPaint::tertiary(this), this);
    explainer_->setWordWrap(true);
    column->addWidget(explainer_);

    auto* brain = new QVBoxLayout;
    brain->setSpacing(6);
    brain->addWidget(sectionLabel(QStringLiteral("EXTERNAL BRAIN"), this));
    auto* brainRow = new QHBoxLayout;
    brainRow->setSpacing(6);
    auto* dot = new Dot(5, this);
    brainDot_ = dot;
    // Plain text keeps a model name from being read as rich text; the middle elision keeps both
    // ends of a long name visible.
    brainModel_ = new MiddleElidedLabel(this);
    brainModel_->setFont(mono(9, QFont::Bold));
    brainModel_->setTextFormat(Qt::PlainText);
    ViewPaint::setForeground(brainModel_, ViewPaint::primary(this));
    brainBusy_ = figure({}, mono(8, QFont::Medium), ViewPaint::secondary(this), this);
    brainOffline_ = label({}, mono(9, QFont::Medium), ViewPaint::secondary(this), this);
    brainRow->addWidget(brainDot_);
    // The stretch factor of 1 gives the model label the row's spare width, and it is the widget
    // squeezed when room runs short.
    brainRow->addWidget(brainModel_, 1);
    brainRow->addWidget(brainOffline_);
    brainRow->addSpacing(4);
    brainRow->addStretch(0);
    brainRow->addWidget(brainBusy_);
    brain->addLayout(brainRow);
    auto* slotsNote = label(QStringLiteral("Server-side slots + app scheduler lanes \u2014 measured live, no counters."),
                        ThemeSnapshot::ui(11, QFont::Normal, FontDesign::standard), ViewPaint::tertiary(this), this);
    slotsNote->setWordWrap(true);
    brain->addWidget(slotsNote);
    column->addLayout(brain);

    jobs_ = new QWidget(this);
    jobsLayout_ = new QVBoxLayout(jobs_);
    jobsLayout_->setContentsMargins(0, 0, 0, 0);
    jobsLayout_->setSpacing(0);
    column->addWidget(jobs_);
    column->addStretch(1);

    // Single-shot, because passPartDone restarts it only after both halves of a pass are back, so
    // passes never overlap.
    next_.setSingleShot(true);
    connect(&next_, &QTimer::timeout, this, &SwarmJobsView::samplePass);
    connect(&swarm_, &SwarmOrchestrator::drivesChanged, this, [this] { rate_->setText(VM::rate(swarm_.tps())); });
    // Rendering before any sample shows the state for no snapshot and no health: the sampling
    // label, the idle explainer and a hidden job list.
    renderHeader();
    renderBrain();
    renderJobs();
}

void SwarmJobsView::showEvent(QShowEvent*) { startSampling(); }
void SwarmJobsView::hideEvent(QHideEvent*) { stopSampling(); }

void SwarmJobsView::startSampling() {
    // A repeated show while sampling is on does not start a second chain of passes.
    if (sampling_) return;
    sampling_ = true;
    samplePass();
}

void SwarmJobsView::stopSampling() {
    sampling_ = false;
    ++generation_; // results of a pass still out are dropped
    next_.stop();
}

void SwarmJobsView::samplePass() {
    // Refusing while a pass is out prevents overlap. If the view is hidden and shown again while
    // the old pass is still out, the call returns here; that pass's last passPartDone then sees
    // sampling_ set again and schedules the next pass, so the chain resumes.
    if (!sampling_ || inFlight_ > 0) return;
    const int generation = generation_;
    // Per-pass ordering state starts fresh, so a health reply is never applied against an older
    // snapshot.
    snapshotArrived_ = false;
    pendingBrain_.reset();
    // Two parts make up a pass, the scheduler snapshot and the health probe, and each counts down
    // once in passPartDone.
    inFlight_ = 2;
    // QPointer lets the posted results detect a view destroyed while its workers ran.
    QPointer<SwarmJobsView> self(this);
    // Both start at once; a slow bridge delays only the next pass.
    WorkerPool::shared().submit([self, generation, scheduler = &scheduler_] {
        // The snapshot is taken on the worker thread through a raw pointer, which is why the
        // scheduler must outlive any pass in flight.
        auto snap = scheduler->snapshot();
        postToGuiThread([self, generation, snap = std::move(snap)]() mutable {
            // A destroyed view skips everything, including passPartDone, since its counters are
            // gone with it.
            if (!self) return;
            // A stale generation drops the result but still counts the part done, so inFlight_
            // returns to zero and a later pass can start.
            if (self->generation_ == generation) {
                self->snap_ = std::move(snap);
                self->snapshotArrived_ = true;
                self->renderHeader();
                self->renderJobs();
                // A health reply that came first is applied only now, after the header and jobs
                // have been rendered from the new snapshot.
                if (self->pendingBrain_) {
                    self->brain_ = *self->pendingBrain_;
                    self->pendingBrain_.reset();
                    self->renderBrain();
                }
            }
            self->passPartDone();
        });
    });
    WorkerPool::shared().submit([self, generation, url = healthURL_] {
        // The probe runs on the worker, so a slow or unreachable endpoint blocks only this job.
        auto health = ExternalBrainHealth::fetch(url);
        postToGuiThread([self, generation, health = std::move(health)] {
            if (!self) return;
            if (self->generation_ == generation) {
                // The snapshot is stored first; a probe that beat it waits.
                if (self->snapshotArrived_) {
                    self->brain_ = health;
                    self->renderBrain();
                } else {
                    // The outer optional marks that a reply is waiting. The inner one may be empty
                    // when the probe returned nothing, and that result is still applied once the
                    // snapshot lands.
                    self->pendingBrain_ = health;
                }
            }
            self->passPartDone();
        });
    });
}

void SwarmJobsView::passPartDone() {
    // Only the second part to finish counts the pass. For example, inFlight_ going from 2 to 1
    // returns here, while going from 1 to 0 continues.
    if (--inFlight_ > 0) return;
    ++passes_;
    // The timer starts when the pass ends, so with periodMs at 500 the gap is half a second after
    // the slower part returned, not after the pass began.
    if (sampling_) next_.start(periodMs);
}

void SwarmJobsView::renderHeader() {
    // Before the first snapshot only the sampling label shows; afterwards the gauge, headline and
    // counters replace it.
    sampling_label_->setVisible(!snap_);
    gauge_->setVisible(snap_.has_value());
    headline_->setVisible(snap_.has_value());
    counterRow_->setVisible(snap_.has_value());
    explainer_->setText(VM::explainer(snap_));
    if (!snap_) return;
    // cells_ is rewritten in place because the gauge holds a reference to it; update then repaints
    // the new lanes.
    cells_ = VM::laneOccupancy(*snap_);
    gauge_->setAccessibleName(VM::gaugeLabel(*snap_));
    gauge_->update();
    headline_->setText(VM::headline(*snap_));
    // The same counters keep their figures, so a changed value rolls.
    const std::vector<VM::Counter> counters = VM::counters(*snap_);
    QStringList labels;
    for (const VM::Counter& counter : counters) labels << counter.label;
    // Labels are compared in order. Any change in count, order or wording rebuilds every pair, and
    // rebuilt figures appear without rolling. Equal labels also guarantee that counterValues_ has
    // one figure per counter.
    if (labels == counterLabels_) {
        for (size_t i = 0; i < counters.size(); ++i) {
            counterValues_[i]->setColor(toneColor(counters[i].tone, this));
            counterValues_[i]->setText(counters[i].value);
        }
        return;
    }
    counterLabels_ = labels;
    counterValues_.clear();
    // Removes the pairs and the trailing stretch. The stretch item has no widget, so deleting its
    // widget deletes a null pointer and does nothing.
    while (QLayoutItem* item = counters_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const VM::Counter& counter : counters) {
        // Label and value sit 4 points apart; counters 16.
        auto* pair = new QWidget(counterRow_);
        auto* h = new QHBoxLayout(pair);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(4);
        h->addWidget(label(counter.label, mono(8, QFont::DemiBold), ViewPaint::tertiary(this), pair));
        counterValues_.push_back(
            figure(counter.value, mono(10.5, QFont::Normal), toneColor(counter.tone, this), pair));
        h->addWidget(counterValues_.back());
        counters_->addWidget(pair);
    }
    // The stretch keeps the pairs packed to the left.
    counters_->addStretch(1);
    showNewRows(counterRow_);
}

void SwarmJobsView::renderBrain() {
    const VM::Brain b = VM::brain(brain_);
    // Online uses a fixed colour; offline uses gray at 0.6 alpha.
    static_cast<Dot*>(brainDot_)->setColor(b.online ? QColor(52, 199, 89) : ViewPaint::withAlpha(Qt::gray, 0.6));
    // All texts are set whichever state is shown; texts() skips the hidden widgets.
    brainModel_->setVisible(b.online);
    brainBusy_->setVisible(b.online);
    brainOffline_->setVisible(!b.online);
    brainModel_->setText(b.model);
    brainBusy_->setText(b.busy);
    brainBusy_->setColor(toneColor(b.busyTone, this));
    brainOffline_->setText(b.offline);
}

void SwarmJobsView::renderJobs() {
    // Job rows are rebuilt on every snapshot, so, unlike the counters, their figures never roll.
    while (QLayoutItem* item = jobsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // jobLines_ is refilled in the same order the rows are added: running jobs, then queued.
    jobLines_.clear();
    jobs_->setVisible(snap_.has_value());
    if (!snap_) return;
    auto addRow = [&](const VM::Job& job) {
        // Timing is measured against the snapshot's own takenAtNanos, not the current clock, so
        // all rows share one reference instant.
        const VM::JobLine line = VM::jobLine(job, snap_->takenAtNanos);
        jobLines_.push_back(line);
        auto* row = new QWidget(jobs_);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 3, 0, 3);
        h->setSpacing(6);
        auto* dot = new Dot(5, row);
        dot->setColor(toneColor(line.dot, this));
        h->addWidget(dot);
        auto* id = label(line.idText, mono(9, QFont::Bold), ViewPaint::primary(this), row);
        // The fixed id width and the timing column's minimum width line the columns up across
        // rows.
        id->setFixedWidth(44);
        h->addWidget(id);
        h->addWidget(label(line.role, mono(9, QFont::Medium), ViewPaint::secondary(this), row));
        h->addStretch(1);
        h->addWidget(label(line.laneTag, mono(7, QFont::Bold), toneColor(line.laneTone, this), row));
        auto* timing = label(line.timing, mono(8, QFont::Medium), ViewPaint::tertiary(this), row);
        timing->setMinimumWidth(64);
        timing->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(timing);
        jobsLayout_->addWidget(row);
    };
    if (!snap_->runningJobs.empty()) {
        jobsLayout_->addWidget(sectionLabel(VM::runningLabel(*snap_), jobs_));
        for (const VM::Job& job : snap_->runningJobs) addRow(job);
    }
    if (!snap_->queuedJobsPreview.empty()) {
        jobsLayout_->addWidget(sectionLabel(VM::queuedLabel(*snap_), jobs_));
        for (const VM::Job& job : snap_->queuedJobsPreview) addRow(job);
        // The view model gives an empty string when no queued jobs lie beyond the preview, and
        // then no line is added.
        const QString more = VM::moreLine(*snap_);
        if (!more.isEmpty()) jobsLayout_->addWidget(label(more, mono(8, QFont::Medium), ViewPaint::tertiary(this), jobs_));
    }
    // The idle text appears only when both lists are empty.
    if (snap_->runningJobs.empty() && snap_->queuedJobsPreview.empty())
        jobsLayout_->addWidget(label(QString::fromUtf8(VM::idle), ThemeSnapshot::ui(11, QFont::Normal, FontDesign::standard),
                                     ViewPaint::tertiary(this), jobs_));
    showNewRows(jobs_);
}

// Walks all descendants and keeps the visible labels and rolling figures that have non-empty text.
// isVisibleTo(this) treats a widget under a hidden ancestor as not shown, even while the view
// itself is hidden.
QStringList SwarmJobsView::texts() const {
    QStringList out;
    for (const QWidget* w : findChildren<QWidget*>()) {
        if (!w->isVisibleTo(this)) continue;
        const auto* l = qobject_cast<const QLabel*>(w);
        const auto* f = qobject_cast<const RollingText*>(w);
        const QString text = l ? l->text() : f ? f->text() : QString();
        if (!text.isEmpty()) out << text;
    }
    return out;
}

} // namespace vivirov
