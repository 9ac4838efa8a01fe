#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VivirovKit/Support/UUID.h"
#include "VivirovVizivurad/Core/Store/ChatMessage.h"
#include "VivirovVizivurad/Core/SelfTest/HookEnvironment.h"
#include "VivirovVizivurad/Core/SelfTest/HookScheduler.h"
#include "VivirovVizivurad/Core/SelfTest/SelfTestHooks.h"

namespace vivirov {

class ClockTimer;

// The chat controller's start-up hooks, demos and end-to-end checks, each
// switched on by its VIVIROV_* variable in one snapshot of the environment.
// The hooks drive the controller only through what the window uses; the
// checks write "[vivirov] " lines on standard error and let the app run on.
// Waits and polls run on the GUI thread on the timer's clock.
class ControllerSelfTests final : public SelfTestHooks {
public:
    // Whether the in-process engine has a live model (the UI chat proof
    // waits for it); tests give their own.
    using EngineLive = std::function<bool()>;

    ControllerSelfTests(HookEnvironment environment, ClockTimer& timer, EngineLive engineLive = {});

    // Start-up hooks and demos (ControllerSelfTests.cpp).
    void applyVerifyHooks(QuintoraViewModel& vm) override;
    void seedDemoTasksIfRequested(QuintoraViewModel& vm) override;
    void runDemoIfRequested(QuintoraViewModel& vm) override;
    // The engine's own demo generation, with the controller's log line.
    void runEngineDemoIfRequested(QuintoraViewModel& vm) override;

    // Turn checks over a stub provider (ControllerTurnChecks.cpp).
    void runAgenticPillarE2EIfRequested(QuintoraViewModel& vm) override;
    void runKillRaceE2EIfRequested(QuintoraViewModel& vm) override;
    void runRecentE2EIfRequested(QuintoraViewModel& vm) override;

    // Tool, guard and provider proofs (ControllerProofs.cpp).
    void runBrowserE2EIfRequested(QuintoraViewModel& vm) override;
    void runFabGuardE2EIfRequested(QuintoraViewModel& vm) override;
    void runDerevududuvProviderProofIfRequested(QuintoraViewModel& vm) override;
    void runUIChatProofIfRequested(QuintoraViewModel& vm) override;

    // The first 8 characters of the id's upper-case text, or "nil".
    static std::string shortID(const std::optional<UUID>& id);
    // The line the checks write: "[vivirov] " and the text, in one write.
    static void log(const std::string& text);
    // The first `n` characters (grapheme clusters) of a text.
    static std::string excerpt(const std::string& text, size_t n, bool flattenLines = false);

    // The ten-line page of the browser proof, with its marker.
    static std::string browserPage();
    static constexpr const char* browserMarker = "VIVIROV_GLASS_OK_7421";

    // The last (or first) row of that role, none when there is none.
    static const ChatMessage* lastOfRole(const std::vector<ChatMessage>& rows, Role role);
    static const ChatMessage* firstOfRole(const std::vector<ChatMessage>& rows, Role role);

private:
    // Types `text` into the chat route's composer and sends it.
    static void sendOnChat(QuintoraViewModel& vm, const std::string& text);
    // Runs `then` once the controller's engine reads "ready", or after 30 s.
    void afterEngineReady(QuintoraViewModel& vm, std::function<void()> then);
    // Types and sends one turn; `then` runs when it stopped streaming (or
    // the wait ran out).
    void demoTurn(QuintoraViewModel& vm, const std::string& text, std::function<void()> then);
    // The stored rows of a conversation (user, assistant, all), read off the
    // GUI thread once the saves asked for so far are written; a failed read
    // counts nothing.
    void countStoredRows(QuintoraViewModel& vm, std::optional<UUID> convo,
                         std::function<void(int users, int assistants, int total)> then);

    HookEnvironment env_;
    HookScheduler scheduler_;
    EngineLive engineLive_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace vivirov
