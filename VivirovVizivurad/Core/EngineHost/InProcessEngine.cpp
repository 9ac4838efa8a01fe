#include "VivirovVizivurad/Core/EngineHost/InProcessEngine.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/SerialQueue.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Core/EngineHost/DerevududuvBrain.h"
#include "VivirovVizivurad/Core/EngineHost/EngineTeardownRegistry.h"
#include "VivirovVizivurad/Core/EngineHost/FastLaneAdvisor.h"
#include "VivirovVizivurad/Core/Models/ModelDownloadManager.h"

namespace vivirov {

namespace fs = std::filesystem;

const char* const InProcessEngine::builtInModelPath = "/opt/vivirov-dev/models/Qwen2.5-1.5B-Instruct-Q8_0.gguf";

namespace {

std::mutex g_activePathMutex;
std::optional<std::string> g_activeModelPath;

void setActiveModelPath(const std::string& path) {
    std::lock_guard lock(g_activePathMutex);
    g_activeModelPath = path;
}

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Every *.gguf (any case) of at least 64 MiB under `root`, in path order.
std::vector<std::string> modelFilesUnder(const std::string& root) {
    std::vector<std::string> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (!FastLaneAdvisor::hasGGUFExtension(p.string())) continue;
        if (ModelDownloadManager::sizeOnDisk(p.string()) >= FastLaneAdvisor::kSmallestModelBytes)
            found.push_back(p.string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

// What the queued work shares with the host; jobs hold it while they run.
struct InProcessEngine::Core {
    std::weak_ptr<SerialQueue> io;
    mutable std::mutex mutex; // modelPath is read from any thread
    std::string modelPath;
    std::function<void(float)> onEntropy; // installed by the controller; the host never calls it
    std::shared_ptr<DerevududuvBrain> brain; // touched only on `io`
};

std::optional<std::string> InProcessEngine::activeModelPath() {
    std::lock_guard lock(g_activePathMutex);
    return g_activeModelPath;
}

std::optional<std::string> InProcessEngine::quickModelPath() {
    for (const char* name : {"QUINTORA_MODEL_PATH", "VIVIROV_MODEL_PATH"}) {
        auto value = env::string(name);
        if (value && !value->empty()) return *value;
    }
    if (exists(builtInModelPath)) return std::string(builtInModelPath);
    return std::nullopt;
}

std::string InProcessEngine::chooseModelPath() {
    std::string chosen = quickModelPath().value_or("");
    if (chosen.empty()) {
        const std::string modelsDir = ModelDownloadManager::modelsDir();
        int64_t smallest = -1;
        for (const std::string& root : {paths::home() + "/models", modelsDir}) {
            for (const std::string& path : modelFilesUnder(root)) {
                const int64_t size = ModelDownloadManager::sizeOnDisk(path);
                if (smallest < 0 || size < smallest) smallest = size, chosen = path;
            }
        }
        // The lines name what a user can act on, not the built-in path of a developer's machine.
        if (!chosen.empty()) {
            logLine("[vivirov] in-process engine model: " + chosen + " (the smallest .gguf in ~/models and the library)");
        } else {
            chosen = builtInModelPath;
            logLine("[vivirov] no *.gguf in ~/models or " + modelsDir +
                    " for the in-process engine \xE2\x80\x94 download one in Settings & Vault \xE2\x86\x92 Browse");
        }
    }
    setActiveModelPath(chosen);
    return chosen;
}

InProcessEngine::InProcessEngine() : InProcessEngine(&InProcessEngine::chooseModelPath) {}

InProcessEngine::InProcessEngine(std::function<std::string()> choose)
    : core_(std::make_shared<Core>()), io_(std::make_shared<SerialQueue>("com.dudive.vivirov.inproc-io")) {
    core_->io = io_;
    if (auto quick = quickModelPath()) {
        core_->modelPath = *quick;
        setActiveModelPath(*quick);
        return;
    }
    // The folder search walks whole trees: it runs first on the queue, so
    // whoever makes the host (the window, at start-up) does not wait for it,
    // and a start or swap asked meanwhile runs after it.
    io_->async([core = core_, choose = std::move(choose)] {
        const std::string path = choose();
        std::lock_guard lock(core->mutex);
        core->modelPath = path;
    });
}

void InProcessEngine::modelPathChosen(StatusCallback onChosen) {
    io_->async([core = core_, onChosen = std::move(onChosen)] {
        const std::string path = [&] {
            std::lock_guard lock(core->mutex);
            return core->modelPath;
        }();
        onChosen(path);
    });
}

InProcessEngine::~InProcessEngine() {
    // The queue finishes (and joins) on the shared pool, so a load that hangs
    // never holds up whoever releases the host, and no thread is started.
    WorkerPool::shared().submit([io = std::move(io_)]() mutable { io.reset(); });
}

std::string InProcessEngine::modelPath() const {
    std::lock_guard lock(core_->mutex);
    return core_->modelPath;
}

void InProcessEngine::setOnEntropy(std::function<void(float)> onEntropy) {
    std::lock_guard lock(core_->mutex);
    core_->onEntropy = std::move(onEntropy);
}

void InProcessEngine::start(StatusCallback onStatus) {
    io_->async([core = core_, onStatus = std::move(onStatus)] {
        const std::string path = [&] {
            std::lock_guard lock(core->mutex);
            return core->modelPath;
        }();
        if (!exists(path)) return onStatus("model GGUF not found \xE2\x80\x94 set QUINTORA_MODEL_PATH");
        auto brain = DerevududuvBrain::load(path);
        if (!brain) return onStatus("Derevududuv engine failed to load");
        core->brain = std::move(brain); // the previous engine goes only now
        EngineTeardownRegistry::shared().registerHook(
            [weak = std::weak_ptr<Core>(core)] { InProcessEngine::shutdown(weak); });
        onStatus("ready");
    });
}

void InProcessEngine::swap(const std::string& path, StatusCallback onStatus) {
    io_->async([core = core_, path, onStatus = std::move(onStatus)] {
        if (!exists(path)) return onStatus("model GGUF not found");
        onStatus("loading " + fs::path(path).filename().string() + "\xE2\x80\xA6");
        auto brain = DerevududuvBrain::load(path);
        if (!brain) {
            // Names the file and the engine's reason, so the user can tell a
            // damaged download from a model the engine cannot run.
            const std::string why = DerevududuvBrain::lastLoadError();
            return onStatus("load failed: " + fs::path(path).filename().string() + " \xE2\x80\x94 " +
                            (why.empty() ? std::string("unknown error") : why));
        }
        core->brain = std::move(brain);
        {
            std::lock_guard lock(core->mutex);
            core->modelPath = path;
        }
        setActiveModelPath(path);
        onStatus("ready");
    });
}

void InProcessEngine::shutdownForTermination() { shutdown(core_); }

void InProcessEngine::shutdown(const std::weak_ptr<Core>& weak) {
    auto core = weak.lock();
    if (!core) return;
    auto io = core->io.lock();
    if (!io) return;
    // The release waits behind any load still on the queue; this thread waits
    // for it only a bounded time.
    auto released = std::make_shared<std::stop_source>();
    io->async([core, released] {
        core->brain.reset();
        released->request_stop();
    });
    core.reset();
    if (Clock::current().sleepFor(kTeardownWaitNanos, released->get_token()))
        logLine("vivirov: InProcessEngine teardown timed out at quit \xE2\x80\x94 proceeding with exit");
}

bool InProcessEngine::hasEngine() const {
    return io_->sync([core = core_] { return core->brain != nullptr; });
}

} // namespace vivirov
