/*
 * Tests StreamMeter, which turns text pieces timed by a FakeClock into drives (tokens per second,
 * entropy, scale, pitch, yaw) published at most every 50 ms, and SwarmOrchestrator, which feeds
 * tokens to such a meter, publishes its drives through posted events and runs a paging diagnostic
 * on a worker thread. Diagnostic tests poll up to 120 s and check that a failed run keeps the last
 * good figures.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "engine/swarm_paging/paging_diagnostic.h"
#include "tests/Activity/DashboardValues.h"
#include "tests/support/QtHarness.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {
namespace {

TEST(StreamMeter, PublishesEveryFiftyMillisecondsFromTwoSamplesOn) {
    FakeClock clock;
    StreamMeter meter(&clock);
    EXPECT_FALSE(meter.note("a")) << "one sample";
    clock.advance(30 * ms);
    EXPECT_FALSE(meter.note("b")) << "inside the span the first call opened";
    clock.advance(30 * ms);
    auto drives = meter.note("c");
    ASSERT_TRUE(drives);
    // The rate counts intervals, not pieces: three samples 60 ms apart span two intervals, 2 /
    // 0.06 s.
    EXPECT_NEAR(drives->tps, 2 / 0.06, 1e-9);
    // Gaps 30 and 30 ms: no jitter, 0.4 × 0.3.
    EXPECT_NEAR(drives->entropy, 0.12, 1e-9);

    // Reset empties the samples, so one note alone publishes nothing again; one gap of 100 ms then
    // gives 1 / 0.1 = 10 tps with entropy 0.
    meter.reset();
    EXPECT_FALSE(meter.note("d"));
    clock.advance(100 * ms);
    drives = meter.note("e");
    ASSERT_TRUE(drives) << "two samples 100 ms apart";
    EXPECT_NEAR(drives->tps, 10, 1e-9);
    EXPECT_EQ(drives->entropy, 0);
}

TEST(StreamMeter, EntropyAndScaleFollowTheGaps) {
    struct Case {
        std::vector<uint64_t> gaps; // ms between pieces
        double tps, entropy, scale;
    };
    // Expected scales equal tps / 40, reaching 1 at 40 tps; tps is intervals over elapsed time, so
    // {0, 0, 1000} gives 3 / 1 s and {100, 300} gives 2 / 0.4 s = 5.
    const std::vector<Case> cases = {
        {{50, 50, 50}, 20, 0.2, 0.5},
        {{200, 200, 200}, 5, 0.4, 0.125},
        {{25, 25}, 40, 0.1, 1},
        // Gaps 100 and 300 ms: mean 0.2, sd 0.1, cv 0.5 → 0.3 + 0.4.
        {{100, 300}, 5, 0.7, 0.125},
        // Very uneven and slow: jitter and length both at their full share.
        {{0, 0, 1000}, 3, 1, 3.0 / 40},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        StreamMeter meter(&clock);
        std::optional<StreamMeter::Drives> last = meter.note("x");
        for (uint64_t gap : c.gaps) {
            clock.advance(gap * ms);
            last = meter.note("x");
        }
        ASSERT_TRUE(last) << c.tps;
        EXPECT_NEAR(last->tps, c.tps, 1e-9);
        EXPECT_NEAR(last->entropy, c.entropy, 1e-9) << c.tps;
        EXPECT_NEAR(last->scale, c.scale, 1e-9);
    }
}

TEST(StreamMeter, OldSamplesLeaveTheWindowAndBurstsPublishAtMostTwentyTimesASecond) {
    FakeClock clock;
    StreamMeter meter(&clock);
    int published = 0;
    // 1000 notes 1 ms apart span about one second, so publishing once per 50 ms gives 19 or 20
    // drives.
    for (int i = 0; i < 1000; ++i) {
        if (meter.note("t")) ++published;
        clock.advance(ms);
    }
    EXPECT_LE(published, 20);
    EXPECT_GE(published, 19);
    // After a 2.1 s pause only the newest piece is left, so the window is shorter than that.
    clock.advance(2100 * ms);
    meter.note("late");
    EXPECT_EQ(meter.piecesInWindow(), 1u);
}

TEST(StreamMeter, PitchAndYawFollowTheTextsRunningHash) {
    FakeClock clock;
    StreamMeter meter(&clock);
    EXPECT_EQ(meter.hash(), 0xcbf29ce484222325ull);
    meter.note("a");
    EXPECT_EQ(meter.hash(), 0xaf63dc4c8601ec8cull);
    // Reset clears samples but keeps the hash, and the empty piece adds nothing, so the running
    // text is "afoobar".
    meter.reset();
    clock.advance(60 * ms);
    meter.note("");
    clock.advance(60 * ms);
    auto drives = meter.note("foob");
    clock.advance(60 * ms);
    drives = meter.note("ar");
    // "a" then "foobar": the reset kept the hash running.
    StreamMeter fresh(&clock);
    fresh.note("afoobar");
    ASSERT_TRUE(drives);
    EXPECT_EQ(meter.hash(), fresh.hash());
    // Pitch takes the hash's low 16 bits and yaw the next 16, each scaled into [0, 1].
    EXPECT_EQ(drives->pitch, double(fresh.hash() & 0xFFFF) / 65535.0);
    EXPECT_EQ(drives->yaw, double((fresh.hash() >> 16) & 0xFFFF) / 65535.0);
}

TEST(SwarmOrchestrator, PublishesDrivesOnTheGuiThreadAndEndTurnZeroesThem) {
    qtApp();
    FakeClock clock;
    SwarmOrchestrator swarm(&clock);
    EXPECT_EQ(swarm.status(), "idle");
    // The blob size is known before any run; the diagnostic's swappedMB is flushed times this
    // figure.
    EXPECT_NEAR(swarm.blobMB(), 5.964244, 1e-12);
    swarm.noteToken("a");
    clock.advance(50 * ms);
    swarm.noteToken("b");
    // Drives are posted, not applied on the calling thread, so they read zero until posted events
    // run; "a" and "b" 50 ms apart then give 20 tps and scale 0.5.
    EXPECT_EQ(swarm.tps(), 0) << "published later, on the GUI thread";
    QCoreApplication::sendPostedEvents();
    EXPECT_NEAR(swarm.tps(), 20, 1e-9);
    EXPECT_NEAR(swarm.avatarScale(), 0.5, 1e-9);
    const uint64_t hash = swarm.stream().hash();
    // Ending a turn zeroes the drives and empties the window but keeps the running hash.
    swarm.endTurn();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(swarm.tps(), 0);
    EXPECT_EQ(swarm.avatarScale(), 0);
    EXPECT_EQ(swarm.avatarPitch(), 0);
    EXPECT_EQ(swarm.stream().hash(), hash);
    EXPECT_EQ(swarm.stream().piecesInWindow(), 0u);
}

TEST(SwarmOrchestrator, TheRealDiagnosticRunsOnceOnAWorkerAndPublishes) {
    qtApp();
    SwarmOrchestrator swarm;
    QSignalSpy statuses(&swarm, &SwarmOrchestrator::statusChanged);
    swarm.runDiagnostic();
    EXPECT_TRUE(swarm.isRunning());
    EXPECT_EQ(swarm.status(), "running swarm paging diagnostic\u2026");
    // The second call is ignored while the first runs, so exactly two status changes follow:
    // running, then the result.
    swarm.runDiagnostic(); // refused while one runs
    ASSERT_TRUE(qtWaitUntil([&] { return !swarm.isRunning(); }, 120000));
    EXPECT_EQ(statuses.count(), 2) << "running, then the result: one run";
    // Its figures are of a test with agents of its own, and it says so.
    EXPECT_TRUE(swarm.status().startsWith(QStringLiteral("paging test, once: 12 simulated agents")))
        << swarm.status().toStdString();
    EXPECT_TRUE(swarm.diagnosticRan());
    EXPECT_EQ(swarm.nAgents(), 12);
    EXPECT_EQ(swarm.residentSlots(), 2);
    EXPECT_GT(swarm.flushed(), 0);
    EXPECT_NEAR(swarm.swappedMB(), double(swarm.flushed()) * 5.964244, 1e-6);
    EXPECT_FALSE(swarm.engineBacked());
    EXPECT_GT(swarm.ramMB(), 0);
}

TEST(SwarmOrchestrator, AFailedDiagnosticKeepsTheEarlierNumbers) {
    qtApp();
    TempDir dir;
    std::string where = dir.path();
    // The lambda captures `where` by reference, so changing it below redirects the next run of the
    // same orchestrator.
    SwarmOrchestrator swarm(nullptr, [&where](int32_t a, int32_t c, int32_t w, int32_t n, int32_t cy, VMSwarmStats* out) {
        return ::swarm::run_paging_diagnostic(where, a, c, w, n, cy, out);
    });
    swarm.runDiagnostic();
    ASSERT_TRUE(qtWaitUntil([&] { return !swarm.isRunning(); }, 120000));
    ASSERT_TRUE(swarm.diagnosticRan());
    const int64_t flushed = swarm.flushed();
    const double swapped = swarm.swappedMB(), ram = swarm.ramMB();

    where = dir.path() + "/missing/folder"; // cannot hold the swap file
    swarm.runDiagnostic();
    ASSERT_TRUE(qtWaitUntil([&] { return !swarm.isRunning(); }, 120000));
    EXPECT_EQ(swarm.status(), "diagnostic failed (rc 2)");
    EXPECT_TRUE(swarm.diagnosticRan());
    // Return code 2 leaves the previous run's flushed count, swapped size and RAM figure
    // untouched.
    EXPECT_EQ(swarm.flushed(), flushed);
    EXPECT_EQ(swarm.swappedMB(), swapped);
    EXPECT_EQ(swarm.ramMB(), ram);

    SwarmOrchestrator fresh(nullptr, [&where](int32_t a, int32_t c, int32_t w, int32_t n, int32_t cy, VMSwarmStats* out) {
        return ::swarm::run_paging_diagnostic(where, a, c, w, n, cy, out);
    });
    fresh.runDiagnostic();
    ASSERT_TRUE(qtWaitUntil([&] { return !fresh.isRunning(); }, 120000));
    EXPECT_EQ(fresh.status(), "diagnostic failed (rc 2)");
    // An orchestrator whose only run failed has never run the diagnostic and reports zero flushed.
    EXPECT_FALSE(fresh.diagnosticRan());
    EXPECT_EQ(fresh.flushed(), 0);
}

} // namespace
} // namespace vivirov::test
