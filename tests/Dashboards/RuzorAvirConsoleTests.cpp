/*
 * Tests the token console in layers. First come the token counter and its rate, then the proof
 * verdict line and its environment switches. Next is the console engine on a tiny Qwen file the
 * test writes, with seams that count engine creations and can refuse inference. Then the stream
 * view, whose boot runs on a fake-clock timer. Last, a child process runs proof mode against a
 * missing model. The engine fixtures swap the create and infer entry points for counting versions
 * and share one teardown registry, so quitting can be simulated. The view fixture extends the
 * engine fixture with a clock, an exit code and captured output lines.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>
#include <QThread>

#include <atomic>
#include <thread>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/Console/RuzorAvirEngine.h"
#include "VivirovVizivurad/Views/Dashboards/RuzorAvirStreamView.h"
#include "VivirovVizivurad/Core/Activity/TokenControl.h"
#include "VivirovVizivurad/Core/EngineHost/ClockTimer.h"
#include "VivirovVizivurad/Core/EngineHost/EngineTeardownRegistry.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "tests/Activity/DashboardValues.h"
#include "tests/EngineV2/EngineV2Harness.h"
#include "tests/VMEngine/QwenModel.h"
#include "tests/support/ChildTest.h"
#include "tests/support/QtHarness.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {
namespace {

// Matches only a finished 32-token turn whose rate has exactly one decimal, such as "50.0".
const QRegularExpression doneLine(QStringLiteral("^Done \u00B7 32 tokens \u00B7 \\d+\\.\\d TPS decode \\(zero-IPC\\)$"));

// The control reports once, on the tick marked final, passing the count and the first and last
// timestamps.
TEST(TokenControl, CountsEveryCallAndTimesTheDecode) {
    FakeClock clock{1000 * ms};
    int reported = -1;
    uint64_t first = 0, last = 0;
    TokenControl control(clock, [&](int count, uint64_t f, uint64_t l) {
        reported = count;
        first = f;
        last = l;
    });
    for (int i = 0; i < 32; ++i) {
        // The first tick is not advanced, so 32 ticks span 31 gaps of 20 ms, which is 620 ms.
        if (i > 0) clock.advance(20 * ms); // 31 gaps: 620 ms
        control.tick(i == 31);
        if (i < 31) {
            EXPECT_EQ(reported, -1) << "reported only after the final call";
        }
    }
    EXPECT_EQ(reported, 32);
    EXPECT_EQ(last - first, 620 * ms);
    double tps = 0;
    // The rate counts intervals, not tokens: 31 gaps over 0.62 s gives 50.0, where 32 / 0.62 would
    // give about 51.6.
    ASSERT_TRUE(TokenControl::rate(reported, first, last, tps));
    EXPECT_DOUBLE_EQ(tps, 50.0);
    // Either a single token or a zero span leaves nothing to divide, so rate reports failure
    // instead of producing a value.
    EXPECT_FALSE(TokenControl::rate(1, first, first, tps)) << "one token measures nothing";
    EXPECT_FALSE(TokenControl::rate(5, first, first, tps)) << "equal stamps measure nothing";
    EXPECT_TRUE(control.finished());
}

TEST(RuzorAvirProof, VerdictLine) {
    const QString done = QStringLiteral("Done \u00B7 32 tokens \u00B7 50.0 TPS decode (zero-IPC)");
    // Format: prefix, PASS or FAIL, an em dash, the answer in single quotes, a middle dot, the
    // status text, then one newline. The capitalised answer passes and the lower-case one fails.
    EXPECT_EQ(RuzorAvirProof::line(QStringLiteral(" Paris is"), done),
              QStringLiteral("[ruzoravir-proof] PASS \u2014 ' Paris is' \u00B7 ") + done + "\n");
    EXPECT_EQ(RuzorAvirProof::line(QStringLiteral("paris"), done),
              QStringLiteral("[ruzoravir-proof] FAIL \u2014 'paris' \u00B7 ") + done + "\n");
    // With no answer the excerpt is empty quotes, and the verdict is FAIL whatever the status
    // says.
    EXPECT_EQ(RuzorAvirProof::line(QString(), QStringLiteral("Booting\u2026")),
              QStringLiteral("[ruzoravir-proof] FAIL \u2014 '' \u00B7 Booting\u2026\n"));
    // 200 characters, each an "e" with a combining accent, with line breaks.
    QString answer;
    // Every 50th character is a line break, so the string holds 196 accented e's of two code units
    // each and 4 breaks.
    for (int i = 0; i < 200; ++i) answer += i % 50 == 49 ? QStringLiteral("\n") : QStringLiteral("e\u0301");
    const QString line = RuzorAvirProof::line(answer, done);
    const QString excerpt = line.section(QStringLiteral(" \u2014 '"), 1).section(QStringLiteral("' \u00B7 "), 0, 0);
    // The first 140 graphemes include the breaks at positions 49 and 99: 138 e's × 2 + 2 = 278
    // code units.
    EXPECT_EQ(RuzorAvirProof::firstGraphemes(answer, 140).size(), 140 * 2 - 2) << "two line breaks among them";
    EXPECT_FALSE(excerpt.contains('\n'));
    // The two line breaks in the excerpt come out as spaces, which keeps the verdict on one line.
    EXPECT_EQ(excerpt.count(' '), 2);
    EXPECT_EQ(line.count('\n'), 1) << "one line";
    EXPECT_EQ(RuzorAvirProof::firstGraphemes(QStringLiteral("ab"), 140), "ab");
}

TEST(RuzorAvirProof, OnlyOneIsProofModeAndTheAutoPromptNeedsText) {
    ScopedEnv env;
    // Only the exact value "1" turns proof mode on. "true", "yes" and an empty value all leave it
    // off.
    for (auto [value, proof] : {std::pair{"1", true}, {"true", false}, {"yes", false}, {"", false}}) {
        env.set("VIVIROV_RUZORAVIR_PROOF", value);
        EXPECT_EQ(RuzorAvirProof::fromEnvironment().proof, proof) << value;
    }
    env.set("VIVIROV_RUZORAVIR_PROOF", std::nullopt);
    env.set("VIVIROV_RUZORAVIR_AUTOPROMPT", std::nullopt);
    // A request sends only if proof mode is on or a non-empty auto-prompt is set; an empty
    // auto-prompt counts as absent.
    EXPECT_FALSE(RuzorAvirProof::fromEnvironment().sends()) << "neither variable: the console only prepares";
    env.set("VIVIROV_RUZORAVIR_AUTOPROMPT", "");
    EXPECT_FALSE(RuzorAvirProof::fromEnvironment().sends());
    env.set("VIVIROV_RUZORAVIR_PROOF", "1");
    // Proof mode without an auto-prompt falls back to the built-in prompt. A set auto-prompt
    // replaces it.
    EXPECT_EQ(RuzorAvirProof::fromEnvironment().prompt(), "The capital of France is");
    env.set("VIVIROV_RUZORAVIR_AUTOPROMPT", "Name a river");
    EXPECT_EQ(RuzorAvirProof::fromEnvironment().prompt(), "Name a river");
    env.set("VIVIROV_RUZORAVIR_PROOF", std::nullopt);
    EXPECT_TRUE(RuzorAvirProof::fromEnvironment().sends()) << "an auto-prompt alone is sent";

    env.set("VIVIROV_VM_V2_MODEL", "");
    // Once the variable exists, even empty, its value is used as the model path and the default is
    // skipped.
    EXPECT_EQ(RuzorAvirStreamView::modelPathFromEnvironment(), "") << "set, even empty, wins";
    env.set("VIVIROV_VM_V2_MODEL", std::nullopt);
    EXPECT_TRUE(RuzorAvirStreamView::modelPathFromEnvironment().endsWith(
        "/com.dudive.vivirov/models/bartowski/Qwen2.5-0.5B-Instruct-GGUF/Qwen2.5-0.5B-Instruct-Q4_K_M.gguf"));
}

// Seams that count creations and refuse requests on demand.
std::atomic<int> creates{0};
// Process-wide so the plain-function seams can read them; the engine fixture resets them for each
// test.
std::atomic<bool> ringFull{false};
std::atomic<bool> createdOnGuiThread{false};
EngineWrapper* countingCreate(const char* path) {
    ++creates;
    // Records whether any creation ran on the GUI thread; the first engine test expects this never
    // happens.
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) createdOnGuiThread = true;
    return vivirov_vm_v2_create(path);
}
int32_t maybeFullInfer(EngineWrapper* w, uint32_t agent, const uint32_t* ids, uint32_t n, TokenHook hook, void* ctx) {
    // Returning 0 stands for the engine refusing the request. The engine tests show it as "Engine
    // busy — retry".
    return ringFull ? 0 : vivirov_vm_v2_infer_async(w, agent, ids, n, hook, ctx);
}

// A console engine over a tiny Qwen file the test writes, on the CPU path.
class ConsoleEngine : public ::testing::Test {
protected:
    // The seams and the teardown registry are wired into services before any engine is built from
    // them.
    ConsoleEngine() {
        qtApp();
        creates = 0;
        ringFull = false;
        services.api.create = countingCreate;
        services.api.inferAsync = maybeFullInfer;
        services.teardown = &teardown;
    }
    QString writeQwen() {
        QwenModel qwen(QwenShape{});
        return QString::fromStdString(qwen.writer().write(dir.file("qwen2.gguf")));
    }
    std::unique_ptr<RuzorAvirEngine> ready(const QString& path) {
        auto engine = std::make_unique<RuzorAvirEngine>(path, services);
        engine->prepare();
        // Waits up to 60 s for loading to finish; the caller then checks whether the engine is
        // ready.
        EXPECT_TRUE(qtWaitUntil([&] { return !engine->isPreparing(); }, 60000));
        return engine;
    }
    bool turnEnds(RuzorAvirEngine& e) { return qtWaitUntil([&] { return !e.isStreaming(); }, 60000); }

    ScopedEnv env{"VM_NO_FUSE", "1"};
    TempDir dir;
    EngineTeardownRegistry teardown;
    RuzorAvirEngine::Services services;
};

// Agent ids start at 1 and each accepted submit takes one. The field is cleared only when the
// request is queued.
TEST_F(ConsoleEngine, ATurnOnTheRealEngineStreamsItsTextAndMeasuresItsDecode) {
    auto engine = ready(writeQwen());
    EXPECT_EQ(engine->statusLine(), "Ready \u00B7 zero-IPC bytes lane");
    EXPECT_TRUE(engine->modelReady());
    EXPECT_TRUE(engine->isDraining());
    EXPECT_EQ(engine->nextAgentID(), 1u);

    engine->setInput(QStringLiteral("  The capital of France is\n"));
    engine->submit();
    EXPECT_TRUE(engine->isStreaming());
    EXPECT_EQ(engine->statusLine(), "Streaming\u2026");
    EXPECT_EQ(engine->input(), "") << "queued: the field empties";
    EXPECT_EQ(engine->nextAgentID(), 2u);
    engine->setInput(QStringLiteral("again"));
    // A submit during streaming is ignored: the typed text stays and no id is used.
    engine->submit(); // while streaming: nothing
    EXPECT_EQ(engine->input(), "again");
    EXPECT_EQ(engine->nextAgentID(), 2u);

    ASSERT_TRUE(turnEnds(*engine));
    EXPECT_EQ(engine->tokenCount(), 32);
    EXPECT_TRUE(doneLine.match(engine->statusLine()).hasMatch()) << engine->statusLine().toStdString();
    EXPECT_GT(engine->lastTPS(), 0);
    // The hook ends the turn before the last text is handed on; it still arrives.
    ASSERT_TRUE(qtWaitUntil([&] { return !engine->responseText().isEmpty(); }));

    // The field still holds "again" from the ignored submit, and that prompt starts the third
    // turn.
    engine->submit();
    EXPECT_EQ(engine->nextAgentID(), 3u);
    EXPECT_EQ(engine->responseText(), "") << "a new turn starts a new answer";
    ASSERT_TRUE(turnEnds(*engine));

    // From the largest 32-bit id the counter wraps to 0 after one use.
    engine->setNextAgentIDForTesting(4294967295u);
    engine->setInput(QStringLiteral("wrap"));
    engine->submit();
    EXPECT_EQ(engine->nextAgentID(), 0u);
    ASSERT_TRUE(turnEnds(*engine));
    // Three turns ran on one handle created once, on a worker thread.
    EXPECT_EQ(creates, 1);
    EXPECT_FALSE(createdOnGuiThread) << "the model loads on a worker";

    // Quit runs the teardown hook: the handle goes and nothing is sent any more.
    teardown.shutdownAll();
    EXPECT_EQ(engine->handle(), nullptr);
    EXPECT_FALSE(engine->isDraining());
    engine->setInput(QStringLiteral("after"));
    engine->submit();
    EXPECT_FALSE(engine->isStreaming());
    EXPECT_EQ(engine->input(), "after");
    engine->shutdown(); // a second time: nothing
}

// A missing file fails before any engine is created. A corrupt file fails after one creation, even
// when prepare is called twice.
TEST_F(ConsoleEngine, RefusalsAndBadModelsShowAClearStateAndKeepThePrompt) {
    auto missing = std::make_unique<RuzorAvirEngine>(QString::fromStdString(dir.file("absent.gguf")), services);
    missing->prepare();
    EXPECT_EQ(missing->statusLine(), "Model not found \u2014 set VIVIROV_VM_V2_MODEL");
    EXPECT_FALSE(missing->isPreparing());
    EXPECT_EQ(creates, 0) << "nothing is started";

    QFile corrupt(QString::fromStdString(dir.file("corrupt.gguf")));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("GGUF but not really a model");
    corrupt.close();
    auto broken = std::make_unique<RuzorAvirEngine>(corrupt.fileName(), services);
    broken->prepare();
    broken->prepare(); // while loading: joins the first
    ASSERT_TRUE(qtWaitUntil([&] { return !broken->isPreparing(); }, 60000));
    EXPECT_EQ(creates, 1);
    EXPECT_EQ(broken->statusLine(), "Engine failed to load");
    EXPECT_FALSE(broken->modelReady());

    // The scaffold loads as ready but has no tokenizer. Blank input is dropped before tokenizing,
    // and real text fails at tokenizing.
    auto scaffold = ready(QString::fromUtf8(VizivuradEngine::kScaffoldPath));
    ASSERT_TRUE(scaffold->modelReady());
    scaffold->setInput(QStringLiteral(" \n "));
    scaffold->submit();
    EXPECT_EQ(scaffold->statusLine(), "Ready \u00B7 zero-IPC bytes lane") << "blanks change nothing";
    scaffold->setInput(QStringLiteral("hello"));
    scaffold->submit();
    EXPECT_EQ(scaffold->statusLine(), "Tokenizer returned no ids") << "the scaffold has no tokenizer";
    EXPECT_EQ(scaffold->input(), "hello");
    EXPECT_FALSE(scaffold->isStreaming());

    auto qwen = ready(writeQwen());
    // The infer seam now refuses, so the submit fails after the id is taken and the prompt is
    // kept.
    ringFull = true;
    qwen->setInput(QStringLiteral("The capital of France is"));
    qwen->submit();
    EXPECT_EQ(qwen->statusLine(), "Engine busy \u2014 retry");
    EXPECT_FALSE(qwen->isStreaming());
    EXPECT_EQ(qwen->responseText(), "");
    EXPECT_EQ(qwen->input(), "The capital of France is") << "the prompt the status asks to resend is kept";
    // Ids for this fresh engine start at 1; the refused request used 1, so the next is 2.
    EXPECT_EQ(qwen->nextAgentID(), 2u) << "a refused request uses up its id";
    ringFull = false;
    // The kept prompt is resent as it stands, with no need to type it again.
    qwen->submit();
    EXPECT_TRUE(qwen->isStreaming());
    ASSERT_TRUE(turnEnds(*qwen));
}

// The gate fails stepping after three steps. The turn still ends with a "Done" status but fewer
// than 32 tokens.
TEST_F(ConsoleEngine, APumpFaultEndsTheTurn) {
    auto engine = ready(writeQwen());
    StepGate gate(engine->handle());
    gate.failAfter(3);
    engine->setInput(QStringLiteral("The capital of France is"));
    engine->submit();
    ASSERT_TRUE(turnEnds(*engine));
    EXPECT_LT(engine->tokenCount(), 32);
    EXPECT_TRUE(engine->statusLine().startsWith(QStringLiteral("Done \u00B7 "))) << engine->statusLine().toStdString();
    engine->shutdown();
}

// The console view over an engine of its own and a boot on a fake clock.
class ConsoleView : public ConsoleEngine {
protected:
    // Every output of the boot is captured: the exit code is stored and each written line is kept,
    // so tests can check them without a real exit.
    std::unique_ptr<RuzorAvirStreamView> make(const QString& path, RuzorAvirProof::Request request) {
        RuzorAvirStreamView::Boot boot;
        boot.request = std::move(request);
        boot.timer = &timer;
        boot.exit = [this](int code) { exitCode = code; };
        boot.writeLine = [this](const QByteArray& line) { lines.push_back(line); };
        auto view = std::make_unique<RuzorAvirStreamView>(new RuzorAvirEngine(path, services), boot);
        view->resize(920, 640);
        return view;
    }
    // Moves the boot's clock until `done`, letting the GUI thread run each step.
    bool driveUntil(const std::function<bool()>& done, uint64_t step = 10 * ms, int limit = 20000) {
        for (int i = 0; i < limit && !done(); ++i) {
            clock.advance(step);
            if (!qtWaitUntil([&] { return timer.isSettled(); })) return false;
            QCoreApplication::processEvents();
        }
        return done();
    }

    FakeClock clock{1000 * ms};
    ClockTimer timer{clock};
    std::optional<int> exitCode;
    std::vector<QByteArray> lines;
};

TEST_F(ConsoleView, StatesOfTheHeaderFieldAndTranscriptThroughATurn) {
    auto view = make(writeQwen(), {});
    EXPECT_EQ(view->ratePill()->text(), "\u2014 TPS");
    EXPECT_TRUE(view->placeholder()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->promptField()->isEnabled()) << "not ready yet";
    view->show();
    ASSERT_TRUE(qtWaitUntil([&] { return view->engine().modelReady() && view->promptField()->isEnabled(); }, 60000));
    // The status dot turns to this colour once the engine is ready and the field is enabled.
    EXPECT_EQ(view->dotColor(), QColor(52, 199, 89));
    EXPECT_FALSE(view->sendButton()->isEnabled()) << "nothing typed";
    QTest::keyClicks(view->promptField(), "The capital of France is");
    ASSERT_TRUE(qtWaitUntil([&] { return view->sendButton()->isEnabled(); }));

    // The engine steps twice, then waits, so the turn is seen mid-stream however
    // fast the machine decodes the tiny model.
    StepGate gate(view->engine().handle());
    // The gate is closed with two steps allowed, so the engine blocks after two tokens. The turn
    // is then seen mid-stream however fast the decode runs.
    gate.close();
    gate.allow(2);
    const int framesBefore = view->frames();
    QElapsedTimer wall;
    wall.start();
    QTest::keyClick(view->promptField(), Qt::Key_Return);
    EXPECT_TRUE(view->engine().isStreaming());
    ASSERT_TRUE(gate.waitForWaiter());
    // While streaming, the transcript ends with the cursor glyph.
    ASSERT_TRUE(qtWaitUntil([&] { return view->shownText().endsWith(QString::fromUtf8(RuzorAvirStreamView::cursor)); }));
    EXPECT_FALSE(view->promptField()->isEnabled());
    EXPECT_FALSE(view->sendButton()->isEnabled()) << "a turn cannot be stopped from here";
    // The button shows the stop symbol but stays disabled, so a running turn cannot be stopped
    // from it.
    EXPECT_EQ(view->sendButton()->accessibleName(), "stop.fill");
    EXPECT_FALSE(view->placeholder()->isVisible());
    gate.open();

    ASSERT_TRUE(qtWaitUntil([&] {
        return !view->engine().isStreaming() && !view->engine().responseText().isEmpty() &&
               view->shownText() == view->engine().responseText();
    }, 60000));
    // Frames are capped by wall time: over 160 ms at a 16 ms frame period, at most 160 / 16 + 2 =
    // 12 new frames.
    EXPECT_LE(view->frames() - framesBefore, wall.elapsed() / RuzorAvirStreamView::frameMs + 2)
        << "at most one frame per 16 ms";
    EXPECT_TRUE(doneLine.match(view->statusLabel()->text()).hasMatch());
    // The rate pill shows the engine's measured TPS rounded to a whole number.
    EXPECT_EQ(view->ratePill()->text(), QString::asprintf("%.0f TPS", view->engine().lastTPS()));
    view->engine().shutdown();
}

TEST_F(ConsoleView, ProofModeSendsTheDefaultPromptAndWritesOneVerdict) {
    // Proof mode with no prompt of its own, so the default prompt is sent.
    auto view = make(writeQwen(), RuzorAvirProof::Request{true, std::nullopt});
    view->show();
    // The boot's clock stands still while the engine loads and the turn runs.
    ASSERT_TRUE(qtWaitUntil([&] { return view->engine().modelReady(); }, 60000));
    // Once the model is ready, the boot timer must be driven before it sends; the id reaching 2
    // shows that exactly one request went out.
    ASSERT_TRUE(driveUntil([&] { return view->engine().nextAgentID() == 2u; }, 50 * ms));
    ASSERT_TRUE(turnEnds(view->engine()));
    ASSERT_TRUE(driveUntil([&] { return exitCode.has_value(); }, 50 * ms));
    ASSERT_EQ(lines.size(), 1u);
    const QString line = QString::fromUtf8(lines[0]);
    // The tiny model does not answer correctly, so the verdict is FAIL and the exit code is 1.
    EXPECT_TRUE(line.startsWith(QStringLiteral("[ruzoravir-proof] FAIL \u2014 '"))) << "a tiny model knows no capitals";
    EXPECT_TRUE(line.endsWith(QStringLiteral("TPS decode (zero-IPC)\n"))) << line.toStdString();
    EXPECT_EQ(*exitCode, 1);
    view->engine().shutdown();
}

TEST_F(ConsoleView, AnAutoPromptWithoutProofIsSentOnceReadyAndPrintsNothing) {
    auto view = make(writeQwen(), RuzorAvirProof::Request{false, QStringLiteral("Name a river")});
    view->show();
    ASSERT_TRUE(qtWaitUntil([&] { return view->engine().modelReady(); }, 60000));
    ASSERT_TRUE(driveUntil([&] { return view->engine().nextAgentID() == 2u; }, 50 * ms));
    ASSERT_TRUE(turnEnds(view->engine()));
    // Ten 100 ms steps that never stop early give any pending boot timer time to fire. Without
    // proof mode, nothing may be written and no exit requested.
    driveUntil([] { return false; }, 100 * ms, 10);
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(exitCode);
    view->engine().shutdown();
}

TEST(ConsoleProcess, ANeverReadyEngineEndsTheProcessWithOneFailLine) {
    // In the child: a view with no engine passed in and a fake-clock boot. The loop drives the
    // clock until the verdict ends the process, so it never returns normally.
    if (isChildTest("ConsoleProcess.ANeverReadyEngineEndsTheProcessWithOneFailLine")) {
        qtApp();
        FakeClock clock{1000 * ms};
        ClockTimer timer{clock};
        RuzorAvirStreamView::Boot boot;
        boot.timer = &timer;
        RuzorAvirStreamView view(nullptr, boot);
        view.show();
        for (;;) { // the verdict ends the process
            clock.advance(100 * ms);
            qtWaitUntil([&] { return timer.isSettled(); });
            QCoreApplication::processEvents();
        }
    }
    // The parent starts the child with proof mode on, a model path that does not exist and the
    // offscreen platform. The auto-prompt variable is removed from the child's environment.
    const auto run = runChildTest("ConsoleProcess.ANeverReadyEngineEndsTheProcessWithOneFailLine",
                                  {{"VIVIROV_RUZORAVIR_PROOF", "1"},
                                   {"VIVIROV_VM_V2_MODEL", "/nonexistent/model.gguf"},
                                   {"QT_QPA_PLATFORM", "offscreen"}},
                                  {"VIVIROV_RUZORAVIR_AUTOPROMPT"});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_FALSE(run.signaled);
    const std::string expected =
        "[ruzoravir-proof] FAIL \xE2\x80\x94 '' \xC2\xB7 Model not found \xE2\x80\x94 set VIVIROV_VM_V2_MODEL\n";
    EXPECT_NE(run.stderrData.find(expected), std::string::npos) << run.stderrData;
    // The first and last occurrences of the prefix are at the same place only if it appears
    // exactly once.
    EXPECT_EQ(run.stderrData.find("[ruzoravir-proof]"), run.stderrData.rfind("[ruzoravir-proof]")) << "one line";
}

} // namespace
} // namespace vivirov::test
