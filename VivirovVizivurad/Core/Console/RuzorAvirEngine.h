#pragma once
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/include/vm_engine_v2.h"

namespace vivirov {

class Clock;
class EngineTeardownRegistry;
class QuintoraStreamBridge;
class StreamCoalescer;
class TokenControl;

// The Ruzor-Avir console's model: one prompt at a time straight on an engine
// handle of its own (made on a worker), its text through the stream bridge
// into a coalescer that an 8 ms timer drains into the answer, and a token
// hook that counts the request's tokens and times its decode. GUI thread only.
class RuzorAvirEngine : public QObject {
    Q_OBJECT
public:
    static constexpr int promptCapacity = 512;
    static constexpr int drainMs = 8; // about 120 drains a second
    // Says nothing of the GPU: the engine runs on the CPU where no Vulkan device serves.
    static constexpr const char* readyStatus = "Ready \u00B7 zero-IPC bytes lane";
    static constexpr const char* missingStatus = "Model not found \u2014 set VIVIROV_VM_V2_MODEL";
    static constexpr const char* failedStatus = "Engine failed to load";
    static constexpr const char* busyStatus = "Engine busy \u2014 retry";
    static constexpr const char* noIdsStatus = "Tokenizer returned no ids";
    static constexpr const char* streamingStatus = "Streaming\u2026";

    // The engine's flat functions; tests replace single ones.
    struct Api {
        EngineWrapper* (*create)(const char*) = vivirov_vm_v2_create;
        void (*destroy)(EngineWrapper*) = vivirov_vm_v2_destroy;
        int32_t (*registerCallback)(EngineWrapper*, TokenPieceCallback, void*) = vivirov_vm_v2_register_token_cb;
        int32_t (*encode)(EngineWrapper*, const char*, uint32_t*, int32_t) = vivirov_vm_v2_encode;
        int32_t (*inferAsync)(EngineWrapper*, uint32_t, const uint32_t*, uint32_t, TokenHook,
                              void*) = vivirov_vm_v2_infer_async;
    };
    struct Services {
        Api api;
        Clock* clock = nullptr;                   // the token stamps; null: the system clock
        EngineTeardownRegistry* teardown = nullptr; // null: the app's registry
    };

    // What the hook's context pointer refers to: the request's hold on its counter.
    struct HookContext {
        std::shared_ptr<TokenControl> control;
    };

    explicit RuzorAvirEngine(QString modelPath, QObject* parent = nullptr);
    RuzorAvirEngine(QString modelPath, Services services, QObject* parent = nullptr);
    ~RuzorAvirEngine() override;

    // Makes the engine handle once, on a worker.
    void prepare();
    // Sends `input` as one request.
    void submit();
    // Stops the drain and destroys the handle; no hook or text arrives after.
    void shutdown();

    const QString& responseText() const { return responseText_; }
    bool isStreaming() const { return isStreaming_; }
    bool modelReady() const { return modelReady_; }
    const QString& statusLine() const { return statusLine_; }
    double lastTPS() const { return lastTPS_; }
    int tokenCount() const { return tokenCount_; }
    const QString& input() const { return input_; }
    void setInput(const QString& text);
    const QString& modelPath() const { return modelPath_; }

    // The running engine handle, null before it is made and after shutdown.
    EngineWrapper* handle() const { return vm_; }
    bool isPreparing() const { return preparing_; }
    uint32_t nextAgentID() const { return agentSeq_; }
    void setNextAgentIDForTesting(uint32_t id) { agentSeq_ = id; }
    bool isDraining() const { return flushTimer_.isActive(); }
    // Drains with text moved so far.
    int textDrains() const { return textDrains_; }
    // What the bridge writes into; the drain timer empties it.
    const std::shared_ptr<StreamCoalescer>& coalescer() const { return coalescer_; }
    // One drain: the coalescer's whole text onto the answer's end (the timer's step).
    void drainTick();

signals:
    void responseTextChanged();
    void stateChanged(); // any other property
    void inputChanged();

private:
    void completeCreation(EngineWrapper* handle);
    void finishTurn(int tokens, uint64_t firstNs, uint64_t lastNs);
    void setStatus(const QString& status);
    void releaseFinishedContexts();

    QString modelPath_;
    Services services_;
    Clock& clock_;
    QString responseText_;
    bool isStreaming_ = false;
    bool modelReady_ = false;
    QString statusLine_ = QStringLiteral("Booting\u2026");
    double lastTPS_ = 0;
    int tokenCount_ = 0;
    QString input_;

    EngineWrapper* vm_ = nullptr;
    bool preparing_ = false;
    std::shared_ptr<StreamCoalescer> coalescer_;
    std::unique_ptr<QuintoraStreamBridge> bridge_;
    QTimer flushTimer_;
    int epoch_ = 0;
    uint32_t agentSeq_ = 1;
    std::shared_ptr<TokenControl> control_;
    // The requests' holds on their counters; freed once no hook can reach them.
    std::vector<std::unique_ptr<HookContext>> contexts_;
    int textDrains_ = 0;
};

} // namespace vivirov
