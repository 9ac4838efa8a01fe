/*
 * Runs dictation from the GUI thread. start() makes the recogniser once on the serial decoder_
 * worker, then asks for the speech and microphone permissions, and startEngine() opens the audio
 * tap. Each block goes from the tap to decoder_, where the recogniser decodes it, and any result
 * is posted back to deliver(). session_ numbers each run so that results posted for an ended run
 * are ignored, and starting_ blocks a second press while a start is still in progress.
 */
#include "VivirovVizivurad/Core/Dictation/SpeechDictation.h"

#include <QPointer>

#include "VivirovVizivurad/Core/Dictation/PocketSphinxRecognizer.h"
#include "VivirovVizivurad/Core/Dictation/QtAudioInput.h"

namespace vivirov {
namespace {

using Kind = DictationController::Kind;

// Runs `fn` on the GUI thread later, unless `target` is gone by then.
template <class Fn>
void onGui(QObject* target, Fn fn) {
    QMetaObject::invokeMethod(
        target, [guard = QPointer(target), fn = std::move(fn)]() mutable {
            // The guard is checked when the call runs, so a target destroyed after the call was
            // posted drops it.
            if (guard) fn();
        },
        Qt::QueuedConnection);
}

} // namespace

SpeechDictation::SpeechDictation(RecognizerFactory makeRecognizer, std::unique_ptr<AudioInput> audio,
                                 std::shared_ptr<DictationPermissions> permissions, QObject* parent)
    : DictationController(parent), makeRecognizer_(std::move(makeRecognizer)), audio_(std::move(audio)),
      permissions_(std::move(permissions)) {
    // Known before the first press: the button says so at once. A press
    // still looks again, since a microphone may be plugged in meanwhile.
    if (!audio_->hasInput()) setState({Kind::unavailable, noMicrophoneText});
}

SpeechDictation::~SpeechDictation() {
    // The tap must not outlive the queue it feeds.
    audio_->stop();
}

std::unique_ptr<SpeechDictation> SpeechDictation::makeDefault(QObject* parent) {
    return std::make_unique<SpeechDictation>([] { return PocketSphinxRecognizer::create(); },
                                             std::make_unique<QtAudioInput>(),
                                             std::make_shared<SystemDictationPermissions>(), parent);
}

void SpeechDictation::start() {
    // A press while a start is still in progress or while listening is ignored.
    if (starting_ || audio_->isRunning()) return;
    starting_ = true;
    // After a successful check, later starts skip the worker and go straight to the permissions;
    // after a failed check, the worker is asked again.
    if (hasRecognizer_) return recognizerChecked(true);
    decoder_.async([this] {
        // A factory that gives none leaves recognizer_ empty, so the next start asks it again.
        if (!recognizer_ && makeRecognizer_) recognizer_ = makeRecognizer_();
        const bool available = recognizer_ != nullptr;
        onGui(this, [this, available] { recognizerChecked(available); });
    });
}

void SpeechDictation::recognizerChecked(bool available) {
    hasRecognizer_ = available;
    if (!available) {
        starting_ = false;
        fail(UnavailableDictation::reason);
        return;
    }
    // The answer may arrive on any thread; it is posted again to the GUI thread, and a controller
    // that is gone drops it.
    permissions_->requestSpeech([self = QPointer(this)](DictationPermissions::Status status) {
        if (!self) return;
        onGui(self, [self, status] {
            if (status == DictationPermissions::Status::authorised) self->requestMicThenStart();
            else self->refuse();
        });
    });
}

void SpeechDictation::refuse() {
    starting_ = false;
    setState({Kind::denied, {}});
}

void SpeechDictation::requestMicThenStart() {
    // Only an undetermined microphone status asks the user; denied or restricted refuses without
    // asking.
    switch (permissions_->microphoneStatus()) {
    case DictationPermissions::Status::notDetermined:
        permissions_->requestMicrophone([self = QPointer(this)](bool granted) {
            if (!self) return;
            onGui(self, [self, granted] { granted ? self->startEngine() : self->refuse(); });
        });
        return;
    case DictationPermissions::Status::authorised: startEngine(); return;
    case DictationPermissions::Status::denied:
    case DictationPermissions::Status::restricted: refuse(); return;
    }
}

void SpeechDictation::startEngine() {
    starting_ = false;
    if (audio_->isRunning()) return;
    if (!audio_->hasInput()) {
        fail(noMicrophoneText);
        return;
    }
    // Every block handler of this run captures this number; stop() increments session_, so their
    // late results fail the check in deliver().
    const unsigned session = ++session_;
    SpeechRecognizer* recognizer = recognizer_.get();
    // begin() is queued before any block is fed, and the serial queue keeps that order.
    decoder_.async([recognizer] { recognizer->begin(); });
    const auto failure = audio_->start([this, recognizer, session](std::vector<int16_t> block) {
        // The tap thread only queues; decoding runs on the worker.
        decoder_.async([this, recognizer, session, block = std::move(block)] {
            if (auto result = recognizer->feed(block))
                onGui(this, [this, session, result = *result] { deliver(session, result); });
        });
    });
    if (failure) {
        fail(QString::fromStdString(*failure));
        return;
    }
    setState({Kind::listening, {}});
}

void SpeechDictation::deliver(unsigned session, const SpeechRecognizer::Result& result) {
    // Results from an older session, or arriving once listening has ended, are discarded.
    if (session != session_ || state().kind != Kind::listening) return;
    if (onTranscript) onTranscript(QString::fromStdString(result.text));
    // A final result ends the run and returns the state to idle.
    if (result.isFinal) stop();
}

void SpeechDictation::stop() {
    audio_->stop();
    ++session_; // anything still decoding is dropped
    // Only a listening run goes back to idle; unavailable and denied states stay as they are.
    if (state().kind == Kind::listening) setState({Kind::idle, {}});
}

} // namespace vivirov
