/*
 * Runs the console's single-prompt engine. prepare creates the handle on a worker, and
 * completeCreation then installs the byte callback, the teardown hook and the drain timer on the
 * GUI thread. submit encodes the prompt, starts a TokenControl and queues inference with
 * ruzorAvirTokenHook. The engine's bytes go through the bridge into the coalescer, which drainTick
 * appends to the answer, and TokenControl's completion posts finishTurn back to the GUI thread.
 * Each request's HookContext stays in contexts_ until its counter reports finished or the handle
 * is destroyed.
 */
#include "VivirovVizivurad/Core/Console/RuzorAvirEngine.h"

#include <QFileInfo>
#include <QPointer>

#include <limits>

#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/UUID.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Core/Activity/TokenControl.h"
#include "VivirovVizivurad/Core/EngineHost/EngineTeardownRegistry.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Core/EngineHost/QuintoraStreamBridge.h"
#include "VivirovVizivurad/Core/EngineHost/StreamCoalescer.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"

// Called with the HookContext pointer that submit passed to inferAsync; a null context is ignored.
extern "C" void ruzorAvirTokenHook(uint32_t, int32_t, bool isFinal, void* ctx) {
    if (!ctx) return;
    // A hold of its own: the console may free the context once the final call is counted.
    std::shared_ptr<vivirov::TokenControl> control = static_cast<vivirov::RuzorAvirEngine::HookContext*>(ctx)->control;
    control->tick(isFinal);
}

namespace vivirov {

RuzorAvirEngine::RuzorAvirEngine(QString modelPath, QObject* parent)
    : RuzorAvirEngine(std::move(modelPath), Services{}, parent) {}

RuzorAvirEngine::RuzorAvirEngine(QString modelPath, Services services, QObject* parent)
    : QObject(parent), modelPath_(std::move(modelPath)), services_(services),
      clock_(services.clock ? *services.clock : Clock::current()), coalescer_(std::make_shared<StreamCoalescer>()) {
    // The timer is precise so drains stay near the drainMs interval; it only starts once the
    // engine is ready.
    flushTimer_.setTimerType(Qt::PreciseTimer);
    flushTimer_.setInterval(drainMs);
    connect(&flushTimer_, &QTimer::timeout, this, &RuzorAvirEngine::drainTick);
}

RuzorAvirEngine::~RuzorAvirEngine() {
    flushTimer_.stop();
    // The engine's threads hold the bridge's address: they end before it goes.
    if (vm_) services_.api.destroy(vm_);
    vm_ = nullptr;
}

void RuzorAvirEngine::setStatus(const QString& status) {
    if (status == statusLine_) return;
    statusLine_ = status;
    emit stateChanged();
}

void RuzorAvirEngine::setInput(const QString& text) {
    if (text == input_) return;
    input_ = text;
    emit inputChanged();
}

void RuzorAvirEngine::prepare() {
    // Repeated calls while loading, or after success, do nothing. After a missing file or a failed
    // load vm_ is still null and preparing_ is false, so prepare can be called again.
    if (vm_ || preparing_) return;
    // The engine's built-in toy model has no file behind its path.
    const bool scaffold = modelPath_ == QLatin1String(VizivuradEngine::kScaffoldPath);
    if (!scaffold && !QFileInfo::exists(modelPath_)) {
        setStatus(QString::fromUtf8(missingStatus));
        return;
    }
    preparing_ = true;
    setStatus(QStringLiteral("Loading Qwen2.5-0.5B\u2026"));
    // Loading a model blocks for seconds: never on the GUI thread.
    WorkerPool::shared().submit([self = QPointer<RuzorAvirEngine>(this), path = modelPath_.toStdString(),
                                 create = services_.api.create, destroy = services_.api.destroy] {
        EngineWrapper* handle = create(path.c_str());
        postToGuiThread([self, handle, destroy] {
            if (!self) {
                if (handle) destroy(handle); // the console went while its engine loaded
                return;
            }
            self->completeCreation(handle);
        });
    });
}

void RuzorAvirEngine::completeCreation(EngineWrapper* handle) {
    preparing_ = false;
    if (!handle) {
        setStatus(QString::fromUtf8(failedStatus));
        return;
    }
    vm_ = handle;
    // The bridge is made at most once and kept, because the engine's byte callback receives its
    // raw address.
    if (!bridge_) bridge_ = std::make_unique<QuintoraStreamBridge>(coalescer_);
    services_.api.registerCallback(vm_, quintoraBytesTrampoline, bridge_.get());
    EngineTeardownRegistry& teardown = services_.teardown ? *services_.teardown : EngineTeardownRegistry::shared();
    // A registry-wide teardown calls shutdown here, and the QPointer makes the hook a no-op once
    // this object is gone.
    teardown.registerHook([self = QPointer<RuzorAvirEngine>(this)] {
        if (self) self->shutdown();
    });
    modelReady_ = true;
    // The status is set directly rather than through setStatus, so one stateChanged covers both
    // modelReady_ and the status.
    statusLine_ = QString::fromUtf8(readyStatus);
    emit stateChanged();
    flushTimer_.start();
}

void RuzorAvirEngine::submit() {
    const QString trimmed = input_.trimmed();
    // Refuses before the model is ready, while a turn streams, or on whitespace-only input, and
    // leaves the input as typed.
    if (!modelReady_ || !vm_ || isStreaming_ || trimmed.isEmpty()) return;
    // Contexts of requests that already finished are freed before a new one is added.
    releaseFinishedContexts();
    std::vector<uint32_t> ids(promptCapacity, 0);
    // The engine writes at most promptCapacity ids and returns the count. A count below one is
    // treated as failure.
    const int32_t n = services_.api.encode(vm_, trimmed.toUtf8().constData(), ids.data(), promptCapacity);
    if (n < 1) {
        setStatus(QString::fromUtf8(noIdsStatus)); // the prompt stays for another try
        return;
    }
    ids.resize(size_t(n));

    responseText_.clear();
    emit responseTextChanged();
    tokenCount_ = 0;
    // The epoch wraps from INT_MAX to 0 instead of overflowing, and the bridge starts each turn
    // with a fresh id and epoch.
    epoch_ = epoch_ == std::numeric_limits<int>::max() ? 0 : epoch_ + 1;
    bridge_->begin(UUID::random(), epoch_);
    isStreaming_ = true;
    statusLine_ = QString::fromUtf8(streamingStatus);
    emit stateChanged();

    QPointer<RuzorAvirEngine> self(this);
    // The completion callback posts finishTurn, so the turn always ends on the GUI thread, where
    // the QPointer is checked.
    control_ = std::make_shared<TokenControl>(clock_, [self](int count, uint64_t first, uint64_t last) {
        postToGuiThread([self, count, first, last] {
            if (self) self->finishTurn(count, first, last);
        });
    });
    const uint32_t agentID = agentSeq_++; // wraps after 4294967295
    // The context sits on the heap, owned by contexts_, so the address handed to the engine stays
    // valid while the hook can still be called.
    contexts_.push_back(std::make_unique<HookContext>(HookContext{control_}));
    const int32_t queued = services_.api.inferAsync(vm_, agentID, ids.data(), uint32_t(ids.size()),
                                                    ruzorAvirTokenHook, contexts_.back().get());
    if (queued == 0) {
        contexts_.pop_back(); // the engine took no hold
        isStreaming_ = false;
        statusLine_ = QString::fromUtf8(busyStatus);
        emit stateChanged();
        return; // the typed prompt stays, so the user can send it again
    }
    // The input is cleared only once the request is queued.
    setInput(QString());
}

void RuzorAvirEngine::finishTurn(int tokens, uint64_t firstNs, uint64_t lastNs) {
    isStreaming_ = false;
    control_.reset();
    tokenCount_ = tokens;
    double tps;
    // lastTPS_ keeps its previous value whenever rate returns false, and the status line then
    // shows that older rate.
    if (TokenControl::rate(tokens, firstNs, lastNs, tps)) lastTPS_ = tps;
    statusLine_ = QString::asprintf("Done \u00B7 %d tokens \u00B7 %.1f TPS decode (zero-IPC)", tokens, lastTPS_);
    emit stateChanged();
    releaseFinishedContexts();
}

void RuzorAvirEngine::releaseFinishedContexts() {
    // A context whose counter has finished is erased; unfinished ones stay because the hook may
    // still read them.
    std::erase_if(contexts_, [](const std::unique_ptr<HookContext>& c) { return c->control->finished(); });
}

void RuzorAvirEngine::drainTick() {
    StreamCoalescer::Drained drained = coalescer_->drain(0);
    // Empty drains emit nothing and do not count toward textDrains_.
    if (drained.text.empty()) return;
    responseText_ += QString::fromUtf8(drained.text);
    ++textDrains_;
    emit responseTextChanged();
}

void RuzorAvirEngine::shutdown() {
    flushTimer_.stop();
    // A second call only stops the timer again. modelReady_ stays true, but submit still refuses
    // because vm_ is null.
    if (!vm_) return;
    EngineWrapper* old = vm_;
    vm_ = nullptr;
    services_.api.destroy(old); // joins the engine's threads: no hook or piece after this
    // Cleared only after destroy has joined the engine's threads, so no hook can reach a freed
    // context.
    contexts_.clear();
}

} // namespace vivirov
