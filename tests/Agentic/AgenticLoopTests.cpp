/*
 * Runs AgenticLoop end to end against a scripted provider, a registry of echo tools, a scripted
 * permission gate and a recording UI sink. Harness builds these parts and injects probes for swap
 * use, the sentinel and a scheduler yield that can request a stop. It turns each activity event
 * into a short "kind:detail" string through statusOf, so tests compare event sequences as text.
 * Journal logs gate asks and handler starts from any thread, which lets tests check that all asks
 * come before any run. The tests cover how a turn ends, the transcript sent to the provider,
 * duplicate and denied calls, the per-answer call bound, parallel versus one-by-one runs,
 * snap-breaks, usage, trimming and cancellation at each place the run waits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "VivirovKit/Agentic/AgenticLoop.h"
#include "VivirovKit/Agentic/SentinelDaemon.h"
#include "VivirovKit/Support/Clock.h"
#include "tests/support/ScriptedProvider.h"
#include "tests/support/WaitUntil.h"

using namespace vivirov;
using test::ScriptedProvider;
using test::ScriptedTurn;
using namespace std::chrono_literals;

namespace {

// Records the order of gate asks and handler starts across threads.
struct Journal {
    // Guards lines, because parallel handlers and a canceller thread touch the journal while the
    // run is going.
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    // Returns a copy taken under the lock, so a caller can read while a handler left running by a
    // cancelled run is still adding lines.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// Approves every call except those whose id is in denied. With waitForever it sleeps until the
// cancel token fires and then denies, which gives the gate case of the cancellation test a wait to
// interrupt.
class ScriptedGate : public AgenticPermissionGate {
public:
    ScriptedGate(Journal& journal, std::set<std::string> denied = {}, bool waitForever = false)
        : journal_(journal), denied_(std::move(denied)), waitForever_(waitForever) {}
    bool approve(const ProviderToolCall& call, std::stop_token cancel) override {
        // Logged before the decision, so denied calls also show up in the ask order.
        journal_.add("ask " + call.id);
        // asks is atomic because a canceller thread polls it through waitUntil while the loop's
        // thread increments it.
        ++asks;
        if (waitForever_) {
            cancellableSleep(std::chrono::hours(1), cancel);
            return false;
        }
        return !denied_.count(call.id);
    }
    std::atomic<int> asks{0};

private:
    Journal& journal_;
    std::set<std::string> denied_;
    bool waitForever_;
};

// Prefixes each surfaced item with its kind, so one ordered list shows how streamed text, tool
// starts and results interleave.
class RecordingUISink : public AgenticUISink {
public:
    void surfaceText(const std::string& t) override { add("text:" + t); }
    void surfaceToolStart(const std::string& l) override { add("start:" + l); }
    void surfaceToolResult(const std::string& n, const std::string& r) override { add("result:" + n + ":" + r); }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void add(std::string s) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(s));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Builds a call from id, name and args in that order; args default to empty, which the duplicate
// check treats as one key per tool name.
ProviderToolCall call(std::string id, std::string name, std::map<std::string, std::string> args = {}) {
    return {std::move(id), std::move(name), std::move(args)};
}

// Maps each event kind to "kind:detail". For example, ToolCallFinished with id c1 and ok false
// gives "done:c1:fail", and RoundUpdated with n 2 and of 10 gives "round:2/10". Kinds not listed
// become "other", so they still hold a place in sequences.
std::string statusOf(const AgentEvent& e) {
    if (auto* t = std::get_if<AgentEvent::Thinking>(&e.value)) return "thinking:" + t->status;
    if (auto* t = std::get_if<AgentEvent::TurnFinished>(&e.value)) return "finished:" + t->summary;
    if (auto* t = std::get_if<AgentEvent::TurnFailed>(&e.value)) return "failed:" + t->reason;
    if (auto* t = std::get_if<AgentEvent::ToolCallStarted>(&e.value)) return "started:" + t->id;
    if (auto* t = std::get_if<AgentEvent::ToolCallFinished>(&e.value))
        return "done:" + t->id + (t->ok ? ":ok" : ":fail");
    if (auto* t = std::get_if<AgentEvent::RoundUpdated>(&e.value))
        return "round:" + std::to_string(t->n) + "/" + std::to_string(t->of);
    return "other";
}

// One loop run over a scripted provider, a registry of echo tools and a gate.
struct Harness {
    Journal journal;
    std::shared_ptr<ToolRegistry> registry = std::make_shared<ToolRegistry>();
    std::shared_ptr<ScriptedGate> gate;
    std::shared_ptr<RecordingUISink> ui = std::make_shared<RecordingUISink>();
    std::shared_ptr<ScriptedProvider> provider;
    SentinelDaemon sentinel;
    // Empty by default. Tests set it to 6500 or 7000 to put the loop on its low-memory, one-by-one
    // path.
    std::optional<double> swapMB;
    std::vector<std::string> events;
    std::vector<AgentEvent> rawEvents;
    std::mutex eventsMutex;
    CapabilityManifest manifest;
    // Keyed by the path argument. A call with no path looks up "" and so normally gets no delay.
    std::map<std::string, std::chrono::milliseconds> delays;
    std::stop_source stop;
    int cancelAtYield = 0; // request a stop in the scheduler yield of this round (1-based)
    // Held by shared_ptr and captured by copy, so the flag outlives the harness when a cancelled
    // run returns before the slow handler ends.
    std::shared_ptr<std::atomic<bool>> slowStopped = std::make_shared<std::atomic<bool>>(false);

    // Registers three tools that share one handler, each with one optional "path" parameter. It
    // also adds each schema to the manifest, so the loop's system prompt lists them.
    explicit Harness(std::vector<ScriptedTurn> turns, std::set<std::string> denied = {}, bool ready = true,
                     bool gateWaits = false) {
        gate = std::make_shared<ScriptedGate>(journal, std::move(denied), gateWaits);
        provider = std::make_shared<ScriptedProvider>(std::move(turns), ready);
        for (std::string name : {"read_file", "web_search", "slow"}) {
            ToolSchema schema{name, "test tool", {{"path", "p", false}}};
            registry->registerTool(schema, [this, name, slowStopped = slowStopped](
                                               const std::map<std::string, std::string>& args, std::stop_token stop) {
                // A missing path becomes "", which the journal line then leaves off, as in "run
                // read_file" rather than "run read_file:".
                const std::string path = args.count("path") ? args.at("path") : "";
                auto it = delays.find(path);
                const auto delay = it == delays.end() ? 0ms : it->second;
                // The last touch of the harness: a cancelled run may already have
                // returned while the slow tool is still running.
                journal.add("run " + name + (args.count("path") ? ":" + path : ""));
                if (name == "slow") {
                    // Ends only when the run stops it; the harness may be gone by then.
                    if (!cancellableSleep(std::chrono::hours(1), stop)) *slowStopped = true;
                    return std::string();
                }
                // This sleep ignores the stop token, so a delayed tool always finishes, even after
                // a stop.
                std::this_thread::sleep_for(delay);
                // Tests expect this exact text in tool messages, for example "read_file says
                // a.txt".
                return name + " says " + path;
            });
            manifest.tools.push_back(schema);
        }
        manifest.description = "caps";
    }

    // Builds fresh probes and a fresh loop on each call. The default stop phrases are "TASK
    // COMPLETE" and "DONE.", and the ending table expects "all done." to match the second.
    AgenticLoop::Result run(int maxIterations = 10, std::vector<ProviderChatMessage> history = {},
                            std::vector<std::string> stopPhrases = {"TASK COMPLETE", "DONE."}) {
        AgenticLoop::Probes probes;
        probes.swapUsedMB = [this] { return swapMB; };
        probes.sentinel = &sentinel;
        // The yield counter lives in the mutable lambda and starts at zero each run. With
        // cancelAtYield 0 it never matches, because ++yields is at least 1. With cancelAtYield 2
        // the stop is requested in the second round's yield.
        probes.schedulerYield = [this, yields = 0]() mutable {
            if (++yields == cancelAtYield) stop.request_stop();
        };
        AgenticLoop loop(provider, registry, gate, ui, maxIterations, AgenticLoop::defaultPersona, stopPhrases, probes);
        // The lock keeps events and rawEvents in step, index for index, if the sink is called from
        // more than one thread.
        loop.setActivitySink([this](const AgentEvent& e) {
            std::lock_guard lock(eventsMutex);
            events.push_back(statusOf(e));
            rawEvents.push_back(e);
        });
        // Runs with temperature 0.2 and the harness's own stop token, the same source that
        // canceller threads and the yield probe stop.
        return loop.run("do the thing", history, manifest, 0.2, stop.get_token());
    }

    // Counts exact matches only; prefix checks use rfind(x, 0) instead.
    size_t countEvent(const std::string& e) { return size_t(std::count(events.begin(), events.end(), e)); }
    // The transcript the provider received in its n-th call.
    std::vector<ProviderChatMessage> request(size_t n) { return provider->requests().at(n); }
};

} // namespace

// A provider that is not ready must fail the turn before any round: zero iterations, no provider
// call and a single failed event.
TEST(AgenticLoop, ProviderNotReadyNeverStreams) {
    Harness h({}, {}, /*ready=*/false);
    auto r = h.run();
    EXPECT_EQ(r.stoppedReason, "error: provider not ready");
    EXPECT_EQ(r.iterations, 0);
    EXPECT_EQ(h.events, (std::vector<std::string>{"failed:provider not ready"}));
    EXPECT_EQ(h.provider->callCount(), 0u);
}

// Each case's last event must be "finished:" plus its reason, including error-like endings such as
// parse_failure.
TEST(AgenticLoop, EndingsTable) {
    struct Case {
        const char* name;
        std::vector<ScriptedTurn> turns;
        int maxIterations;
        std::string reason;
        int iterations;
        int toolCalls;
        std::string finalText;
    };
    // A tool-use stop with no call in it. Three in a row end the turn, and a real call between
    // them resets the count, so the six-turn case runs through to "fine".
    auto toolUseNoCall = ScriptedTurn::text("I will call a tool", StopReason::toolUse());
    std::vector<Case> cases = {
        {"plain answer", {ScriptedTurn::text("hello")}, 10, "end_turn", 1, 0, "hello"},
        {"limit below one runs one round with its calls",
         {ScriptedTurn::calls({call("c1", "read_file", {{"path", "a"}})})}, 0, "budget (max 1 iterations)", 1, 1, ""},
        {"stop phrase wins over the call in the same answer",
         {[] { auto t = ScriptedTurn::text("all done."); t.toolCalls = {call("c1", "read_file")}; return t; }()},
         10, "end_turn (stop phrase)", 1, 0, "all done."},
        {"three unparseable tool-use rounds", {toolUseNoCall, toolUseNoCall, toolUseNoCall}, 10,
         "parse_failure: 3 consecutive tool parse failures", 3, 0, "I will call a tool"},
        {"a call in between resets the parse count",
         {toolUseNoCall, toolUseNoCall, ScriptedTurn::calls({call("c1", "read_file", {{"path", "x"}})}), toolUseNoCall,
          toolUseNoCall, ScriptedTurn::text("fine")},
         10, "end_turn", 6, 1, "fine"},
        {"text-form call then answer",
         {ScriptedTurn::text("<tool_call>{\"tool\":\"read_file\",\"args\":{\"path\":\"a.txt\"}}</tool_call>",
                             StopReason::toolUse()),
          ScriptedTurn::text("it says hi")},
         10, "end_turn", 2, 1, "it says hi"},
        {"auto-continue once, second cut-off ends",
         {ScriptedTurn::text("part one", StopReason::length()), ScriptedTurn::text("part two", StopReason::length())},
         10, "end_turn", 2, 0, "part two"},
        {"round limit", {ScriptedTurn::calls({call("a", "read_file", {{"path", "1"}})}),
                         ScriptedTurn::calls({call("b", "read_file", {{"path", "2"}})})},
         2, "budget (max 2 iterations)", 2, 2, ""},
    };
    // Each case gets a fresh harness, so scripted turns, the journal and events never carry over
    // between cases.
    for (auto& c : cases) {
        Harness h(c.turns);
        auto r = h.run(c.maxIterations);
        EXPECT_EQ(r.stoppedReason, c.reason) << c.name;
        EXPECT_EQ(r.iterations, c.iterations) << c.name;
        EXPECT_EQ(r.toolCalls, c.toolCalls) << c.name;
        EXPECT_EQ(r.finalText, c.finalText) << c.name;
        EXPECT_EQ(h.events.back(), "finished:" + c.reason) << c.name;
    }
}

// The first request holds a rebuilt system message (persona, manifest description and tool
// instructions joined by blank lines), then the history without its old system message, then the
// prompt: 3 messages. The second request adds the assistant's calls and one tool message answering
// c1: 5 messages.
TEST(AgenticLoop, TranscriptSetUpAndFeedback) {
    Harness h({ScriptedTurn::calls({call("c1", "read_file", {{"path", "a.txt"}})}), ScriptedTurn::text("ok")});
    std::vector<ProviderChatMessage> history{ProviderChatMessage::make(ProviderRole::system, "old system"),
                                             ProviderChatMessage::make(ProviderRole::user, "earlier")};
    h.run(10, history);
    auto first = h.request(0);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].role, ProviderRole::system);
    EXPECT_EQ(first[0].content, AgenticLoop::defaultPersona + "\n\ncaps\n\n" + AgenticLoop::toolInstructions);
    EXPECT_EQ(first[1].content, "earlier");
    EXPECT_EQ(first[2].content, "do the thing");
    auto second = h.request(1);
    ASSERT_EQ(second.size(), 5u);
    ASSERT_TRUE(second[3].toolCalls);
    EXPECT_EQ(second[4].role, ProviderRole::tool);
    EXPECT_EQ(second[4].toolCallID, "c1");
    EXPECT_EQ(second[4].content, "read_file says a.txt");
}

// c2 repeats c1's tool and arguments in the same answer. c4 repeats c3 one round later, even
// though c3 was denied. Only c1 and c3 are asked about, and the journal shows that only c1's
// handler ran.
TEST(AgenticLoop, DuplicatesAndDenialsAreAnsweredWithoutRunning) {
    Harness h({ScriptedTurn::calls({call("c1", "read_file", {{"path", "a"}}), call("c2", "read_file", {{"path", "a"}}),
                                    call("c3", "web_search", {{"path", "q"}})}),
               ScriptedTurn::calls({call("c4", "web_search", {{"path", "q"}})}), ScriptedTurn::text("done")},
              {"c3"});
    auto r = h.run();
    EXPECT_EQ(r.toolCalls, 4);
    EXPECT_EQ(h.gate->asks.load(), 2); // c1 and c3; c2 and c4 are duplicates
    EXPECT_EQ(h.countEvent("thinking:skipped duplicate read_file"), 1u);
    EXPECT_EQ(h.countEvent("thinking:skipped duplicate web_search"), 1u);
    auto second = h.request(1);
    // assistant, then the duplicate and denial answers in call order, then the run result.
    std::vector<std::string> tail;
    // The last three messages of the second request: c2's duplicate answer, c3's denial, then c1's
    // result.
    for (size_t i = second.size() - 3; i < second.size(); ++i) tail.push_back(second[i].content);
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "duplicate: same tool+args already called this turn. Use the previous result or change arguments.",
                        "error: the user denied this tool call.", "read_file says a"}));
    EXPECT_EQ(h.journal.snapshot(), (std::vector<std::string>{"ask c1", "ask c3", "run read_file:a"}));
}

// Calls written into the answer's text are bounded as sent ones are: past
// the bound the turn ends with the same reason before any card or run, and
// within it every written call runs (none is silently dropped).
TEST(AgenticLoop, CallsWrittenAsTextAreBoundedLikeSentCalls) {
    // Each written call gets its own path, f0, f1 and so on, so the bound, not the duplicate
    // check, is what applies.
    auto written = [](size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i)
            text += "<tool_call>{\"tool\":\"read_file\",\"args\":{\"path\":\"f" + std::to_string(i) + "\"}}</tool_call>\n";
        return text;
    };
    auto sent = [](size_t count) {
        std::vector<ProviderToolCall> calls;
        for (size_t i = 0; i < count; ++i) calls.push_back(call("c" + std::to_string(i), "read_file", {{"path", "f" + std::to_string(i)}}));
        return calls;
    };
    const std::string reason = "the answer asks for 100000 tool calls; at most 64 are run from one answer";
    // Either form past the bound must end the turn before any ask, card or run: one provider call
    // and an empty journal.
    for (const bool asText : {true, false}) {
        SCOPED_TRACE(asText ? "written as text" : "sent natively");
        Harness h({asText ? ScriptedTurn::text(written(100000), StopReason::toolUse()) : ScriptedTurn::calls(sent(100000)),
                   ScriptedTurn::text("again")});
        auto r = h.run();
        EXPECT_EQ(r.stoppedReason, "error: " + reason);
        EXPECT_EQ(h.gate->asks.load(), 0);
        EXPECT_EQ(h.provider->callCount(), 1u);
        EXPECT_EQ(h.countEvent("failed:" + reason), 1u);
        EXPECT_TRUE(h.journal.snapshot().empty());
    }
    // Exactly at the bound, every written call is asked about and run.
    Harness within({ScriptedTurn::text(written(AgenticLoop::kMaxToolCallsPerAnswer), StopReason::toolUse()),
                    ScriptedTurn::text("done")});
    within.swapMB = 7000; // one by one
    EXPECT_EQ(within.run().toolCalls, int(AgenticLoop::kMaxToolCallsPerAnswer));
    EXPECT_EQ(within.gate->asks.load(), int(AgenticLoop::kMaxToolCallsPerAnswer));
}

TEST(AgenticLoop, DifferentArgumentsAreNeverDuplicates) {
    // Without a separator {a:"1b=2"} and {a:"1", b:"2"} would collide.
    Harness h({ScriptedTurn::calls({call("c1", "read_file", {{"a", "1b=2"}}), call("c2", "read_file", {{"a", "1"}, {"b", "2"}})}),
               ScriptedTurn::text("done")});
    h.swapMB = 7000; // sequential
    h.run();
    // Two asks show that the two argument sets gave different keys.
    EXPECT_EQ(h.gate->asks.load(), 2);
}

// The delays make c1 finish last and c2 first. Even so, done events and tool messages follow call
// order, and the journal holds three asks and then three runs.
TEST(AgenticLoop, AllAsksHappenBeforeAnyToolAndParallelResultsKeepCallOrder) {
    Harness h({ScriptedTurn::calls({call("c1", "read_file", {{"path", "first"}}), call("c2", "read_file", {{"path", "second"}}),
                                    call("c3", "read_file", {{"path", "third"}})}),
               ScriptedTurn::text("done")});
    h.delays = {{"first", 150ms}, {"second", 10ms}, {"third", 60ms}};
    h.run();
    auto journal = h.journal.snapshot();
    ASSERT_EQ(journal.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(journal.begin(), journal.begin() + 3),
              (std::vector<std::string>{"ask c1", "ask c2", "ask c3"}));
    std::vector<std::string> finished;
    for (const auto& e : h.events)
        if (e.rfind("done:", 0) == 0 || e.rfind("thinking:", 0) == 0) finished.push_back(e);
    EXPECT_EQ(finished, (std::vector<std::string>{"thinking:3 tools in parallel…", "done:c1:ok", "done:c2:ok",
                                                  "done:c3:ok", "thinking:drafting…"}));
    auto second = h.request(1);
    EXPECT_EQ(second[second.size() - 3].content, "read_file says first");
    EXPECT_EQ(second[second.size() - 1].content, "read_file says third");
}

// At 6500 the loop reports "swap critical" once, runs the two calls one by one, with a drafting
// notice per round and no parallel notice, and adds a low-memory note to the system prompt.
TEST(AgenticLoop, CriticalSwapRunsCallsOneByOne) {
    Harness h({ScriptedTurn::calls({call("c1", "read_file", {{"path", "1"}}), call("c2", "read_file", {{"path", "2"}})}),
               ScriptedTurn::text("done")});
    h.swapMB = 6500;
    h.run();
    EXPECT_EQ(h.countEvent("thinking:drafting…"), 2u);
    EXPECT_EQ(h.countEvent("thinking:2 tools in parallel…"), 0u);
    EXPECT_EQ(h.countEvent("thinking:swap critical"), 1u);
    auto first = h.request(0);
    EXPECT_NE(first[0].content.find("\n\nSystem memory is critically low"), std::string::npos);
}

// Four calls to an unregistered tool in one answer set off one snap-break. It is appended to the
// fourth call's error after a blank line, as the token and then the directive, so no call gets a
// second message.
TEST(AgenticLoop, UnknownToolsTriggerASnapBreakAnswer) {
    std::vector<ProviderToolCall> calls;
    for (int i = 0; i < 4; ++i) calls.push_back(call("u" + std::to_string(i), "ghost", {{"i", std::to_string(i)}}));
    Harness h({ScriptedTurn::calls(calls), ScriptedTurn::text("ok")});
    h.swapMB = 7000;
    h.run();
    EXPECT_EQ(h.countEvent("thinking:sentinel snap-break"), 1u);
    // Each call gets exactly one answer: the snap-break rides on the fourth's.
    auto second = h.request(1);
    ASSERT_GE(second.size(), 4u);
    // The last four messages answer u0 to u3 in call order.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(second[second.size() - 4 + i].toolCallID, "u" + std::to_string(i));
    const auto& last = second.back();
    EXPECT_EQ(last.content, "error: unknown tool 'ghost'\n\n" + std::string(SentinelSnapBreak::token) + "\n" +
                                SentinelSnapBreak::userDirective);
    EXPECT_EQ(second[second.size() - 2].content, "error: unknown tool 'ghost'");
}

// Turn i reports 100*i prompt and 10 completion tokens. usage is the last turn's {300, 10}, and
// totalUsage sums all three: 100+200+300 = 600 and 10*3 = 30.
TEST(AgenticLoop, UsageReportsLatestAndTotal) {
    std::vector<ScriptedTurn> turns;
    for (int i = 1; i <= 3; ++i) {
        auto t = i < 3 ? ScriptedTurn::calls({call("c" + std::to_string(i), "read_file", {{"path", std::to_string(i)}})})
                       : ScriptedTurn::text("done");
        t.usage = TokenUsage{100 * i, 10};
        turns.push_back(t);
    }
    Harness h(turns);
    auto r = h.run();
    EXPECT_EQ(r.usage, (TokenUsage{300, 10}));
    EXPECT_EQ(r.totalUsage, (TokenUsage{600, 30}));
}

// The second provider call fails. Only the completed first round counts, and the reason adds
// "error: " to the description that the event carries bare.
TEST(AgenticLoop, ProviderFailureEndsWithItsDescription) {
    ScriptedTurn failing;
    failing.failure = LLMProviderError::http(401, "Invalid key");
    Harness h({ScriptedTurn::calls({call("c1", "read_file", {{"path", "a"}})}), failing});
    auto r = h.run();
    EXPECT_EQ(r.stoppedReason, "error: http 401: Invalid key");
    EXPECT_EQ(r.iterations, 1);
    EXPECT_EQ(h.events.back(), "failed:http 401: Invalid key");
}

// The eight history messages plus the system message and the prompt make the 10 in "10→". Each
// message is 4000 characters, so trimming has to drop or summarize some of them.
TEST(AgenticLoop, TrimsLongTranscriptsAgainstTheContextBudget) {
    setenv("VIVIROV_N_CTX", "+8192", 1);
    std::vector<ProviderChatMessage> history;
    for (int i = 0; i < 8; ++i)
        history.push_back(ProviderChatMessage::make(i % 2 ? ProviderRole::assistant : ProviderRole::user,
                                                    std::string(4000, char('a' + i))));
    Harness h({ScriptedTurn::text("short")});
    h.run(10, history);
    // Unset right after the run so that later tests see no context override.
    unsetenv("VIVIROV_N_CTX");
    bool trimmed = false;
    for (const auto& e : h.events)
        trimmed |= e.rfind("thinking:context trimmed 10→", 0) == 0 && e.find("→≤5734 tok)") != std::string::npos;
    EXPECT_TRUE(trimmed);
    auto sent = h.request(0);
    EXPECT_LT(sent.size(), 10u);
    EXPECT_EQ(sent[1].content.rfind("📝 Summarized: ", 0), 0u);
}

// Each streamed piece reaches the UI as its own text item, before the tool's start card and
// result, and the card and result use the registry's display name.
TEST(AgenticLoop, StreamedTextReachesTheUIBeforeToolStarts) {
    ScriptedTurn t = ScriptedTurn::calls({call("c1", "read_file", {{"path", "a"}})});
    t.textPieces = {"one ", "two ", "three"};
    Harness h({t, ScriptedTurn::text("end")});
    h.run();
    auto ui = h.ui->calls();
    ASSERT_GE(ui.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(ui.begin(), ui.begin() + 5),
              (std::vector<std::string>{"text:one ", "text:two ", "text:three", "start:" + ToolRegistry::displayName("read_file"),
                                        "result:" + ToolRegistry::displayName("read_file") + ":read_file says a"}));
}

// The feed learns how long a call the stop caught had run, on the process clock.
TEST(AgenticLoop, AStoppedCallReportsHowLongItRan) {
    // Installed as the process clock for the run and reset to nullptr once the run returns.
    FakeClock clock;
    Clock::setCurrent(&clock);
    Harness h({ScriptedTurn::calls({call("c1", "slow", {{"path", "a"}})}), ScriptedTurn::text("never")});
    // Waits until the slow handler has logged its start, so both the clock advance and the stop
    // land while the call is running.
    std::thread canceller([&] {
        EXPECT_TRUE(test::waitUntil([&] {
            auto j = h.journal.snapshot();
            return !j.empty() && j.back() == "run slow:a";
        })) << "the slow call never started";
        // The test expects this advance back as 4200 in the finished event, so the event's
        // duration is the clock's count divided by a million.
        clock.advance(4'200'000'000);
        h.stop.request_stop();
    });
    auto r = h.run();
    canceller.join();
    Clock::setCurrent(nullptr);
    EXPECT_EQ(r.stoppedReason, "cancelled");
    EXPECT_EQ(std::vector<std::string>(h.events.end() - 2, h.events.end()),
              (std::vector<std::string>{"done:c1:fail", "finished:cancelled"}));
    // The second-to-last raw event is the stopped call's finish: not ok, 4200, "stopped", just
    // before the turn's finished event.
    EXPECT_EQ(h.rawEvents[h.rawEvents.size() - 2], AgentEvent::toolCallFinished("c1", false, 4200, "stopped"));
}

// Stops the run at each of its waits: the yield between rounds through cancelAtYield, a provider
// stream that hangs until cancelled, a gate that never answers, and a slow handler.
TEST(AgenticLoop, CancellationEndsPromptlyWhereverTheRunWaits) {
    enum class Where { betweenRounds, stream, gate, tool };
    for (Where where : {Where::betweenRounds, Where::stream, Where::gate, Where::tool}) {
        std::vector<ScriptedTurn> turns;
        ScriptedTurn first = ScriptedTurn::calls({call("c1", where == Where::tool ? "slow" : "read_file", {{"path", "a"}})});
        first.content = "round one";
        turns.push_back(first);
        ScriptedTurn hang = ScriptedTurn::text("partial");
        hang.hangUntilCancelled = true;
        turns.push_back(where == Where::stream ? hang : ScriptedTurn::text("never"));
        Harness h(turns, {}, true, where == Where::gate);
        if (where == Where::betweenRounds) h.cancelAtYield = 2;
        std::thread canceller([&] {
            if (where == Where::betweenRounds) return;
            EXPECT_TRUE(test::waitUntil([&] {
                if (where == Where::stream) return h.provider->callCount() == 2;
                if (where == Where::gate) return h.gate->asks.load() == 1;
                auto j = h.journal.snapshot();
                return !j.empty() && j.back() == "run slow:a";
            })) << "the run never reached the wait under test " << int(where);
            // The short pause lets the run settle into the wait after the condition turns true, so
            // the stop hits the wait itself.
            std::this_thread::sleep_for(20ms);
            h.stop.request_stop();
        });
        auto r = h.run();
        canceller.join();
        EXPECT_EQ(r.stoppedReason, "cancelled") << int(where);
        EXPECT_EQ(h.events.back(), "finished:cancelled") << int(where);
        // A stop at the gate or inside the tool ends the first round before it counts. A stop
        // between rounds or in the second stream comes after round one has completed.
        const int rounds = (where == Where::gate || where == Where::tool) ? 0 : 1;
        EXPECT_EQ(r.iterations, rounds) << int(where);
        // In every case the final text is the last completed answer, which is round one's content.
        EXPECT_EQ(r.finalText, "round one") << int(where);
        // A stopped run stops the handler it left running.
        if (where == Where::tool) {
            // After the run returns, the handler it left running must still see its stop token
            // fire.
            EXPECT_TRUE(test::waitUntil([&] { return h.slowStopped->load(); }));
        }
    }
}
