/*
 * Builds the co-work screen's leading column: a header with new-dispatch and hide buttons, a
 * scrolling stack of sections for running dispatches, finished ones, the current artifact and the
 * vault, and a foot with the avatar over the telemetry pill. The constructor connects the dispatch
 * manager, the co-work pillar context and the swarm to three refresh methods, then calls each once
 * so the column starts filled rather than waiting for a first signal. Running dispatches keep one
 * card per id across refreshes, while finished ones reuse a pool of rows by position. Each
 * non-spontaneous show defers one start pass to the next event-loop turn.
 */
#include "VivirovVizivurad/Views/CoWork/VizivuradNavigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "VivirovVizivurad/Core/Support/LaunchSteps.h"
#include "VivirovVizivurad/Views/Appearance/LivingAvatarView.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Views/ChatColumn/ChatIconButton.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchManager.h"
#include "VivirovVizivurad/Core/Dispatch/NavigatorModel.h"
#include "VivirovVizivurad/Views/CoWork/NavigatorRows.h"
#include "VivirovVizivurad/Views/CoWork/TelemetryPill.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"

namespace vivirov {
namespace {

// Both header buttons come from this factory, so they get the same 28 by 26 box and the same
// colours.
QAbstractButton* iconButton(const QString& symbol, const QString& help, QWidget* parent) {
    auto* button = new ChatIconButton(symbol, 13, ViewPaint::secondary(parent), false, ThemeSnapshot::palette.cyan,
                                      help, parent);
    button->setFixedSize(28, 26);
    return button;
}

} // namespace

// sampleMemory is public and set here to the live sampler; start reads it on every pass, so
// replacing it before the navigator first shows changes each figure handed to the swarm.
VizivuradNavigator::VizivuradNavigator(QuintoraViewModel& vm, SwarmOrchestrator& swarm,
                                       std::function<void(const Dispatch&)> onOpen, std::function<void()> collapse,
                                       QWidget* parent)
    : QWidget(parent), sampleMemory(&LaunchSteps::sampleResidentMegabytes), vm_(vm), swarm_(swarm),
      onOpen_(std::move(onOpen)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 40, 16, 16);
    header->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Co-Work"), this);
    title->setFont(systemFont(19, QFont::DemiBold, FontDesign::rounded));
    header->addWidget(title);
    header->addStretch(1);
    newDispatch_ = iconButton(QStringLiteral("plus"), QStringLiteral("New dispatch"), this);
    hide_ = iconButton(QStringLiteral("sidebar.leading"), QStringLiteral("Hide navigator"), this);
    header->addWidget(newDispatch_);
    header->addWidget(hide_);
    column->addLayout(header);
    // This button enqueues nothing: it empties the composer input and selects the co-work route,
    // leaving the user to type and dispatch the task.
    connect(newDispatch_, &QAbstractButton::clicked, this, [this] {
        vm_.setInput("");
        vm_.setActiveRoute(AppRoute::cowork);
    });
    // The collapse callback is copied into the lambda; when it is empty the hide button does
    // nothing.
    connect(hide_, &QAbstractButton::clicked, this, [collapse] {
        if (collapse) collapse();
    });

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // sections has no parent until setWidget below hands it to the scroll area.
    auto* sections = new QWidget;
    auto* stack = new QVBoxLayout(sections);
    stack->setContentsMargins(16, 16, 16, 0);
    stack->setSpacing(32);

    auto* dispatches = new QWidget(sections);
    dispatchList_ = new QVBoxLayout(dispatches);
    dispatchList_->setContentsMargins(0, 0, 0, 0);
    dispatchList_->setSpacing(6);
    dispatchHint_ = new EmptyHint(QStringLiteral("moon.zzz"), QStringLiteral("No active dispatches"),
                                  QStringLiteral("Type a task and tap Dispatch to run it in the background."),
                                  dispatches);
    // The hint stays at index 0 of this layout, so dispatch cards always sit at indexes from 1 up;
    // refreshDispatches relies on that offset.
    dispatchList_->addWidget(dispatchHint_);
    stack->addWidget(section(QStringLiteral("Active Dispatches"), QStringLiteral("bolt.horizontal.circle"), dispatches));

    // Finished jobs, apart from what runs; the section shows once there is one.
    auto* past = new QWidget(sections);
    pastList_ = new QVBoxLayout(past);
    pastList_->setContentsMargins(0, 0, 0, 0);
    pastList_->setSpacing(6);
    pastSection_ = section(QStringLiteral("Past Dispatches"), QStringLiteral("clock"), past);
    // Hidden from the start; refreshDispatches shows it only while the model yields at least one
    // history row.
    pastSection_->hide();
    stack->addWidget(pastSection_);

    auto* artifacts = new QWidget(sections);
    artifactBox_ = new QVBoxLayout(artifacts);
    artifactBox_->setContentsMargins(0, 0, 0, 0);
    artifactHint_ = new EmptyHint(QStringLiteral("square.dashed"), QStringLiteral("No artifacts yet"),
                                  QStringLiteral("SVGs, components & docs the swarm builds land here."), artifacts);
    artifactBox_->addWidget(artifactHint_);
    stack->addWidget(section(QStringLiteral("Artifacts"), QStringLiteral("sparkles.rectangle.stack"), artifacts));

    auto* vaults = new QWidget(sections);
    auto* vaultList = new QVBoxLayout(vaults);
    vaultList->setContentsMargins(0, 0, 0, 0);
    vaultList->setSpacing(6);
    vault_ = new NavRow(QStringLiteral("key.fill"), ThemeSnapshot::palette.gold, QStringLiteral("Model & API Vault"),
                        QStringLiteral("Keys, models, providers"), false, vaults);
    // New Project gets no click handler here, unlike the vault row.
    newProject_ = new NavRow(QStringLiteral("folder.badge.plus"), ViewPaint::secondary(this),
                             QStringLiteral("New Project"), QStringLiteral("Scoped context \u2014 later phase"), true,
                             vaults);
    vaultList->addWidget(vault_);
    vaultList->addWidget(newProject_);
    connect(vault_, &QAbstractButton::clicked, this, [this] { vm_.setShowVault(true); });
    stack->addWidget(section(QStringLiteral("Projects & Vaults"), QStringLiteral("folder"), vaults));
    stack->addStretch(1);
    scroll->setWidget(sections);
    // setWidget fills the content's background: the navigator's own shows through instead.
    sections->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    auto* foot = new QVBoxLayout;
    foot->setSpacing(8);
    avatar_ = new LivingAvatarView(swarm_, this);
    avatar_->setFixedHeight(avatarHeight);
    foot->addWidget(avatar_);
    pill_ = new TelemetryPill(swarm_, this);
    auto* pillRow = new QHBoxLayout;
    pillRow->setContentsMargins(16, 0, 16, 16);
    pillRow->addWidget(pill_);
    foot->addLayout(pillRow);
    column->addLayout(foot);

    // The refresh methods read the manager and the context live, so each of these signals
    // re-derives its part of the column from the current state.
    PillarContext& pillar = vm_.coworkContext();
    connect(&vm_.dispatchManager(), &DispatchManager::changed, this, &VizivuradNavigator::refreshDispatches);
    connect(&pillar, &PillarContext::currentArtifactChanged, this, &VizivuradNavigator::refreshArtifact);
    connect(&pillar, &PillarContext::transactionStateChanged, this, &VizivuradNavigator::refreshMood);
    connect(&pillar, &PillarContext::isStreamingChanged, this, &VizivuradNavigator::refreshMood);
    connect(&pillar, &PillarContext::cognitiveEntropyChanged, this, &VizivuradNavigator::refreshMood);
    connect(&swarm_, &SwarmOrchestrator::drivesChanged, this, &VizivuradNavigator::refreshMood);
    refreshDispatches();
    refreshArtifact();
    refreshMood();
}

// content is created with sections as parent, so the box takes that same parent; adding content to
// the box's layout then reparents it into the box under the header.
QWidget* VizivuradNavigator::section(const QString& title, const QString& symbol, QWidget* content) {
    auto* box = new QWidget(content->parentWidget());
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    const QColor tertiary = ViewPaint::tertiary(this);
    auto* icon = new QLabel(box);
    icon->setPixmap(Symbols::pixmap(symbol, 10, tertiary, devicePixelRatioF()));
    header->addWidget(icon);
    auto* label = new QLabel(title.toUpper(), box);
    QFont font = systemFont(10.5, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
    label->setFont(font);
    ViewPaint::setForeground(label, tertiary);
    header->addWidget(label);
    header->addStretch(1);
    column->addLayout(header);
    column->addWidget(content);
    return box;
}

// Pool rows beyond the current history count are hidden rather than deleted, so this filters them
// out; the order is the pool's, which refreshDispatches fills in the model's row order.
std::vector<DispatchHistoryRow*> VizivuradNavigator::historyRows() const {
    std::vector<DispatchHistoryRow*> shown;
    for (auto* row : history_)
        if (!row->isHidden()) shown.push_back(row);
    return shown;
}

void VizivuradNavigator::refreshDispatches() {
    DispatchManager& manager = vm_.dispatchManager();
    dispatchHint_->setVisible(NavigatorModel::showsHint(manager.active()));

    // Cards are kept by id and updated; only new jobs get a widget.
    const std::vector<Dispatch> active = manager.active();
    std::vector<DispatchCard*> next;
    next.reserve(active.size());
    // Each active job is looked up among the existing cards by id; a match is updated, moved to
    // next and nulled in cards_, so afterwards any non-null entry left in cards_ belongs to a job
    // no longer active. With cards for A, B, C and active jobs D, B, cards_ ends as A, null, C, B
    // is reused and one new card is built for D.
    for (const Dispatch& dispatch : active) {
        auto found = std::find_if(cards_.begin(), cards_.end(),
                                  [&](DispatchCard* card) { return card && card->dispatch().id == dispatch.id; });
        if (found != cards_.end()) {
            (*found)->setDispatch(dispatch);
            next.push_back(*found);
            *found = nullptr;
            continue;
        }
        const UUID id = dispatch.id;
        // The cancel callback holds the view model through a QPointer, so a click after the view
        // model is destroyed does nothing.
        QPointer<QuintoraViewModel> vm(&vm_);
        next.push_back(new DispatchCard(
            dispatch,
            [vm, id] {
                if (vm) vm->dispatchManager().cancel(id);
            },
            [this, id] {
                // The card's copy may be a change behind: open the job as it stands.
                if (const auto* job = vm_.dispatchManager().find(id); job && onOpen_) onOpen_(*job);
            }));
    }
    // Leftover cards leave the layout and are hidden at once, but are freed with deleteLater so
    // any handler of that card still on the stack finishes first.
    for (DispatchCard* gone : cards_) {
        if (!gone) continue;
        dispatchList_->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    // Newest first, above the history rows; a card already in place stays put.
    for (size_t i = 0; i < next.size(); ++i) {
        // Entry i of next belongs at layout position i + 1 because of the hint. With next D, B
        // after A and C are removed, the layout is hint, B: D is not found and is inserted at 1,
        // which puts B at 2 where it already belongs, so B is not moved.
        if (dispatchList_->indexOf(next[i]) != int(i) + 1) {
            dispatchList_->removeWidget(next[i]);
            dispatchList_->insertWidget(int(i) + 1, next[i]);
        }
        next[i]->show();
    }
    // cards_ now holds exactly the shown cards in display order, with no nulls.
    cards_ = std::move(next);

    const std::vector<Dispatch> rows = NavigatorModel::historyRows(manager.history());
    pastSection_->setVisible(!rows.empty());
    // The history rows stay and take each new copy in place; the list grows
    // a row for each finished job and the column scrolls to the older ones.
    while (history_.size() < rows.size()) {
        // A new row starts hidden and with an empty Dispatch; the loop below gives it its real
        // copy and shows it in the same pass.
        auto* row = new DispatchHistoryRow(Dispatch{}, pastList_->parentWidget());
        connect(row, &QAbstractButton::clicked, this, [this, row] {
            // The click reads the row's dispatch when it happens, so it opens whatever copy the
            // row holds after its latest update, and only when its look marks it openable.
            if (row->look().openable && onOpen_) onOpen_(row->dispatch());
        });
        row->hide();
        history_.push_back(row);
        pastList_->addWidget(row);
    }
    for (size_t i = 0; i < history_.size(); ++i) {
        if (i < rows.size()) {
            // Comparing first skips setDispatch for rows whose copy has not changed.
            if (history_[i]->dispatch() != rows[i]) history_[i]->setDispatch(rows[i]);
            history_[i]->show();
        } else {
            history_[i]->hide();
        }
    }
}

// One artifact row is kept while an artifact exists and is updated in place; it is created for the
// first artifact and released when the context has none.
void VizivuradNavigator::refreshArtifact() {
    const auto& artifact = vm_.coworkContext().currentArtifact();
    artifactHint_->setVisible(!artifact);
    if (!artifact) {
        if (artifactRow_) artifactRow_->deleteLater();
        artifactRow_ = nullptr;
        return;
    }
    if (artifactRow_) return artifactRow_->setArtifact(*artifact);
    // Created without a parent; addWidget reparents it into the artifact section.
    artifactRow_ = new ArtifactRow(*artifact);
    artifactBox_->addWidget(artifactRow_);
}

// The mood is recomputed from the transaction state, the streaming flag and the swarm's throughput
// on any of the four connected signals; the avatar dims whenever the context is not streaming.
void VizivuradNavigator::refreshMood() {
    const PillarContext& pillar = vm_.coworkContext();
    avatar_->setActivity(NavigatorModel::avatarMood(pillar.transactionState(), pillar.isStreaming(), swarm_.tps()));
    avatar_->setCognitiveEntropy(pillar.cognitiveEntropy());
    avatar_->setDimmed(!pillar.isStreaming());
}

void VizivuradNavigator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimised window; only
    // shows made by the application start a pass.
    if (event->spontaneous()) return;
    // After this showing has settled, and only if the navigator is still there.
    QTimer::singleShot(0, this, [this] {
        if (isVisible()) start();
    });
}

void VizivuradNavigator::start() {
    // The counter rises on every pass, even when the diagnostic is skipped, so it counts shows,
    // not diagnostics.
    ++startTasks_;
    // The diagnostic runs on a worker; this never waits for it.
    if (!swarm_.diagnosticRan() && !swarm_.isRunning()) swarm_.runDiagnostic();
    // If sampleMemory has been cleared, zero megabytes is reported.
    swarm_.setRamMB(sampleMemory ? sampleMemory() : 0);
}

void VizivuradNavigator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The sidebar material: an opaque-enough tint of the window colour.
    painter.fillRect(rect(), ViewPaint::regularMaterial(this));
}

} // namespace vivirov
