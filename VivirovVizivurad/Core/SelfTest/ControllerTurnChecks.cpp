// The checks that drive real chat turns through the controller over a
// stub provider (the agentic pillar turn and the kill race) and the check
// of the sessions the launch rehydrated.
#include <algorithm>

#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/SelfTest/ControllerSelfTests.h"
#include "VivirovVizivurad/Core/SelfTest/StubAgenticProvider.h"
#include "VivirovVizivurad/Core/Store/DatabaseManager.h"

namespace vivirov {

namespace {

constexpr const char* kAgenticPrompt = "E2E: what is Zarnik jewelry?";
constexpr const char* kAgenticReply =
    "Zarnik is a traditional Indian technique of setting gemstones in refined gold foil.";
constexpr const char* kKillRacePrompt = "KILLRACE: what is Zarnik?";
constexpr const char* kKillRaceReply = "Zarnik is gold-foil gemstone setting.";

// The agentic check polls the pillar every 25 ms until the answer shows (for
// at most a minute: a busy machine can take seconds to start the app's first
// turn), and lets the turn settle 400 ms after it shows.
constexpr int kAgenticChecks = 2400;
constexpr double kAgenticInterval = 0.025;
constexpr double kAgenticSettle = 0.4;
constexpr double kKillRaceWait = 0.8;
// The select step of the rehydrate check: 200 checks, 20 ms apart.
constexpr int kSelectChecks = 200;
constexpr double kSelectInterval = 0.02;

const char* flag(bool on) { return on ? "true" : "false"; }

// Both absent, or both present and equal.
bool matches(const std::optional<UUID>& a, const std::optional<UUID>& b) { return a == b; }

// A check's turn runs over the stub on an empty chat pillar.
void prepareTurnCheck(QuintoraViewModel& vm, const char* reply) {
    vm.markHistoryLoaded();
    vm.router().installTestProvider(StubAgenticProvider::withReply(reply));
}

} // namespace

void ControllerSelfTests::countStoredRows(QuintoraViewModel& vm, std::optional<UUID> convo,
                                          std::function<void(int, int, int)> then) {
    if (!convo) {
        then(0, 0, 0);
        return;
    }
    PillarContext* pillar = &vm.chatContext();
    WorkerPool::shared().submit([pillar, id = *convo, life = std::weak_ptr<int>(life_), then = std::move(then)] {
        int users = 0;
        int assistants = 0;
        int total = 0;
        // The rows asked for so far are written first: the count is the store's, not a guess in time.
        pillar->waitForSaves();
        try {
            for (const auto& row : pillar->database().messages(id)) {
                ++total;
                users += row.role == "user";
                assistants += row.role == "assistant";
            }
        } catch (const std::exception&) {
            users = assistants = total = 0;
        }
        postToGui([life, then, users, assistants, total] {
            if (life.lock()) then(users, assistants, total);
        });
    });
}

void ControllerSelfTests::runAgenticPillarE2EIfRequested(QuintoraViewModel& vm) {
    if (!env_.isOne("VIVIROV_AGENTIC_E2E")) return;
    prepareTurnCheck(vm, kAgenticReply);
    scheduler_.after(0, [this, &vm] {
        sendOnChat(vm, kAgenticPrompt);
        auto answered = [&vm] {
            const auto* row = lastOfRole(vm.chatContext().messages(), Role::assistant);
            return row && !row->content.empty();
        };
        scheduler_.poll(kAgenticChecks, kAgenticInterval, answered, [this, &vm](bool) {
            scheduler_.after(kAgenticSettle, [this, &vm] {
                const auto& rows = vm.chatContext().messages();
                const auto* user = firstOfRole(rows, Role::user);
                const auto* answer = lastOfRole(rows, Role::assistant);
                const std::string userText = user ? user->content : "";
                const std::string answerText = answer ? answer->content : "";
                const auto convo = vm.chatContext().activeConversationID();
                log("AGENTIC_PILLAR_E2E convo=" + shortID(convo) + " user=[" + excerpt(userText, 50) +
                    "] assistant=[" + excerpt(answerText, 120, true) + "]");
                const bool rendered = userText.find("Zarnik") != std::string::npos &&
                                      answerText.find("Zarnik") != std::string::npos && !answerText.empty();
                // The verdict says the turn was stored: the store is asked, not assumed.
                countStoredRows(vm, convo, [rendered](int users, int assistants, int) {
                    log("AGENTIC_PILLAR_E2E stored u=" + std::to_string(users) + " a=" + std::to_string(assistants));
                    if (rendered && users == 1 && assistants == 1)
                        log("AGENTIC_PILLAR_E2E: PASS (agentic turn rendered in chatContext + persisted under one "
                            "conversation)");
                    else
                        log("AGENTIC_PILLAR_E2E: FAIL");
                });
            });
        });
    });
}

void ControllerSelfTests::runKillRaceE2EIfRequested(QuintoraViewModel& vm) {
    if (!env_.isOne("VIVIROV_KILLRACE_E2E")) return;
    prepareTurnCheck(vm, kKillRaceReply);
    scheduler_.after(0, [this, &vm] {
        sendOnChat(vm, kKillRacePrompt);
        // In the same GUI step: the turn is still recalling when it is killed.
        const std::optional<UUID> convo = vm.chatContext().turnConversationID();
        vm.newChat();
        scheduler_.after(kKillRaceWait, [this, &vm, convo] {
            countStoredRows(vm, convo, [convo](int u, int a, int) {
                const std::string counts = "u=" + std::to_string(u) + " a=" + std::to_string(a);
                log("KILLRACE_E2E convo=" + shortID(convo) + " " + counts);
                if (u == 1 && a == 1)
                    log("KILLRACE_E2E: PASS (kill mid-recall \xE2\x86\x92 1 user paired with 1 assistant; no orphan, "
                        "no double)");
                else
                    log("KILLRACE_E2E: FAIL (" + counts + " \xE2\x80\x94 expected 1/1)");
            });
        });
    });
}

void ControllerSelfTests::runRecentE2EIfRequested(QuintoraViewModel& vm) {
    if (!env_.isOne("VIVIROV_RECENT_E2E")) return;
    PillarContext& chat = vm.chatContext();
    const bool launchOK = !vm.sessions().empty() && matches(vm.activeSessionID(), chat.activeConversationID());
    log("RECENT_E2E launch: sessions=" + std::to_string(vm.sessions().size()) + " active=" +
        shortID(vm.activeSessionID()) + " pillarConvo=" + shortID(chat.activeConversationID()) +
        " pillarMsgs=" + std::to_string(chat.messages().size()) + " ok=" + flag(launchOK));

    std::optional<UUID> target;
    for (const auto& session : vm.sessions())
        if (!vm.activeSessionID() || session.id != *vm.activeSessionID()) {
            target = session.id;
            break;
        }
    if (!target) {
        log(launchOK ? "RECENT_E2E: PASS (launch only; <2 convos to exercise select)" : "RECENT_E2E: FAIL");
        return;
    }
    // Selecting sets the ids at once and loads the rows later: the step
    // passes only once the pillar shows as many rows as the store holds.
    countStoredRows(vm, target, [this, &vm, launchOK, id = *target](int, int, int total) {
        const size_t stored = size_t(total);
        vm.selectSession(id);
        auto loaded = [&vm, id, stored] {
            const auto& pillar = vm.chatContext();
            return pillar.activeConversationID() == id && pillar.messages().size() == stored;
        };
        scheduler_.poll(kSelectChecks, kSelectInterval, loaded, [&vm, launchOK, id](bool selectOK) {
            PillarContext& chat = vm.chatContext();
            log("RECENT_E2E select: target=" + shortID(id) + " pillarConvo=" + shortID(chat.activeConversationID()) +
                " pillarMsgs=" + std::to_string(chat.messages().size()) + " ok=" + flag(selectOK));

            const size_t before = vm.sessions().size();
            vm.newChat();
            const auto& sessions = vm.sessions();
            const bool topIsActive = !sessions.empty() && matches(sessions.front().id, vm.activeSessionID());
            const bool newChatOK = chat.messages().empty() && sessions.size() == before + 1 &&
                                   matches(vm.activeSessionID(), chat.activeConversationID()) && topIsActive;
            log("RECENT_E2E newChat: sessions=" + std::to_string(sessions.size()) + " pillarMsgs=" +
                std::to_string(chat.messages().size()) + " topIsActive=" + flag(topIsActive) +
                " ok=" + flag(newChatOK));
            log(launchOK && selectOK && newChatOK
                    ? "RECENT_E2E: PASS (launch rehydrate + selectSession\xE2\x86\x92pillar + newChat clean)"
                    : "RECENT_E2E: FAIL");
        });
    });
}

} // namespace vivirov
