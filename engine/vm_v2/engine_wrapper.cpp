/*
 * Carries the engine's results to the app on two threads. The result thread pops each result from
 * the engine's ring and passes it to handle_result, which runs the token hook and, when a piece
 * callback is set, pushes a text piece onto cb_ring. The callback thread pops those pieces and
 * hands them to the callback. Each thread sleeps on its doorbell when idle and drains its ring
 * once told to stop.
 */
#include "vm_v2/engine_wrapper.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstdio>

namespace vivirov {
namespace {

// Every producer rings; the bound only caps the cost of a missed ring.
constexpr auto kIdleWaitBound = std::chrono::milliseconds(100);

bool piece_waiting(const EngineWrapper& w) {
    // The head is read sequentially consistent to pair with the seq_cst store in handle_result, so
    // the sleep check sees a piece published before the ring.
    return w.cb_tail.value.load(std::memory_order_relaxed) != w.cb_head.value.load(std::memory_order_seq_cst);
}

bool pop_piece(EngineWrapper& w, TokenPiece& out) {
    // Only the callback thread pops. Acquiring the head makes the slot's contents visible, and
    // releasing the tail lets the producer reuse the slot only after the copy.
    const uint64_t t = w.cb_tail.value.load(std::memory_order_relaxed);
    if (t == w.cb_head.value.load(std::memory_order_acquire)) return false;
    out = w.cb_ring[t % kRingSlots];
    w.cb_tail.value.store(t + 1, std::memory_order_release);
    return true;
}

void deliver(EngineWrapper& w, const TokenPiece& p) {
    // Both values are read at each delivery, so a change applies from the next piece; with no
    // callback set, the piece is dropped.
    TokenPieceCallback cb = w.piece_cb.load(std::memory_order_acquire);
    if (cb) cb(p.agent_id, p.bytes, p.len, p.final != 0, w.piece_user.load(std::memory_order_acquire));
}

void result_loop(EngineWrapper& w) {
    pthread_setname_np(pthread_self(), "vm_v2.result");
    InferenceResult r;
    while (w.result_running.load(std::memory_order_acquire)) {
        if (w.engine.pop_result(r)) handle_result(w, r);
        else
            w.engine.res_bell_.sleep_unless(
                [&w] { return !w.result_running.load(std::memory_order_seq_cst) || w.engine.result_waiting(); },
                kIdleWaitBound);
    }
    while (w.engine.pop_result(r)) handle_result(w, r);
}

void callback_loop(EngineWrapper& w) {
    pthread_setname_np(pthread_self(), "vm_v2.callback");
    TokenPiece p;
    while (w.callback_running.load(std::memory_order_acquire)) {
        if (pop_piece(w, p)) deliver(w, p);
        else
            w.cb_bell.sleep_unless(
                [&w] { return !w.callback_running.load(std::memory_order_seq_cst) || piece_waiting(w); },
                kIdleWaitBound);
    }
    while (pop_piece(w, p)) deliver(w, p);
}

} // namespace

void handle_result(EngineWrapper& w, const InferenceResult& r) {
    if (r.hook) r.hook(r.agent_id, r.token, r.final != 0, r.hook_ctx);
    if (!w.piece_cb.load(std::memory_order_acquire)) return;

    TokenPiece piece;
    piece.agent_id = r.agent_id;
    piece.final = r.final;
    // A request that ended without a token yields an empty final piece.
    if (r.final && r.token == -1) {
        piece.len = 0;
    } else if (w.tokenizer) {
        // Control and padding tokens are no text for the reader.
        piece.len = w.tokenizer->hidden(r.token) ? 0
                                                 : uint16_t(w.tokenizer->detok_into(r.token, piece.bytes, kPieceBytes));
    } else {
        char text[16];
        // Without a tokenizer, the id is printed in decimal with a trailing space, so token 42
        // becomes "42 " with length 3.
        const int n = std::snprintf(text, sizeof text, "%u ", uint32_t(r.token));
        piece.len = uint16_t(n);
        std::copy(text, text + n, piece.bytes);
    }

    const uint64_t h = w.cb_head.value.load(std::memory_order_relaxed);
    // The ring is full when head minus tail reaches 1024; for example, head 1030 with tail 6
    // waits.
    while (h - w.cb_tail.value.load(std::memory_order_acquire) >= kRingSlots) {
        if (!w.callback_running.load(std::memory_order_acquire)) return; // shutting down: drop
        sched_yield();
    }
    w.cb_ring[h % kRingSlots] = piece;
    w.cb_head.value.store(h + 1, std::memory_order_seq_cst); // seen by a sleeping reader: see Doorbell
    w.cb_bell.ring();
}

} // namespace vivirov

void EngineWrapper::start() {
    result_running.store(true);
    callback_running.store(true);
    engine.start();
    result_thread = std::thread([this] { vivirov::result_loop(*this); });
    callback_thread = std::thread([this] { vivirov::callback_loop(*this); });
}

void EngineWrapper::stop() {
    // The pump stops first so no new results arrive. The result thread drains before
    // callback_running is cleared, so its pieces still reach the callback thread's final drain.
    engine.stop_pump();
    result_running.store(false);
    engine.res_bell_.ring();
    if (result_thread.joinable()) result_thread.join();
    callback_running.store(false);
    cb_bell.ring();
    if (callback_thread.joinable()) callback_thread.join();
}

EngineWrapper::~EngineWrapper() {
    stop();
    tokenizer.reset();
    tok_file.reset();
}
