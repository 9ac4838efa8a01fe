#pragma once
#include <cstdint>
#include <string>

#include "engine/include/vm_engine_v2.h"

namespace vivirov {

class Clock;

// An end-to-end check of the engine's text byte path: token -> text piece ->
// the engine's callback ring -> the app's byte trampoline -> per-agent UTF-8
// assembly -> StreamCoalescer. One request on a scaffold engine must come out
// of the coalescer as exactly the ids its hook reported, in order.
class QuintoraBytesE2E {
public:
    // The engine functions the check calls; tests substitute a fake engine.
    struct Engine {
        EngineWrapper* (*create)(const char* path) = vivirov_vm_v2_create;
        int32_t (*registerTokenCallback)(EngineWrapper*, TokenPieceCallback, void*) = vivirov_vm_v2_register_token_cb;
        int32_t (*inferAsync)(EngineWrapper*, uint32_t, const uint32_t*, uint32_t, TokenHook,
                              void*) = vivirov_vm_v2_infer_async;
        void (*destroy)(EngineWrapper*) = vivirov_vm_v2_destroy;
    };
    struct Setup {
        Engine engine;
        Clock* clock = nullptr; // null: Clock::current()
        uint64_t completionTimeoutNanos = 30'000'000'000ull;
        uint64_t drainTimeoutNanos = 10'000'000'000ull;
    };

    struct Outcome {
        bool passed = false;
        std::string line; // the PASS or FAIL line, without its newline
    };

    static Outcome run(const Setup& setup);

    // With VIVIROV_BYTES_E2E "1": runs on a thread of its own, reports on
    // standard error and ends the process with 0 or 1. Returns at once.
    static void runIfRequestedAndExit();
};

} // namespace vivirov
