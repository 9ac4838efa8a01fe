#pragma once
// Pieces the engine token-path benchmarks share: the process's CPU time, a
// countdown of requests that ends when the last one has finished, one timed
// iteration of a batch of requests, and the bare baseline they are set beside.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <time.h>

#include "engine/include/vm_engine_v2.h"

namespace vivirov::bench {

inline double processCPUSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Finish {
    std::mutex mu;
    std::condition_variable cv;
    int left = 0;
    void reset(int n) {
        std::lock_guard lock(mu);
        left = n;
    }
    void one() {
        std::lock_guard lock(mu);
        if (--left == 0) cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return left == 0; });
    }
};

// Submits `requests` requests (`submit` gets their index), waits until all
// have finished and records the process's CPU time as the iteration's time.
inline void timeRequests(benchmark::State& state, Finish& finish, int requests, const std::function<void(int)>& submit) {
    const double t0 = processCPUSeconds();
    finish.reset(requests);
    for (int r = 0; r < requests; ++r) submit(r);
    finish.wait();
    state.SetIterationTime(processCPUSeconds() - t0);
}

// The baseline: `requests` one-token prompts into the scaffold engine, whose
// tokens reach a bare request hook that only counts them (and, with
// `withPieces`, their text a bare piece callback that only counts bytes).
inline void bareScaffoldRequests(benchmark::State& state, int requests, int tokensPerRequest, bool withPieces) {
    struct Bare {
        std::atomic<uint64_t> tokens{0}, bytes{0};
        Finish finish;
        static void hook(uint32_t, int32_t token, bool final, void* ctx) {
            auto* self = static_cast<Bare*>(ctx);
            if (token != -1) self->tokens.fetch_add(1, std::memory_order_relaxed);
            if (final) self->finish.one();
        }
        static void piece(uint32_t, const char*, uint32_t len, bool, void* user) {
            static_cast<Bare*>(user)->bytes.fetch_add(len, std::memory_order_relaxed);
        }
    };
    EngineWrapper* w = vivirov_vm_v2_create("scaffold://no-model");
    Bare ctx;
    if (withPieces) vivirov_vm_v2_register_token_cb(w, &Bare::piece, &ctx);
    uint32_t agent = 0;
    for (auto _ : state)
        timeRequests(state, ctx.finish, requests, [&](int r) {
            const uint32_t id = uint32_t(r);
            vivirov_vm_v2_infer_async(w, ++agent, &id, 1, &Bare::hook, &ctx);
        });
    vivirov_vm_v2_destroy(w);
    state.SetItemsProcessed(state.iterations() * requests * tokensPerRequest);
}

} // namespace vivirov::bench
