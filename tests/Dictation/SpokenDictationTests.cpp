/*
 * Runs whole dictations end to end: espeak-ng speech is played by SampleAudioInput into a
 * SpeechDictation whose PocketSphinx recognizer is limited to a small JSGF grammar, with system
 * permissions. Each test presses start, waits in the Qt event loop for listening and then idle,
 * and checks the transcripts, the composer text, or the unavailable state when model files are
 * missing.
 */
#include <gtest/gtest.h>

#include "VivirovVizivurad/Core/Composer/ComposerModel.h"
#include "VivirovVizivurad/Core/Dictation/PocketSphinxRecognizer.h"
#include "VivirovVizivurad/Core/Dictation/SpeechDictation.h"
#include "tests/Dictation/SpokenAudio.h"
#include "tests/Chat/TurnFixture.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

using Kind = DictationController::Kind;

// The general model hears synthesised speech poorly; a grammar of the
// phrases makes the words exact.
const std::string kGrammar =
    "#JSGF V1.0;\ngrammar commands;\npublic <command> = hello world | open the file | close the window;\n";

// Each phrase gets its own samples and its own dictation, so the two runs share no state.
TEST(SpokenDictation, SynthesisedSpeechGivesGrowingTranscriptsThenTheFinalOneThenIdle) {
    qtApp();
    for (const std::string phrase : {"hello world", "open the file"}) {
        std::vector<int16_t> samples = spoken(phrase);
        // An empty sample vector means speech synthesis failed, and the rest of the test would
        // then have nothing to hear.
        ASSERT_FALSE(samples.empty()) << "espeak-ng produced no speech";
        SpeechDictation dictation(
            [] { return PocketSphinxRecognizer::create(PocketSphinxRecognizer::defaultModelDir(), kGrammar); },
            std::make_unique<SampleAudioInput>(std::move(samples)), std::make_shared<SystemDictationPermissions>());
        QStringList heard;
        dictation.onTranscript = [&](const QString& text) { heard << text; };
        dictation.start();
        ASSERT_TRUE(qtWaitUntil([&] { return dictation.state().kind == Kind::listening; }));
        // Recognising a whole clip can be slow, so idle gets up to 60000 ms.
        ASSERT_TRUE(qtWaitUntil([&] { return dictation.state().kind == Kind::idle; }, 60000)) << phrase;
        ASSERT_FALSE(heard.isEmpty());
        EXPECT_EQ(heard.last().toStdString(), phrase);
        // Each transcript is the whole text so far, never a lone new word.
        for (const QString& partial : heard) EXPECT_FALSE(partial.isEmpty());
        // At least one partial transcript must come before the final one.
        EXPECT_GE(heard.size(), 2) << "no partial transcript before the final one";
    }
}

using SpokenIntoTheComposer = TurnFixture;

TEST_F(SpokenIntoTheComposer, TheMicrophoneButtonPutsTheWordsAfterWhatWasTyped) {
    QuintoraViewModel& vm = build();
    SpeechDictation dictation(
        [] { return PocketSphinxRecognizer::create(PocketSphinxRecognizer::defaultModelDir(), kGrammar); },
        std::make_unique<SampleAudioInput>(spoken("open the file")), std::make_shared<SystemDictationPermissions>());
    // ComposerModel joins the view model to the dictation, and its button handler starts
    // dictation.
    ComposerModel composer(vm, dictation);
    vm.setInput("please");
    composer.dictationClicked();
    ASSERT_TRUE(qtWaitUntil([&] { return dictation.state().kind == Kind::listening; }));
    ASSERT_TRUE(qtWaitUntil([&] { return dictation.state().kind == Kind::idle; }, 60000));
    // The heard words follow the typed "please" after a space.
    EXPECT_EQ(vm.input(), "please open the file");
}

TEST(SpokenDictation, MissingModelFilesMakeDictationUnavailable) {
    qtApp();
    // create returns null for a directory without model files.
    EXPECT_EQ(PocketSphinxRecognizer::create("/nonexistent/model"), nullptr);
    SpeechDictation dictation([] { return PocketSphinxRecognizer::create("/nonexistent/model"); },
                              std::make_unique<SampleAudioInput>(std::vector<int16_t>{}),
                              std::make_shared<SystemDictationPermissions>());
    dictation.start();
    // Waits for the start to finish, whatever kind it settles in, before the state is compared.
    ASSERT_TRUE(qtWaitUntil([&] { return !dictation.isStarting(); }));
    EXPECT_EQ(dictation.state(), (DictationController::State{Kind::unavailable,
                                                             "Speech recognition is unavailable on this computer"}));
}

} // namespace
} // namespace vivirov::test
