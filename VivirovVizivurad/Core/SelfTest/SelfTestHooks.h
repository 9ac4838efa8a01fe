#pragma once

namespace vivirov {

class QuintoraViewModel;

// The environment-triggered self-tests and demos the chat controller runs
// at the end of its construction, in the order of the members below (the
// rehydrate check runs when the history load is done instead). Each does
// nothing unless its variable is set; this base does nothing at all.
class SelfTestHooks {
public:
    virtual ~SelfTestHooks() = default;
    virtual void applyVerifyHooks(QuintoraViewModel&) {}
    virtual void seedDemoTasksIfRequested(QuintoraViewModel&) {}
    virtual void runDemoIfRequested(QuintoraViewModel&) {}
    virtual void runBrowserE2EIfRequested(QuintoraViewModel&) {}
    virtual void runFabGuardE2EIfRequested(QuintoraViewModel&) {}
    // The first-generation engine's own demo generation.
    virtual void runEngineDemoIfRequested(QuintoraViewModel&) {}
    virtual void runDerevududuvProviderProofIfRequested(QuintoraViewModel&) {}
    virtual void runAgenticPillarE2EIfRequested(QuintoraViewModel&) {}
    virtual void runUIChatProofIfRequested(QuintoraViewModel&) {}
    virtual void runKillRaceE2EIfRequested(QuintoraViewModel&) {}
    virtual void runRecentE2EIfRequested(QuintoraViewModel&) {}
};

} // namespace vivirov
