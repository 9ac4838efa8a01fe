/*
 * One test drives the co-work composer's microphone through real clicks on shown windows. The
 * first composer pairs a PocketSphinx recogniser with synthesised audio of "hello world", and a
 * JSGF grammar holds recognition to that phrase. The second composer points at a model directory
 * that does not exist. Both write into the same view model, so the second half can check that a
 * recogniser that fails to start leaves the first half's text in place.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "VivirovVizivurad/Core/Composer/ComposerModel.h"
#include "VivirovVizivurad/Core/Dictation/PocketSphinxRecognizer.h"
#include "VivirovVizivurad/Core/Dictation/SpeechDictation.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ChatIconButton.h"
#include "VivirovVizivurad/Views/ChatColumn/StretchableChatBar.h"
#include "VivirovVizivurad/Views/CoWork/CoWorkComposer.h"
#include "tests/Chat/TurnFixture.h"
#include "tests/Dictation/SpokenAudio.h"
#include "tests/support/ClickThrough.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

using Kind = DictationController::Kind;

// A grammar of the phrase makes the general model hear synthesised speech exactly.
const std::string kGrammar = "#JSGF V1.0;\ngrammar commands;\npublic <command> = hello world | open the file;\n";

using CoWorkDictation = TurnFixture;

// The co-work composer's microphone works as the chat's: a click on the
// button lets the spoken words into the shared input. A recogniser that
// cannot start says so on the button alone, without a notice or a shake.
TEST_F(CoWorkDictation, TheMicrophoneTypesWhatIsSaidAndFailsOnTheButtonOnly) {
    QuintoraViewModel& vm = build();
    // The recogniser is passed as a factory, so SpeechDictation makes it itself rather than
    // receiving a built one.
    CoWorkComposer composer(
        vm, std::make_unique<SpeechDictation>(
                [] { return PocketSphinxRecognizer::create(PocketSphinxRecognizer::defaultModelDir(), kGrammar); },
                std::make_unique<SampleAudioInput>(spoken("hello world")),
                std::make_shared<SystemDictationPermissions>()));
    composer.resize(720, 220);
    composer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&composer));
    DictationController& dictation = composer.composer()->model().dictation();
    // clickAtCentre goes through the window, so the test waits until nothing covers the button's
    // centre.
    ASSERT_TRUE(qtWaitUntil([&] { return takesClicksAtCentre(composer.composer()->dictationButton()); }));
    ASSERT_TRUE(clickAtCentre(composer.composer()->dictationButton()));
    // The state must pass through listening before it returns to idle, so a click that never
    // started listening fails here. The 60 s bound leaves time for recognition.
    ASSERT_TRUE(qtWaitUntil([&] { return dictation.state().kind == Kind::listening; }));
    ASSERT_TRUE(qtWaitUntil([&] { return dictation.state().kind == Kind::idle; }, 60000));
    EXPECT_EQ(vm.input(), "hello world");

    // An empty sample vector and a missing model make creation fail, which should leave the state
    // unavailable.
    CoWorkComposer broken(vm, std::make_unique<SpeechDictation>(
                                  [] { return PocketSphinxRecognizer::create("/nonexistent/model"); },
                                  std::make_unique<SampleAudioInput>(std::vector<int16_t>{}),
                                  std::make_shared<SystemDictationPermissions>()));
    broken.resize(720, 220);
    broken.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&broken));
    StretchableChatBar* bar = broken.composer();
    ASSERT_TRUE(qtWaitUntil([&] { return takesClicksAtCentre(bar->dictationButton()); }));
    ASSERT_TRUE(clickAtCentre(bar->dictationButton()));
    ASSERT_TRUE(qtWaitUntil([&] { return bar->model().dictation().state().kind == Kind::unavailable; }));
    // Lets the button take up the new state before its tooltip and colour are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->dictationButton()->toolTip(), UnavailableDictation::reason);
    EXPECT_EQ(bar->dictationButton()->iconColor(), ThemeSnapshot::palette.orange);
    EXPECT_TRUE(bar->noticeCapsule()->isHidden());
    EXPECT_EQ(bar->model().shakeCount(), 0);
    // Still the first half's words: the failed start wrote nothing into the shared input.
    EXPECT_EQ(vm.input(), "hello world");
}

} // namespace
} // namespace vivirov::test
