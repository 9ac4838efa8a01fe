/*
 * Keeps the list of local GGUF files and runs catalogue downloads, with work split between the GUI
 * thread and worker threads. download() registers a Task with a fresh serial and an initial state,
 * then a worker runs ModelTransfer::run and sends throttled progress and a final result back
 * through post(); updateProgress() and finish() apply an event only while isCurrent(id, serial)
 * holds, so a cancelled or restarted download's late events change nothing. Local scans also run
 * on workers; a generation counter lets only the newest scan publish, and each publish re-arms the
 * file watcher, whose events are debounced by a single-shot timer. Finished workers are reaped
 * before new ones start, and the destructor stops every transfer before joining them.
 */
#include "VivirovVizivurad/Core/Models/ModelDownloadManager.h"

#include <sys/stat.h>

#include <QFileSystemWatcher>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stop_token>

#include "VivirovKit/Providers/HTTPSession.h"
#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/Paths.h"
#include "VivirovVizivurad/Core/EngineHost/FastLaneAdvisor.h"
#include "VivirovVizivurad/Core/EngineHost/InProcessEngine.h"
#include "VivirovVizivurad/Core/Models/DownloadRateWindow.h"
#include "VivirovVizivurad/Core/Models/ModelTransfer.h"
#include "VivirovVizivurad/Core/Platform/Keychain.h"

namespace vivirov {

namespace fs = std::filesystem;

// serial tells two downloads of the same id apart; stop is the source whose token the transfer
// watches, which is separate from the worker thread's own token.
struct ModelDownloadManager::Task {
    uint64_t serial = 0;
    ModelRef ref;
    std::stop_source stop;
};

// done is set by the thread once its job returns, so reapWorkers can drop it knowing the jthread's
// join will not wait on a running job.
struct ModelDownloadManager::Worker {
    std::atomic<bool> done{false};
    std::jthread thread;
};

ModelDownloadManager::ModelDownloadManager(std::string hubBase, TokenSource hubToken, QObject* parent)
    : QObject(parent), hubBase_(std::move(hubBase)), hubToken_(std::move(hubToken)) {
    // With no source given, the token comes from the key store's "huggingface" account, read later
    // on each download's worker.
    if (!hubToken_) hubToken_ = [] { return Keychain::read("huggingface"); };
    // Starts the first scan at once, so localModels_ fills even when no screen ever watches the
    // folders.
    refreshLocal();
}

ModelDownloadManager::~ModelDownloadManager() {
    // Transfers watch their task's stop token, not the jthread's, so each must be stopped here
    // first; otherwise clearing the workers would join threads that keep downloading.
    for (auto& [id, task] : taskByID_) task->stop.request_stop();
    workers_.clear(); // each jthread asks its job to stop and joins it
}

std::string ModelDownloadManager::modelsDir() {
    // The folder is created on every call, so callers can write into it right away.
    std::string dir = paths::appData() + "/models";
    paths::ensureDirectory(dir);
    return dir;
}

// Not created here; ModelTransfer::run creates it before writing.
std::string ModelDownloadManager::partialDir() { return paths::appData() + "/.partial"; }

std::string ModelDownloadManager::destinationPath(const ModelRef& ref) {
    return modelsDir() + "/" + ref.org + "/" + ref.repo + "/" + ref.file;
}

int64_t ModelDownloadManager::sizeOnDisk(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return int64_t(st.st_size);
}

std::vector<std::string> ModelDownloadManager::developerModelFolders() {
    return {paths::home() + "/models", paths::home() + "/Models"};
}

namespace {
// A model is a regular file (or a link to one) named *.gguf: not a folder,
// a pipe, a device or a link that leads nowhere or in a loop.
bool isModelFile(const fs::directory_entry& entry) {
    std::error_code ec;
    // The extension check is case-sensitive, so "x.GGUF" is left out; is_regular_file follows
    // links, and a broken or looping link sets ec and counts as no model.
    return entry.path().extension() == ".gguf" && fs::is_regular_file(entry.path(), ec) && !ec;
}
} // namespace

std::vector<std::string> ModelDownloadManager::scanLocalModels() {
    std::vector<fs::path> found;
    std::error_code ec;
    // If the models folder cannot be opened, ec is set and the loop never runs; an error while
    // advancing ends the whole walk.
    fs::recursive_directory_iterator it(modelsDir(), fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec))
        if (isModelFile(*it)) found.push_back(it->path());
    // Only the top level of each developer folder is listed; one that is missing sets listError
    // and is skipped.
    for (const std::string& folder : developerModelFolders()) {
        std::error_code listError;
        for (fs::directory_iterator entry(folder, listError), last; !listError && entry != last;
             entry.increment(listError))
            if (isModelFile(*entry)) found.push_back(entry->path());
    }
    // Sorting by file name alone, stably, keeps files with equal names in the order found: models
    // folder first, then ~/models, then ~/Models.
    std::stable_sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (const fs::path& p : found) paths.push_back(p.string());
    return paths;
}

std::vector<std::string> ModelDownloadManager::scannedFolders() {
    // Every subfolder is listed because a file system watcher reports changes only inside the
    // folders it is given, not deeper ones.
    std::vector<std::string> folders{modelsDir()};
    std::error_code ec;
    fs::recursive_directory_iterator it(folders.front(), fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError)) folders.push_back(it->path().string());
    }
    for (const std::string& folder : developerModelFolders())
        if (fs::is_directory(folder, ec)) folders.push_back(folder);
    return folders;
}

void ModelDownloadManager::watchLocal(bool on) {
    // Counts nested requests and clamps at zero, so an extra watchLocal(false) cannot drive the
    // count negative.
    watchers_ = std::max(0, watchers_ + (on ? 1 : -1));
    // When the last request ends, the watcher goes and a pending rescan is cancelled, so no scan
    // fires for a screen that left.
    if (watchers_ == 0) {
        delete watcher_;
        watcher_ = nullptr;
        if (settle_) settle_->stop();
        return;
    }
    // Already watching: only the count changed.
    if (watcher_) return;
    watcher_ = new QFileSystemWatcher(this);
    // The timer is made once and kept across watch periods; only the watcher is recreated.
    if (!settle_) {
        settle_ = new QTimer(this);
        settle_->setSingleShot(true);
        settle_->setInterval(kSettleMillis);
        connect(settle_, &QTimer::timeout, this, &ModelDownloadManager::refreshLocal);
    }
    // Each change starts the quiet period again: a copy in progress writes on.
    auto changed = [this] { settle_->start(); };
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, changed);
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, changed);
    // The top folders at once, so nothing landing there while the first
    // scan runs goes unseen; the scan adds the rest.
    QStringList top{QString::fromStdString(modelsDir())};
    std::error_code ec;
    for (const std::string& folder : developerModelFolders())
        if (fs::is_directory(folder, ec)) top << QString::fromStdString(folder);
    watcher_->addPaths(top);
    // The rescan's publish calls arm(), which adds the subfolders and listed files that the top
    // folders alone miss.
    refreshLocal();
}

void ModelDownloadManager::arm() {
    // With no watcher, a publish just stores the lists; arm() runs again when watching starts,
    // through that start's own rescan.
    if (!watcher_) return;
    QStringList wanted;
    for (const std::string& folder : scannedFolders_) wanted << QString::fromStdString(folder);
    for (const std::string& file : localModels_) wanted << QString::fromStdString(file);
    // Only what changed: a folder dropped and added again could miss an event.
    const QStringList watched = watcher_->files() + watcher_->directories();
    // Example: watched {A, B} and wanted {B, C} leave gone = {A} and wanted = {C}, so B keeps
    // being watched without a gap.
    QStringList gone = watched;
    gone.removeIf([&](const QString& path) { return wanted.contains(path); });
    wanted.removeIf([&](const QString& path) { return watched.contains(path); });
    if (!gone.isEmpty()) watcher_->removePaths(gone);
    if (!wanted.isEmpty()) watcher_->addPaths(wanted);
}

void ModelDownloadManager::post(std::function<void()> fn) {
    // Queued with this as the context object, the call runs later on the manager's thread, and Qt
    // drops it if the manager has been destroyed by then.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void ModelDownloadManager::startWorker(std::function<void(std::stop_token)> job) {
    auto worker = std::make_unique<Worker>();
    Worker* w = worker.get();
    // The worker points at its own Worker, which workers_ keeps alive until the thread is joined,
    // so setting done after the job is safe.
    worker->thread = std::jthread([w, job = std::move(job)](std::stop_token stop) {
        job(stop);
        w->done = true;
    });
    workers_.push_back(std::move(worker));
}

void ModelDownloadManager::reapWorkers() {
    // Erasing destroys the jthread, which joins it; only finished ones are chosen, so this never
    // blocks on a running job.
    std::erase_if(workers_, [](const std::unique_ptr<Worker>& w) { return w->done.load(); });
}

void ModelDownloadManager::refreshLocal() {
    // Reaping first keeps workers_ from growing with every rescan.
    reapWorkers();
    // Only the scan started last publishes: with scans 4 and 5 started, 4's result is dropped
    // whenever it arrives, since the counter already reads 5.
    const uint64_t generation = ++scanGeneration_;
    startWorker([this, generation](std::stop_token) {
        auto found = scanLocalModels();
        auto folders = scannedFolders();
        post([this, generation, found = std::move(found), folders = std::move(folders)]() mutable {
            if (generation != scanGeneration_) return; // a newer scan will publish
            scannedFolders_ = std::move(folders);
            localModels_ = std::move(found);
            // Re-arming after storing the new lists keeps the watcher on exactly what this scan
            // read.
            arm();
            emit localModelsChanged();
        });
    });
}

bool ModelDownloadManager::isDownloaded(const ModelRef& ref) const {
    std::error_code ec;
    // A download in progress lives in the partial folder and reaches the destination only by a
    // final rename, so existence here means a whole file.
    return fs::exists(destinationPath(ref), ec);
}

void ModelDownloadManager::deleteModel(const std::string& path) {
    std::error_code ec;
    // A failed removal is ignored; the rescan shows whatever is really left.
    fs::remove(path, ec);
    refreshLocal();
}

// The newest figures of a transfer, for the late report of skipped ones.
struct ModelDownloadManager::TrailingProgress {
    // Atomics, because the worker writes these while the GUI thread's flushTrailing reads them;
    // expected -1 means the length is not known yet.
    std::atomic<int64_t> received{0};
    std::atomic<int64_t> expected{-1};
    std::atomic<int64_t> postedReceived{-1}; // the figure last sent to the GUI thread
    std::atomic<uint64_t> lastPost{0};       // and when
    // Set while a flush is queued, so at most one is pending per transfer however many figures are
    // skipped.
    std::atomic<bool> scheduled{false};
};

void ModelDownloadManager::flushTrailing(const std::string& id, uint64_t serial,
                                         const std::shared_ptr<TrailingProgress>& trailing) {
    const uint64_t now = Clock::current().uptimeNanos();
    const uint64_t last = trailing->lastPost;
    // The worker may stamp lastPost after now was read, so a later stamp counts as zero elapsed
    // rather than wrapping around.
    const uint64_t since = now > last ? now - last : 0;
    if (since < kProgressNanos) { // a report went out meanwhile: wait for the next slot
        // Example: with a 200 ms slot and 150 ms elapsed, it retries in 50 + 1 = 51 ms; the extra
        // millisecond keeps rounding down from firing early.
        QTimer::singleShot(int((kProgressNanos - since) / 1'000'000) + 1, this,
                           [this, id, serial, trailing] { flushTrailing(id, serial, trailing); });
        return;
    }
    // Cleared before reading, so a figure skipped after this point queues a flush of its own.
    trailing->scheduled = false;
    const int64_t received = trailing->received;
    if (received == trailing->postedReceived) return;
    trailing->postedReceived = received;
    trailing->lastPost = now;
    // No rate is passed, so the shown speed stays as the last rate window set it.
    updateProgress(id, serial, received, trailing->expected, std::nullopt);
}

void ModelDownloadManager::download(const ModelRef& ref) {
    const std::string id = ref.id();
    // Only a running task blocks a new one; finish() and cancel() remove the task, so a failed or
    // finished id can be downloaded again.
    if (taskByID_.count(id)) return;
    reapWorkers();
    const std::string destination = destinationPath(ref);
    // The destination's folder must exist before the transfer renames the finished file into it.
    paths::ensureDirectory(modelsDir() + "/" + ref.org + "/" + ref.repo);

    auto task = std::make_shared<Task>();
    // Serials start at 1 and grow with each download, so a restart of the same id never reuses
    // one.
    task->serial = nextSerial_++;
    task->ref = ref;
    taskByID_[id] = task;
    // Starts at zero bytes, with the catalogue's approximate size as the total until the hub
    // reports a length.
    states_[id] = DownloadState{id, 0, ref.approxBytes, 0, false, std::nullopt};
    emit statesChanged();

    // One session serves every download; each worker holds its own shared pointer to it.
    if (!session_) {
        HTTPSession::Configuration configuration;
        configuration.requestTimeout = kRequestTimeout;
        configuration.resourceTimeout = kResourceTimeout;
        session_ = std::make_shared<HTTPSession>(configuration);
    }
    HTTPRequest request;
    request.url = ref.hfURL(hubBase_);
    request.timeoutInterval = kRequestTimeout;
    request.maxRedirects = kMaxRedirects;

    // Everything the worker needs is captured by value; stop is the task's token, so cancel()
    // reaches the transfer.
    startWorker([this, id, ref, destination, request, serial = task->serial, stop = task->stop.get_token(),
                 session = session_, hubToken = hubToken_](std::stop_token) mutable {
        // The key store may take a moment, so it is read here, off the GUI thread.
        std::optional<std::string> token = hubToken();
        // A missing or empty token sends the request without authorization.
        if (token && !token->empty()) request.headers.emplace_back("Authorization", "Bearer " + *token);

        DownloadRateWindow window(Clock::current().uptimeNanos());
        int64_t postedReceived = -1;
        int64_t lastReceived = 0, lastExpected = -1;
        auto trailing = std::make_shared<TrailingProgress>();
        // Called on the worker by the session as bytes arrive; it always updates the trailing
        // figures, then decides whether to post.
        auto onProgress = [&](int64_t received, int64_t expected) {
            lastReceived = received;
            lastExpected = expected;
            trailing->received = received;
            trailing->expected = expected;
            const uint64_t now = Clock::current().uptimeNanos();
            std::optional<double> rate = window.sample(now, received);
            // The first report and the first bytes always go; after that a
            // few times a second (and whenever a rate window closes).
            const bool first = postedReceived < 0 || (postedReceived == 0 && received > 0);
            const uint64_t lastPost = trailing->lastPost;
            // Throttled: no rate window closed, not a first report, and less than kProgressNanos
            // since the last post.
            if (!rate && !first && now - lastPost < kProgressNanos) {
                // A skipped figure still arrives in a later slot, so a transfer
                // that falls silent shows what it really received.
                if (!trailing->scheduled.exchange(true))
                    post([this, id, serial, trailing] { flushTrailing(id, serial, trailing); });
                return;
            }
            postedReceived = received;
            trailing->postedReceived = received;
            trailing->lastPost = now;
            post([this, id, serial, received, expected, rate] { updateProgress(id, serial, received, expected, rate); });
        };
        auto outcome = ModelTransfer::run(*session, request, partialDir(), destination, stop, onProgress);
        // A cancelled transfer posts nothing: cancel() has already removed its task and state.
        if (outcome.kind == ModelTransfer::Outcome::Kind::cancelled) return;
        const bool placed = outcome.kind == ModelTransfer::Outcome::Kind::placed;
        post([this, id, serial, ref, placed, failure = outcome.failure, lastReceived, lastExpected] {
            // Sends the final byte count before finish(), so the bar ends at what was really
            // received.
            if (placed) updateProgress(id, serial, lastReceived, lastExpected, std::nullopt);
            finish(id, serial, ref, placed, failure);
        });
    });
}

void ModelDownloadManager::cancel(const ModelRef& ref) {
    const std::string id = ref.id();
    auto it = taskByID_.find(id);
    if (it != taskByID_.end()) {
        // The transfer notices the stop, returns cancelled, and its partial file is removed.
        it->second->stop.request_stop();
        // Erased at once, so the worker's later events fail isCurrent().
        taskByID_.erase(it);
    }
    if (states_.erase(id)) emit statesChanged();
}

bool ModelDownloadManager::isCurrent(const std::string& id, uint64_t serial) const {
    auto it = taskByID_.find(id);
    // After a cancel and a new download of the same id, the old worker's events carry the old
    // serial and are ignored.
    return it != taskByID_.end() && it->second->serial == serial;
}

void ModelDownloadManager::updateProgress(const std::string& id, uint64_t serial, int64_t received,
                                          int64_t expected, std::optional<double> rate) {
    if (!isCurrent(id, serial)) return;
    DownloadState& state = states_[id];
    state.id = id;
    state.received = received;
    // An unknown length (expected -1 or 0) falls back to the catalogue's approximate size.
    state.total = expected > 0 ? expected : taskByID_.at(id)->ref.approxBytes;
    // Without a fresh rate, the last one shown is kept.
    if (rate) state.bytesPerSec = *rate;
    emit statesChanged();
}

void ModelDownloadManager::finish(const std::string& id, uint64_t serial, const ModelRef& ref, bool placed,
                                  const std::string& failure) {
    if (!isCurrent(id, serial)) {
        if (placed) refreshLocal(); // a file landed although its download was cancelled late
        return;
    }
    // Removed on failure too, so the user can simply download again.
    taskByID_.erase(id);
    auto it = states_.find(id);
    if (it != states_.end()) {
        // The state stays in states_ marked finished or failed, for the screen to show, until a
        // cancel removes it.
        if (placed) it->second.finished = true;
        else it->second.failed = failure;
        emit statesChanged();
    }
    // A failed download leaves no file, so there is nothing to rescan.
    if (!placed) return;
    refreshLocal();
    suggestFastLane(ref, destinationPath(ref));
}

void ModelDownloadManager::suggestFastLane(const ModelRef& ref, const std::string& path) {
    // Setting VIVIROV_FASTLANE to "0" turns the suggestion off.
    if (env::string("VIVIROV_FASTLANE") == std::optional<std::string>("0")) return;
    const int64_t ram = FastLaneAdvisor::totalRAMBytes();
    // Suggests only when the new file is judged instant for this machine's memory.
    if (FastLaneAdvisor::assess(path, sizeOnDisk(path), ram).lane != FastLaneVerdict::Lane::instant) return;
    std::optional<std::string> active = InProcessEngine::activeModelPath();
    std::error_code ec;
    // With no active model, an empty path, or an active file that no longer exists, there is
    // nothing to replace.
    if (!active || active->empty() || !fs::exists(*active, ec)) return;
    // The suggestion needs both sides: the new file instant and the active one swap-bound.
    if (FastLaneAdvisor::assess(*active, sizeOnDisk(*active), ram).lane != FastLaneVerdict::Lane::swapBound) return;
    logLine("[vivirov] fast-lane: downloaded " + ref.file + " is instant while active " +
            fs::path(*active).filename().string() + " is swap-bound \xE2\x80\x94 suggesting Set Active");
    // Replaces any earlier suggestion.
    fastLaneSuggestion_ = FastLaneSuggestion{ref.displayName, path, *active};
    emit fastLaneSuggestionChanged();
}

} // namespace vivirov
