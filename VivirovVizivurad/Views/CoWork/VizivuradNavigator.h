#pragma once
#include <QWidget>

#include <functional>
#include <vector>

#include "VivirovVizivurad/Core/Dispatch/Dispatch.h"

class QAbstractButton;
class QVBoxLayout;

namespace vivirov {

class ArtifactRow;
class DispatchCard;
class DispatchHistoryRow;
class EmptyHint;
class LivingAvatarView;
class NavRow;
class QuintoraViewModel;
class SwarmOrchestrator;
class TelemetryPill;

// The co-work screen's leading column: the waiting and running dispatches as
// cards that open the job, and apart from them the last four finished as rows
// that open their result, the co-work
// conversation's artifact, the vault entry, and the orb over the telemetry
// pill. Each time it comes on screen it starts the swarm diagnostic (once,
// when none has run or runs) and samples the resident memory.
class VizivuradNavigator : public QWidget {
    Q_OBJECT
public:
    static constexpr int avatarHeight = 96;

    VizivuradNavigator(QuintoraViewModel& vm, SwarmOrchestrator& swarm, std::function<void(const Dispatch&)> onOpen,
                       std::function<void()> collapse, QWidget* parent = nullptr);

    // The process's resident megabytes; tests give a fixed figure.
    std::function<double()> sampleMemory;

    const std::vector<DispatchCard*>& cards() const { return cards_; }
    // The shown history rows, newest enqueued first.
    std::vector<DispatchHistoryRow*> historyRows() const;
    EmptyHint* dispatchHint() const { return dispatchHint_; }
    QWidget* pastSection() const { return pastSection_; }
    EmptyHint* artifactHint() const { return artifactHint_; }
    ArtifactRow* artifactRow() const { return artifactRow_; }
    NavRow* vaultRow() const { return vault_; }
    NavRow* newProjectRow() const { return newProject_; }
    QAbstractButton* newDispatchButton() const { return newDispatch_; }
    QAbstractButton* hideButton() const { return hide_; }
    LivingAvatarView* avatar() const { return avatar_; }
    TelemetryPill* pill() const { return pill_; }
    // Start tasks run so far (one per coming on screen).
    int startTasks() const { return startTasks_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* section(const QString& title, const QString& symbol, QWidget* content);
    void refreshDispatches();
    void refreshArtifact();
    void refreshMood();
    void start();

    QuintoraViewModel& vm_;
    SwarmOrchestrator& swarm_;
    std::function<void(const Dispatch&)> onOpen_;
    QAbstractButton* newDispatch_;
    QAbstractButton* hide_;
    QVBoxLayout* dispatchList_;
    EmptyHint* dispatchHint_;
    std::vector<DispatchCard*> cards_;
    std::vector<DispatchHistoryRow*> history_;
    QWidget* pastSection_;
    QVBoxLayout* pastList_;
    QVBoxLayout* artifactBox_;
    EmptyHint* artifactHint_;
    ArtifactRow* artifactRow_ = nullptr;
    NavRow* vault_;
    NavRow* newProject_;
    LivingAvatarView* avatar_;
    TelemetryPill* pill_;
    int startTasks_ = 0;
};

} // namespace vivirov
