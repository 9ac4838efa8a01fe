/*
 * Owns engine handles shared through a process-wide registry of weak pointers keyed by model path,
 * so a file loads once and is freed when its last holder lets go. generate runs one at a time per
 * brain and feeds pieces through a UTF-8 assembler. requestStop takes no lock, so it reaches a
 * generation running on another thread.
 */
#include "VivirovVizivurad/Core/EngineHost/DerevududuvBrain.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "VivirovKit/Providers/UTF8StreamAssembler.h"
#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "engine/include/vm_engine.h"

namespace vivirov {

namespace {

struct Sink {
    const DerevududuvBrain::PieceSink& cb;
    UTF8StreamAssembler assembler;

    void deliver(const std::string& text) {
        if (!text.empty() && cb) cb(text);
    }
    // Pieces arrive as NUL-terminated strings measured with strlen; the bytes of a split character
    // wait in the assembler.
    static void piece(const char* bytes, void* user) {
        if (bytes == nullptr || user == nullptr) return;
        auto* self = static_cast<Sink*>(user);
        self->deliver(self->assembler.consume(reinterpret_cast<const uint8_t*>(bytes), std::ptrdiff_t(std::strlen(bytes))));
    }
};

// The loaded engines by model file. Weak: the registry never keeps an
// engine alive by itself.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<DerevududuvBrain>> loaded;
};

Registry& registry() {
    static auto* shared = new Registry; // outlives every brain, even at exit
    return *shared;
}

std::string engineLastError() {
    char reason[512];
    vm_engine_last_error(reason, sizeof reason);
    return reason;
}

} // namespace

std::shared_ptr<DerevududuvBrain> DerevududuvBrain::load(const std::string& modelPath) {
    Registry& r = registry();
    auto* loaded = &r.loaded;
    std::error_code ec;
    // weakly_canonical lets two spellings of one file share a key without requiring the file to
    // exist; on error the path is used as given.
    std::string key = std::filesystem::weakly_canonical(modelPath, ec).string();
    if (ec || key.empty()) key = modelPath;

    // The lock is held across vm_engine_create, so loads run one at a time and two callers cannot
    // both create an engine for the same key.
    std::lock_guard lock(r.mutex);
    // operator[] inserts an empty entry for a new key. lock() on that entry, or on an expired one,
    // gives null, so the engine is created.
    if (auto live = (*loaded)[key].lock()) return live;
    vm_engine* handle = vm_engine_create(modelPath.c_str());
    if (handle == nullptr) {
        // Removes the entry that operator[] inserted, so a failed load leaves no key behind.
        loaded->erase(key);
        return nullptr;
    }
    std::shared_ptr<DerevududuvBrain> brain(new DerevududuvBrain(handle));
    (*loaded)[key] = brain;
    return brain;
}

std::string DerevududuvBrain::lastLoadError() { return engineLastError(); }

std::vector<std::string> DerevududuvBrain::loadedModelPaths() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> paths;
    for (const auto& [path, brain] : r.loaded)
        if (!brain.expired()) paths.push_back(path);
    return paths;
}

DerevududuvBrain::~DerevududuvBrain() { vm_engine_free(handle_); }

DerevududuvBrain::Outcome DerevududuvBrain::generate(const std::string& prompt, int32_t maxTokens,
                                                     const PieceSink& onPiece) {
    std::lock_guard lock(generateMutex_);
    Sink sink{onPiece, {}};
    Outcome out;
    out.result = vm_engine_infer(handle_, prompt.c_str(), maxTokens, &Sink::piece, &sink);
    // Stopped is reported only for a non-negative result whose engine error code equals
    // VM_ENGINE_STOPPED.
    out.stopped = out.result >= 0 && vm_engine_last_error(nullptr, 0) == VM_ENGINE_STOPPED;
    // Flushing after the run delivers the bytes that a final split character left behind.
    sink.deliver(sink.assembler.flush());
    return out;
}

void DerevududuvBrain::requestStop() { vm_engine_request_stop(handle_); }

void DerevududuvBrain::runDemoIfRequested(std::function<void(const std::string&)> log) {
    std::optional<std::string> path = env::string("VIVIROV_VM_QWEN_MODEL");
    if (!path) path = env::string("VIVIROV_VM_MODEL");
    if (!path || path->empty()) return;
    const std::string name = text::lowercased(std::filesystem::path(*path).filename().string());
    // A filename that contains any of the three markers, after lower-casing, is skipped with a log
    // line.
    for (const char* marker : {"zov4", "deepseek", "core-only"}) {
        if (name.find(marker) != std::string::npos) {
            log("[vm-engine] skip Qwen demo for ZOV4 path " + name +
                " \xE2\x80\x94 use VizivuradEngine / vivirov_vm_v2_*");
            return;
        }
    }
    const std::string prompt = env::string("VIVIROV_VM_PROMPT").value_or("The capital of France is");
    // The worker holds copies of the path and prompt and takes over the log, so the caller returns
    // at once.
    WorkerPool::shared().submit([log = std::move(log), path = *path, prompt] {
        log("[vm-engine] loading native Derevududuv engine (zero llama.cpp) \xE2\x80\x94 " + path);
        auto brain = load(path);
        if (!brain) {
            log("[vm-engine] create FAILED");
            return;
        }
        std::string text;
        const Outcome outcome = brain->generate(prompt, 16, [&](const std::string& piece) { text += piece; });
        log("[vm-engine] IN-APP NATIVE: \"" + prompt + "\" ->" + text + "  (" + std::to_string(outcome.result) +
            " pieces, Derevududuv, no llama.cpp)");
    });
}

} // namespace vivirov
