#pragma once
#include <QWidget>

#include <vector>

#include "VivirovVizivurad/Core/Activity/AgentActivityViewModel.h"

class QLabel;
class QStackedLayout;

namespace vivirov {

class ActivityFeedView;
class AgentActivityModel;
class MissionControlHeader;
class MotionPresence;
class PulsingDot;
class SwarmOrchestrator;

// The "MISSION CONTROL" panel of the inspector's Activity tab: a header that
// says whether an agent runs, which model and how fast; a status row while it
// runs; and the live feed of turns, rounds and tool calls. It only reads the
// activity model and the telemetry's rate.
class AgentActivityView : public QWidget {
    Q_OBJECT
public:
    AgentActivityView(AgentActivityModel& model, SwarmOrchestrator& swarm, QString bottomID,
                      QWidget* parent = nullptr);

    MissionControlHeader* header() const { return header_; }
    // The status row (hidden while idle) and its text.
    QWidget* nowRow() const { return nowRow_; }
    QString nowText() const;
    // The status row's fade, 0 (gone) to 1.
    double nowPresence() const;
    PulsingDot* pulsingDot() const { return dot_; }
    QLabel* emptyHint() const { return hint_; }
    ActivityFeedView* feed() const { return feed_; }
    const QString& bottomID() const { return bottomID_; }

private:
    void refreshHeader();
    void refreshRunning();
    void refreshFeedVisibility();

    AgentActivityModel& model_;
    SwarmOrchestrator& swarm_;
    QString bottomID_;
    MissionControlHeader* header_;
    QWidget* nowRow_;
    QWidget* nowHairline_;
    std::vector<MotionPresence*> nowParts_;
    PulsingDot* dot_;
    QLabel* nowLabel_;
    QLabel* hint_;
    ActivityFeedView* feed_;
    QStackedLayout* body_;
};

} // namespace vivirov
