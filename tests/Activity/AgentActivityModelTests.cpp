/*
 * Feeds AgentActivityModel scripted AgentEvent sequences and checks what it derives: active turns,
 * running flag, status line, and the entry history, which `summary` flattens into short strings.
 * Each batch is followed by sendPostedEvents, so anything the model posts to itself is delivered
 * before the checks. Further tests cover values that outlive a turn, tool rows rewritten in place,
 * silence on unchanged values, the history cap and trimming from the front, and per-thread
 * ordering of events fed from several threads.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <thread>

#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"
#include "tests/Activity/DashboardValues.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

using Model = AgentActivityModel;
using Tool = Model::ToolRow;

AgentEvent progress(std::string id, std::string text) { return {AgentEvent::ToolCallProgress{std::move(id), std::move(text)}}; }
AgentEvent rate(double tps) { return {AgentEvent::TokenRate{tps}}; }

void feedAll(Model& model, const std::vector<AgentEvent>& events) {
    for (const auto& e : events) model.feed(e);
    // Flushes events posted to this thread's queue so the model's deferred work has landed before
    // anything is checked.
    QCoreApplication::sendPostedEvents();
}

// One line per entry: "turn:m/src", "round:2/10", "tool:id=running|partial|ok 12 out", "done:s", "fail:r".
std::vector<std::string> summary(const Model& model) {
    // A "-" stands in for a turn with no source.
    std::vector<std::string> out;
    for (const auto& entry : model.entries()) {
        std::visit(
            [&](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, Model::Entry::TurnStarted>)
                    out.push_back("turn:" + c.model + "/" + c.source.value_or("-"));
                else if constexpr (std::is_same_v<C, Model::Entry::Round>)
                    out.push_back("round:" + std::to_string(c.n) + "/" + std::to_string(c.of));
                else if constexpr (std::is_same_v<C, Tool>) {
                    std::string state;
                    // A running tool shows "partial <text>" once progress has arrived, else
                    // "running".
                    if (auto* run = std::get_if<Tool::Running>(&c.state))
                        state = run->partial ? "partial " + *run->partial : "running";
                    else {
                        // Anything not running must be Done; std::get throws otherwise, failing
                        // the test.
                        const auto& done = std::get<Tool::Done>(c.state);
                        state = std::string(done.ok ? "ok " : "failed ") + std::to_string(done.durationMs) + " " +
                                done.outputPreview;
                    }
                    out.push_back("tool:" + c.callID + "=" + state);
                } else if constexpr (std::is_same_v<C, Model::Entry::TurnFinished>)
                    out.push_back("done:" + c.summary);
                else
                    out.push_back("fail:" + c.reason);
            },
            entry.content);
    }
    return out;
}

class Activity : public ::testing::Test {
protected:
    // Makes sure a QCoreApplication exists before the member model is built, which signal spies
    // and posted events need.
    Activity() { qtApp(); }
    Model model;
};

TEST_F(Activity, EventScriptsGiveTurnsStatusAndEntries) {
    struct Case {
        const char* name;
        std::vector<AgentEvent> events;
        int turns;
        std::optional<std::string> status;
        std::vector<std::string> entries;
    };
    // Rows show that events before any start still add entries without counting a turn, that
    // progress or a finish for an unknown id adds nothing, that a repeated tool id updates only
    // its newest row, that progress reopens a finished row, and that each start needs its own
    // finish or failure.
    const std::vector<Case> cases = {
        {"start", {started("m")}, 1, "Starting m\u2026", {"turn:m/-"}},
        {"thinking while idle", {AgentEvent::thinking("x")}, 0, std::nullopt, {}},
        {"tool while idle", {AgentEvent::toolCallStarted("c", "ls", "-la")}, 0, std::nullopt, {"tool:c=running"}},
        {"progress never started", {started("m"), progress("nope", "p")}, 1, "Starting m\u2026", {"turn:m/-"}},
        {"finish unmatched", {started("m"), AgentEvent::toolCallFinished("nope", true, 3, "o")}, 1, "Drafting\u2026",
         {"turn:m/-"}},
        {"running tool", {started("m"), AgentEvent::toolCallStarted("c", "read_file", "a")}, 1, "Running read_file\u2026",
         {"turn:m/-", "tool:c=running"}},
        {"round", {started("m"), AgentEvent::roundUpdated(3, 10)}, 1, "Drafting \u00B7 round 3/10",
         {"turn:m/-", "round:3/10"}},
        {"round while idle", {AgentEvent::roundUpdated(2, 10)}, 0, std::nullopt, {"round:2/10"}},
        {"same id twice: newest",
         {started("m"), AgentEvent::toolCallStarted("c", "a", ""), AgentEvent::toolCallStarted("c", "b", ""),
          progress("c", "half"), AgentEvent::toolCallFinished("c", false, 7, "error: x")},
         1, "Drafting\u2026", {"turn:m/-", "tool:c=running", "tool:c=failed 7 error: x"}},
        {"progress after finish runs again",
         {AgentEvent::toolCallStarted("c", "a", ""), AgentEvent::toolCallFinished("c", true, 1, "o"), progress("c", "more")},
         0, std::nullopt, {"tool:c=partial more"}},
        {"end while idle", {AgentEvent::turnFinished("s")}, 0, std::nullopt, {"done:s"}},
        {"two starts one end", {started("a"), started("b"), AgentEvent::turnFailed("r")}, 1, "Starting b\u2026",
         {"turn:a/-", "turn:b/-", "fail:r"}},
        {"two starts two ends", {started("a"), started("b"), AgentEvent::turnFailed("r"), AgentEvent::turnFinished("s")},
         0, std::nullopt, {"turn:a/-", "turn:b/-", "fail:r", "done:s"}},
    };
    for (const Case& c : cases) {
        // A fresh model per case so no state carries from one script to the next.
        Model m;
        feedAll(m, c.events);
        EXPECT_EQ(m.activeTurns(), c.turns) << c.name;
        // Running is exactly "at least one active turn".
        EXPECT_EQ(m.isRunning(), c.turns > 0) << c.name;
        EXPECT_EQ(m.nowStatus(), c.status) << c.name;
        EXPECT_EQ(summary(m), c.entries) << c.name;
    }
}

TEST_F(Activity, ModelSourceAndRateOutliveTheTurn) {
    // The rate of 3 arriving after the turn finished is still recorded.
    feedAll(model, {started("m", "Dispatch"), rate(12.5), AgentEvent::turnFinished("s"), rate(3)});
    EXPECT_EQ(model.currentModel(), "m");
    EXPECT_EQ(model.currentSource(), "Dispatch");
    EXPECT_EQ(model.lastTokenRate(), 3);
    feedAll(model, {started("n")});
    EXPECT_EQ(model.currentSource(), std::nullopt) << "a turn without a source clears it";
}

// The tool row is rewritten rather than appended: same id and date, and entryUpdated carries index
// 1, the row after the turn entry.
TEST_F(Activity, AToolUpdateRewritesItsRowInPlace) {
    feedAll(model, {started("m"), AgentEvent::toolCallStarted("c", "ls", "-la")});
    const Model::Entry before = model.entries().back();
    QSignalSpy updated(&model, &Model::entryUpdated);
    feedAll(model, {AgentEvent::toolCallFinished("c", true, 12, "out")});
    ASSERT_EQ(updated.count(), 1);
    EXPECT_EQ(updated.at(0).at(0).toInt(), 1);
    const Model::Entry& after = model.entries().back();
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.date, before.date);
    EXPECT_EQ(std::get<Tool>(after.content), (Tool{"c", "ls", "-la", Tool::Done{true, 12, "out"}}));
}

TEST_F(Activity, EqualValuesNotifyNobody) {
    feedAll(model, {started("m", "Chat"), rate(5)});
    QSignalSpy running(&model, &Model::isRunningChanged), modelName(&model, &Model::currentModelChanged),
        source(&model, &Model::currentSourceChanged), status(&model, &Model::nowStatusChanged),
        tokens(&model, &Model::lastTokenRateChanged), entries(&model, &Model::entriesChanged);
    // Repeats the same model, source and rate and a thinking text equal to the current status; the
    // second start raises active turns from 1 to 2 but isRunning stays true, so no change signal
    // fires.
    feedAll(model, {started("m", "Chat"), rate(5), AgentEvent::thinking("Starting m\u2026"), progress("none", "x")});
    EXPECT_EQ(running.count(), 0);
    EXPECT_EQ(modelName.count(), 0);
    EXPECT_EQ(source.count(), 0);
    EXPECT_EQ(status.count(), 0);
    EXPECT_EQ(tokens.count(), 0);
    EXPECT_EQ(entries.count(), 1) << "only the second turn's entry";
    model.trimHistory(50);
    // Two entries are well under 50, so trimming emits nothing.
    EXPECT_EQ(entries.count(), 1) << "a trim that removes nothing";
}

TEST_F(Activity, TheHistoryKeepsTheNewestFiveHundred) {
    std::vector<AgentEvent> rounds;
    for (int i = 0; i < 500; ++i) rounds.push_back(AgentEvent::roundUpdated(i, 500));
    feedAll(model, rounds);
    std::vector<UUID> ids;
    for (const auto& e : model.entries()) ids.push_back(e.id);
    // Watches for the oldest entry being dropped once the 501st arrives.
    QSignalSpy dropped(&model, &Model::entriesDroppedFromFront);
    feedAll(model, {AgentEvent::roundUpdated(500, 500)});
    ASSERT_EQ(model.entries().size(), 500u);
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped.at(0).at(0).toInt(), 1);
    for (size_t i = 0; i < 499; ++i) EXPECT_EQ(model.entries()[i].id, ids[i + 1]) << i;
    EXPECT_EQ(std::get<Model::Entry::Round>(model.entries().back().content).n, 500);

    model.trimHistory(50);
    ASSERT_EQ(model.entries().size(), 50u);
    // After the drop the list holds ids[1..499] plus the new round; keeping the newest 50 starts
    // at list index 450, which is ids[451].
    EXPECT_EQ(model.entries().front().id, ids[451]);
}

TEST_F(Activity, FeedingThreadsKeepTheirOwnOrder) {
    // Each thread tags its rounds with its own index in `of`, so the handler can check per-thread
    // order.
    constexpr int threads = 4, perThread = 1000;
    std::vector<std::thread> feeders;
    for (int t = 0; t < threads; ++t)
        feeders.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) model.feed(AgentEvent::roundUpdated(i, t));
        });
    for (auto& f : feeders) f.join();
    int seen = 0;
    std::vector<int> next(threads, 0);
    bool ordered = true;
    // Connected only after every feeder has joined, so all 4000 eventFed calls must still be
    // pending until qtWaitUntil runs the event loop.
    auto connection = QObject::connect(&model, &Model::eventFed, [&](const AgentEvent& e) {
        const auto& round = std::get<AgentEvent::RoundUpdated>(e.value);
        ordered = ordered && round.n == next[size_t(round.of)];
        ++next[size_t(round.of)];
        ++seen;
    });
    ASSERT_TRUE(qtWaitUntil([&] { return seen == threads * perThread; }));
    QObject::disconnect(connection);
    EXPECT_TRUE(ordered);
    // 4000 rounds leave the history at its cap.
    EXPECT_EQ(model.entries().size(), size_t(Model::cap));
}

} // namespace
} // namespace vivirov::test
