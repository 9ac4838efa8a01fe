/*
 * Runs one request on a scaffold engine whose token text flows through the bridge into a
 * coalescer, then compares the drained text with the token ids the request's hook reported. The
 * steps run in order: create the engine, begin the bridge, register the trampoline with the bridge
 * as context, start the request, wait for its final token, then drain until the text matches. Each
 * wait has its own timeout, and any failed step returns a FAIL line with the engine left running.
 */
#include "VivirovVizivurad/Core/SelfTest/QuintoraBytesE2E.h"

#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/UUID.h"
#include "VivirovVizivurad/Core/EngineHost/QuintoraStreamBridge.h"
#include "VivirovVizivurad/Core/EngineHost/StreamCoalescer.h"
#include "VivirovVizivurad/Core/SelfTest/GateSupport.h"

// Checked at compile time so that the trampoline's address can be passed to registerTokenCallback
// as it is.
static_assert(std::is_same_v<decltype(&quintoraBytesTrampoline), TokenPieceCallback>,
              "the trampoline must be callable as the engine's piece callback without a cast");

namespace vivirov {

namespace {

constexpr uint32_t kAgentID = 0;
constexpr int kBridgeEpoch = 1;
constexpr uint64_t kCompletionPollNanos = 2'000'000;
constexpr uint64_t kDrainPollNanos = 1'000'000;

// What the request's hook reported, from the engine's result thread.
class Cap {
public:
    // Ids are kept in the order the hook reported them; done stays true once a final token has
    // been seen.
    void record(uint32_t id, bool done) {
        std::lock_guard lock(lk_);
        ids_.push_back(id);
        if (done) done_ = true;
    }
    bool done() const {
        std::lock_guard lock(lk_);
        return done_;
    }
    std::vector<uint32_t> ids() const {
        std::lock_guard lock(lk_);
        return ids_;
    }

private:
    mutable std::mutex lk_;
    std::vector<uint32_t> ids_;
    bool done_ = false;
};

// The token is stored as an unsigned id; a null context is ignored.
void hook(uint32_t, int32_t token, bool final, void* ctx) {
    if (ctx == nullptr) return;
    static_cast<Cap*>(ctx)->record(uint32_t(token), final);
}

// What the engine may still call into after a failed step: the engine is
// left running, so these stay alive until the process ends.
struct Wiring {
    std::shared_ptr<StreamCoalescer> coalescer = std::make_shared<StreamCoalescer>();
    QuintoraStreamBridge bridge{coalescer};
    Cap cap;
};

QuintoraBytesE2E::Outcome fail(std::string text, std::unique_ptr<Wiring> wiring) {
    (void)wiring.release(); // the engine keeps running with pointers into it
    return {false, "[bytes-e2e] FAIL: " + text};
}

} // namespace

QuintoraBytesE2E::Outcome QuintoraBytesE2E::run(const Setup& setup) {
    Clock& clock = setup.clock ? *setup.clock : Clock::current();
    const Engine& engine = setup.engine;
    auto wiring = std::make_unique<Wiring>();

    EngineWrapper* handle = engine.create("scaffold://no-model");
    if (handle == nullptr) return fail("engine create failed", std::move(wiring));
    // The bridge is begun before it is registered and before any request starts.
    wiring->bridge.begin(UUID::random(), kBridgeEpoch);
    if (!engine.registerTokenCallback(handle, quintoraBytesTrampoline, &wiring->bridge))
        return fail("register_token_cb returned false", std::move(wiring));
    const uint32_t prompt[] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (engine.inferAsync(handle, kAgentID, prompt, 8, hook, &wiring->cap) == 0)
        return fail("infer_async rejected", std::move(wiring));

    const uint64_t t0 = clock.uptimeNanos();
    while (!wiring->cap.done()) {
        // With the default 30 s timeout, a request still unfinished 30 s after t0 fails.
        if (clock.uptimeNanos() > t0 + setup.completionTimeoutNanos)
            return fail("lane-1 never completed (timeout)", std::move(wiring));
        clock.sleepFor(kCompletionPollNanos);
    }

    const std::vector<uint32_t> ids = wiring->cap.ids();
    std::string expected;
    // Ids 7 and 9 give "7 9 ", so the drained text must be each id in decimal followed by one
    // space.
    for (uint32_t id : ids) expected += std::to_string(id) + " ";

    // The hook hears of a token before its text is queued, so the text may
    // still be on its way: keep draining until it has caught up.
    std::string collected;
    const uint64_t t1 = clock.uptimeNanos();
    while (collected != expected) {
        collected += wiring->coalescer->takeAll().text;
        // Comparing before the timeout test lets a match found right at the deadline pass.
        if (collected == expected) break;
        if (clock.uptimeNanos() > t1 + setup.drainTimeoutNanos)
            return fail("StreamCoalescer text mismatch\n   got='" + collected + "'\n  want='" + expected + "'",
                        std::move(wiring));
        clock.sleepFor(kDrainPollNanos);
    }

    // The engine is destroyed before the wiring it calls into is freed.
    engine.destroy(handle);
    wiring.reset();
    return {true, "[bytes-e2e] PASS \xE2\x80\x94 " + std::to_string(ids.size()) +
                      " tokens streamed C\xE2\x86\x92SPSC\xE2\x86\x92trampoline\xE2\x86\x92StreamCoalescer; drained "
                      "text == lane-1 ids ('" +
                      collected + "')"};
}

void QuintoraBytesE2E::runIfRequestedAndExit() {
    if (!env::isOn("VIVIROV_BYTES_E2E")) return;
    gates::startDetached([] {
        Setup setup;
        const double scale = gates::budgetScale();
        // A scale of 2 makes the two waits 60 s and 20 s.
        setup.completionTimeoutNanos = uint64_t(double(setup.completionTimeoutNanos) * scale);
        setup.drainTimeoutNanos = uint64_t(double(setup.drainTimeoutNanos) * scale);
        const Outcome outcome = run(setup);
        gates::finish({outcome.line}, outcome.passed ? 0 : 1);
    });
}

} // namespace vivirov
