/*
 * Checks that a GraphContext builds a knowledge graph from a vault folder on its work queue,
 * reports each state as a status line, and answers recall and related queries from the graph it
 * holds. Each test prepares folders in the fixture's temporary directory. It then calls settle,
 * which bootstraps and waits until the status leaves "ingesting…", and checks the status, the node
 * count, the handle and the query answers. HeldQueue blocks the work queue with a waiting task.
 * That shows which queries answer without the queue, and that a stopped recall returns while the
 * queue is still held. The last test swaps graphs while threads recall, to show that ids and
 * titles always come from one graph.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "VivirovKit/Support/SerialQueue.h"
#include "VivirovVizivurad/Core/Knowledge/GraphContext.h"
#include "tests/Knowledge/VaultFixture.h"
#include "tests/support/StderrCapture.h"
#include "tkg.h"

namespace vivirov::test {
namespace {

using GraphContextTest = VaultFixture;

// Holds the work queue until released, as a long import would.
class HeldQueue {
public:
    // The queued task waits on a shared future of gate_, so the tests can see which calls complete
    // while it sits on the work queue and which wait behind it.
    explicit HeldQueue(GraphContext& context) {
        context.workQueue().async([gate = gate_.get_future().share()] { gate.wait(); });
    }
    // Releasing in the destructor lets the waiting task end even when a test never calls release.
    ~HeldQueue() { release(); }
    void release() {
        // The flag guards set_value, since setting a promise a second time throws
        // std::future_error.
        if (!released_) gate_.set_value();
        released_ = true;
    }

private:
    std::promise<void> gate_;
    bool released_ = false;
};

// Each case prepares a folder, and sometimes an earlier graph file, then bootstraps a fresh
// context. Exactly two status lines must be seen, "ingesting…" then the case's own line, and
// ready, nodeCount and handle must agree with it.
TEST_F(GraphContextTest, EveryStateReadsAsItsStatusLine) {
    const std::string tkg = dir.file("data/com.dudive.vivirov/knowledge.tkg");
    struct Case {
        const char* name;
        std::function<std::string()> prepare; // returns the folder to bootstrap
        std::function<std::string(const std::string&)> status;
        bool ready;
        int nodes;
    } cases[] = {
        {"a vault is imported",
         [&] {
             writeGreekVault(dir, "greek");
             return vault("greek");
         },
         [](auto&) { return std::string("knowledge graph: 4 nodes \u00B7 3 edges"); }, true, 4},
        {"a note past the size limit is skipped and counted",
         [&] {
             writeGreekVault(dir, "huge");
             // Sparse: past the limit by a byte without taking the disk.
             std::filesystem::resize_file(dir.write("huge/Atlas.md", ""), (uint64_t(1) << 30) + 1);
             return vault("huge");
         },
         [](auto&) { return std::string("knowledge graph: 4 nodes \u00B7 3 edges \u00B7 1 note skipped (too large or unreadable)"); },
         true, 4},
        {"a file without a vault opens unchanged",
         [&] {
             writeGreekVault(dir, "earlier");
             // Importing straight into the context's graph file leaves a file for the bootstrap of
             // a missing folder to open; its status then shows nodes but no edge count.
             EXPECT_EQ(tkg_import_vault(vault("earlier").c_str(), GraphContext::tkgPath().c_str(), nullptr, nullptr, 0), 0);
             return vault("missing");
         },
         [](auto&) { return std::string("knowledge graph: 4 nodes"); }, true, 4},
        {"neither vault nor file", [&] { return vault("missing"); },
         [](const std::string& folder) { return "knowledge graph: no vault at " + folder; }, false, 0},
        {"a failed import keeps the earlier file",
         [&] {
             writeGreekVault(dir, "earlier");
             EXPECT_EQ(tkg_import_vault(vault("earlier").c_str(), GraphContext::tkgPath().c_str(), nullptr, nullptr, 0), 0);
             // The "empty" folder holds only a .txt file, so the ingest fails. The case still
             // expects ready with 4 nodes, because the earlier file is kept.
             dir.write("empty/readme.txt", "no notes here");
             return vault("empty");
         },
         [](const std::string& folder) { return "knowledge graph: ingest failed: no .md files under " + folder; }, true,
         4},
        {"a file that is not a graph",
         [&] {
             GraphContext::tkgPath();
             // 8192 'x' bytes in place of a graph make the open fail on its header, so the context
             // is neither ready nor holding a handle.
             dir.write("data/com.dudive.vivirov/knowledge.tkg", std::string(8192, 'x'));
             return vault("missing");
         },
         [](auto&) { return std::string("knowledge graph unavailable (bad magic \u2014 not a .tkg)"); }, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the data folder drops any graph file left by the previous case, so each case
        // sees only what it prepared.
        std::filesystem::remove_all(dir.file("data"));
        const std::string folder = c.prepare();
        GraphContext context;
        EXPECT_EQ(context.status(), "knowledge graph: idle");
        QStringList seen;
        // Connected before settle, so both transitions are recorded in order.
        QObject::connect(&context, &GraphContext::statusChanged, [&](const QString& s) { seen << s; });
        ASSERT_TRUE(settle(context, folder));
        EXPECT_EQ(seen, (QStringList{"knowledge graph: ingesting\u2026", QString::fromStdString(c.status(folder))}));
        EXPECT_EQ(context.ready(), c.ready);
        EXPECT_EQ(context.nodeCount(), c.nodes);
        EXPECT_EQ(context.handle() != nullptr, c.ready);
        // Without a graph, a query must still answer, and with nothing.
        if (!c.ready) EXPECT_TRUE(context.relatedIDs("Alpha", 2, 24, {}).empty());
    }
}

// The fixture points HOME at the temporary directory, so the default is HOME/VivirovVault. An
// empty VIVIROV_VAULT_DIR reads as unset, and a set one wins. A bootstrap given nullopt then
// imports from that default.
TEST_F(GraphContextTest, TheDefaultVaultComesFromTheEnvironmentElseTheHomeFolder) {
    EXPECT_EQ(GraphContext::defaultVaultDir(), dir.path() + "/VivirovVault");
    env.set("VIVIROV_VAULT_DIR", "");
    EXPECT_EQ(GraphContext::defaultVaultDir(), dir.path() + "/VivirovVault");
    writeGreekVault(dir, "mine");
    env.set("VIVIROV_VAULT_DIR", vault("mine"));
    EXPECT_EQ(GraphContext::defaultVaultDir(), vault("mine"));
    GraphContext context;
    ASSERT_TRUE(settle(context, std::nullopt));
    EXPECT_EQ(context.status(), QString::fromUtf8("knowledge graph: 4 nodes \u00B7 3 edges"));
}

TEST_F(GraphContextTest, QueriesWithoutAGraphOrTextAnswerAtOnceWithoutTheQueue) {
    writeGreekVault(dir, "greek");
    GraphContext context;
    EXPECT_TRUE(context.relatedIDs("Alpha", 2, 24, {}).empty()) << "no graph yet";
    ASSERT_TRUE(settle(context, vault("greek")));
    // With the queue held from here on, each query below must return without waiting for it:
    // whitespace-only text is answered at once and empty.
    HeldQueue held(context);
    EXPECT_TRUE(context.relatedIDs(" \n\t ", 2, 24, {}).empty());
    EXPECT_TRUE(context.recall("\n", {}).ids.empty());
    EXPECT_TRUE(context.related("   ", 2, 12).empty());
}

TEST_F(GraphContextTest, ARecallGivesTheMatchFirstAndTitlesOfTheRest) {
    writeGreekVault(dir, "greek");
    GraphContext context;
    ASSERT_TRUE(settle(context, vault("greek")));
    // Surrounding spaces and the other words still match Alpha. The four ids start with the match,
    // and the titles list only the other three, in id order.
    GraphRecall recall = context.recall("  tell me about alpha ", {});
    ASSERT_EQ(recall.ids.size(), 4u);
    EXPECT_EQ(GraphContext::nodeTitle(context.handle(), recall.ids[0]), "Alpha");
    std::vector<std::string> expected;
    for (size_t i = 1; i < recall.ids.size(); ++i) expected.push_back(*GraphContext::nodeTitle(context.handle(), recall.ids[i]));
    EXPECT_EQ(recall.titles, expected);
    // relatedIDs and related with the same query give the same ids and titles as recall.
    EXPECT_EQ(context.relatedIDs("alpha", 2, 24, {}), recall.ids);
    EXPECT_EQ(context.related("alpha", 2, 12), expected);
}

TEST_F(GraphContextTest, AStoppedTurnLeavesItsRecallWaitingBehindAnImportAtOnce) {
    writeGreekVault(dir, "greek");
    GraphContext context;
    ASSERT_TRUE(settle(context, vault("greek")));
    HeldQueue held(context);
    std::promise<GraphRecall> answered;
    // The jthread passes its stop token into recall, so request_stop can end a recall that is
    // waiting on the held queue.
    std::jthread turn([&](std::stop_token stop) { answered.set_value(context.recall("Alpha", stop)); });
    auto result = answered.get_future();
    // 20 ms without an answer shows the recall is waiting on the queue rather than returning
    // early.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout) << "waits for the queue";
    turn.request_stop();
    GraphRecall recall = result.get(); // returns while the queue is still held
    EXPECT_TRUE(recall.ids.empty());
    EXPECT_TRUE(recall.titles.empty());
}

// With VIVIROV_GRAPH_QUERY set, bootstrap prints one probe line to stderr. It holds the query
// exactly as set, in quotes, then the number of related titles, the titles joined by " | ", and a
// newline.
TEST_F(GraphContextTest, TheProbePrintsTheQueryAsSetAndItsRelatedTitles) {
    writeGreekVault(dir, "greek");
    struct Case {
        const char* query;
        std::string line;
    } cases[] = {
        {"  alpha ", "[graph-probe] query=\"  alpha \" \u2192 3 related: "},
        {"zzzz", "[graph-probe] query=\"zzzz\" \u2192 0 related: \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        env.set("VIVIROV_GRAPH_QUERY", c.query);
        GraphContext context;
        std::string printed;
        {
            StderrCapture capture;
            ASSERT_TRUE(settle(context, vault("greek")));
            printed = capture.text();
        }
        std::string expected = c.line;
        // A line already ending in a newline marks the case with no matches. Otherwise the three
        // titles are appended in the order the context gives them.
        if (expected.back() != '\n') {
            auto titles = context.related("alpha", 2, 12);
            ASSERT_EQ(titles.size(), 3u);
            expected += titles[0] + " | " + titles[1] + " | " + titles[2] + "\n";
        }
        EXPECT_EQ(printed, expected);
    }
}

// The ids of a recall and their titles come from one graph, whichever
// vault opens meanwhile; a replaced graph stays readable to whoever holds it.
TEST_F(GraphContextTest, OpeningAnotherVaultWhileTurnsRecallKeepsTitlesWithTheirGraph) {
    writeGreekVault(dir, "greek");
    // The other vault's Alpha links to four notes and has two more beside them, so its recall
    // titles differ from the Greek vault's.
    dir.write("other/Alpha.md", "[[Omega]] [[Psi]] [[Chi]] [[Phi]]\n");
    for (const char* name : {"Omega", "Psi", "Chi", "Phi", "Zeta", "Eta"}) dir.write(std::string("other/") + name + ".md", "x");
    GraphContext context;
    ASSERT_TRUE(settle(context, vault("greek")));
    const GraphRecall greek = context.recall("Alpha", {});
    // Copying the handle keeps the Greek graph open after the next settle replaces the context's
    // graph.
    GraphHandle held = context.handle();
    ASSERT_TRUE(settle(context, vault("other")));
    const GraphRecall other = context.recall("Alpha", {});
    ASSERT_NE(greek.titles, other.titles);
    // ids[1] pairs with titles[0], because titles skip the matched id at ids[0].
    EXPECT_EQ(GraphContext::nodeTitle(held, greek.ids[1]), greek.titles[0]) << "the replaced graph is still open";
    held.reset();

    // Four threads recall without pause while the main thread switches vaults. Each non-empty
    // answer must equal one graph's titles exactly; mixed counts any that match neither.
    std::atomic<int> mixed{0}, answered{0};
    std::vector<std::jthread> turns;
    for (int t = 0; t < 4; ++t)
        turns.emplace_back([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                GraphRecall r = context.recall("Alpha", {});
                // Empty answers are not counted.
                if (r.titles.empty()) continue;
                ++answered;
                if (r.titles != greek.titles && r.titles != other.titles) ++mixed;
            }
        });
    for (int round = 0; round < 6; ++round)
        ASSERT_TRUE(settle(context, vault(round % 2 ? "other" : "greek"))) << context.status().toStdString();
    // Requiring more than 20 answers keeps the mixed check from passing with nothing tested.
    ASSERT_TRUE(qtWaitUntil([&] { return answered > 20; }));
    // Destroying the jthreads requests stop and joins them, so mixed is read only after every
    // thread has ended.
    turns.clear();
    EXPECT_EQ(mixed, 0);
}

} // namespace
} // namespace vivirov::test
