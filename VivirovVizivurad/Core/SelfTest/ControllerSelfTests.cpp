// The controller's start-up hooks and demos: the verify hooks, the demo
// task board and the demo turns.
#include "VivirovVizivurad/Core/SelfTest/ControllerSelfTests.h"

#include "VivirovKit/Scheduler/TaskStore.h"
#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/Dispatch/TaskBoardModel.h"
#include "VivirovVizivurad/Core/EngineHost/DerevududuvBrain.h"

namespace vivirov {

namespace {

// The engine-ready wait: 150 checks, 200 ms apart while not ready.
constexpr int kEngineChecks = 150;
// 150 checks at 0.2 s give the engine about 30 s.
constexpr double kEngineInterval = 0.2;
// A demo turn waits for the streaming to stop: 400 checks, 200 ms apart,
// then half a second more.
constexpr int kTurnChecks = 400;
// 400 checks at 0.2 s are about 80 s before the settle.
constexpr double kTurnInterval = 0.2;
constexpr double kTurnSettle = 0.5;

// With no status, a task stays as add created it. bumps is how many times bumpAttempt runs after
// the status is set.
struct DemoTask {
    const char* title;
    const char* criteria;
    std::optional<TaskStatus> status;
    int bumps;
};

// Four tasks: one left without a status and three with set statuses, the failed one carrying 10
// attempts.
const DemoTask kDemoTasks[] = {
    {"Refactor auth flow", "cmake --build build --config Release -- -c release", std::nullopt, 0},
    {"Add unit tests for parser", "ctest --test-dir build", TaskStatus::verifying, 3},
    {"Wire telemetry stream", "ctest --test-dir build -R telemetry", TaskStatus::done, 0},
    {"Document the .tkg format", "test -f docs/tkg.md", TaskStatus::failed, 10},
};

} // namespace

ControllerSelfTests::ControllerSelfTests(HookEnvironment environment, ClockTimer& timer, EngineLive engineLive)
    : env_(std::move(environment)), scheduler_(timer), engineLive_(std::move(engineLive)) {}

// The first 8 characters of the UUID's text, or "nil" when no id is given.
std::string ControllerSelfTests::shortID(const std::optional<UUID>& id) {
    return id ? id->string().substr(0, 8) : "nil";
}

void ControllerSelfTests::log(const std::string& text) { logLine("[vivirov] " + text); }

// Cuts to the first n graphemes, not bytes. flattenLines then turns each newline into a space so
// the log entry stays on one line.
std::string ControllerSelfTests::excerpt(const std::string& text, size_t n, bool flattenLines) {
    std::string cut = text::graphemePrefix(text, n);
    if (flattenLines)
        for (char& c : cut)
            if (c == '\n') c = ' ';
    return cut;
}

// Returns a pointer into rows, valid only while rows is unchanged.
const ChatMessage* ControllerSelfTests::lastOfRole(const std::vector<ChatMessage>& rows, Role role) {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (it->role == role) return &*it;
    return nullptr;
}

const ChatMessage* ControllerSelfTests::firstOfRole(const std::vector<ChatMessage>& rows, Role role) {
    for (const auto& row : rows)
        if (row.role == role) return &row;
    return nullptr;
}

void ControllerSelfTests::sendOnChat(QuintoraViewModel& vm, const std::string& text) {
    vm.setActiveRoute(AppRoute::chat);
    vm.setInput(text);
    vm.send();
}

void ControllerSelfTests::applyVerifyHooks(QuintoraViewModel& vm) {
    // Any route value other than models and settings is ignored.
    const std::string route = env_.text("VIVIROV_ROUTE");
    if (route == "models") vm.setRoute(QuintoraViewModel::Route::models);
    if (route == "settings") vm.setRoute(QuintoraViewModel::Route::settings);
    if (env_.isSet("VIVIROV_AUTOSWAP")) {
        const std::string model = env_.text("VIVIROV_AUTOSWAP");
        // vm is captured by reference, so it must outlive the engine wait.
        afterEngineReady(vm, [&vm, model] { vm.swapModel(model); });
    }
    if (env_.isSet("VIVIROV_ATTACH")) vm.addAttachment(env_.text("VIVIROV_ATTACH"));
    if (env_.isOne("VIVIROV_WEB")) vm.setWebSearchEnabled(true);
    if (env_.isSet("VIVIROV_ATTACH_IMAGE")) vm.addImageAttachment(env_.text("VIVIROV_ATTACH_IMAGE"));
}

// then runs whether or not the engine became ready. For example, after 150 failed checks, about 30
// s, it runs anyway.
void ControllerSelfTests::afterEngineReady(QuintoraViewModel& vm, std::function<void()> then) {
    scheduler_.poll(kEngineChecks, kEngineInterval, [&vm] { return vm.engineStatus() == "ready"; },
                    [then = std::move(then)](bool) { then(); });
}

void ControllerSelfTests::seedDemoTasksIfRequested(QuintoraViewModel& vm) {
    if (!env_.isOne("VIVIROV_TASKBOARD")) return;
    TaskStore* store = vm.taskStore();
    // Only an empty board gets the demo: a user's own tasks are never mixed with it.
    if (!store || store->count() != 0) return;
    std::vector<std::optional<uint64_t>> ids;
    // add may return no id. Such tasks, and tasks with no status, are skipped below, and ids[i]
    // stays paired with kDemoTasks[i].
    for (const auto& task : kDemoTasks) ids.push_back(store->add(task.title, task.criteria));
    for (size_t i = 0; i < ids.size(); ++i) {
        if (!ids[i] || !kDemoTasks[i].status) continue;
        store->setStatus(*ids[i], *kDemoTasks[i].status);
        // For example, the failed documentation task gets 10 attempt bumps.
        for (int n = 0; n < kDemoTasks[i].bumps; ++n) store->bumpAttempt(*ids[i]);
    }
    // The board reloads once, after all the writes.
    vm.taskBoard().reload();
}

void ControllerSelfTests::runDemoIfRequested(QuintoraViewModel& vm) {
    if (!env_.isOne("VIVIROV_DEMO")) return;
    const std::string prompt = env_.text("VIVIROV_DEMO_PROMPT");
    // A non-empty VIVIROV_DEMO_PROMPT gives one turn. Otherwise two fixed turns run in order, the
    // second starting from the first's completion.
    afterEngineReady(vm, [this, &vm, prompt] {
        if (!prompt.empty()) {
            demoTurn(vm, prompt, [] {});
            return;
        }
        demoTurn(vm, "In one short sentence, what is Zarnik jewelry?", [this, &vm] {
            demoTurn(vm, "And how is Polki different? One sentence.", [] {});
        });
    });
}

void ControllerSelfTests::runEngineDemoIfRequested(QuintoraViewModel&) {
    // Logs through this class's prefix. The view model is not used.
    DerevududuvBrain::runDemoIfRequested([](const std::string& text) { log(text); });
}

void ControllerSelfTests::demoTurn(QuintoraViewModel& vm, const std::string& text, std::function<void()> then) {
    vm.setInput(text);
    vm.send();
    // The turn is over once nothing is streaming, or when the poll gives up. then follows
    // kTurnSettle later, so it comes at most about 80.5 s after the send.
    scheduler_.poll(kTurnChecks, kTurnInterval, [&vm] { return !vm.anyStreaming(); },
                    [this, then = std::move(then)](bool) { scheduler_.after(kTurnSettle, then); });
}

} // namespace vivirov
