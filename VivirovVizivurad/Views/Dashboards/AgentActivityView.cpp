/*
 * Builds the mission-control panel as one vertical column: the header, a hairline, a status row
 * with its own hairline, and a stacked body that shows either the empty-history hint or the feed.
 * Data flows one way, from the activity model and the swarm's rate into the child widgets through
 * signal connections, and nothing is written back. The constructor connects the signals first and
 * then runs each refresh step once, so the panel matches the model before any signal fires. The
 * status row and its hairline each get a MotionPresence on the feed's turn curve, so the two fade
 * together whenever the running state flips.
 */
#include "VivirovVizivurad/Views/Dashboards/AgentActivityView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/Appearance/MotionPresence.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Views/Dashboards/DashboardPaint.h"
#include "VivirovVizivurad/Views/Dashboards/ActivityFeedView.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Views/Dashboards/MissionControlHeader.h"
#include "VivirovVizivurad/Views/Dashboards/PulsingDot.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"

namespace vivirov {
namespace {

using VM = AgentActivityViewModel;

// The same rule as DashboardPaint::divider at 7 % opacity: a filled widget held to a height of one
// pixel.
QWidget* hairline(QWidget* parent) {
    QWidget* line = DashboardPaint::filled(ViewPaint::primary(parent, 0.07), parent);
    line->setFixedHeight(1);
    return line;
}

} // namespace

AgentActivityView::AgentActivityView(AgentActivityModel& model, SwarmOrchestrator& swarm, QString bottomID,
                                     QWidget* parent)
    : QWidget(parent), model_(model), swarm_(swarm), bottomID_(std::move(bottomID)) {
    setObjectName(QStringLiteral("mission-control"));
    // Reduce Motion is read once, here, and handed to the dot and the feed as a plain bool.
    const bool reduceMotion = ReduceMotion::enabled();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new MissionControlHeader(this);
    column->addWidget(header_);
    column->addWidget(hairline(this));

    nowRow_ = new QWidget(this);
    nowRow_->setObjectName(QStringLiteral("mission-control-now"));
    auto* now = new QHBoxLayout(nowRow_);
    // The dot widget is 15 points square with its 7-point dot inset by 4 on each side. Taking 4
    // off the margin and the spacing puts the visible dot 12 + 4 = 16 points from the edge and 4 +
    // 4 = 8 points from the label.
    now->setContentsMargins(16 - 4, 7, 16, 7); // the dot's glow margin
    now->setSpacing(8 - 4);
    dot_ = new PulsingDot(reduceMotion, nowRow_);
    nowLabel_ = new QLabel(nowRow_);
    nowLabel_->setFont(ThemeSnapshot::ui(11, QFont::Normal, FontDesign::standard));
    nowLabel_->setTextFormat(Qt::PlainText);
    // Together with the Ignored horizontal policy, this keeps a long status text from widening the
    // panel. The label then gets whatever width the row leaves it.
    nowLabel_->setMinimumWidth(1);
    nowLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ViewPaint::setForeground(nowLabel_, ViewPaint::secondary(this));
    now->addWidget(dot_);
    now->addWidget(nowLabel_, 1);
    column->addWidget(nowRow_);
    nowHairline_ = hairline(this);
    column->addWidget(nowHairline_);
    // Each part uses the same curve to appear and to disappear. nowPresence reads only the first
    // part, which is the row itself.
    for (QWidget* part : {nowRow_, nowHairline_})
        nowParts_.push_back(new MotionPresence(part, ActivityFeedView::turnCurve, ActivityFeedView::turnCurve));

    body_ = new QStackedLayout;
    // The hint is added to the stack first and the feed second. refreshFeedVisibility switches
    // between them by widget, not by index.
    hint_ = new QLabel(QString::fromUtf8(VM::emptyHint), this);
    hint_->setObjectName(QStringLiteral("mission-control-hint"));
    hint_->setFont(ThemeSnapshot::ui(13, QFont::Normal, FontDesign::standard));
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setWordWrap(true);
    hint_->setContentsMargins(24, 0, 24, 0);
    ViewPaint::setForeground(hint_, ViewPaint::tertiary(this));
    feed_ = new ActivityFeedView(model_, reduceMotion, this);
    body_->addWidget(hint_);
    body_->addWidget(feed_);
    column->addLayout(body_, 1);

    // The rate changes every 50 ms while text streams: only the header hears it.
    connect(&swarm_, &SwarmOrchestrator::drivesChanged, this, &AgentActivityView::refreshHeader);
    // A new model name changes only the header's look, so it goes to the same refresh as the rate.
    connect(&model_, &AgentActivityModel::currentModelChanged, this, &AgentActivityView::refreshHeader);
    connect(&model_, &AgentActivityModel::isRunningChanged, this, &AgentActivityView::refreshRunning);
    // The label is set directly from the model's status. It is not part of the header's look.
    connect(&model_, &AgentActivityModel::nowStatusChanged, this,
            [this] { nowLabel_->setText(VM::nowText(model_.nowStatus())); });
    connect(&model_, &AgentActivityModel::entriesChanged, this, &AgentActivityView::refreshFeedVisibility);
    // Initial sync: the signals above fire only on later changes, so the current status, running
    // state and history are applied once here.
    nowLabel_->setText(VM::nowText(model_.nowStatus()));
    refreshRunning();
    refreshFeedVisibility();
}

QString AgentActivityView::nowText() const { return nowLabel_->text(); }

// front() is the status row's presence, because nowRow_ was pushed before the hairline. The vector
// always holds those two parts.
double AgentActivityView::nowPresence() const { return nowParts_.front()->value(); }

void AgentActivityView::refreshHeader() {
    // The header's look is rebuilt from three live values on every call.
    // MissionControlHeader::setLook drops it when nothing changed.
    header_->setLook(VM::header(model_.isRunning(), model_.currentModel(), swarm_.tps()));
}

void AgentActivityView::refreshRunning() {
    // The status row fades in and out with the panel's ease-out.
    for (MotionPresence* part : nowParts_) part->setPresent(model_.isRunning());
    // The running flag is also part of the header's look, so the header refreshes along with the
    // fade.
    refreshHeader();
}

void AgentActivityView::refreshFeedVisibility() {
    // No scroll view at all while the history is empty.
    body_->setCurrentWidget(model_.entries().empty() ? static_cast<QWidget*>(hint_) : feed_);
}

} // namespace vivirov
