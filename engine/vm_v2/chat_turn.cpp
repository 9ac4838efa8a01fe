/*
 * Encodes a chat prompt into a bounded list of ids, prefills one slot of a slot model and decodes
 * it through a DynBatchScheduler. Each visible token's text is streamed to a callback as it is
 * produced. chat_prompt_ids filters and trims the prompt. run_chat_turn keeps its scheduler local
 * to the call and first posts the slot's latest token and steps it round by round. It then drains
 * what remains of the budget. The stop flag is polled between rounds, and the result counts the
 * pieces delivered, not the tokens decoded.
 */
#include "vm_v2/chat_turn.h"

#include <algorithm>
#include <cstdio>

#include "common/engine_log.h"
#include "vm_cabi/bpe_tokenizer.h"

namespace vivirov {
namespace {

// Upper bound on decoded tokens per turn; max_tokens is clamped to 1..64.
constexpr int32_t kMaxChatTokens = 64;
// Only the last 64 prompt ids are kept.
constexpr size_t kMaxChatPromptIds = 64;

// Whether the token is a piece the caller gets (or would get, without a
// callback): control and padding tokens are no text and are not counted.
bool deliver(const BPETokenizer* tok, int32_t token, ChatPieceCallback cb, void* user) {
    if (tok && tok->hidden(token)) return false;
    if (!cb) return true;
    char buf[64];
    size_t len = tok ? tok->detok_into(token, buf, sizeof buf) : 0;
    if (len == 0) len = size_t(std::snprintf(buf, 24, "[%d]", token));
    cb(buf, int32_t(len), user);
    return true;
}

// A null flag never stops the turn.
bool stopped(const std::atomic<bool>* stop) {
    return stop && stop->load(std::memory_order_acquire);
}

} // namespace

// Ids outside [0, n_vocab) are dropped and counted. An empty result, including a null or empty
// prompt, becomes the fixed ids 1..8. Past 64 ids, the front is cut; for example, 100 ids keep
// ids[36..99].
std::vector<int32_t> chat_prompt_ids(const BPETokenizer* tok, const char* prompt, int32_t n_vocab) {
    std::vector<int32_t> ids;
    if (prompt && *prompt && tok) {
        size_t dropped = 0;
        for (int32_t id : tok->encode(prompt)) {
            if (id >= 0 && id < n_vocab) ids.push_back(id);
            else ++dropped;
        }
        if (dropped) vm::log_line("[vm_v2] chat_generate: %zu ids outside the vocabulary dropped", dropped);
    }
    if (ids.empty()) {
        ids = {1, 2, 3, 4, 5, 6, 7, 8};
        vm::log_line("[vm_v2] chat_generate: empty encode → synthetic ids");
    }
    if (ids.size() > kMaxChatPromptIds) ids.erase(ids.begin(), ids.end() - kMaxChatPromptIds);
    return ids;
}

int32_t run_chat_turn(const SlotModel& model, const BPETokenizer* tok, const char* prompt, int32_t max_tokens,
                      ChatPieceCallback cb, void* user, const std::atomic<bool>* stop, ChatTurnStats& stats) {
    // For example, 0 becomes 1 and 200 becomes 64.
    const int32_t max = std::clamp(max_tokens, 1, kMaxChatTokens);
    const std::vector<int32_t> ids = chat_prompt_ids(tok, prompt, model.n_vocab);
    stats.prompt_ids = ids.size();

    vm::batch::DynBatchScheduler sched;
    sched.init(model.decode, model.ctx);
    model.init(model.ctx, 16);
    // A negative result from prefill means failure, and the turn returns -2 before anything is
    // delivered. Otherwise it is the first token.
    const int64_t first64 = model.prefill(model.ctx, 0, ids);
    if (first64 < 0) {
        vm::log_line("[vm_v2] chat_generate: multi_seq_prefill failed");
        return -2;
    }
    const int32_t first = int32_t(first64);
    // The budget counts decoded tokens; the result, the pieces delivered.
    int32_t decoded = 1;
    int32_t pieces = deliver(tok, first, cb, user) ? 1 : 0;

    const int slot = sched.open_slot(first, max, 0);
    sched.post(slot, first, max, sched.now());
    // A reference into the scheduler's slot state. It is read after every step to see done, live
    // and last_token.
    const auto& s = sched.slot(slot);

    // The test uses the unclamped max_tokens, so 1 or less delivers only the prefill token in this
    // phase.
    if (max_tokens >= 2) {
        int32_t prev = first;
        for (int i = 0;;) {
            // Leaves on a stop request, when the slot is finished or dead, or when the scheduler
            // has no live slot.
            if (stopped(stop) || s.done || !s.live || sched.live() < 1) break;
            // When the slot has not yet produced a token (last_token below 0), the previous
            // delivered token is fed again.
            sched.post(slot, s.last_token >= 0 ? s.last_token : prev, max, sched.now());
            int32_t n = sched.step();
            // A step that produced nothing falls back to running the scheduler until idle, up to
            // 32.
            if (n == 0) n = sched.run_until_idle(32);
            if (n >= 1 && s.last_token >= 0) {
                const int32_t c = s.last_token;
                pieces += deliver(tok, c, cb, user) ? 1 : 0;
                decoded += 1;
                if (c == 0 || c == 1) break; // the model's begin and end markers
                prev = c;
            }
            // Rounds are capped at 8 × max, so even rounds that yield no token end. For example,
            // max 64 allows at most 512 rounds.
            if (++i >= 8 * max || decoded >= max) break;
        }
    }
    if (!stopped(stop)) {
        // The slot's remaining budget is decoded but not delivered.
        sched.run_until_idle(256);
        // Each call that makes progress delivers just the slot's latest token, once. The loop ends
        // on budget, slot end, stop, or a call that returns 0.
        while (decoded < max && !s.done && s.live && sched.live() >= 1 && !stopped(stop) &&
               sched.run_until_idle(16) > 0) {
            if (s.last_token >= 0) {
                pieces += deliver(tok, s.last_token, cb, user) ? 1 : 0;
                decoded += 1;
            }
        }
    }
    // The scheduler's totals over the whole turn, including the undelivered drain.
    stats.sched_tokens = sched.tokens_;
    stats.batches = sched.batches_;
    return pieces;
}

} // namespace vivirov
