/*
 * Keeps the window's state outside the widgets and wires it to the router, the swarm and the
 * controller. The router's route signal drives the inspector notifications and, once a controller
 * is attached, the draft swap followed by the controller's route. attachController connects the
 * controller's signals, computes the kill switch, announces the controller and then runs the
 * start-up tasks in a fixed order. Hooks fill in the start-up steps and deep read, and any hook
 * left empty is skipped. controller() goes through a QPointer, so a destroyed controller reads as
 * none.
 */
#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"

#include <cstdio>

#include "VivirovVizivurad/Core/Status/AvatarMood.h"
#include "VivirovVizivurad/Core/Activity/KillSwitchRule.h"
#include "VivirovVizivurad/Core/Support/LaunchSteps.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"

namespace vivirov {
namespace {

// Lets an unset hook be skipped, since calling an empty std::function would throw
// std::bad_function_call.
void run(const std::function<void()>& hook) {
    if (hook) hook();
}

} // namespace

QString ContentViewModel::tabTitle(InspectorTab tab) {
    return tab == InspectorTab::activity ? QStringLiteral("Activity") : QStringLiteral("Ruzor-Avir");
}

ContentViewModel::ContentViewModel(NavigationRouter& router, SwarmOrchestrator& swarm, Hooks hooks, QObject* parent)
    : QObject(parent), sampleMemory(&LaunchSteps::sampleResidentMegabytes), router_(router), swarm_(swarm),
      hooks_(std::move(hooks)) {
    connect(&router_, &NavigationRouter::currentRouteChanged, this, &ContentViewModel::onRouteChanged);
}

void ContentViewModel::attachController(QuintoraViewModel& vm) {
    // A second call while the first controller lives does nothing. Once that controller is
    // destroyed, another one may attach.
    if (controller()) return;
    vm_ = &vm;
    alive_ = &vm;
    // Screens built on the controller must not outlive it: what they queued
    // (a health probe's answer, a listing) would reach a controller that is gone.
    connect(&vm, &QObject::destroyed, this, [this] {
        vm_ = nullptr;
        emit controllerDetached();
    });
    connect(&vm, &QuintoraViewModel::deepReadModeChanged, this, [this] {
        if (hooks_.applyDeepRead && controller()) hooks_.applyDeepRead(vm_->deepReadMode());
    });
    // The permission mode and all three streaming flags feed the kill switch, so a change to any
    // of them recomputes it.
    for (auto signal : {&QuintoraViewModel::permissionModeChanged, &QuintoraViewModel::isStreamingChanged})
        connect(&vm, signal, this, &ContentViewModel::updateKillSwitch);
    for (PillarContext* pillar : {&vm.chatContext(), &vm.coworkContext()})
        connect(pillar, &PillarContext::isStreamingChanged, this, &ContentViewModel::updateKillSwitch);
    // Computed once now, because the signals only fire on later changes.
    updateKillSwitch();
    emit controllerAttached();
    runStartupTasks();
}

void ContentViewModel::runStartupTasks() {
    vm_->loadHistory();
    // The resident size is sampled once, here. A cleared sampleMemory reports 0.
    swarm_.setRamMB(sampleMemory ? sampleMemory() : 0);
    run(hooks_.setupQuickAsk);
    run(hooks_.applyQAHooks);
    const auto current = vm_->router().current();
    // The bootstrap hook runs only when the active provider is the local engine; otherwise a skip
    // line goes to stderr.
    if (current && current->id() == LaunchSteps::localEngineID) {
        run(hooks_.engineBootstrap);
    } else {
        // The provider that answers, by the name the window gives it (a stored
        // id that is not listed, such as the hidden in-process engine, answers nothing).
        std::fputs(
            LaunchSteps::bootstrapSkipLine(current ? current->displayName() : vm_->router().activeProviderID()).c_str(),
            stderr);
        std::fflush(stderr);
    }
    run(hooks_.installYield);
    run(hooks_.runGates);
    vm_->setActiveRoute(router_.currentRoute());
}

void ContentViewModel::onRouteChanged(AppRoute from, AppRoute to) {
    // Compared before the controller check, so moving to or from the code route notifies whenever
    // the two inspector answers differ, even with no controller.
    if (presentedOn(from) != presentedOn(to)) emit inspectorPresentedChanged();
    if (!controller()) return; // the start-up tasks mirror the route once the controller arrives
    vm_->swapDraft(from, to);
    vm_->setActiveRoute(to);
}

void ContentViewModel::updateKillSwitch() {
    QuintoraViewModel* vm = controller();
    const bool visible =
        vm && vivirov::killSwitchVisible(KillSwitchInputs{vm->permissionMode() == QuintoraViewModel::PermissionMode::god, vm->isStreaming(),
                                 vm->chatContext().isStreaming(), vm->coworkContext().isStreaming()});
    // Emits only when the answer changes, so repeated signals with the same answer stay quiet.
    if (visible == killSwitchVisible_) return;
    killSwitchVisible_ = visible;
    emit killSwitchVisibleChanged();
}

void ContentViewModel::setShowCockpit(bool on) {
    if (on == showCockpit_) return;
    showCockpit_ = on;
    emit showCockpitChanged();
}

AvatarActivity ContentViewModel::avatarActivity() const {
    QuintoraViewModel* vm = controller();
    // With no controller, the avatar sees an idle, non-streaming state but still gets the swarm's
    // rate.
    return avatarActivityFor(vm ? vm->transactionState().kind : TransactionState::Kind::idle, vm && vm->isStreaming(),
                             swarm_.tps());
}

bool ContentViewModel::isInspectorPresented() const { return presentedOn(router_.currentRoute()); }

void ContentViewModel::setInspectorPresented(bool on) {
    // Binds to the flag for the route shown now, so the code route's answer is kept apart from the
    // one the other routes share.
    bool& presented = router_.currentRoute() == AppRoute::code ? codeInspectorPresented_ : inspectorPresented_;
    if (on == presented) return;
    presented = on;
    emit inspectorPresentedChanged();
}

void ContentViewModel::setInspectorTab(InspectorTab tab) {
    if (tab == inspectorTab_) return;
    inspectorTab_ = tab;
    emit inspectorTabChanged();
}

void ContentViewModel::toggleDeepRead() {
    // Without a controller nothing happens. With one, the deepReadModeChanged connection passes
    // the new value on to the hook.
    if (controller()) vm_->setDeepReadMode(!vm_->deepReadMode());
}

} // namespace vivirov
