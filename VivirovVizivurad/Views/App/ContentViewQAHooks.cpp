// The main window's automation hooks: the table of VIVIROV_* rows, the
// probes and the demo fixtures.
#include "VivirovVizivurad/Views/App/ContentViewQAHooks.h"

#include <unistd.h>

#include <QOffscreenSurface>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "VivirovKit/Agentic/AgentEvent.h"
#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovKit/Tools/ToolRegistry.h"
#include "VivirovVizivurad/Core/Navigation/AppRoute.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Core/Chat/PermissionGate.h"
#include "VivirovVizivurad/Core/Chat/PermissionVerdict.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchManager.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "VivirovVizivurad/Core/EngineHost/ClockTimer.h"
#include "VivirovVizivurad/Core/Knowledge/GraphContext.h"
#include "VivirovVizivurad/Views/Graph/GraphBenchmark.h"
#include "VivirovVizivurad/Views/Graph/GraphGLRenderer.h"
#include "VivirovVizivurad/Views/QuickAsk/QuickAskController.h"

namespace vivirov {

namespace {

// Delays in seconds for the at() rows. at() keys each delay by whole milliseconds, so every row at
// kInputDelay lands in the 600 ms bucket and runs in one job.
constexpr double kInputDelay = 0.6;
constexpr double kRouteDelay = 0.9;
constexpr double kPromptDelay = 1.2;
// The dispatch-focus poll: 900 checks, 200 ms apart (about 3 minutes).
constexpr int kFocusChecks = 900;
constexpr double kFocusInterval = 0.2;
// The dispatch-prompt wait for a ready provider: 90 checks, 2 s apart.
constexpr int kReadyChecks = 90;
constexpr double kReadyInterval = 2.0;

// Put into the Quick Ask panel at once for VIVIROV_QUICKASK; the panel itself is shown only after
// kInputDelay.
constexpr const char* kQuickAskDraft =
    "Audit the Q3 revenue deck, then draft a reply to the Etsy seller-support thread.";
constexpr const char* kCardCommand = "rm -rf ~/Library/Caches/com.dudive.vivirov && echo \"cleared\"";

// The demo dispatch's objective asks the provider to answer with nothing but one fixed fenced svg
// block.
constexpr const char* kDispatchObjective =
    "Reply with ONLY this, nothing else: ```svg\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\"><circle cx=\"50\" cy=\"50\" r=\"36\" "
    "fill=\"#22d3ee\"/></svg>\n```";

constexpr const char* kHTMLDemo = R"ART(<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
body{margin:0;background:#0c0c11;color:#ececf1;font-family:-apple-system,system-ui,sans-serif;height:100vh;display:grid;place-items:center}
.card{text-align:center}
.btn{margin-top:16px;padding:10px 22px;background:#3b82f6;color:#fff;border:none;border-radius:8px;font-size:15px;cursor:pointer}
</style></head><body><div class="card"><h1>Hello from Vivirov Co-Work</h1><button class="btn">Click me</button></div></body></html>)ART";
constexpr const char* kReactDemo = R"ART(// Counter.
function App() {
  const [n, setN] = React.useState(0);
  return (
    <div style={{padding: 32, fontFamily: 'system-ui', textAlign: 'center'}}>
      <h1 style={{margin: 0}}>Counter</h1>
      <p style={{fontSize: 56, margin: '14px 0'}}>{n}</p>
      <button onClick={() => setN(n + 1)} style={{padding: '10px 22px', fontSize: 16, background: '#22d3ee', border: 'none', borderRadius: 8, cursor: 'pointer'}}>+1</button>
    </div>
  );
})ART";
constexpr const char* kMermaidDemo = "graph TD\n  A[Cart] --> B{Logged in?}\n  B -->|Yes| C[Shipping]\n"
                                     "  B -->|No| D[Sign in]\n  D --> C\n  C --> E[Payment]\n  E --> F[Confirm]";
constexpr const char* kSVGDemo = R"ART(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 340 210" role="img" fill="none">
<style>text{font:12px -apple-system,system-ui,sans-serif;fill:#9aa}</style>
<rect x="35" y="120" width="46" height="60" rx="4" fill="#22d3ee"/>
<rect x="105" y="80" width="46" height="100" rx="4" fill="#22d3ee"/>
<rect x="175" y="45" width="46" height="135" rx="4" fill="#22d3ee"/>
<rect x="245" y="95" width="46" height="85" rx="4" fill="#22d3ee"/>
<line x1="25" y1="180" x2="320" y2="180" stroke="#444"/>
<text x="48" y="198">Q1</text><text x="118" y="198">Q2</text><text x="188" y="198">Q3</text><text x="258" y="198">Q4</text>
</svg>)ART";

// Maps VIVIROV_WORKSPACE by exact, case-sensitive match. Any other text gives nullopt, and
// applyQAHooks then skips the workspace row and the graph query with it.
std::optional<QuintoraViewModel::WorkspaceMode> workspaceFromText(const std::string& text) {
    using Mode = QuintoraViewModel::WorkspaceMode;
    if (text == "cowork") return Mode::coWork;
    if (text == "taskboard") return Mode::taskBoard;
    if (text == "ruzoravir") return Mode::ruzorAvir;
    return std::nullopt;
}

// Maps VIVIROV_ROUTE by exact, case-sensitive match. Unknown text schedules no route row.
std::optional<AppRoute> routeFromText(const std::string& text) {
    if (text == "chat") return AppRoute::chat;
    if (text == "cowork") return AppRoute::cowork;
    if (text == "code") return AppRoute::code;
    if (text == "nexus") return AppRoute::nexus;
    return std::nullopt;
}

// Only '\n' is replaced, so the probe's log line stays on one line; other control characters pass
// through.
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

} // namespace

// Without a given exit, ::_exit ends the process at once, without atexit handlers or static
// destructors.
ContentViewQAHooks::ContentViewQAHooks(Targets targets, HookEnvironment environment, ClockTimer& timer, Exit exit)
    : targets_(std::move(targets)), env_(std::move(environment)), scheduler_(timer), exit_(std::move(exit)) {
    if (!exit_) exit_ = [](int status) { ::_exit(status); };
}

// Builds a fresh sample each call with a new random id. isStreaming is false, so the content is
// complete. The kind is lowercased through unsigned char for std::tolower, so "HTML" picks html.
// Empty or unknown text falls to the SVG chart.
Artifact ContentViewQAHooks::demoArtifact(const std::string& kind) {
    std::string lower = kind;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    Artifact artifact;
    artifact.id = UUID::random();
    artifact.isStreaming = false;
    if (lower == "html") {
        artifact.kind = ArtifactKind::html;
        artifact.title = "Hello Page";
        artifact.content = kHTMLDemo;
    } else if (lower == "react") {
        artifact.kind = ArtifactKind::react;
        artifact.title = "Counter";
        artifact.content = kReactDemo;
    } else if (lower == "mermaid") {
        artifact.kind = ArtifactKind::mermaid;
        artifact.title = "Checkout Flow";
        artifact.content = kMermaidDemo;
    } else {
        artifact.kind = ArtifactKind::svg;
        artifact.title = "Quarterly Sales";
        artifact.content = kSVGDemo;
    }
    return artifact;
}

const char* ContentViewQAHooks::demoDispatchObjective() { return kDispatchObjective; }

bool ContentViewQAHooks::webFetchPassed(const std::string& result) {
    // "web_fetch <url> → HTTP <status>, …": a transport error or a refusal
    // has no status, and a 4xx or 5xx page is no successful fetch.
    return text::startsWith(result, "web_fetch ") && result.find(" \xE2\x86\x92 HTTP 2") != std::string::npos;
}

// Example: "a ||| ||| b|||" gives ["a", "b"]: the middle and trailing parts trim to empty and are
// dropped. Empty text gives no parts.
std::vector<std::string> ContentViewQAHooks::dispatchParts(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find("|||", start);
        // With no further separator the substring runs to the end; otherwise it stops just before
        // the "|||".
        std::string part = text::trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!part.empty()) parts.push_back(std::move(part));
        if (end == std::string::npos) break;
        // Steps past the three-character separator.
        start = end + 3;
    }
    return parts;
}

// Delays that round to the same millisecond share a bucket. Only the first row of an empty bucket
// schedules a job; later rows join it and run in insertion order.
void ContentViewQAHooks::at(double seconds, std::function<void()> effect) {
    const long long key = std::llround(seconds * 1000);
    auto& bucket = buckets_[key];
    bucket.push_back(std::move(effect));
    // A size above one means the job for this key is already pending.
    if (bucket.size() > 1) return;
    // One job per delay runs its rows in table order.
    scheduler_.after(seconds, [this, key] {
        // The rows are moved out and the key erased before any row runs. A row that calls at()
        // with the same delay therefore starts a new bucket and its own job, instead of changing
        // the list being run.
        auto rows = std::move(buckets_[key]);
        buckets_.erase(key);
        for (auto& row : rows) row();
    });
}

// Callers pass int(AppRoute::…), which is cast straight back.
void ContentViewQAHooks::route(int appRoute) {
    // The router announces only a change; the same route stays untouched.
    targets_.router.setCurrentRoute(static_cast<AppRoute>(appRoute));
}

// Variables are read in this fixed order. Mode, permission and vault changes apply at once; the
// rest are queued by delay. Example: at kRouteDelay the workspace, empty co-work, artifact,
// dispatch demo and VIVIROV_ROUTE rows run in that order, so a VIVIROV_ROUTE target is set after
// any co-work route of the same tick.
void ContentViewQAHooks::applyQAHooks() {
    QuintoraViewModel& vm = targets_.vm;
    // Returns before every other variable is looked at.
    if (env_.isSet("VIVIROV_GRAPH_BENCH")) {
        // The benchmark alone: it ends the process when it is done. A GL
        // surface is made here, on the GUI thread, for the worker's context.
        QOffscreenSurface* surface = nullptr;
        // Without GL support the benchmark is given a null surface.
        if (GraphGLRenderer::available()) {
            surface = new QOffscreenSurface;
            surface->setFormat(GraphGLRenderer::format());
            surface->create();
        }
        // exit is captured by value, so the worker job never reaches through this.
        WorkerPool::shared().submit([exit = exit_, surface] {
            GraphBenchmark::runPhysicsBenchmark(surface);
            exit(0);
        });
        return;
    }
    const int cowork = int(AppRoute::cowork);
    if (env_.isSet("VIVIROV_DEMO_INPUT"))
        at(kInputDelay, [&vm, text = env_.text("VIVIROV_DEMO_INPUT")] { vm.setInput(text); });
    // The model's flag is set now. The window's look follows after kInputDelay, through the
    // optional callback, which may be empty.
    if (env_.isOne("VIVIROV_DEEPREAD")) {
        vm.setDeepReadMode(true);
        at(kInputDelay, [apply = targets_.applyDeepRead] {
            if (apply) apply(true);
        });
    }
    // The probe ends the process once its result reaches the GUI thread.
    if (env_.isSet("VIVIROV_WEBFETCH")) runWebFetchProbe(env_.text("VIVIROV_WEBFETCH"));
    const std::string workspace = env_.text("VIVIROV_WORKSPACE");
    if (auto mode = workspaceFromText(workspace)) {
        vm.setWorkspaceMode(*mode);
        at(kRouteDelay, [&vm, mode] { vm.setWorkspaceMode(*mode); });
        // The graph query runs only with the ruzoravir workspace.
        if (workspace == "ruzoravir" && env_.isSet("VIVIROV_GRAPH_QUERY"))
            runGraphQuery(env_.text("VIVIROV_GRAPH_QUERY"));
    }
    if (env_.isOne("VIVIROV_COWORK_EMPTY"))
        at(kRouteDelay, [this, &vm, cowork] {
            vm.newChat();
            route(cowork);
        });
    if (env_.isSet("VIVIROV_ARTIFACT_DEMO"))
        at(kRouteDelay, [this, &vm, cowork, kind = env_.text("VIVIROV_ARTIFACT_DEMO")] {
            vm.showArtifact(demoArtifact(kind));
            route(cowork);
        });
    if (env_.isOne("VIVIROV_DISPATCH_DEMO"))
        at(kRouteDelay, [this, &vm, cowork] {
            route(cowork);
            vm.dispatchManager().enqueue(kDispatchObjective);
        });
    if (env_.isOne("VIVIROV_DISPATCH_FOCUS")) pollDispatchFocus();
    // Only "god" and "accept" change the permission mode; any other value leaves it as it is.
    const std::string permission = env_.text("VIVIROV_PERMISSION");
    if (permission == "god") vm.setPermissionMode(QuintoraViewModel::PermissionMode::god);
    if (permission == "accept") vm.setPermissionMode(QuintoraViewModel::PermissionMode::accept);
    if (env_.isOne("VIVIROV_VAULT")) vm.setShowVault(true);
    // Routing waits 1.2 s, while the readiness poll starts now.
    if (env_.isSet("VIVIROV_DISPATCH_PROMPT")) {
        at(kPromptDelay, [this, cowork] { route(cowork); });
        runDispatchPrompt(env_.text("VIVIROV_DISPATCH_PROMPT"));
    }
    WindowShots::startQAShotSeries(env_, scheduler_);
    if (env_.isOne("VIVIROV_ACTIVITY_DEMO")) feedActivityDemo();
    // Queued after the other kRouteDelay rows, so this route runs last in that job.
    if (auto target = routeFromText(env_.text("VIVIROV_ROUTE")))
        at(kRouteDelay, [this, target] { route(int(*target)); });
    if (env_.isOne("VIVIROV_QUICKASK")) {
        targets_.quickAsk.setDraft(QString::fromUtf8(kQuickAskDraft));
        at(kInputDelay, [&quickAsk = targets_.quickAsk] { quickAsk.show(); });
    }
    if (env_.isOne("VIVIROV_COMMANDCARD"))
        // Only shown: no run waits for this verdict, so no answer starts a command.
        vm.permissionGate().enqueue(PendingCommand{UUID::random(), "Bash", kCardCommand},
                                    std::make_shared<PermissionVerdict>());
    WindowShots::scheduleQAShot(env_, scheduler_, exit_);
}

// The worker holds the registry pointer, a copy of the call, the exit and a weak pointer to life_.
// An exception becomes "error: …" text, which webFetchPassed rejects. Back on the GUI thread the
// verdict is logged with a 160-long prefix from text::graphemePrefix, then the process exits with
// 0 on pass or 1 on fail. If the hooks are gone first, nothing is logged and exit is not called.
void ContentViewQAHooks::runWebFetchProbe(const std::string& url) {
    ProviderToolCall call;
    call.id = "qa-webfetch";
    call.name = "web_fetch";
    call.arguments["url"] = url;
    ToolRegistry* tools = &targets_.vm.toolRegistry();
    // life_ is owned only by this object, so lock() fails once it is destroyed.
    WorkerPool::shared().submit([tools, call, life = std::weak_ptr<int>(life_), exit = exit_] {
        std::string result;
        try {
            result = tools->dispatch(call);
        } catch (const std::exception& e) {
            result = std::string("error: ") + e.what();
        }
        postToGui([life, exit, result] {
            if (!life.lock()) return;
            const bool pass = webFetchPassed(result);
            logLine(std::string("WEBFETCH_E2E: ") + (pass ? "PASS" : "FAIL") + " \xE2\x80\x94 " +
                    oneLine(text::graphemePrefix(result, 160)));
            exit(pass ? 0 : 1);
        });
    });
}

// The lookup runs on a worker. The IDs are handed to the view model on the GUI thread only while
// these hooks still exist.
void ContentViewQAHooks::runGraphQuery(const std::string& query) {
    GraphContext* graph = &targets_.vm.graph();
    QuintoraViewModel* vm = &targets_.vm;
    WorkerPool::shared().submit([graph, vm, query, life = std::weak_ptr<int>(life_)] {
        auto ids = graph->relatedIDs(query, 2, 24, {});
        postToGui([vm, life, ids = std::move(ids)]() mutable {
            if (life.lock()) vm->setSynapticRecallIDs(std::move(ids));
        });
    });
}

// The predicate and completion are separate callables, so the found dispatch travels between them
// in a shared optional. Polling stops at the first check that finds one, up to kFocusChecks tries.
// On a timeout (ok false) nothing happens.
void ContentViewQAHooks::pollDispatchFocus() {
    QuintoraViewModel& vm = targets_.vm;
    auto found = std::make_shared<std::optional<Dispatch>>();
    // Copies the first dispatch in history order that has an artifact.
    auto withArtifact = [&vm, found] {
        for (const auto& dispatch : vm.dispatchManager().history())
            if (dispatch.artifact) {
                *found = dispatch;
                return true;
            }
        return false;
    };
    scheduler_.poll(kFocusChecks, kFocusInterval, withArtifact, [this, &vm, found](bool ok) {
        if (!ok || !*found) return;
        route(int(AppRoute::cowork));
        vm.setFocusedDispatch(**found);
    });
}

// The completion ignores its flag: after at most 90 × 2 s = 180 s, the parts are enqueued even if
// the provider never became ready. Example: "a|||b" enqueues two jobs.
void ContentViewQAHooks::runDispatchPrompt(const std::string& text) {
    QuintoraViewModel& vm = targets_.vm;
    // Ready or not after the wait, the parts are enqueued.
    scheduler_.poll(kReadyChecks, kReadyInterval, [&vm] { return vm.router().current()->isReady(); },
                    [&vm, text](bool) {
                        for (const auto& part : dispatchParts(text)) vm.dispatchManager().enqueue(part);
                    });
}

// Nine scripted events: a turn start, two rounds, one tool call that succeeds and one that fails,
// a thinking line and the end of the turn.
void ContentViewQAHooks::feedActivityDemo() {
    struct Timed {
        double seconds;
        AgentEvent event;
    };
    const std::vector<Timed> events = {
        {0.2, AgentEvent{AgentEvent::TurnStarted{"Demo Provider", std::string("QA")}}},
        {0.5, AgentEvent::roundUpdated(1, 12)},
        {0.8, AgentEvent::toolCallStarted("t1", "web_search", "query: \"vivirov vizivurad qa\"")},
        {1.6, AgentEvent::toolCallFinished("t1", true, 780, "5 results \xE2\x80\x94 top: https://docs.example.com/vivirov")},
        {1.8, AgentEvent::thinking("drafting\xE2\x80\xA6")},
        {2.2, AgentEvent::roundUpdated(2, 12)},
        {2.4, AgentEvent::toolCallStarted("t2", "execute_bash", "command: cmake --build build")},
        {3.2, AgentEvent::toolCallFinished("t2", false, 812, "error: no such module 'Demo'")},
        {3.5, AgentEvent::turnFinished("end_turn")},
    };
    // Fed from the timer's thread: the model takes events from any thread
    // and applies them on the GUI thread in order.
    AgentActivityModel* activity = &targets_.vm.activity();
    // These bypass the at() buckets and go straight to the timer in nanoseconds: 0.2 s becomes
    // 200000000.
    for (const auto& timed : events)
        scheduler_.timer().after(uint64_t(timed.seconds * 1e9), [activity, event = timed.event] { activity->feed(event); });
}

} // namespace vivirov
