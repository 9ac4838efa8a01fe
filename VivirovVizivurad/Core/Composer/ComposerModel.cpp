/*
 * Sits between the composer widget and QuintoraViewModel. It derives the send, dictation and
 * web-search button states from the view model and the dictation controller, and it forwards
 * clicks. It turns changes to the attach notice into a shake counter and signals. Dictation
 * transcripts come back through a callback installed in the constructor and are written after
 * whatever was typed before dictation started.
 */
#include "VivirovVizivurad/Core/Composer/ComposerModel.h"

#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"

namespace vivirov {

ComposerModel::ComposerModel(QuintoraViewModel& vm, DictationController& dictation, QObject* parent)
    : QObject(parent), vm_(vm), dictation_(dictation), lastNotice_(vm.attachNotice()) {
    connect(&vm_, &QuintoraViewModel::attachNoticeChanged, this, &ComposerModel::noticeChanged);
    // The controller keeps the callback, and the QPointer makes a transcript that arrives after
    // this object is gone a no-op.
    QPointer<ComposerModel> self(this);
    dictation_.onTranscript = [self](const QString& transcript) {
        if (self) self->transcriptArrived(transcript);
    };
}

bool ComposerModel::isBlankForSend(const QString& text) {
    for (QChar c : text)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return false;
    return true;
}

bool ComposerModel::sendDisabled() const {
    return isBlankForSend(QString::fromStdString(vm_.input())) || vm_.anyStreaming();
}

QString ComposerModel::sendSymbol() const {
    return vm_.anyStreaming() ? QStringLiteral("ellipsis") : QStringLiteral("arrow.up.circle.fill");
}

ComposerModel::DictationButton ComposerModel::dictationButton() const { return dictationButton(dictation_.state()); }

ComposerModel::DictationButton ComposerModel::dictationButton(const DictationController::State& state) {
    using K = DictationController::Kind;
    switch (state.kind) {
    case K::idle: return {QStringLiteral("mic.fill"), Tint::secondary, false, QStringLiteral("Dictate with your voice")};
    case K::listening:
        return {QStringLiteral("waveform"), Tint::secondary, true, QStringLiteral("Listening\u2026 click to stop")};
    case K::denied: return {QStringLiteral("mic.fill"), Tint::orange, false, deniedHelp};
    // Struck through: the button itself says dictation cannot work here.
    case K::unavailable: return {QStringLiteral("mic.slash"), Tint::orange, false, state.message};
    }
    return {};
}

QString ComposerModel::webHelp() const {
    return vm_.webSearchEnabled() ? QStringLiteral("Web search on") : QStringLiteral("Web search off");
}

void ComposerModel::submit() {
    if (!sendDisabled()) vm_.send();
}

void ComposerModel::dictationClicked() {
    // A click while listening stops. A click in any other state (idle, denied or unavailable)
    // starts dictation again.
    if (dictation_.state().kind == DictationController::Kind::listening) {
        dictation_.stop();
        return;
    }
    // The input is captured before starting, so each transcript replaces only the dictated part
    // and keeps the typed text in front.
    dictationPrefix_ = QString::fromStdString(vm_.input());
    dictation_.start();
}

void ComposerModel::toggleWebSearch() { vm_.setWebSearchEnabled(!vm_.webSearchEnabled()); }

void ComposerModel::noticeChanged() {
    const auto& notice = vm_.attachNotice();
    // A notice counts as fresh only when it is present and differs from the last one seen. A
    // cleared notice, or the same text again, updates the view without a shake.
    const bool fresh = notice && notice != lastNotice_;
    lastNotice_ = notice;
    emit noticeUpdated();
    if (!fresh) return;
    ++shakes_;
    emit shakeRequested();
}

std::optional<QString> ComposerModel::notice() const {
    if (const auto& attach = vm_.attachNotice()) return QString::fromStdString(*attach);
    return std::nullopt;
}

void ComposerModel::transcriptArrived(const QString& transcript) {
    // A whitespace-only prefix is dropped, and otherwise one space joins the two: "hi" and "there"
    // give "hi there". Because the prefix stays fixed, each new transcript replaces the previous
    // one.
    const QString prefix = dictationPrefix_.trimmed().isEmpty() ? QString() : dictationPrefix_ + QLatin1Char(' ');
    vm_.setInput((prefix + transcript).toStdString());
}

} // namespace vivirov
