// The local provider over real first-generation engines on small written
// models: whole turns, the loop on top, cancellation, concurrent first turns,
// model changes, the second-generation branch and the start-up demo.
#include <gtest/gtest.h>

// Before any Qt header: Qt's `emit` macro would rename the loop's member.
#include "VivirovKit/Agentic/AgenticLoop.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VivirovKit/Agentic/SentinelDaemon.h"
#include "VivirovKit/Support/Cancellation.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/EngineHost/DerevududuvBrain.h"
#include "VivirovVizivurad/Core/EngineHost/DerevududuvProvider.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "engine/include/vm_engine.h"
#include "tests/support/ScopedEnv.h"
#include "tests/VMEngine/QwenModel.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

using namespace vivirov;
using test::ScopedEnv;
using test::TempDir;

namespace {

// Shorthand for ProviderChatMessage::make so each message in the tables below fits on one line.
ProviderChatMessage msg(ProviderRole role, std::string content) { return ProviderChatMessage::make(role, std::move(content)); }

// What the engine alone answers to the prompt, as text.
std::string directAnswer(const std::string& path, const std::string& prompt, int32_t n) {
    // The reference answer: a separate engine handle runs the same prompt and count the provider
    // is expected to use. The callback casts the user pointer back to `bytes` and appends each
    // piece. Decoding happens once on the joined bytes, so a character whose bytes arrive in two
    // pieces is still decoded as one.
    vm_engine* e = vm_engine_create(path.c_str());
    std::string bytes;
    vm_engine_infer(e, prompt.c_str(), n, [](const char* p, void* u) { *static_cast<std::string*>(u) += p; }, &bytes);
    vm_engine_free(e);
    return text::decodeUTF8Lossy(bytes);
}

// The model files are written once per suite and shared by every test; each test gets its own
// environment and prompt. Tests compare against directAnswer(..., 12) because the constructor sets
// VIVIROV_VM_NPREDICT to 12.
class DerevududuvTurnTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Held by a raw pointer so the folder and its model files live from the first test to
        // TearDownTestSuite rather than for one test.
        dir_ = new TempDir;
        // Weights large enough that greedy answers vary from token to token.
        test::QwenShape a, b;
        a.scale = b.scale = 0.5f;
        // The two shapes differ only in the seed, so the files give different answers; the
        // model-change test asserts that before relying on it.
        b.seed = 2;
        modelA_ = test::QwenModel(a).writer().write(dir_->file("qwen-a.gguf"));
        modelB_ = test::QwenModel(b).writer().write(dir_->file("qwen-b.gguf"));
    }
    static void TearDownTestSuite() { delete dir_; }

    DerevududuvTurnTest() {
        // Every test starts with mlock off, 12 predicted tokens and VIVIROV_LOW_RAM unset; tests
        // needing other values override them with their own ScopedEnv.
        env_.set("VIVIROV_VM_MLOCK", "0").set("VIVIROV_VM_NPREDICT", "12").set("VIVIROV_LOW_RAM", std::nullopt);
    }

    ScopedEnv env_;
    const std::vector<ProviderChatMessage> hello_{msg(ProviderRole::user, "hello world")};
    // Must stay declared after hello_: members initialize in declaration order, and this prompt is
    // built from hello_. It is the text directAnswer must receive to match a provider turn on
    // hello_.
    const std::string helloPrompt_ = DerevududuvProvider::buildQwenChatPrompt(hello_);

    static TempDir* dir_;
    static std::string modelA_, modelB_;
};

TempDir* DerevududuvTurnTest::dir_ = nullptr;
std::string DerevududuvTurnTest::modelA_, DerevududuvTurnTest::modelB_;

} // namespace

// Readiness follows only whether the file exists: a file whose content is not a model still counts
// as ready, while an empty or absent path does not. Identity, vision and key are checked on a
// provider built with an absent path, so none of them needs a model.
TEST(DerevududuvProvider, ReadinessFollowsTheModelFile) {
    TempDir dir;
    const std::string model = dir.write("ZOV4-Core-Only.gguf", "not even a GGUF file");

    DerevududuvProvider provider(dir.file("absent.gguf"));
    EXPECT_EQ(provider.id(), "derevududuv");
    EXPECT_EQ(provider.displayName(), "Local \xC2\xB7 in-process engine");
    EXPECT_FALSE(provider.supportsVision());
    EXPECT_EQ(provider.apiKey(), std::nullopt);

    struct Case {
        std::string path;
        bool ready;
    };
    const Case cases[] = {{"", false}, {dir.file("absent.gguf"), false}, {model, true}};
    for (const auto& c : cases) {
        provider.setModel(c.path);
        EXPECT_EQ(provider.model(), c.path);
        EXPECT_EQ(provider.isReady(), c.ready) << c.path;
    }
}

// Both paths fail at the load step with notReady and distinct messages: a missing file, and a file
// that exists but whose engine cannot load. Each provider is streamed twice, and the second turn
// must fail the same way, with no deltas and no engine kept, so a failed load leaves nothing
// behind.
TEST(DerevududuvProvider, LoadFailuresAreNotReadyAndTheNextTurnTriesAgain) {
    ScopedEnv env("VIVIROV_VM_MLOCK", "0");
    TempDir dir;
    const std::string present = dir.write("model.gguf", "GGUF");
    const std::string absent = dir.file("absent.gguf");
    const std::pair<std::string, std::string> cases[] = {
        {absent, "Derevududuv model not found: " + absent},
        {present, "Derevududuv engine failed to load: " + present},
    };
    for (const auto& [path, message] : cases) {
        DerevududuvProvider provider(path);
        for (int turn = 0; turn < 2; ++turn) {
            int deltas = 0;
            try {
                provider.stream({msg(ProviderRole::user, "hi")}, {}, 0.7, [&](const StreamDelta&) { ++deltas; });
                // Reached only if stream returns normally, which would mean a load failure went
                // unreported.
                ADD_FAILURE() << "stream returned for " << path;
            } catch (const LLMProviderError& error) {
                EXPECT_EQ(error.kind(), LLMProviderError::Kind::notReady);
                EXPECT_EQ(error.message(), message);
            }
            EXPECT_EQ(deltas, 0);
            EXPECT_FALSE(provider.hasLoadedEngine());
        }
    }
}

TEST(DerevududuvProvider, PromptBuildersMatchTheirGoldenText) {
    const std::string persona = "<|im_start|>system\nYou are Vivirov, a helpful assistant.<|im_end|>\n";
    const std::vector<ProviderChatMessage> history = {
        msg(ProviderRole::user, "Read a.txt"), msg(ProviderRole::assistant, "calling"),
        msg(ProviderRole::tool, "42"), msg(ProviderRole::user, "and?")};
    // Without a system message the fixed persona opens the prompt, and every prompt ends with an
    // open assistant turn for the engine to continue.
    EXPECT_EQ(DerevududuvProvider::buildQwenChatPrompt({}), persona + "<|im_start|>assistant\n");
    EXPECT_EQ(DerevududuvProvider::buildQwenChatPrompt(history),
              persona +
                  "<|im_start|>user\nRead a.txt<|im_end|>\n"
                  "<|im_start|>assistant\ncalling<|im_end|>\n"
                  "<|im_start|>user\n<tool_result>\n42\n</tool_result><|im_end|>\n"
                  "<|im_start|>user\nand?<|im_end|>\n"
                  "<|im_start|>assistant\n");
    // A system message replaces the persona and stays where it was in the history, here after the
    // user turn. Tool results are sent as user turns wrapped in tool_result tags, as the history
    // case above shows.
    EXPECT_EQ(DerevududuvProvider::buildQwenChatPrompt(
                  {msg(ProviderRole::user, "hi"), msg(ProviderRole::system, "Be brief.")}),
              "<|im_start|>user\nhi<|im_end|>\n<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>assistant\n");

    // The plain format carries one message only: the last user message ("and?", or "first" when an
    // assistant reply comes last), otherwise the only system message, and "Hello" for an empty
    // history.
    auto plain = [](const std::string& content) {
        return "### Instruction:\nYou are Vivirov, a helpful assistant. Answer clearly in natural English.\n"
               "### Input:\n" + content + "\n### Response:\n";
    };
    // 200 characters in, three of them two-byte ones; the expected content keeps the first 180 and
    // splits none of the multi-byte characters.
    const std::string longText = std::string(170, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(27, 'y');
    struct Case {
        std::vector<ProviderChatMessage> messages;
        std::string content;
    };
    const Case cases[] = {
        {{}, "Hello"},
        {history, "and?"},
        {{msg(ProviderRole::user, "first"), msg(ProviderRole::assistant, "last")}, "first"},
        {{msg(ProviderRole::system, "only system")}, "only system"},
        {{msg(ProviderRole::user, longText)}, std::string(170, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(7, 'y')},
    };
    for (const auto& c : cases) EXPECT_EQ(DerevududuvProvider::buildPlainChatPrompt(c.messages), plain(c.content));
}

// The tool list is passed but ignored: no tool calls come back, the stop reason is endTurn and no
// usage is reported. The shared engine reports two status changes on the first load, the loading
// message and then an empty status. A second turn adds none, so the provider kept its engine.
TEST_F(DerevududuvTurnTest, ATurnStreamsTheEnginesAnswerAndShowsTheFirstLoad) {
    DerevududuvProvider provider(modelA_);
    std::vector<QString> statuses;
    QObject::connect(&VizivuradEngine::shared(), &VizivuradEngine::loadingStatusChanged,
                     [&] { statuses.push_back(VizivuradEngine::shared().loadingStatus()); });
    std::string streamed;
    ProviderResponse response = provider.stream(hello_, {{"read_file", "Read", {}}}, 0.2, [&](const StreamDelta& d) {
        // std::get throws if a delta is not text, so this also requires every delta to carry text.
        streamed += std::get<StreamDelta::Text>(d.value).text;
    });
    EXPECT_EQ(response.content, directAnswer(modelA_, helloPrompt_, 12));
    EXPECT_FALSE(response.content.empty());
    EXPECT_EQ(streamed, response.content);
    EXPECT_TRUE(response.toolCalls.empty());
    EXPECT_EQ(response.stopReason, StopReason::endTurn());
    EXPECT_FALSE(response.usage);
    EXPECT_EQ(statuses, (std::vector<QString>{QString::fromUtf8("Loading local model\xE2\x80\xA6 (this can take a minute)"),
                                              QString()}));

    // The engine stays: the next turn shows no loading.
    provider.stream(hello_, {}, 0.2, nullptr);
    EXPECT_EQ(statuses.size(), 2u);
    // The shared engine outlives this test, and the lambda captures `statuses` by reference, so it
    // must be disconnected before that vector goes away.
    QObject::disconnect(&VizivuradEngine::shared(), &VizivuradEngine::loadingStatusChanged, nullptr, nullptr);
}

TEST_F(DerevududuvTurnTest, ThePredictCountComesFromTheEnvironment) {
    DerevududuvProvider provider(modelA_);
    // "+5" parses as 5; text that is not a number or an empty value gives 256; 0 and negative
    // values give no tokens and an empty answer that still ends with endTurn. The same provider
    // serves every case, so the count is read again on each turn, not when the engine loads.
    const std::pair<std::optional<std::string>, int> cases[] = {
        {"+5", 5}, {"abc", 256}, {"", 256}, {"0", 0}, {"-3", 0}};
    for (const auto& [value, n] : cases) {
        ScopedEnv env("VIVIROV_VM_NPREDICT", value);
        ProviderResponse response = provider.stream(hello_, {}, 0.2, nullptr);
        EXPECT_EQ(response.content, n == 0 ? "" : directAnswer(modelA_, helloPrompt_, n)) << value.value_or("unset");
        EXPECT_EQ(response.stopReason, StopReason::endTurn());
    }
}

// The user stops the turn while piece 3 arrives: the engine ends before the
// next token, the turn ends with the cancellation, and the provider serves
// the next turn whole.
TEST_F(DerevududuvTurnTest, CancellingATurnStopsTheEngineWithinOneToken) {
    // When the third piece arrives the callback wakes the user thread and blocks until the stop
    // has been requested, so cancellation lands while the engine is inside that callback. deltas
    // staying at 3 shows no further piece was produced, and the full answer on the next turn shows
    // the engine was left usable.
    DerevududuvProvider provider(modelA_);
    std::stop_source cancel;
    std::mutex m;
    std::condition_variable cv;
    int deltas = 0;
    bool stopped = false;
    std::thread user([&] {
        std::unique_lock lock(m);
        // The predicate makes the wait correct even if the callback's notify came before this
        // thread began waiting.
        cv.wait(lock, [&] { return deltas == 3; });
        cancel.request_stop();
        stopped = true;
        cv.notify_all();
    });
    EXPECT_THROW(provider.stream(hello_, {}, 0.2,
                                 [&](const StreamDelta&) {
                                     std::unique_lock lock(m);
                                     if (++deltas == 3) {
                                         cv.notify_all();
                                         // Waiting releases m, which lets the user thread take the
                                         // lock, request the stop and set `stopped`.
                                         cv.wait(lock, [&] { return stopped; });
                                     }
                                 },
                                 cancel.get_token()),
                 CancellationError);
    user.join();
    EXPECT_EQ(deltas, 3);

    EXPECT_EQ(provider.stream(hello_, {}, 0.2, nullptr).content, directAnswer(modelA_, helloPrompt_, 12));

    // Cancelled before it starts: nothing runs.
    DerevududuvProvider fresh(modelA_);
    std::stop_source early;
    early.request_stop();
    // A token stopped before the turn begins throws without loading anything, so cancellation is
    // checked before the engine load.
    EXPECT_THROW(fresh.stream(hello_, {}, 0.2, nullptr, early.get_token()), CancellationError);
    EXPECT_FALSE(fresh.hasLoadedEngine());
}

TEST_F(DerevududuvTurnTest, ConcurrentFirstTurnsLoadTheModelOnce) {
    // Mlock is unset so the low-RAM path can report that pinning was skipped; counting that line
    // counts loads.
    ScopedEnv lowRam("VIVIROV_LOW_RAM", "1"); // each load writes one line
    ScopedEnv mlock("VIVIROV_VM_MLOCK", std::nullopt);
    DerevududuvProvider provider(modelA_);
    test::StderrCapture capture;
    std::vector<std::future<std::string>> turns;
    for (int i = 0; i < 4; ++i)
        turns.push_back(std::async(std::launch::async, [&] { return provider.stream(hello_, {}, 0.2, nullptr).content; }));
    const std::string expected = directAnswer(modelA_, helloPrompt_, 12);
    for (auto& t : turns) EXPECT_EQ(t.get(), expected);
    const std::string log = capture.text();
    size_t loads = 0;
    // Each search starts one character past the last match, so every occurrence is counted once.
    for (size_t at = log.find("pin_resident: SKIPPED"); at != std::string::npos; at = log.find("pin_resident: SKIPPED", at + 1))
        ++loads;
    // directAnswer runs its own engine, which logs one line as well, so 2 means the four
    // concurrent turns shared one load.
    EXPECT_EQ(loads, 2u); // the provider's one load and directAnswer's
}

// A model change during a generation lets that generation finish on its own
// engine; the next turn runs the new file.
TEST_F(DerevududuvTurnTest, ChangingTheModelDuringAGenerationTakesEffectOnTheNextTurn) {
    // While the second delta is handled, another thread switches to modelB_. The provider drops
    // its engine at once, yet the running generation completes on the old one and produces
    // modelA_'s full answer. The next turn loads the new file.
    DerevududuvProvider provider(modelA_);
    int deltas = 0;
    std::string streamed;
    ProviderResponse during = provider.stream(hello_, {}, 0.2, [&](const StreamDelta& d) {
        if (++deltas == 2) {
            // The thread is joined inside the stream callback, so setModel must return without
            // waiting for the running generation, or this would deadlock.
            std::thread([&] { provider.setModel(modelB_); }).join();
            EXPECT_FALSE(provider.hasLoadedEngine());
        }
        streamed += std::get<StreamDelta::Text>(d.value).text;
    });
    EXPECT_EQ(during.content, directAnswer(modelA_, helloPrompt_, 12));
    EXPECT_EQ(streamed, during.content);
    EXPECT_EQ(provider.model(), modelB_);

    const std::string answerB = directAnswer(modelB_, helloPrompt_, 12);
    // Without different answers the next check could not tell which file the turn ran on.
    ASSERT_NE(answerB, during.content);
    EXPECT_EQ(provider.stream(hello_, {}, 0.2, nullptr).content, answerB);
    // setModel with the current path keeps the loaded engine, unlike the change above.
    provider.setModel(modelB_); // the same path keeps the engine
    EXPECT_TRUE(provider.hasLoadedEngine());
}

TEST_F(DerevududuvTurnTest, DeepSeekModelsAndALiveDeepSeekEngineTakeTheSecondGenerationPath) {
    // The file name alone selects the second-generation path; its content is never loaded by the
    // first-generation engine.
    const std::string zov4 = dir_->write("ZOV4-Core-Only.gguf", "GGUF");
    const std::string noTokens =
        "ZOV4 Core-Only engine produced no tokens \xE2\x80\x94 check LIVE ZOV4 / mlock / logs";
    // On that path the turn fails with notReady and the no-tokens message, logs a prompt length
    // counted in graphemes of the plain prompt rather than the chat one, and loads no
    // first-generation engine.
    auto expectSecondGeneration = [&](DerevududuvProvider& provider) {
        test::StderrCapture capture;
        try {
            provider.stream(hello_, {}, 0.2, nullptr);
            ADD_FAILURE() << "no failure";
        } catch (const LLMProviderError& e) {
            EXPECT_EQ(e.kind(), LLMProviderError::Kind::notReady);
            EXPECT_EQ(e.message(), noTokens);
        }
        const size_t chars = text::graphemeCount(DerevududuvProvider::buildPlainChatPrompt(hello_));
        EXPECT_NE(capture.text().find("[derevududuv-provider] ZOV4 chat \xE2\x86\x92 VizivuradEngine.streamChatText (" +
                                      std::to_string(chars) + " chars prompt)\n"),
                  std::string::npos);
        // The host boots its scaffold, whose engine has no chat call.
        EXPECT_NE(capture.text().find("[vm-gateway] generateText: rc=-1 chars=0 preview=\n"), std::string::npos);
        EXPECT_FALSE(provider.hasLoadedEngine());
    };
    DerevududuvProvider deepSeek(zov4);
    expectSecondGeneration(deepSeek);

    // The host is a process-wide singleton, so the active path is set back to none at the end to
    // keep later tests on the first-generation path.
    auto& host = VizivuradEngine::shared();
    DerevududuvProvider qwen(modelA_);
    host.setActiveEnginePath(VizivuradEngine::EnginePath::deepseek4GGUF);
    host.setGatewayHasEngine(true);
    // A provider given an ordinary model also takes the second-generation path while the host
    // publishes that path and has a gateway engine.
    expectSecondGeneration(qwen);
    host.setGatewayHasEngine(false); // a published path without an engine is not live
    EXPECT_EQ(qwen.stream(hello_, {}, 0.2, nullptr).content, directAnswer(modelA_, helloPrompt_, 12));
    host.setActiveEnginePath(VizivuradEngine::EnginePath::none);
}

// The agentic loop drives the local provider like any other: one round, the
// engine's answer as the final text.
TEST_F(DerevududuvTurnTest, TheAgenticLoopRunsOnTheLocalEngine) {
    // Collects the surfaced text; the tool callbacks do nothing because the registry passed to the
    // loop is empty.
    struct Sink : AgenticUISink {
        std::string text;
        void surfaceText(const std::string& t) override { text += t; }
        void surfaceToolStart(const std::string&) override {}
        void surfaceToolResult(const std::string&, const std::string&) override {}
    };
    auto provider = std::make_shared<DerevududuvProvider>(modelA_);
    auto sink = std::make_shared<Sink>();
    SentinelDaemon sentinel;
    AgenticLoop::Probes probes;
    probes.sentinel = &sentinel;
    // Fixed probe results: swap use reported as 0 and a yield that does nothing.
    probes.swapUsedMB = [] { return std::optional<double>(0.0); };
    probes.schedulerYield = [] {};
    AgenticLoop loop(provider, std::make_shared<ToolRegistry>(), std::make_shared<AlwaysApproveGate>(), sink, 4,
                     "You are a test agent.", {"TASK COMPLETE"}, probes);
    auto result = loop.run("hello world", {}, CapabilityManifest{}, 0.2);
    // One iteration with no tool calls; the final text must be non-empty and appear in the text
    // surfaced to the sink.
    EXPECT_EQ(result.iterations, 1);
    EXPECT_EQ(result.toolCalls, 0);
    EXPECT_FALSE(result.finalText.empty());
    EXPECT_NE(sink->text.find(result.finalText), std::string::npos);
}

TEST_F(DerevududuvTurnTest, TheStartUpDemoAnswersOrStepsAside) {
    // The demo may log from another thread, so lines are added and copied under a mutex, and the
    // later cases poll with waitUntil.
    struct Log {
        std::mutex m;
        std::vector<std::string> lines;
        std::function<void(const std::string&)> sink() {
            return [this](const std::string& l) {
                std::lock_guard lock(m);
                lines.push_back(l);
            };
        }
        std::vector<std::string> get() {
            std::lock_guard lock(m);
            return lines;
        }
    };
    {
        Log log;
        ScopedEnv env;
        // A V4 model file is skipped at once with one line, which shows its base name in
        // lowercase; the file does not need to exist.
        env.set("VIVIROV_VM_QWEN_MODEL", std::nullopt).set("VIVIROV_VM_MODEL", dir_->file("DeepSeek-V4-Flash.gguf"));
        DerevududuvBrain::runDemoIfRequested(log.sink());
        EXPECT_EQ(log.get(), std::vector<std::string>{"[vm-engine] skip Qwen demo for ZOV4 path deepseek-v4-flash.gguf "
                                                      "\xE2\x80\x94 use VizivuradEngine / vivirov_vm_v2_*"});
    }
    {
        Log log;
        ScopedEnv env;
        // VIVIROV_VM_QWEN_MODEL wins over VIVIROV_VM_MODEL. The prompt goes to the engine as raw
        // text without a chat template and runs for 16 pieces, which is why directAnswer gets the
        // bare prompt and 16.
        env.set("VIVIROV_VM_QWEN_MODEL", modelA_).set("VIVIROV_VM_MODEL", "ignored").set("VIVIROV_VM_PROMPT", "hello world");
        DerevududuvBrain::runDemoIfRequested(log.sink());
        ASSERT_TRUE(test::waitUntil([&] { return log.get().size() == 2; }));
        EXPECT_EQ(log.get()[0], "[vm-engine] loading native Derevududuv engine (zero llama.cpp) \xE2\x80\x94 " + modelA_);
        EXPECT_EQ(log.get()[1], "[vm-engine] IN-APP NATIVE: \"hello world\" ->" +
                                    directAnswer(modelA_, "hello world", 16) +
                                    "  (16 pieces, Derevududuv, no llama.cpp)");
    }
    {
        Log log;
        ScopedEnv env;
        // A missing file gets past the first log line, and the engine's creation then fails,
        // logged as the second line.
        env.set("VIVIROV_VM_QWEN_MODEL", std::nullopt).set("VIVIROV_VM_MODEL", dir_->file("missing.gguf"));
        DerevududuvBrain::runDemoIfRequested(log.sink());
        ASSERT_TRUE(test::waitUntil([&] { return log.get().size() == 2; }));
        EXPECT_EQ(log.get()[1], "[vm-engine] create FAILED");
    }
    Log none;
    ScopedEnv env;
    // With neither model variable set, the demo logs nothing.
    env.set("VIVIROV_VM_QWEN_MODEL", std::nullopt).set("VIVIROV_VM_MODEL", std::nullopt);
    DerevududuvBrain::runDemoIfRequested(none.sink());
    EXPECT_TRUE(none.get().empty());
}
