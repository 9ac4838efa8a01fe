/*
 * Builds the inspector column: a header with two exclusive checkable tab buttons and a hide
 * button, over a stacked widget. Page 0 of the stack is the activity view and page 1 is a scroll
 * area holding the RuzorAvirTab. A button click only writes the tab to the ContentViewModel. The
 * model's inspectorTabChanged signal then drives showTab, which checks the button and switches the
 * page, so the model alone holds the selection. On an Appearance revision, restyle restyles the
 * Ruzor-Avir tab in place. The activity view is rebuilt at once if it is shown; otherwise it is
 * marked stale and rebuilt the next time showTab selects it.
 */
#include "VivirovVizivurad/Views/Inspector/InspectorColumn.h"

#include <QScrollArea>

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Views/Dashboards/AgentActivityView.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "VivirovVizivurad/Views/Inspector/RuzorAvirTab.h"

namespace vivirov {
namespace {

using Tab = ContentViewModel::InspectorTab;
// Button id, page index and tab share this order: index 0 is activity and 1 is neuro. showTab's
// 0/1 choice and the idClicked lambda both rely on it.
constexpr Tab kTabs[2] = {Tab::activity, Tab::neuro};

} // namespace

InspectorColumn::InspectorColumn(ContentViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("neuro-inspector"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 16);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 24, 16, 0);
    header->setSpacing(8);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    // Each button's id is its kTabs index, so the id that idClicked delivers indexes kTabs
    // directly.
    for (int i = 0; i < 2; ++i) {
        auto* segment = new QToolButton(this);
        segment->setText(ContentViewModel::tabTitle(kTabs[i]));
        segment->setCheckable(true);
        segment->setAutoRaise(true);
        group->addButton(segment, i);
        segments->addWidget(segment);
        tabs_[i] = segment;
    }
    header->addLayout(segments);
    header->addStretch(1);
    auto* hide = new QToolButton(this);
    hide->setIcon(Symbols::icon(QStringLiteral("sidebar.right"), palette().color(QPalette::PlaceholderText), 12));
    hide->setAutoRaise(true);
    hide->setToolTip(QStringLiteral("Hide inspector (Ctrl+Shift+I)"));
    hide->setAccessibleName(QStringLiteral("Hide inspector"));
    hide_ = hide;
    header->addWidget(hide_);
    layout->addLayout(header);

    pages_ = new QStackedWidget(this);
    // This must be null before the first buildActivity, which reads activity_ to learn whether the
    // old view was shown and then deletes it.
    activity_ = nullptr;
    // buildActivity inserts at index 0, so the activity view always precedes the scroller added
    // next.
    buildActivity();
    ruzorAvirScroller_ = new QScrollArea(pages_);
    ruzorAvirScroller_->setFrameShape(QFrame::NoFrame);
    ruzorAvirScroller_->setWidgetResizable(true);
    ruzorAvirScroller_->viewport()->setAutoFillBackground(false);
    ruzorAvir_ = new RuzorAvirTab(VizivuradEngine::shared(), model_.swarm(), model_.controller(), ruzorAvirScroller_);
    ruzorAvirScroller_->setWidget(ruzorAvir_);
    // setWidget fills the tab's background: the column's own shows through instead.
    ruzorAvir_->setAutoFillBackground(false);
    pages_->addWidget(ruzorAvirScroller_);
    layout->addWidget(pages_, 1);

    connect(group, &QButtonGroup::idClicked, this, [this](int id) { model_.setInspectorTab(kTabs[id]); });
    connect(hide_, &QAbstractButton::clicked, this, [this] { model_.setInspectorPresented(false); });
    connect(&model_, &ContentViewModel::inspectorTabChanged, this, &InspectorColumn::showTab);
    connect(&Appearance::shared(), &Appearance::revisionChanged, this, &InspectorColumn::restyle);
    // Syncs the button and page with whatever tab the model already holds.
    showTab();
}

QAbstractButton* InspectorColumn::tabButton(int index) const { return tabs_[index]; }

QWidget* InspectorColumn::currentTab() const {
    QWidget* page = pages_->currentWidget();
    // The visible page for the second tab is the scroller, so callers are handed the tab widget
    // inside it instead.
    return page == ruzorAvirScroller_ ? ruzorAvir_ : page;
}

void InspectorColumn::buildActivity() {
    activityStale_ = false;
    QuintoraViewModel* controller = model_.controller();
    auto* fresh = new AgentActivityView(controller ? controller->activity() : AgentActivityModel::shared(),
                                        model_.swarm(), QStringLiteral("mission-control-bottom"), pages_);
    // The new view is inserted before the old one is deleted. If the old view was current, index 0
    // (the new view) is made current first, so removing the old widget does not switch the stack
    // to the other page.
    const bool shown = activity_ && pages_->currentWidget() == activity_;
    pages_->insertWidget(0, fresh);
    if (shown) pages_->setCurrentIndex(0);
    delete activity_;
    activity_ = fresh;
}

void InspectorColumn::restyle() {
    ruzorAvir_->restyle();
    // The hidden view is not rebuilt now; showTab rebuilds it when it is next selected.
    if (pages_->currentWidget() == activity_) buildActivity();
    else activityStale_ = true;
}

void InspectorColumn::showTab() {
    // Any tab other than activity maps to page 1.
    const int index = model_.inspectorTab() == Tab::activity ? 0 : 1;
    if (index == 0 && activityStale_) buildActivity();
    tabs_[index]->setChecked(true);
    pages_->setCurrentIndex(index);
}

} // namespace vivirov
