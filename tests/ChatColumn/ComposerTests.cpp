/*
 * Drives the chat composer bar through a scripted dictation recogniser, covering: send enabling,
 * sync between the field and the input, field growth, the dictation button's look, appending
 * transcripts, the web search pill, attach notices that shake the input box, hover easing, the
 * Shake curve, file drops and the settings popover. The Composer fixture hands ownership of a
 * ScriptedDictation to a StretchableChatBar but keeps a raw pointer to it for driving and
 * counting. It also records each batch of paths the bar passes to its drop callback. Results that
 * land on a later event-loop turn are awaited with qtWaitUntil. Animated values are checked after
 * stepping a MotionClock by set milliseconds and comparing with the curve at that time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMimeData>
#include <QTest>

#include <fstream>

#include "VivirovVizivurad/Core/Look/Theme.h"
#include "VivirovVizivurad/Core/Composer/ActiveModel.h"
#include "VivirovVizivurad/Views/ChatColumn/ChatBarSettingsPopover.h"
#include "VivirovVizivurad/Views/ChatColumn/ChatIconButton.h"
#include "VivirovVizivurad/Core/Composer/ComposerModel.h"
#include "VivirovVizivurad/Views/ChatColumn/ComposerTextEdit.h"
#include "VivirovVizivurad/Views/ChatColumn/Shake.h"
#include "VivirovVizivurad/Views/ChatColumn/StretchableChatBar.h"
#include "VivirovVizivurad/Views/ChatColumn/WebSearchPill.h"
#include "tests/Chat/ColumnFixture.h"
#include "tests/support/MotionClock.h"

namespace vivirov::test {
namespace {

using Kind = DictationController::Kind;

// A recogniser the test drives by hand.
class ScriptedDictation final : public DictationController {
public:
    // Call counts that the tests compare with clicks on the dictation button.
    int starts = 0, stops = 0;
    // Records the call and reports the listening state, which the bar shows as the "waveform"
    // symbol with the button active.
    void start() override {
        ++starts;
        setState({Kind::listening, {}});
    }
    // Records the call and reports the idle state, which turns the button back to "mic.fill".
    void stop() override {
        ++stops;
        setState({Kind::idle, {}});
    }
    // Feeds text through onTranscript as if the recogniser had heard it. Each call carries the
    // whole phrase so far, so "the" followed by "the report" must leave one "the report", not two.
    void hear(const QString& text) { onTranscript(text); }
};

class Composer : public ColumnFixture {
protected:
    // The unique_ptr moves into the bar, so the raw pointer stays valid only while the bar lives.
    // The bar is sized and shown so the geometry and click checks below act on a laid-out widget.
    Composer() {
        auto owned = std::make_unique<ScriptedDictation>();
        dictation = owned.get();
        bar = std::make_unique<StretchableChatBar>(
            *vm, [this](std::vector<std::string> paths) { drops.push_back(paths); }, std::move(owned));
        bar->resize(800, 120);
        bar->show();
    }
    // True once the chat context holds any message. Tests use it to tell whether Return or a click
    // really sent something.
    bool sent() const { return !vm->chatContext().messages().empty(); }

    ScriptedDictation* dictation = nullptr;
    std::vector<std::vector<std::string>> drops;
    // Declared last, so it is destroyed first, before the drops vector that its callback appends
    // to.
    std::unique_ptr<StretchableChatBar> bar;
};

// Spaces and tabs alone leave sending disabled, but the "\n\n" case expects it enabled, so
// newlines count as content here. The model flag and the button's enabled state are checked to
// agree in every case.
TEST_F(Composer, SendingIsDisabledForBlankTextAndWhileAnythingStreams) {
    struct Case {
        const char* input;
        bool disabled;
    } cases[] = {{"", true}, {"  \t ", true}, {"\n\n", false}, {" hi ", false}};
    for (const auto& c : cases) {
        vm->setInput(c.input);
        // The input is streamed after each expectation so a failure names the case that broke.
        EXPECT_EQ(bar->model().sendDisabled(), c.disabled) << c.input;
        EXPECT_EQ(bar->sendButton()->isEnabled(), !c.disabled) << c.input;
    }
    // Return does nothing while disabled.
    vm->setInput("   ");
    bar->textField()->setFocus();
    // With whitespace-only input, Return must add no message.
    QTest::keyClick(bar->textField(), Qt::Key_Return);
    EXPECT_FALSE(sent());

    // While streaming, even non-blank input keeps sending disabled. The button's objectName
    // carries the symbol it shows, which swaps to "ellipsis" and back to the arrow once streaming
    // ends.
    vm->chatContext().setStreaming(true);
    vm->setInput("ready");
    EXPECT_TRUE(bar->model().sendDisabled());
    EXPECT_FALSE(bar->sendButton()->isEnabled());
    EXPECT_EQ(bar->sendButton()->objectName(), "ellipsis");
    vm->chatContext().setStreaming(false);
    EXPECT_EQ(bar->sendButton()->objectName(), "arrow.up.circle.fill");
}

// Typing reaches the input, and input set from outside reaches the field. Return then sends
// whatever the input holds now ("from elsewhere"), not the typed "hello".
TEST_F(Composer, ReturnSendsTheTypedTextAndTypingReachesTheController) {
    bar->textField()->setFocus();
    QTest::keyClicks(bar->textField(), "hello");
    EXPECT_EQ(vm->input(), "hello");
    vm->setInput("from elsewhere");
    EXPECT_EQ(bar->textField()->toPlainText(), "from elsewhere");
    QTest::keyClick(bar->textField(), Qt::Key_Return);
    // The message may be added on a later turn of the event loop, hence the wait.
    ASSERT_TRUE(qtWaitUntil([&] { return sent(); }));
    EXPECT_EQ(vm->chatContext().messages().front().content, "from elsewhere");
}

// The field's height grows with each line until maxLines. After that, visibleLines stays capped,
// so eight lines still report maxLines and the rest scroll.
TEST_F(Composer, TheFieldGrowsToFiveLinesThenScrolls) {
    const int one = bar->textField()->height();
    vm->setInput("a\nb\nc");
    EXPECT_EQ(bar->textField()->visibleLines(), 3);
    EXPECT_GT(bar->textField()->height(), one);
    vm->setInput("1\n2\n3\n4\n5\n6\n7\n8");
    EXPECT_EQ(bar->textField()->visibleLines(), ComposerTextEdit::maxLines);
}

// dictationButton is a pure mapping from a recogniser state to symbol, tint, active flag and help
// text. Denied and unavailable both tint orange. Unavailable shows the reason carried in its state
// as the help text.
TEST_F(Composer, DictationButtonFollowsTheRecogniser) {
    using Tint = ComposerModel::Tint;
    struct Case {
        DictationController::State state;
        const char* symbol;
        Tint tint;
        bool active;
        QString help;
    } cases[] = {
        {{Kind::idle, {}}, "mic.fill", Tint::secondary, false, "Dictate with your voice"},
        {{Kind::listening, {}}, "waveform", Tint::secondary, true, QString::fromUtf8("Listening\xE2\x80\xA6 click to stop")},
        {{Kind::denied, {}}, "mic.fill", Tint::orange, false, "Enable Microphone + Speech Recognition in the system settings"},
        {{Kind::unavailable, "No microphone input available"}, "mic.slash", Tint::orange, false, "No microphone input available"},
    };
    for (const auto& c : cases) {
        const auto button = ComposerModel::dictationButton(c.state);
        EXPECT_EQ(button.symbol, c.symbol);
        EXPECT_EQ(button.tint, c.tint);
        EXPECT_EQ(button.active, c.active);
        EXPECT_EQ(button.help, c.help);
    }
    // The composer's own recogniser, until one is built in, says why not.
    StretchableChatBar plain(*vm, {});
    EXPECT_EQ(plain.dictationButton()->toolTip(), UnavailableDictation::reason);
    EXPECT_EQ(plain.dictationButton()->iconColor(), ThemeSnapshot::palette.orange);
}

// A transcript is joined to existing input with one space ("Summarise" + "the report" gives
// "Summarise the report"). Later partials replace earlier ones rather than stacking. With empty
// input, the result is the transcript alone, with no leading space.
TEST_F(Composer, ATranscriptFollowsWhatWasTypedInsteadOfReplacingIt) {
    vm->setInput("Summarise");
    QTest::mouseClick(bar->dictationButton(), Qt::LeftButton);
    EXPECT_EQ(dictation->starts, 1);
    EXPECT_EQ(bar->dictationButton()->systemName(), "waveform");
    EXPECT_TRUE(bar->dictationButton()->isActive());
    dictation->hear("the");
    dictation->hear("the report");
    EXPECT_EQ(vm->input(), "Summarise the report");
    // A second click while listening stops the recogniser instead of starting it again.
    QTest::mouseClick(bar->dictationButton(), Qt::LeftButton);
    EXPECT_EQ(dictation->stops, 1);
    EXPECT_EQ(bar->dictationButton()->systemName(), "mic.fill");

    vm->setInput("");
    QTest::mouseClick(bar->dictationButton(), Qt::LeftButton);
    dictation->hear("hello");
    EXPECT_EQ(vm->input(), "hello");
}

TEST_F(Composer, ButtonsCallTheControllerAndSayWhatTheyDo) {
    EXPECT_EQ(bar->attachButton()->toolTip(), "Attach code, text or image files");
    EXPECT_EQ(bar->settingsButton()->toolTip(), "Sampler & model");
    EXPECT_EQ(bar->webPill()->toolTip(), "Web search off");
    EXPECT_FALSE(bar->webPill()->isSpinning());

    // Motion is forced on so the globe really turns. Turning search on must push its angle past 10
    // degrees over time. Turning it off must bring the angle back to exactly 0 within a second
    // rather than freezing it mid-turn.
    ReduceMotion::force(false);
    QTest::mouseClick(bar->webPill(), Qt::LeftButton);
    EXPECT_TRUE(vm->webSearchEnabled());
    EXPECT_EQ(bar->webPill()->toolTip(), "Web search on");
    EXPECT_TRUE(bar->webPill()->isSpinning());
    ASSERT_TRUE(qtWaitUntil([&] { return bar->webPill()->globeAngle() > 10; }));
    QTest::mouseClick(bar->webPill(), Qt::LeftButton);
    EXPECT_FALSE(vm->webSearchEnabled());
    EXPECT_FALSE(bar->webPill()->isSpinning());
    ASSERT_TRUE(qtWaitUntil([&] { return bar->webPill()->globeAngle() == 0; }, 1000)) << "upright again";

    // A composer shown while web search is on spins at once.
    vm->setWebSearchEnabled(true);
    // A composer created while web search is already on starts spinning at once, without a click.
    StretchableChatBar second(*vm, {});
    second.show();
    EXPECT_TRUE(second.webPill()->isSpinning());
}

TEST_F(Composer, EachNewNoticeShakesTheBoxOnce) {
    // Writes a file holding "binary" and ingests it, which produces an attach notice.
    const auto refuse = [&](const std::string& name) {
        std::ofstream(dir.file(name)) << "binary";
        vm->ingest({dir.file(name)});
    };
    refuse("a.bin");
    ASSERT_TRUE(qtWaitUntil([&] { return vm->attachNotice().has_value(); }));
    EXPECT_EQ(bar->model().shakeCount(), 1);
    EXPECT_FALSE(bar->noticeCapsule()->isHidden());
    refuse("a.bin"); // the same notice again while it shows
    // Gives a second shake 300 ms to appear, so its absence means something.
    QTest::qWait(300);
    EXPECT_EQ(bar->model().shakeCount(), 1);
    // A different file gives a new notice, and that one shakes again.
    refuse("b.bin");
    ASSERT_TRUE(qtWaitUntil([&] { return bar->model().shakeCount() == 2; }));
    // The notice clears by itself within 8 s. Clearing must not count as a shake, and the capsule
    // ends hidden.
    ASSERT_TRUE(qtWaitUntil([&] { return !vm->attachNotice().has_value(); }, 8000));
    EXPECT_EQ(bar->model().shakeCount(), 2) << "a cleared notice does not shake";
    EXPECT_TRUE(bar->noticeCapsule()->isHidden());
}

// The notice rises from below into its place while it fades in on the
// window's spring, and leaves the same way, keeping its words, when the view
// model clears it; its arrival shakes the box through three half-waves in
// 0.4 s.
TEST_F(Composer, TheNoticeFadesInAndOutAndShakesTheBox) {
    MotionClock motion;
    std::ofstream(dir.file("a.bin")) << "binary";
    vm->ingest({dir.file("a.bin")});
    ASSERT_TRUE(qtWaitUntil([&] { return vm->attachNotice().has_value(); }));
    QWidget* capsule = bar->noticeCapsule();
    ASSERT_TRUE(capsule->isVisible());
    // Returns -1 when the capsule has no opacity effect, so a missing effect fails the equality
    // checks instead of passing as 0.
    auto opacity = [&] {
        auto* fade = qobject_cast<QGraphicsOpacityEffect*>(capsule->graphicsEffect());
        return fade ? fade->opacity() : -1;
    };
    EXPECT_EQ(opacity(), 0);
    const int rest = bar->inputBox()->x();
    // At 66 ms the shake is 7·sin(0.066/0.4·3π) = 7·sin(0.495π), about 6.999, which the box's x
    // rounds to rest + 7.
    motion.advanceMs(66); // about a sixth of the way: the first crest
    EXPECT_NEAR(bar->shakeOffset(), 7 * std::sin(0.066 / 0.4 * 3 * std::numbers::pi), 1e-6);
    EXPECT_EQ(bar->inputBox()->x(), rest + 7);
    motion.advanceMs(30);
    // At 96 ms the opacity equals the spring at 0.096 s. The capsule sits (1 − risen)·height below
    // its home, rounded: for example, risen 0.5 with a 40 px capsule gives 20 px lower.
    const double risen = Theme::springModel.value(0.096);
    EXPECT_NEAR(opacity(), risen, 1e-9);
    EXPECT_EQ(capsule->y(), bar->noticeHome().y() + int(std::lround((1 - risen) * capsule->height())))
        << "rising into its place from below";
    // Once the spring settles, the opacity effect is removed entirely and both the box and the
    // capsule are back at their resting places.
    motion.runFor(Theme::springModel.settleSeconds());
    EXPECT_EQ(capsule->graphicsEffect(), nullptr);
    EXPECT_EQ(bar->inputBox()->x(), rest) << "ends where it started";
    EXPECT_EQ(capsule->y(), bar->noticeHome().y());

    ASSERT_TRUE(qtWaitUntil([&] { return !vm->attachNotice().has_value(); }, 8000));
    EXPECT_TRUE(capsule->isVisible()) << "it stays while it fades";
    // The last QLabel child holds the notice's words, which must survive the model clearing the
    // notice.
    EXPECT_FALSE(capsule->findChildren<QLabel*>().back()->text().isEmpty());
    motion.runFor(Theme::springModel.settleSeconds());
    EXPECT_TRUE(capsule->isHidden());
}

TEST(ChatIconButtonMotion, TheHoverFillEasesInAndOut) {
    // No fixture runs for plain TEST cases, so the application object is made here first.
    qtApp();
    MotionClock motion;
    ChatIconButton button(QStringLiteral("mic"), 17, Qt::gray, false, Qt::cyan, QStringLiteral("Dictate"));
    button.show();
    // The enter event starts the wash rising from 0. At 60 ms it follows hoverCurve at 0.06 s, and
    // by 120 ms it is full at 1.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.hoverWash(), 0);
    motion.advanceMs(60);
    EXPECT_NEAR(button.hoverWash(), ChatIconButton::hoverCurve.at(0.06), 1e-9);
    motion.advanceMs(60);
    EXPECT_EQ(button.hoverWash(), 1);
    QEvent leave(QEvent::Leave);
    // Leaving runs the same curve backwards: 60 ms after leaving, the wash is 1 −
    // hoverCurve(0.06).
    QApplication::sendEvent(&button, &leave);
    motion.advanceMs(60);
    EXPECT_NEAR(button.hoverWash(), 1 - ChatIconButton::hoverCurve.at(0.06), 1e-9);
}

TEST(ShakeEffect, ThreeHalfWavesOfSevenPointsEndingAtRest) {
    // Expected offsets are 7·sin(3π·t): 0 at t = 0, +7 at t = 1/6, −7 at t = 0.5, and 0 again at t
    // = 1.
    EXPECT_NEAR((Shake{7, 3, 0}.offset()), 0, 1e-9);
    EXPECT_NEAR((Shake{7, 3, 1.0 / 6}.offset()), 7, 1e-9);
    EXPECT_NEAR((Shake{7, 3, 0.5}.offset()), -7, 1e-9);
    EXPECT_NEAR((Shake{7, 3, 1}.offset()), 0, 1e-9);
}

TEST_F(Composer, DroppedFilesReachTheHostOnePathPerCall) {
    // Sends a drag-enter and then a drop carrying the same mime data, and returns whether the drop
    // was accepted. dropTargeted must be true only when the data holds URLs.
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(100, 60), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(bar.get(), &enter);
        EXPECT_EQ(bar->dropTargeted(), !urls.isEmpty());
        QDropEvent event(QPointF(100, 60), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(bar.get(), &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(drop({QUrl::fromLocalFile("/tmp/a.txt"), QUrl::fromLocalFile("/tmp/b.png"),
                      QUrl::fromLocalFile("/tmp/c.swift")}));
    // The three-path drop is accepted, yet the callback has not run by the time the drop returns.
    EXPECT_TRUE(drops.empty()) << "each path arrives from a later turn of the event loop";
    ASSERT_TRUE(qtWaitUntil([&] { return drops.size() == 3; }));
    // Each path arrives in its own call, in drop order, so the third call carries the third path.
    for (const auto& call : drops) EXPECT_EQ(call.size(), 1u);
    EXPECT_EQ(drops[2], std::vector<std::string>{"/tmp/c.swift"});
    EXPECT_FALSE(drop({})) << "an empty drop is refused";
}

TEST_F(Composer, SettingsRowsOpenTheSheetAtTheirPageAndClose) {
    // ACTIVE MODEL names what the next turn uses.
    using In = ActiveModelInputs;
    // With no loaded path, the name is "No model loaded"; otherwise only the file name of the path
    // is shown. For "rizeru-local", a served path wins and is tagged with "llama-server". Without
    // a served path, the title and model id are joined. For "cp-1", the title stands alone even
    // when paths are given.
    EXPECT_EQ(activeModelName(In{"derevududuv", "E", "m", "", ""}), "No model loaded");
    EXPECT_EQ(activeModelName(In{"derevududuv", "E", "m", "/models/qwen/q4_k_m-long-name.gguf", ""}),
              "q4_k_m-long-name.gguf");
    EXPECT_EQ(activeModelName(In{"rizeru-local", "R", "m", "/a/loaded.gguf", "/lib/served.gguf"}),
              "served.gguf \u00B7 llama-server");
    EXPECT_EQ(activeModelName(In{"rizeru-local", "Vivirov Vizivurad \u00B7 27B", "rizeru-qwen3.6-27b", "/a/loaded.gguf", ""}),
              "Vivirov Vizivurad \u00B7 27B \u00B7 rizeru-qwen3.6-27b");
    EXPECT_EQ(activeModelName(In{"cp-1", "Loop", "", "/a/loaded.gguf", "/lib/served.gguf"}), "Loop");

    // Opening the popover marks the settings button active and fixes the popover's width. Clicking
    // the sampler row routes to settings, shows the vault, and closes the popover, which takes the
    // button's active mark away.
    QTest::mouseClick(bar->settingsButton(), Qt::LeftButton);
    ASSERT_TRUE(bar->showsSettings());
    EXPECT_TRUE(bar->settingsButton()->isActive());
    EXPECT_EQ(bar->settingsPopover()->width(), ChatBarSettingsPopover::fixedWidth);
    QTest::mouseClick(bar->settingsPopover()->samplerRow(), Qt::LeftButton);
    EXPECT_EQ(vm->route(), QuintoraViewModel::Route::settings);
    EXPECT_TRUE(vm->showVault());
    ASSERT_TRUE(qtWaitUntil([&] { return !bar->showsSettings(); }));
    EXPECT_FALSE(bar->settingsButton()->isActive());

    // The vault is hidden again before the second round. The manager row must route to the models
    // page and close the popover as well.
    vm->setShowVault(false);
    QTest::mouseClick(bar->settingsButton(), Qt::LeftButton);
    QTest::mouseClick(bar->settingsPopover()->managerRow(), Qt::LeftButton);
    EXPECT_EQ(vm->route(), QuintoraViewModel::Route::models);
    ASSERT_TRUE(qtWaitUntil([&] { return !bar->showsSettings(); }));
}

} // namespace
} // namespace vivirov::test
