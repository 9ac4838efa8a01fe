#pragma once
#include <QObject>
#include <QPointer>

#include <functional>

#include "VivirovVizivurad/Core/Navigation/AppRoute.h"
#include "VivirovVizivurad/Core/Status/AvatarActivity.h"

namespace vivirov {

class NavigationRouter;
class QuintoraViewModel;
class SwarmOrchestrator;

// The main window's own state and wiring, outside any widget: the
// inspector's presence and tab, the route hook that swaps the composer draft
// before the controller learns the new route, the deep-read toggle and the
// eight start-up tasks. State here survives an appearance rebuild.
class ContentViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isInspectorPresented READ isInspectorPresented WRITE setInspectorPresented NOTIFY
                   inspectorPresentedChanged)
    Q_PROPERTY(InspectorTab inspectorTab READ inspectorTab WRITE setInspectorTab NOTIFY inspectorTabChanged)
    Q_PROPERTY(bool showCockpit READ showCockpit WRITE setShowCockpit NOTIFY showCockpitChanged)

public:
    enum class InspectorTab { activity, neuro };
    Q_ENUM(InspectorTab)
    static QString tabTitle(InspectorTab tab);

    // Steps of start-up that other work fills in; each defaults to nothing.
    struct Hooks {
        std::function<void()> engineBootstrap;  // load the local engine
        std::function<void()> installYield;     // the engine's UI-breath controller
        std::function<void()> setupQuickAsk;
        std::function<void()> applyQAHooks;
        std::function<void()> runGates;         // self-test gates, in their order
        std::function<void(bool)> applyDeepRead;
    };

    ContentViewModel(NavigationRouter& router, SwarmOrchestrator& swarm, Hooks hooks = {},
                     QObject* parent = nullptr);

    NavigationRouter& router() { return router_; }
    SwarmOrchestrator& swarm() { return swarm_; }
    QuintoraViewModel* controller() const { return alive_ ? vm_ : nullptr; }
    // The controller arrives once it is built; the start-up tasks run then.
    void attachController(QuintoraViewModel& vm);

    // Whether the inspector shows on the route now shown. The code route
    // keeps its own answer, closed until asked for there: the editor wants
    // the window's width.
    bool isInspectorPresented() const;
    void setInspectorPresented(bool on);
    void toggleInspector() { setInspectorPresented(!isInspectorPresented()); }
    InspectorTab inspectorTab() const { return inspectorTab_; }
    void setInspectorTab(InspectorTab tab);
    // Flips the controller's deep-read mode; the hook sees each new value.
    void toggleDeepRead();

    // The swarm cockpit over the detail pane; only its toggle changes it.
    bool showCockpit() const { return showCockpit_; }
    void setShowCockpit(bool on);
    void toggleCockpit() { setShowCockpit(!showCockpit_); }
    // The mood the cockpit's avatar shows, from the chat state and the rate.
    AvatarActivity avatarActivity() const;

    // Whether the hard-stop button shows: god mode, or any turn streaming.
    bool killSwitchVisible() const { return killSwitchVisible_; }

    // The process's resident size, sampled once; overridable for tests.
    std::function<double()> sampleMemory;

signals:
    void inspectorPresentedChanged();
    void inspectorTabChanged();
    void showCockpitChanged();
    void controllerAttached();
    // The controller is being destroyed; controller() is already none.
    void controllerDetached();
    void killSwitchVisibleChanged();

private:
    void runStartupTasks();
    void onRouteChanged(AppRoute from, AppRoute to);
    void updateKillSwitch();
    bool presentedOn(AppRoute route) const {
        return route == AppRoute::code ? codeInspectorPresented_ : inspectorPresented_;
    }

    NavigationRouter& router_;
    SwarmOrchestrator& swarm_;
    Hooks hooks_;
    QuintoraViewModel* vm_ = nullptr;
    QPointer<QObject> alive_; // clears when the controller goes
    bool inspectorPresented_ = true;
    bool codeInspectorPresented_ = false;
    InspectorTab inspectorTab_ = InspectorTab::activity;
    bool killSwitchVisible_ = false;
    bool showCockpit_ = false;
};

} // namespace vivirov
