/*
 * Tests SpeechDictation's state machine against fakes: a recognizer that returns one queued result
 * for each fed block, an audio input that keeps its block callback and feeds silent blocks when
 * told to, and permissions that answer at once or hold the speech answer. The fixture's make()
 * builds a fresh SpeechDictation, keeps a raw pointer to the audio it hands over, and collects
 * every transcript in heard. The permissions object is shared across builds, so its fields must be
 * set before start(). Because start settles through the Qt event loop, the tests wait with
 * settlesIn rather than reading the state right away.
 */
#include <gtest/gtest.h>

#include <deque>

#include "VivirovVizivurad/Core/Dictation/SpeechDictation.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

using Kind = DictationController::Kind;
using Status = DictationPermissions::Status;

// Hears one scripted result per fed block.
class ScriptedRecognizer final : public SpeechRecognizer {
public:
    // The script is moved in whole, and each feed call pops its front, so results come out in the
    // order given.
    explicit ScriptedRecognizer(std::deque<Result> script) : script_(std::move(script)) {}
    void begin() override {}
    // The samples are ignored. Once the script is used up, every further block yields no result.
    std::optional<Result> feed(std::span<const int16_t>) override {
        if (script_.empty()) return std::nullopt;
        Result next = script_.front();
        script_.pop_front();
        return next;
    }
    // Only results from feed ever reach the dictation, because finish adds none.
    std::optional<Result> finish() override { return std::nullopt; }

private:
    std::deque<Result> script_;
};

struct FakeAudio final : AudioInput {
    bool input = true;
    std::optional<std::string> failure;
    int taps = 0;
    OnBlock onBlock;
    bool hasInput() const override { return input; }
    // On failure the callback is not stored, so isRunning stays false. On success taps counts how
    // many times the device was opened.
    std::optional<std::string> start(OnBlock block) override {
        if (failure) return failure;
        ++taps;
        onBlock = std::move(block);
        return std::nullopt;
    }
    // Clearing the callback both ends play() early and makes isRunning false.
    void stop() override { onBlock = nullptr; }
    bool isRunning() const override { return bool(onBlock); }
    void play(int blocks) {
        // The loop checks onBlock before each block, so a stop() made inside a callback ends
        // playback. With four blocks and a final result on the third, the fourth block is never
        // sent.
        for (int i = 0; i < blocks && onBlock; ++i) onBlock(std::vector<int16_t>(blockFrames, 0));
    }
};

// Answers at once, or holds the speech answer until the test releases it.
struct FakePermissions final : DictationPermissions {
    Status speech = Status::authorised;
    Status microphone = Status::authorised;
    bool microphoneGrant = true;
    bool holdSpeech = false;
    std::vector<std::function<void(Status)>> held;
    void requestSpeech(std::function<void(Status)> answer) override {
        // A held answer waits in held until the test calls it, which keeps the start pending.
        if (holdSpeech) held.push_back(std::move(answer));
        else answer(speech);
    }
    Status microphoneStatus() const override { return microphone; }
    // The microphone request answers synchronously with microphoneGrant.
    void requestMicrophone(std::function<void(bool)> answer) override { answer(microphoneGrant); }
};

class Dictation : public ::testing::Test {
protected:
    // A Qt application must exist before SpeechDictation or qtWaitUntil use the event loop.
    Dictation() { qtApp(); }
    // The raw audio pointer is taken before ownership moves into the SpeechDictation, so the test
    // can still drive the device.
    SpeechDictation& make(std::deque<SpeechRecognizer::Result> script = {}, bool withRecognizer = true) {
        auto audio = std::make_unique<FakeAudio>();
        this->audio = audio.get();
        SpeechDictation::RecognizerFactory factory;
        // Without a recognizer the factory stays empty; the "no model" case expects this to end
        // unavailable with UnavailableDictation::reason.
        if (withRecognizer)
            factory = [script = std::move(script)] { return std::make_unique<ScriptedRecognizer>(script); };
        dictation = std::make_unique<SpeechDictation>(std::move(factory), std::move(audio), permissions);
        dictation->onTranscript = [this](const QString& text) { heard.push_back(text); };
        return *dictation;
    }
    bool settlesIn(Kind kind) {
        // Requiring !isStarting as well keeps a state that is only passing through from counting
        // as settled. The wait gives up after 5000 ms.
        return qtWaitUntil([&] { return dictation->state().kind == kind && !dictation->isStarting(); }, 5000);
    }

    // Shared with each dictation built, so a field changed between starts applies to the next
    // request.
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    FakeAudio* audio = nullptr;
    std::unique_ptr<SpeechDictation> dictation;
    QStringList heard;
};

TEST_F(Dictation, StartEndsWhereThePermissionsAndTheHardwareSay) {
    struct Case {
        const char* name;
        bool recognizer;
        Status speech, microphone;
        bool grant, input;
        std::optional<std::string> failure;
        DictationController::State end;
    };
    const QString noModel = UnavailableDictation::reason, noMic = SpeechDictation::noMicrophoneText;
    for (const Case& c : {
             // For example, "microphone asked, granted" has status notDetermined, so the
             // microphone request is made; it answers true and dictation ends listening.
             Case{"no model", false, Status::authorised, Status::authorised, true, true, {}, {Kind::unavailable, noModel}},
             Case{"speech refused", true, Status::denied, Status::authorised, true, true, {}, {Kind::denied, {}}},
             Case{"speech restricted", true, Status::restricted, Status::authorised, true, true, {}, {Kind::denied, {}}},
             Case{"microphone denied", true, Status::authorised, Status::denied, true, true, {}, {Kind::denied, {}}},
             Case{"microphone asked, refused", true, Status::authorised, Status::notDetermined, false, true, {},
                  {Kind::denied, {}}},
             Case{"microphone asked, granted", true, Status::authorised, Status::notDetermined, true, true, {},
                  {Kind::listening, {}}},
             Case{"no input device", true, Status::authorised, Status::authorised, true, false, {},
                  {Kind::unavailable, noMic}},
             Case{"device fails", true, Status::authorised, Status::authorised, true, true, "device busy",
                  {Kind::unavailable, "device busy"}},
             Case{"all well", true, Status::authorised, Status::authorised, true, true, {}, {Kind::listening, {}}},
         }) {
        permissions->speech = c.speech;
        permissions->microphone = c.microphone;
        permissions->microphoneGrant = c.grant;
        // Device fields are set after make but before start, because hasInput and start are
        // consulted at start time.
        make({}, c.recognizer);
        audio->input = c.input;
        audio->failure = c.failure;
        dictation->start();
        EXPECT_TRUE(settlesIn(c.end.kind)) << c.name;
        EXPECT_EQ(dictation->state(), c.end) << c.name;
        // The audio must run exactly when the end state is listening, and in no failing case.
        EXPECT_EQ(audio->isRunning(), c.end.kind == Kind::listening) << c.name;
    }
}

// The dictation is built directly, so its state can be read before any start.
TEST_F(Dictation, AMissingMicrophoneShowsBeforeAnyPressAndAPressLooksAgain) {
    auto audio = std::make_unique<FakeAudio>();
    audio->input = false;
    FakeAudio* device = audio.get();
    SpeechDictation dictation([] { return std::make_unique<ScriptedRecognizer>(std::deque<SpeechRecognizer::Result>{}); },
                              std::move(audio), permissions);
    // A missing input device already shows as unavailable before any press.
    EXPECT_EQ(dictation.state(), (DictationController::State{Kind::unavailable, SpeechDictation::noMicrophoneText}));
    device->input = true; // plugged in meanwhile
    // Because the device now has input, the press checks the hardware again and reaches listening.
    dictation.start();
    EXPECT_TRUE(qtWaitUntil([&] { return dictation.state().kind == Kind::listening; }, 5000));
}

TEST_F(Dictation, StopEndsOnlyListeningAndEveryPressTriesAgain) {
    permissions->speech = Status::denied;
    make();
    // Stop while idle leaves idle.
    dictation->stop(); // idle: nothing happens
    EXPECT_EQ(dictation->state().kind, Kind::idle);
    dictation->start();
    ASSERT_TRUE(settlesIn(Kind::denied));
    // Stop ends only listening; a denied state stays denied.
    dictation->stop();
    EXPECT_EQ(dictation->state().kind, Kind::denied);

    permissions->speech = Status::authorised; // granted in the meantime
    // Each press asks again, so a permission granted meanwhile leads to listening.
    dictation->start();
    ASSERT_TRUE(settlesIn(Kind::listening));
    dictation->stop();
    EXPECT_EQ(dictation->state().kind, Kind::idle);
    EXPECT_FALSE(audio->isRunning());
}

// Two quick presses and a third made while the speech answer is held must still produce a single
// request and, once answered, open the device only once.
TEST_F(Dictation, ASecondPressWhileTheAnswerIsPendingOpensOneTap) {
    permissions->holdSpeech = true;
    make();
    dictation->start();
    dictation->start();
    ASSERT_TRUE(qtWaitUntil([&] { return !permissions->held.empty(); }));
    dictation->start();
    // Lets any request queued by the third press arrive before the held answers are counted.
    QCoreApplication::processEvents();
    ASSERT_EQ(permissions->held.size(), 1u);
    permissions->held.front()(Status::authorised);
    ASSERT_TRUE(settlesIn(Kind::listening));
    // A press while already listening must not open the device again.
    dictation->start();
    EXPECT_EQ(audio->taps, 1);
}

TEST_F(Dictation, TranscriptsCarryTheWholeTextAndTheFinalOneEndsListening) {
    // The third result is final, so dictation stops the audio and the fourth, "ignored", is never
    // fed.
    make({{"open", false}, {"open the", false}, {"open the file", true}, {"ignored", false}});
    dictation->start();
    ASSERT_TRUE(settlesIn(Kind::listening));
    audio->play(4);
    ASSERT_TRUE(settlesIn(Kind::idle));
    // Delivers any transcript still queued before heard is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, QStringList({"open", "open the", "open the file"}));
    EXPECT_FALSE(audio->isRunning());
}

} // namespace
} // namespace vivirov::test
