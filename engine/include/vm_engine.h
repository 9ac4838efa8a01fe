#ifndef VIVIROV_VM_ENGINE_H
#define VIVIROV_VM_ENGINE_H
/*
 * First-generation in-process engine: one Qwen2-style dense model from a GGUF
 * file, run on the CPU with full-precision weights, one conversation session
 * whose common prefix is reused across calls, greedy decoding.
 *
 * Every function checks its arguments and never lets an error escape:
 * failures answer NULL or -1 with one line on standard error, and the
 * calling thread can read back why (vm_engine_last_error).
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vm_engine vm_engine;

/* Called once per generated token with its text (NUL-terminated, valid only
 * during the call), on the thread that called vm_engine_infer. It must not
 * call back into the same engine, except to ask it to stop. */
typedef void (*vm_engine_piece_fn)(const char* piece, void* user);

/* Loads the model at `path` (a "GGUF" file). NULL when the path is NULL, the
 * file cannot be opened, is not a GGUF file, or the model cannot be loaded
 * (the reason is logged as "[vm_engine_create] ..."). */
vm_engine* vm_engine_create(const char* path);

/* Encodes `prompt`, runs the positions not shared with the previous call's
 * tokens, then generates at most `max_new_tokens` tokens greedily until a stop
 * token. Returns the number of pieces delivered (also counted when `on_piece`
 * is NULL), or -1 for a NULL engine or prompt or any failure. Calls on one
 * engine are serialised. */
int32_t vm_engine_infer(vm_engine* engine, const char* prompt, int32_t max_new_tokens,
                        vm_engine_piece_fn on_piece, void* user);

/* Releases the engine (NULL is ignored). No call may be running on it. */
void vm_engine_free(vm_engine* engine);

/* Asks the vm_engine_infer running on `engine` to end early. It returns
 * within one token step (one position of the prompt or one generated token)
 * with the count of pieces delivered so far, and its thread's last status
 * reads VM_ENGINE_STOPPED. May be called from any thread, the piece callback
 * included. A request made while no call runs is dropped, so a late stop
 * never cuts the next call short; a call still waiting for the engine is not
 * affected either. Returns 1 when a running call was asked to stop, 0 when
 * none was running, -1 for a NULL engine. */
int32_t vm_engine_request_stop(vm_engine* engine);

/* Outcome of the last vm_engine_create or vm_engine_infer made on the calling
 * thread (VM_ENGINE_OK before any). */
enum {
    VM_ENGINE_OK = 0,      /* it succeeded */
    VM_ENGINE_STOPPED = 1, /* vm_engine_infer ended early at vm_engine_request_stop: "stopped" */
    VM_ENGINE_FAILED = 2   /* it answered NULL or -1; the text says why */
};

/* Returns the calling thread's last outcome (VM_ENGINE_*) and, when `err` is
 * given and `err_len` >= 1, copies its text, cut to err_len - 1 bytes and
 * followed by a zero byte: "" after success, "stopped" after a stop, else the
 * reason ("null engine", "null prompt", "null path", "cannot open <path>",
 * "rejected <path> — not a GGUF file", or the model loader's or the
 * generation's own message). */
int32_t vm_engine_last_error(char* err, int32_t err_len);

/* Offers how many threads (the caller included) the engine's parallel work
 * uses, in all its pools and OpenBLAS; 0 or less keeps one per hardware
 * thread. Only a call made before the engine's first parallel step counts,
 * so the application makes it once where it starts; VIVIROV_ENGINE_THREADS,
 * when set to 1-64, still wins. Returns the count in effect. */
int32_t vm_engine_set_threads(int32_t threads);

/* The process's allowance of busy threads, when the application shares one
 * between its own pools and the engine's: a count of cores, each held by at
 * most one busy thread. A pool worker of the engine holds one while it is
 * awake (working or spinning for the next job) and gives it back before it
 * sleeps; it wakes without one only to try again at the next job, the caller
 * running its share meanwhile. The thread that drives a parallel pass is
 * charged one for the pass (or for a whole held decode step) before it takes
 * the pool, so it holds nothing of the engine's pool while the charge waits;
 * when a charge takes more cores than there are, awake workers give theirs
 * back at once. Functions may be called from any engine thread. */
typedef struct vm_core_allowance {
    /* 1 when a core was free (and nobody waits for one) and is now taken. */
    int32_t (*try_take)(void* ctx);
    /* Takes a core for the thread that drives a pass. It may wait a short,
     * bounded while for one to come free, but must return with one even when
     * none does: the pass cannot run without its caller. */
    void (*charge)(void* ctx);
    /* Gives back a core taken by try_take or charge. */
    void (*give)(void* ctx);
    /* Nonzero while a thread waits for a core or a charge has taken more than
     * there are: awake workers give theirs back. */
    int32_t (*wanted)(void* ctx);
    void* ctx;
} vm_core_allowance;

/* Shares `cores` (copied; NULL or any NULL function stops sharing) with every
 * engine pool made after the call, the process-wide one included, so the
 * application makes it once where it starts, before vm_engine_set_threads'
 * pools first run. */
void vm_engine_share_cores(const vm_core_allowance* cores);

/* Stops and joins the worker threads of the engine's process-wide pool, for an
 * application that quits once every engine is destroyed; later engine work
 * (there should be none) runs on its calling thread alone, with the same
 * results. Waits for a job that runs; starts no thread when the pool was
 * never made. */
void vm_engine_stop_workers(void);

#ifdef __cplusplus
}
#endif

#endif
