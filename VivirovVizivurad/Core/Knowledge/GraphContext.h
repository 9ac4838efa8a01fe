#pragma once
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

struct tkg_graph;

namespace vivirov {

class SerialQueue;

// An open graph file shared by everything that reads it (the context, a
// recall in flight, the graph view). The file closes, on the context's work
// queue, only after its last reader lets go, so a vault switch never pulls
// the mapping from under a reader.
using GraphHandle = std::shared_ptr<tkg_graph>;

// What one chat turn recalls: every id (the matched note first) and the
// titles of the notes after it, read on the graph that found the ids.
struct GraphRecall {
    std::vector<uint32_t> ids;
    std::vector<std::string> titles;
};

// The knowledge-graph facade of the chat controller: imports the vault into
// "knowledge.tkg", opens it and answers "which notes are related to this
// text?" off the GUI thread. Import, open, id queries and the close of a
// replaced graph run on one serial work queue; the published values change
// on the GUI thread only.
class GraphContext : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(int nodeCount READ nodeCount NOTIFY countsChanged)
    Q_PROPERTY(int edgeCount READ edgeCount NOTIFY countsChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

public:
    static constexpr size_t kRecallTitles = 8;

    explicit GraphContext(QObject* parent = nullptr);
    ~GraphContext() override;

    const QString& status() const { return status_; }
    int nodeCount() const { return nodeCount_; }
    int edgeCount() const { return edgeCount_; }
    bool ready() const { return ready_; }
    // The open graph (GUI thread); null until a graph file opened.
    GraphHandle handle() const;
    // The vault folder the open graph was imported from (GUI thread).
    const QString& vaultDir() const { return vaultDir_; }
    // The file of note `id` of `graph`, relative to the vault it was imported
    // from ("a/README.md"): many notes share a title, never a file. None
    // unless `graph` is the open one and came from an import this run (GUI thread).
    std::optional<std::string> notePath(const GraphHandle& graph, uint32_t id) const;

    // $VIVIROV_VAULT_DIR when set and not empty, else ~/VivirovVault.
    static std::string defaultVaultDir();
    // <data>/com.dudive.vivirov/knowledge.tkg; creates the folder, ignoring failure.
    static std::string tkgPath();

    // Imports the vault (none = the default folder) and opens the graph;
    // returns at once. A later call imports again and swaps the graph in.
    virtual void bootstrap(const std::optional<std::string>& vaultDir);

    // Titles related to `query` on the calling thread (the probe's lookup).
    std::vector<std::string> related(const std::string& query, uint32_t k, uint32_t max) const;

    // Related node ids of `query`, the match first, k hops, at most `max`
    // (and 63). Blocks on the work queue; called from a worker thread. Empty
    // at once without a graph or for a blank query, and as soon as `stop`
    // is requested while the query waits.
    virtual std::vector<uint32_t> relatedIDs(const std::string& query, int k, int max, std::stop_token stop);
    // A chat turn's recall of `text` (k 2, max 24): ids, and the titles of up
    // to eight ids after the match, skipping ids without a title.
    virtual GraphRecall recall(const std::string& text, std::stop_token stop);

    // The first `kRecallTitles` titles after the match, through `title`.
    static std::vector<std::string> recallTitles(const std::vector<uint32_t>& ids,
                                                 const std::function<std::optional<std::string>(uint32_t)>& title);
    // A node's title on `graph`; none without a graph or title.
    static std::optional<std::string> nodeTitle(const GraphHandle& graph, uint32_t id);

    // Lets a test hold the work queue or wait until it drained.
    SerialQueue& workQueue();

signals:
    void statusChanged(const QString& status);
    void countsChanged();
    void readyChanged(bool ready);
    // Another graph was opened (the view re-attaches).
    void handleChanged();

private:
    struct Query;
    struct Closer;

    void setStatus(const QString& status);
    void opened(GraphHandle graph, const std::string& summary, const std::string& vault,
                std::vector<std::string> notePaths);
    void runHeadlessProbeIfRequested() const;
    std::shared_ptr<Query> submit(const std::string& query, uint32_t k, uint32_t max, bool titles);

    QString status_ = QStringLiteral("knowledge graph: idle");
    QString vaultDir_;
    std::vector<std::string> notePaths_; // of the open graph, by node id
    int nodeCount_ = 0;
    int edgeCount_ = 0;
    bool ready_ = false;
    // Read by the turns' worker threads; written on the GUI thread.
    mutable std::mutex currentMutex_;
    GraphHandle current_;
    std::shared_ptr<Closer> closer_;
    std::unique_ptr<SerialQueue> work_;
    std::shared_ptr<std::atomic<bool>> alive_;
};

} // namespace vivirov
