/*
 * Imports the vault, opens the graph file and answers related-note queries, all on one serial work
 * queue. Results come back to the GUI thread through queued `invokeMethod` calls into `opened` and
 * `setStatus`. Each query captures the handle it started with, and hands its answer to the waiting
 * thread through a shared `Query` that the waiter can abandon on stop. The `Closer` is shared
 * between the context and every handle's deleter: while the context lives, a released graph closes
 * on the queue; after that, it closes inline. `alive_` lets a bootstrap task that was queued
 * earlier do nothing once the context is gone.
 */
#include "VivirovVizivurad/Core/Knowledge/GraphContext.h"

#include <condition_variable>
#include <filesystem>
#include <unistd.h>

#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/SerialQueue.h"
#include "VivirovKit/Support/Text.h"
#include "tkg.h"

namespace vivirov {
namespace fs = std::filesystem;

namespace {
// Capacities of the fixed buffers handed to the tkg calls, passed alongside each buffer.
constexpr int32_t kErrorBytes = 512;
constexpr int32_t kTitleBytes = 4096;
constexpr int32_t kIdCapacity = 64;

// "<n> nodes · <m> edges", and the notes the import left out when there were
// any: a note too large to read must not vanish from the graph unnoticed.
std::string importSummary(const tkg_import_stats& stats) {
    // For example, "12 nodes · 30 edges · 1 note skipped (too large or unreadable)"; the skipped
    // part appears only when the count is above zero.
    std::string summary = std::to_string(stats.nodes) + " nodes \u00B7 " + std::to_string(stats.edges) + " edges";
    if (stats.skipped_notes > 0)
        summary += " \u00B7 " + std::to_string(stats.skipped_notes) +
                   (stats.skipped_notes == 1 ? " note" : " notes") + " skipped (too large or unreadable)";
    return summary;
}
} // namespace

// Where a released graph goes to be closed: the work queue while the
// context lives (behind the queries queued with it), else inline.
struct GraphContext::Closer {
    // Guards `queue` so a deleter running on another thread never reads it while the destructor
    // clears it.
    std::mutex mutex;
    SerialQueue* queue = nullptr;
};

struct GraphContext::Query {
    std::mutex mutex;
    std::condition_variable_any finished;
    bool done = false;
    GraphRecall result;

    // The answer, or nothing as soon as the asker's turn stops.
    GraphRecall take(std::stop_token stop) {
        std::unique_lock lock(mutex);
        // `wait` returns false if `stop` is requested before `done`, and the caller then gets an
        // empty recall. The worker still fills this shared object later, and that result is never
        // read.
        if (!finished.wait(lock, stop, [&] { return done; })) return {};
        return std::move(result);
    }
};

GraphContext::GraphContext(QObject* parent)
    : QObject(parent),
      closer_(std::make_shared<Closer>()),
      work_(std::make_unique<SerialQueue>("com.dudive.vivirov.graph")),
      alive_(std::make_shared<std::atomic<bool>>(true)) {
    // Set after `work_` exists, so handle deleters always see a valid queue or null.
    closer_->queue = work_.get();
}

GraphContext::~GraphContext() {
    // Cleared first, so bootstrap tasks still queued return without touching `this`.
    alive_->store(false);
    {
        std::lock_guard lock(closer_->mutex);
        // From here on, releasing a graph closes it inline instead of queueing onto a queue that
        // is being destroyed.
        closer_->queue = nullptr;
    }
    {
        std::lock_guard lock(currentMutex_);
        current_.reset(); // closes here unless a reader still holds it
    }
    work_.reset();
}

GraphHandle GraphContext::handle() const {
    std::lock_guard lock(currentMutex_);
    return current_;
}

SerialQueue& GraphContext::workQueue() { return *work_; }

std::string GraphContext::defaultVaultDir() {
    if (auto dir = env::string("VIVIROV_VAULT_DIR"); dir && !dir->empty()) return *dir;
    return paths::home() + "/VivirovVault";
}

std::string GraphContext::tkgPath() {
    paths::ensureDirectory(paths::appData());
    return paths::appData() + "/knowledge.tkg";
}

void GraphContext::setStatus(const QString& status) {
    // An unchanged status emits nothing.
    if (status_ == status) return;
    status_ = status;
    emit statusChanged(status_);
}

void GraphContext::bootstrap(const std::optional<std::string>& vaultDir) {
    const std::string vault = vaultDir.value_or(defaultVaultDir());
    const std::string path = tkgPath();
    setStatus(QStringLiteral("knowledge graph: ingesting\u2026"));
    // `alive`, `closer` and the strings are captured by value so they outlive the context. `this`
    // is used only after `alive` is checked.
    work_->async([this, alive = alive_, closer = closer_, vault, path] {
        if (!alive->load()) return;
        std::string summary;
        std::vector<std::string> notePaths; // by node id; none for a file opened as it was
        std::error_code ec;
        // There are three cases. If the vault exists, it is imported and then opened. If it is
        // missing but an old graph file exists, that file is opened as it is, with no note paths.
        // If neither exists, only a status is posted.
        if (fs::exists(vault, ec)) {
            // The importer builds beside the file and renames over it, so an
            // open graph keeps reading the old file unchanged.
            tkg_import_stats stats{};
            char err[kErrorBytes] = {};
            // This lambda captures nothing, so it converts to the plain callback the C API takes;
            // the vector reaches it through the context pointer.
            auto collect = [](void* list, uint32_t, const char* note) {
                static_cast<std::vector<std::string>*>(list)->emplace_back(note);
            };
            if (tkg_import_vault_notes(vault.c_str(), path.c_str(), &stats, collect, &notePaths, err, kErrorBytes) == 0)
                summary = importSummary(stats);
            else
                summary = std::string("ingest failed: ") + err;
        } else if (!fs::exists(path, ec)) {
            QString status = QStringLiteral("knowledge graph: no vault at ") + QString::fromStdString(vault);
            // `setStatus` emits a Qt signal, so it is queued to the object's own thread rather
            // than run on the work queue.
            QMetaObject::invokeMethod(this, [this, status] { setStatus(status); }, Qt::QueuedConnection);
            return;
        }
        char err[kErrorBytes] = {};
        tkg_graph* raw = tkg_open(path.c_str(), err, kErrorBytes);
        if (!raw) {
            QString status = QStringLiteral("knowledge graph unavailable (") + QString::fromUtf8(err) + ")";
            QMetaObject::invokeMethod(this, [this, status] { setStatus(status); }, Qt::QueuedConnection);
            return;
        }
        // Closing through the queue puts the close behind every query already queued with this
        // handle.
        GraphHandle graph(raw, [closer](tkg_graph* g) {
            std::lock_guard lock(closer->mutex);
            if (closer->queue)
                closer->queue->async([g] { tkg_close(g); });
            else
                tkg_close(g);
        });
        QMetaObject::invokeMethod(
            this,
            [this, graph, summary, vault, notePaths = std::move(notePaths)]() mutable {
                opened(graph, summary, vault, std::move(notePaths));
            },
            Qt::QueuedConnection);
    });
}

void GraphContext::opened(GraphHandle graph, const std::string& summary, const std::string& vault,
                          std::vector<std::string> notePaths) {
    vaultDir_ = QString::fromStdString(vault);
    notePaths_ = std::move(notePaths);
    GraphHandle replaced;
    {
        std::lock_guard lock(currentMutex_);
        // The handles are swapped under the lock, but the old one is released outside it. Its
        // deleter takes `closer->mutex` and may close the graph inline, and neither should happen
        // while `currentMutex_` is held.
        replaced = std::exchange(current_, graph);
    }
    replaced.reset(); // its close queues behind every query that captured it
    nodeCount_ = int(tkg_node_count(graph.get()));
    edgeCount_ = int(tkg_edge_count(graph.get()));
    emit countsChanged();
    // `readyChanged` fires only for the first graph opened; later swaps leave `ready_` true.
    if (!ready_) {
        ready_ = true;
        emit readyChanged(true);
    }
    setStatus(QStringLiteral("knowledge graph: ") +
              (summary.empty() ? QString::number(nodeCount_) + QStringLiteral(" nodes")
                               : QString::fromStdString(summary)));
    emit handleChanged();
    runHeadlessProbeIfRequested();
}

std::optional<std::string> GraphContext::notePath(const GraphHandle& graph, uint32_t id) const {
    // Paths belong only to the graph now published. A handle to a replaced graph, a null handle or
    // an id past the list gets none.
    if (!graph || graph != handle() || id >= notePaths_.size()) return std::nullopt;
    return notePaths_[id];
}

std::vector<std::string> GraphContext::related(const std::string& query, uint32_t k, uint32_t max) const {
    GraphHandle graph = handle();
    std::vector<std::string> titles;
    const std::string text = text::trimmed(query);
    if (!graph || text.empty()) return titles;
    std::vector<char> buffer(kTitleBytes, 0);
    // A result below 1 counts as no titles.
    if (tkg_related_titles(graph.get(), text.c_str(), k, max, buffer.data(), kTitleBytes) < 1) return titles;
    // The view ends at the first NUL, and the titles arrive joined by '\n'. Empty pieces are
    // dropped, so "A\n\nB" gives {"A", "B"}.
    std::string_view joined(buffer.data());
    while (!joined.empty()) {
        size_t cut = joined.find('\n');
        std::string_view piece = joined.substr(0, cut);
        if (!piece.empty()) titles.emplace_back(piece);
        if (cut == std::string_view::npos) break;
        joined.remove_prefix(cut + 1);
    }
    return titles;
}

std::shared_ptr<GraphContext::Query> GraphContext::submit(const std::string& query, uint32_t k, uint32_t max,
                                                          bool titles) {
    const std::string text = text::trimmed(query);
    GraphHandle graph = handle();
    if (!graph || text.empty()) return nullptr;
    auto pending = std::make_shared<Query>();
    // `graph` is captured by value, so the query reads the graph current at submit time and keeps
    // it open until the task ends, even if `opened` swaps in another.
    work_->async([pending, graph, text, k, max, titles] {
        GraphRecall recall;
        uint32_t ids[kIdCapacity] = {};
        int32_t n = tkg_related_ids(graph.get(), text.c_str(), k, max, ids, kIdCapacity);
        // A count of zero or below leaves `ids` empty.
        if (n > 0) recall.ids.assign(ids, ids + n);
        // Titles come from the graph that found the ids, whatever opened since.
        if (titles) recall.titles = recallTitles(recall.ids, [&](uint32_t id) { return nodeTitle(graph, id); });
        {
            std::lock_guard lock(pending->mutex);
            pending->result = std::move(recall);
            // `done` is set under the mutex before notifying, so the waiter's predicate cannot
            // miss it.
            pending->done = true;
        }
        pending->finished.notify_all();
    });
    return pending;
}

std::vector<uint32_t> GraphContext::relatedIDs(const std::string& query, int k, int max, std::stop_token stop) {
    // Negative arguments clamp to 0 before the unsigned conversion, so -1 cannot wrap to a huge
    // limit.
    auto pending = submit(query, uint32_t(std::max(k, 0)), uint32_t(std::max(max, 0)), false);
    if (!pending) return {};
    return pending->take(stop).ids;
}

GraphRecall GraphContext::recall(const std::string& text, std::stop_token stop) {
    auto pending = submit(text, 2, 24, true);
    if (!pending) return {};
    return pending->take(stop);
}

std::vector<std::string> GraphContext::recallTitles(
    const std::vector<uint32_t>& ids, const std::function<std::optional<std::string>(uint32_t)>& title) {
    std::vector<std::string> titles;
    // The loop starts at index 1 to skip the matched note, and looks at `ids[1]` through `ids[8]`
    // at most. With 10 ids and two without titles, six titles result.
    for (size_t i = 1; i < ids.size() && i <= kRecallTitles; ++i)
        if (auto t = title(ids[i])) titles.push_back(std::move(*t));
    return titles;
}

std::optional<std::string> GraphContext::nodeTitle(const GraphHandle& graph, uint32_t id) {
    const char* title = graph ? tkg_node_title(graph.get(), id) : nullptr;
    if (!title) return std::nullopt;
    return std::string(title);
}

void GraphContext::runHeadlessProbeIfRequested() const {
    auto query = env::string("VIVIROV_GRAPH_QUERY");
    if (!query || query->empty()) return;
    // Runs synchronously on the calling thread, right after a graph opened.
    auto titles = related(*query, 2, 12);
    std::string line = "[graph-probe] query=\"" + *query + "\" \u2192 " + std::to_string(titles.size()) + " related: ";
    for (size_t i = 0; i < titles.size(); ++i) line += (i ? " | " : "") + titles[i];
    line += "\n";
    // Written straight to file descriptor 2. The result is discarded, and the cast below keeps the
    // unused variable from warning.
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;
}

} // namespace vivirov
