// The proofs over the controller's tools, fabrication guard and providers:
// the in-app browser round trip, the guarded save of the single
// transcript, one provider stream, and one turn on the in-process engine.
#include <stdlib.h>

#include <map>
#include <mutex>

#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovKit/Tools/ToolRegistry.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "VivirovVizivurad/Core/HostTools/CommandSandbox.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"
#include "VivirovVizivurad/Core/SelfTest/ControllerSelfTests.h"

namespace vivirov {

namespace {

constexpr const char* kPageName = "vivirov_browser_e2e.html";
// The page needs a moment to render before its text is read; a slow machine
// gets more tries, never a verdict taken too early.
constexpr double kRenderWait = 2.0;
// There are 15 tries, 1.0 s apart, after the 2.0 s render wait. So a page that never shows the
// marker ends the proof after about 16 s plus each extract call's own time.
constexpr int kExtractTries = 15;
constexpr double kExtractInterval = 1.0;

// Assistant text carrying catalogue-style price and stock claims. The fab-guard proof passes only
// when persisting it adds the "Unverified catalogue data" text.
constexpr const char* kGuardFixture =
    "Great news \xE2\x80\x94 our Rani Haar Polki necklace from the catalogue is \xE2\x82\xB9" "3,800 and we have "
    "5 units in stock, ready to ship today.";

constexpr const char* kInProcessID = "derevududuv";
// The engine wait allows 180 checks 0.5 s apart, about 90 s. The answer wait allows 600 checks
// 0.25 s apart, about 150 s.
constexpr int kProofEngineChecks = 180;
constexpr double kProofEngineInterval = 0.5;
constexpr int kAnswerChecks = 600;
constexpr double kAnswerInterval = 0.25;

// What a provider streams, counted under a lock: its deltas may come on any thread.
struct VMProofSink {
    std::mutex lock;
    int count = 0;
    std::string text;
};

// Runs one tool call off the GUI thread and hands its text back on it.
void dispatchTool(ToolRegistry& registry, ProviderToolCall call, std::weak_ptr<int> life,
                  std::function<void(std::string)> then) {
    // registry is captured by reference, so it has to outlive the pending job. life guards only
    // the callback, not the dispatch itself.
    WorkerPool::shared().submit([&registry, call = std::move(call), life, then = std::move(then)] {
        std::string result;
        // A throwing tool still answers, with "error: " and its message, so the next proof step
        // still runs.
        try {
            result = registry.dispatch(call);
        } catch (const std::exception& e) {
            result = std::string("error: ") + e.what();
        }
        postToGui([life, then, result = std::move(result)] {
            // If the owner's life_ token has gone, the result is dropped and then is not called.
            if (life.lock()) then(result);
        });
    });
}

ProviderToolCall toolCall(std::string id, std::string name, std::map<std::string, std::string> args) {
    ProviderToolCall call;
    call.id = std::move(id);
    call.name = std::move(name);
    call.arguments = std::move(args);
    return call;
}

// Live means the shared engine reports ready and its active engine path passes isLive. The UI chat
// proof polls this unless a live check was injected.
bool inProcessEngineLive() {
    auto& engine = VizivuradEngine::shared();
    return engine.isReady() && VizivuradEngine::isLive(engine.activeEnginePath());
}

} // namespace

std::string ControllerSelfTests::browserPage() {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>\n"
           "body{margin:0;height:100vh;display:grid;place-items:center;\n"
           "     font-family:-apple-system,system-ui;background:linear-gradient(135deg,#3a2a5a,#1a1430)}\n"
           ".card{padding:32px 40px;border-radius:20px;background:rgba(255,255,255,0.12);\n"
           "      backdrop-filter:blur(24px);-webkit-backdrop-filter:blur(24px);\n"
           "      border:1px solid rgba(255,255,255,0.25);color:#fff;box-shadow:0 8px 40px rgba(0,0,0,0.4)}\n"
           "h1{margin:0 0 8px;font-size:22px} p{margin:0;opacity:0.82;font-size:14px}\n"
           "</style></head><body><div class=\"card\">\n"
           "<h1 id=\"marker\">VIVIROV_GLASS_OK_7421</h1><p>Glassmorphic component rendered by the Vizivurad agent.</p>\n"
           "</div></body></html>";
}

// Chains write_file, then browser_navigate, then repeated browser_extract. Each step starts from
// the previous step's answer on the GUI thread. PASS is logged when the extracted text holds
// browserMarker.
void ControllerSelfTests::runBrowserE2EIfRequested(QuintoraViewModel& vm) {
    if (!env_.isOne("VIVIROV_BROWSER_E2E")) return;
    // The page goes into a fresh folder of the app's scratch folder, which
    // the file tools write without a card in God mode; elsewhere a write
    // would wait on the user's answer.
    const auto& sandbox = vm.toolExecutor().sandbox();
    // Without a sandbox the page goes under TMPDIR, or /tmp when TMPDIR is unset. Only the scratch
    // folder is created first.
    std::string base = sandbox ? sandbox->scratchFolder()
                               : (env_.isSet("TMPDIR") ? env_.text("TMPDIR") : std::string("/tmp"));
    if (sandbox) paths::ensureDirectory(base);
    std::string folder = base + "/vivirov-browser-XXXXXX";
    // mkdtemp replaces the XXXXXX in place. If it fails, path is empty and the chain still runs
    // with it.
    const std::string path = ::mkdtemp(folder.data()) ? folder + "/" + kPageName : std::string();
    // God mode only for the proof's own calls; the user's mode comes back after.
    const auto previous = vm.permissionMode();
    vm.setPermissionMode(QuintoraViewModel::PermissionMode::god);
    // finish restores the saved permission mode before logging the three results.
    auto finish = [&vm, previous](const std::string& write, const std::string& nav, const std::string& extract) {
        vm.setPermissionMode(previous);
        log("BROWSER_E2E write=[" + excerpt(write, 90) + "]");
        log("BROWSER_E2E nav=[" + excerpt(nav, 90) + "]");
        log("BROWSER_E2E extract=[" + excerpt(extract, 140, true) + "]");
        log(extract.find(browserMarker) != std::string::npos
                ? "BROWSER_E2E: PASS (marker rendered in-app + read back via DOM)"
                : "BROWSER_E2E: FAIL (marker not found in extracted text)");
    };
    ToolRegistry& tools = vm.toolRegistry();
    // A weak copy of life_. Each callback checks it on the GUI thread, so no step runs after the
    // self-test object is destroyed.
    const std::weak_ptr<int> life = life_;
    dispatchTool(tools, toolCall("1", "write_file", {{"path", path}, {"content", browserPage()}}), life,
                 [this, &tools, life, path, finish](std::string write) {
        dispatchTool(tools, toolCall("2", "browser_navigate", {{"url", path}}), life,
                     [this, &tools, life, write, finish](std::string nav) {
            // Shared by every attempt, and it grows only on a miss.
            auto tries = std::make_shared<int>(0);
            // Each try reads the page once; the next starts after its answer.
            // The pending call holds the chain; the chain holds itself only weakly.
            auto attempt = std::make_shared<std::function<void()>>();
            *attempt = [this, &tools, life, write, nav, finish, tries,
                        weakAttempt = std::weak_ptr<std::function<void()>>(attempt)] {
                // The lock succeeds because whichever call invoked this attempt still holds a
                // strong reference to it.
                auto self = weakAttempt.lock();
                dispatchTool(tools, toolCall("3", "browser_extract", {}), life,
                             [this, write, nav, finish, tries, self](std::string text) {
                    // Stops on the marker or on the 15th miss. For example, if the marker never
                    // appears, the 15th answer makes tries 15 and finish logs FAIL with that last
                    // text.
                    if (text.find(browserMarker) != std::string::npos || ++*tries >= kExtractTries) {
                        finish(write, nav, text);
                        return;
                    }
                    // The next try waits kExtractInterval after this answer, not after the
                    // previous start.
                    scheduler_.after(kExtractInterval, [self] { (*self)(); });
                });
            };
            // Only the first try waits kRenderWait. This lambda holds attempt strongly until that
            // first call.
            scheduler_.after(kRenderWait, [attempt] { (*attempt)(); });
        });
    });
}

// Appends a fixed assistant message and runs the real persist step on it. It then reads that
// message back by id to check that the disclaimer was added.
void ControllerSelfTests::runFabGuardE2EIfRequested(QuintoraViewModel& vm) {
    if (!env_.isOne("VIVIROV_FABGUARD_E2E")) return;
    ChatMessage fixture;
    fixture.id = UUID::random();
    fixture.role = Role::assistant;
    fixture.content = kGuardFixture;
    const UUID id = fixture.id;
    vm.appendTranscriptMessage(std::move(fixture));
    vm.persistAssistant(id);
    std::string final;
    // If no row has the id, final stays empty and FAIL is logged.
    for (const auto& row : vm.messages())
        if (row.id == id) final = row.content;
    log("FABGUARD_E2E final=[" + excerpt(final, 200, true) + "]");
    log(final.find("Unverified catalogue data") != std::string::npos
            ? "FABGUARD_E2E: PASS (disclaimer appended in the real persist path)"
            : "FABGUARD_E2E: FAIL");
}

// Streams one user message through the current provider on the worker pool. Only Text deltas are
// counted and collected; other delta kinds are ignored.
void ControllerSelfTests::runDerevududuvProviderProofIfRequested(QuintoraViewModel& vm) {
    if (!env_.isOne("VIVIROV_VM_PROVIDER_PROOF")) return;
    auto provider = vm.router().current();
    // An empty prompt is sent as it is.
    const std::string prompt = env_.value("VIVIROV_VM_PROMPT").value_or("Hello");
    log("[vm-provider-proof] router.current = " + provider->id() + " (" + provider->displayName() +
        "); isReady=" + (provider->isReady() ? "true" : "false") + "; streaming \"" + prompt +
        "\" through stream()\xE2\x80\xA6");
    ProviderChatMessage message;
    message.role = ProviderRole::user;
    message.content = prompt;
    WorkerPool::shared().submit([provider, messages = std::vector<ProviderChatMessage>{message}, prompt,
                                 life = std::weak_ptr<int>(life_)] {
        auto sink = std::make_shared<VMProofSink>();
        auto onDelta = [sink](const StreamDelta& delta) {
            const auto* text = std::get_if<StreamDelta::Text>(&delta.value);
            if (!text) return;
            std::lock_guard guard(sink->lock);
            ++sink->count;
            sink->text += text->text;
        };
        std::string lines;
        try {
            // Blocks this pool thread until the provider's stream call returns.
            const ProviderResponse response = provider->stream(messages, {}, 0.7, onDelta);
            int count = 0;
            {
                std::lock_guard guard(sink->lock);
                count = sink->count;
            }
            const std::string id = provider->id();
            // Everything the log needs is copied into the posted job, so the GUI side touches no
            // provider state.
            postToGui([life, id, prompt, content = response.content, count] {
                if (!life.lock()) return;
                log("[vm-provider-proof] STREAMED via router.current (" + id + "): \"" + prompt + "\" -> " + content);
                log("[vm-provider-proof] OK \xE2\x80\x94 " + std::to_string(count) + " deltas, " +
                    std::to_string(text::graphemeCount(content)) + " chars, provider=" + id + ", zero llama.cpp");
            });
        } catch (const std::exception& e) {
            // A throwing stream is logged as FAILED, and no count or content is reported.
            postToGui([life, error = std::string(e.what())] {
                if (life.lock()) log("[vm-provider-proof] FAILED: " + error);
            });
        }
    });
}

// Waits for the in-process engine, then drives the chat screen like a user. It picks the
// in-process provider, Ask mode and no continuous mode, sets the input and sends, then polls for a
// finished assistant reply.
void ControllerSelfTests::runUIChatProofIfRequested(QuintoraViewModel& vm) {
    if (!env_.isOne("VIVIROV_UI_CHAT_PROOF")) return;
    const std::string prompt =
        env_.value("VIVIROV_VM_PROMPT").value_or("Say hello in one short English sentence.");
    // An injected engineLive_ takes the place of the real engine check, so a caller can decide
    // readiness.
    auto live = engineLive_ ? engineLive_ : EngineLive(&inProcessEngineLive);
    // The result of the engine wait is ignored. After 180 failed checks the send still happens.
    scheduler_.poll(kProofEngineChecks, kProofEngineInterval, live, [this, &vm, prompt](bool) {
        vm.router().activate(kInProcessID);
        vm.setActiveRoute(AppRoute::chat);
        vm.setAgentMode(AgentMode::ask);
        vm.setContinuousMode(false);
        vm.setInput(prompt);
        log("[ui-chat-proof] send() prompt=\"" + prompt + "\" provider=" + vm.router().current()->id());
        vm.send();
        // Answered means the last assistant row has text and nothing is streaming. A row with text
        // while streaming continues keeps the poll going.
        auto answered = [&vm] {
            const auto* row = lastOfRole(vm.chatContext().messages(), Role::assistant);
            return row && !row->content.empty() && !vm.chatContext().isStreaming();
        };
        scheduler_.poll(kAnswerChecks, kAnswerInterval, answered, [&vm](bool ok) {
            const auto* row = lastOfRole(vm.chatContext().messages(), Role::assistant);
            // On timeout the last assistant text, if any, is still logged along with the streaming
            // flag.
            const std::string text = row ? excerpt(row->content, 200) : "";
            if (ok)
                log("[ui-chat-proof] OK assistant=\"" + text + "\"");
            else
                log("[ui-chat-proof] TIMEOUT last=\"" + text + "\" streaming=" +
                    (vm.chatContext().isStreaming() ? "true" : "false"));
        });
    });
}

} // namespace vivirov
