#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VivirovKit/Agentic/ArtifactEngine.h"
#include "VivirovVizivurad/Core/SelfTest/HookEnvironment.h"
#include "VivirovVizivurad/Core/SelfTest/HookScheduler.h"
#include "VivirovVizivurad/Views/SelfTest/WindowShots.h"

namespace vivirov {

class ClockTimer;
class NavigationRouter;
class QuickAskController;
class QuintoraViewModel;

// The main window's automation hooks: VIVIROV_* variables put the window
// into a known state without a person at the keyboard (route, workspace
// and permission modes, sheets and panels, demo content, probes and
// screenshots). Every effect goes through the models the window's views
// use. Delayed rows run on the GUI thread on the timer's clock; rows of one
// delay run in table order. GUI thread only.
class ContentViewQAHooks {
public:
    struct Targets {
        QuintoraViewModel& vm;
        QuickAskController& quickAsk;
        NavigationRouter& router;
        std::function<void(bool)> applyDeepRead; // the window's darkened look
    };
    // Ends the process after a probe's last line (the graph benchmark, the
    // web-fetch probe and the screenshot's exit); tests record it.
    using Exit = std::function<void(int status)>;

    ContentViewQAHooks(Targets targets, HookEnvironment environment, ClockTimer& timer, Exit exit = {});

    // Looks at the variables once, in table order; returns after scheduling.
    void applyQAHooks();

    // The sample artifact for a kind name ("html", "react", "mermaid",
    // anything else: an SVG chart); case is ignored.
    static Artifact demoArtifact(const std::string& kind);
    // The one co-work job the dispatch demo enqueues.
    static const char* demoDispatchObjective();
    // The web-fetch probe's verdict: only an answer with an HTTP 2xx status passes.
    static bool webFetchPassed(const std::string& result);
    // The parts of a "|||"-separated prompt list, trimmed, blanks dropped.
    static std::vector<std::string> dispatchParts(const std::string& text);

private:
    // Queues a row's effect on its delay's job (row order within a delay).
    void at(double seconds, std::function<void()> effect);
    void route(int appRoute);
    void runWebFetchProbe(const std::string& url);
    void runGraphQuery(const std::string& query);
    void pollDispatchFocus();
    void runDispatchPrompt(const std::string& text);
    void feedActivityDemo();

    Targets targets_;
    HookEnvironment env_;
    HookScheduler scheduler_;
    Exit exit_;
    std::map<long long, std::vector<std::function<void()>>> buckets_; // by delay in ms
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace vivirov
