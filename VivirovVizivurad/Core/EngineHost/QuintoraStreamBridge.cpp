/*
 * Carries the engine's C token callback into per-agent UTF-8 decoding and the coalescer. The
 * trampoline turns `user` back into a bridge and calls deliver, which decodes under the mutex and
 * appends outside it. Each piece is tagged with the epoch in which its agent's stream started, and
 * begin moves the current epoch only for streams not yet seen.
 */
#include "VivirovVizivurad/Core/EngineHost/QuintoraStreamBridge.h"

namespace vivirov {

QuintoraStreamBridge::QuintoraStreamBridge(std::shared_ptr<StreamCoalescer> coalescer)
    : coalescer_(std::move(coalescer)) {}

void QuintoraStreamBridge::begin(const UUID& target, int epoch) {
    {
        std::lock_guard lock(mutex_);
        epoch_ = epoch;
        // Streams still open stay bound to their own turn; only their
        // carried bytes go.
        for (auto& [agent, stream] : streams_) stream.assembler = UTF8StreamAssembler();
    }
    coalescer_->begin(target, epoch);
}

QuintoraStreamBridge::Ingested QuintoraStreamBridge::ingestLocked(uint32_t agentID, const uint8_t* bytes,
                                                                  std::ptrdiff_t len, bool isDone) {
    auto [it, fresh] = streams_.try_emplace(agentID);
    // A stream's epoch is fixed at its first piece: a stream opened in epoch 3 still tags its text
    // 3 after begin(…, 4), so the coalescer drops it.
    if (fresh) it->second.epoch = epoch_;
    Ingested out;
    out.epoch = it->second.epoch;
    if (bytes != nullptr && len > 0) out.text = it->second.assembler.consume(bytes, len);
    if (isDone) {
        out.text += it->second.assembler.flush();
        // Erasing the finished stream lets the agent's next piece open a fresh stream in the
        // then-current epoch.
        streams_.erase(it);
    }
    return out;
}

void QuintoraStreamBridge::deliver(uint32_t agentID, const uint8_t* bytes, std::ptrdiff_t len, bool isDone) {
    Ingested in;
    {
        std::lock_guard lock(mutex_);
        in = ingestLocked(agentID, bytes, len, isDone);
    }
    // The append happens after the lock is released, so the coalescer's mutex is never taken while
    // this one is held.
    if (!in.text.empty()) coalescer_->append(in.text, in.epoch);
}

} // namespace vivirov

extern "C" void quintoraBytesTrampoline(uint32_t agentID, const char* bytes, uint32_t len, bool isFinal, void* user) {
    // A null `user` drops the piece.
    if (user == nullptr) return;
    static_cast<vivirov::QuintoraStreamBridge*>(user)->deliver(agentID, reinterpret_cast<const uint8_t*>(bytes),
                                                               std::ptrdiff_t(len), isFinal);
}
