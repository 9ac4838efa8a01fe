/*
 * These are table-driven checks of the co-work screen's pure rules: which content the stage shows,
 * the fixed suggestion prompts, the avatar mood, the look of history rows, card tones and texts,
 * the result body, the telemetry pill, and the dot grid's geometry and opacity. Most call static
 * functions on Dispatch values built by job, artifactOf and withSteps, so they need no window. The
 * suggestion, symbol and background tests start the web app first. The last test injects a clock
 * into a shown DotGridBackground and counts its repaints against frames driven by MotionClock.
 */
#include <gtest/gtest.h>

#include <QTest>

#include <cmath>

#include "VivirovVizivurad/Core/Support/LaunchSteps.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchResultModel.h"
#include "VivirovVizivurad/Views/CoWork/DotGrid.h"
#include "VivirovVizivurad/Views/CoWork/DotGridBackground.h"
#include "VivirovVizivurad/Core/Dispatch/NavigatorModel.h"
#include "VivirovVizivurad/Core/Dispatch/StageModel.h"
#include "VivirovVizivurad/Core/Activity/TelemetryPillModel.h"
#include "tests/support/MotionClock.h"
#include "tests/support/WebEngineApp.h"

namespace vivirov::test {
namespace {

using Status = Dispatch::Status;
using Tone = NavigatorModel::Tone;

// Only the objective and status are set; every other field keeps its default, so a case adds just
// the fields it depends on.
Dispatch job(Status status, std::string objective = "job") {
    Dispatch d;
    d.objective = std::move(objective);
    d.status = status;
    return d;
}

// The title and content stay the same whatever the kind, so only the kind can change an outcome.
Artifact artifactOf(ArtifactKind kind) {
    Artifact a;
    a.kind = kind;
    a.title = "Chart";
    a.content = "<svg/>";
    return a;
}

// Reading the cases: a focused dispatch wins over messages and artifacts. Unfocused, either
// messages or an artifact gives the transcript, and only all-false gives the hero.
TEST(CoWorkStage, ContentChoiceFocusedDispatchFirstThenHeroOnlyWhenThePillarIsEmpty) {
    struct Case {
        bool focused, messages, artifact;
        StageModel::Content expected;
    } cases[] = {
        {true, true, true, StageModel::Content::result},   {true, false, false, StageModel::Content::result},
        {false, false, false, StageModel::Content::hero},  {false, true, false, StageModel::Content::transcript},
        {false, false, true, StageModel::Content::transcript}, // an artifact alone is enough
    };
    // The streamed flags name the failing case, for example "010".
    for (const auto& c : cases)
        EXPECT_EQ(StageModel::content(c.focused, c.messages, c.artifact), c.expected)
            << c.focused << c.messages << c.artifact;
}

TEST(CoWorkStage, SuggestionsAreFourFixedPromptsWhoseTintsAreTakenOnce) {
    webApp();
    Appearance::shared().setTheme(ThemeKind::midnight);
    const auto& first = StageModel::suggestions();
    ASSERT_EQ(first.size(), 4u);
    const QColor cyanThen = first[0].tint;
    EXPECT_EQ(first[2].title, "Run a script");
    EXPECT_EQ(first[2].prompt, "Write a bash script that summarizes disk usage of my home directory, then run it.");
    EXPECT_EQ(first[1].prompt, QString::fromUtf8("Create an SVG bar chart of quarterly sales for Q1\u2013Q4."));
    EXPECT_EQ(first[3].icon, "doc.text");

    for (const auto& suggestion : first) EXPECT_TRUE(Symbols::has(suggestion.icon)) << suggestion.icon.toStdString();

    Appearance::shared().setTheme(ThemeKind::solar);
    // The same address shows the list is built once and held, not rebuilt per theme.
    EXPECT_EQ(&StageModel::suggestions(), &first);
    EXPECT_EQ(StageModel::suggestions()[0].tint, cyanThen); // the new palette does not recolour them
    Appearance::shared().setTheme(ThemeKind::midnight);
}

// In the cases, validating, an open transaction, a rollback or an injected penalty give tension
// whatever the streaming and rate. A running tool or prose decoding while streaming gives
// responding. Idle gives processing with a positive rate and idle at zero.
TEST(CoWorkNavigator, AvatarMoodTable) {
    using T = TransactionState;
    struct Case {
        T state;
        bool streaming;
        double tps;
        AvatarActivity mood;
    } cases[] = {
        {T::validating("svg"), true, 30, AvatarActivity::tension},
        {T::transactionOpen(1, "html"), false, 0, AvatarActivity::tension},
        {T::rollingBack(1), false, 0, AvatarActivity::tension},
        {T::penaltyInjected(2), false, 0, AvatarActivity::tension},
        {T::executingTool("bash"), true, 0, AvatarActivity::responding},
        {T::decodingProse(), true, 5, AvatarActivity::responding},
        {T::idle(), false, 12, AvatarActivity::processing},
        {T::idle(), false, 0, AvatarActivity::idle},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NavigatorModel::avatarMood(c.state, c.streaming, c.tps), c.mood) << int(c.state.kind);
}

// A completed job whose calls got these results.
Dispatch withSteps(const std::vector<std::string>& results) {
    // Each step is a Bash call to make, and its result string alone carries the outcome the look
    // is judged on.
    Dispatch done = job(Dispatch::Status::completed);
    for (const auto& result : results) done.steps.push_back({"Bash", "make", result});
    return done;
}

// A failed job is not openable and shows its summary as the tooltip. A cancelled job opens only
// when it has a response. In the step cases, a non-zero exit code or an "error:" result counts as
// a failed call, and the user-denied text counts as a denial. The case with two denials shows
// hand.raised, and the counts join the usual tooltip after a middle dot.
TEST(CoWorkNavigator, HistoryRowsShowStatusSymbolsAndTooltips) {
    Dispatch withArtifact = job(Status::completed);
    withArtifact.artifact = artifactOf(ArtifactKind::svg);
    Dispatch answered = job(Status::completed);
    answered.fullResponse = "done";
    Dispatch failed = job(Status::failed);
    failed.summary = "Engine not ready";
    Dispatch cancelledWithText = job(Status::cancelled);
    cancelledWithText.fullResponse = "half an answer";
    struct Case {
        Dispatch dispatch;
        const char* symbol;
        Tone tone;
        const char* tooltip;
        bool openable;
    } cases[] = {
        {withArtifact, "square.on.square.dashed", Tone::cyan, "Open this dispatch's result on the canvas", true},
        {answered, "checkmark.circle.fill", Tone::cyan, "Open this dispatch's result on the canvas", true},
        {failed, "exclamationmark.triangle.fill", Tone::crimson, "Engine not ready", false},
        {job(Status::cancelled), "xmark.circle.fill", Tone::secondary, "cancelled", false},
        {cancelledWithText, "xmark.circle.fill", Tone::secondary, "Open this dispatch's result on the canvas", true},
        // A job that ended normally after calls that failed or were denied is no clean one.
        {withSteps({"exit_code: 0\nran: inside the sandbox, work folder /w", "exit_code: 3\nran: inside the sandbox, work folder /w"}),
         "exclamationmark.triangle.fill", Tone::gold,
         "Finished, but a call failed \u00B7 Open this dispatch's result on the canvas", true},
        {withSteps({"error: the user denied this tool call.", "error: the user denied this tool call.", "error: boom"}),
         "hand.raised", Tone::gold,
         "Finished, but 2 calls denied and a call failed \u00B7 Open this dispatch's result on the canvas", true},
        {withSteps({"error: command refused by safety filter: rm -rf /", "ok: wrote 3 bytes"}), "exclamationmark.triangle.fill",
         Tone::gold, "Finished, but a call failed \u00B7 Open this dispatch's result on the canvas", true},
        {withSteps({"exit_code: 0\nran: inside the sandbox, work folder /w", "ok: wrote 3 bytes"}),
         "checkmark.circle.fill", Tone::cyan, "Open this dispatch's result on the canvas", true},
    };
    for (const auto& c : cases) {
        const auto look = NavigatorModel::historyLook(c.dispatch);
        // The symbol must exist in the icon set as well as match by name, so a misspelt name in
        // both places still fails.
        EXPECT_TRUE(Symbols::has(look.symbol)) << c.symbol;
        EXPECT_EQ(look.symbol, c.symbol);
        EXPECT_EQ(look.tone, c.tone) << c.symbol;
        EXPECT_EQ(look.tooltip, c.tooltip);
        EXPECT_EQ(look.openable, c.openable) << c.tooltip;
    }
}

TEST(CoWorkNavigator, EverySymbolTheScreenDrawsIsInTheIconSet) {
    webApp();
    // These names are the ones the screen draws outside the history looks, each of which must
    // resolve.
    for (const char* name : {"moon.zzz", "square.dashed", "key.fill", "folder.badge.plus", "plus", "sidebar.leading",
                             "stop.fill", "chevron.right", "bolt.horizontal.circle", "sparkles.rectangle.stack",
                             "folder", "bolt.horizontal.circle.fill", "xmark", "sparkles", "bolt.horizontal.fill"})
        EXPECT_TRUE(Symbols::has(QString::fromUtf8(name))) << name;
}

TEST(CoWorkNavigator, EveryHistoryRowInEnqueueOrderAndTheHintOnlyBeforeAnyJob) {
    std::vector<Dispatch> history;
    // The vector is filled newest first, job 6 down to job 1, which is the order the rows must
    // keep.
    for (int i = 6; i >= 1; --i) history.push_back(job(Status::completed, "job " + std::to_string(i)));
    history[5].finishedAt = 99; // the oldest finished last: order stays by enqueueing
    const auto rows = NavigatorModel::historyRows(history);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows.front().objective, "job 6");
    EXPECT_EQ(rows.back().objective, "job 1");
    // The hint shows only for an empty history; one running job is enough to hide it.
    EXPECT_TRUE(NavigatorModel::showsHint({}));
    EXPECT_FALSE(NavigatorModel::showsHint({job(Status::running)}));
}

TEST(CoWorkNavigator, CardsAreGoldUntilRunningAndCountIterationsFromOne) {
    Dispatch running = job(Status::running);
    EXPECT_EQ(NavigatorModel::cardTone(job(Status::queued)), Tone::gold);
    EXPECT_EQ(NavigatorModel::cardTone(running), Tone::cyan);
    // Zero iterations give no text; three give "· 3 it".
    EXPECT_EQ(NavigatorModel::iterationText(running), "");
    running.iterations = 3;
    EXPECT_EQ(NavigatorModel::iterationText(running), QString::fromUtf8("\u00B7 3 it"));
}

TEST(CoWorkNavigator, ResidentBytesAreDecimalMegabytes) {
    // 1,500,000,000 bytes divided by 10^6 gives 1500, not the 1430.5 that 1024² would give.
    EXPECT_EQ(LaunchSteps::megabytes(1'500'000'000), 1500.0);
}

TEST(DispatchResult, BodyByResponseAndArtifactAndTheCountsText) {
    Dispatch both = job(Status::completed);
    both.fullResponse = "text";
    both.artifact = artifactOf(ArtifactKind::html);
    Dispatch response = job(Status::completed);
    response.fullResponse = "text";
    Dispatch artifact = job(Status::completed);
    artifact.artifact = artifactOf(ArtifactKind::react);
    using Body = DispatchResultModel::Body;
    // Both parts give artifact then response. Either alone gives that part, and neither gives the
    // summary.
    EXPECT_EQ(DispatchResultModel::body(both), Body::artifactThenResponse);
    EXPECT_EQ(DispatchResultModel::body(response), Body::response);
    EXPECT_EQ(DispatchResultModel::body(artifact), Body::artifact);
    EXPECT_EQ(DispatchResultModel::body(job(Status::failed)), Body::summary);

    Dispatch failed = job(Status::failed);
    // An empty summary falls back to the fixed text.
    EXPECT_EQ(DispatchResultModel::summaryText(failed), "No output produced.");
    failed.summary = "Engine not ready";
    EXPECT_EQ(DispatchResultModel::summaryText(failed), "Engine not ready");

    Dispatch counted = job(Status::completed);
    counted.toolCalls = 4;
    // The counts text waits for the first iteration even though four tool calls are already
    // counted.
    EXPECT_EQ(DispatchResultModel::countsText(counted), ""); // no iteration yet
    counted.iterations = 3;
    counted.toolCalls = 2;
    EXPECT_EQ(DispatchResultModel::countsText(counted), QString::fromUtf8("3 it \u00B7 2 tools"));
}

// In the cases, the first flag selects the paging text, the second the warming text, and the last
// number is the rate. 37.6 shows as 38% and 37.4 as 37%, a zero rate leaves the rate part empty,
// and 12.4 shows as 12 tok/s.
TEST(TelemetryPill, TextAndDotColourFollowTheDiagnosticAndTheRate) {
    using Tone = TelemetryPillModel::DotTone;
    struct Case {
        TelemetryReading reading;
        QString shown;
        Tone tone;
    } cases[] = {
        {{false, false, 0, 0, 0, 0}, "telemetry idle", Tone::secondary},
        {{false, true, 0, 0, 0, 0}, QString::fromUtf8("engine warming\u2026"), Tone::secondary},
        {{false, false, 0, 0, 0, 7}, "telemetry idle", Tone::cyan}, // the rate decides the dot first
        {{true, false, 3, 12, 37.6, 0}, "paging test 3/12 slots|38% I/O|", Tone::gold},
        {{true, false, 3, 12, 37.4, 12.4}, "paging test 3/12 slots|37% I/O|12 tok/s", Tone::cyan},
    };
    for (const auto& c : cases) {
        const auto text = TelemetryPillModel::text(c.reading);
        // When the idle text is empty the three parts are joined with "|", so one comparison
        // covers each part, empty ones included.
        const QString shown = text.idle.isEmpty() ? text.cacheSlots + "|" + text.io + "|" + text.rate : text.idle;
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(TelemetryPillModel::dotTone(c.reading), c.tone) << c.shown.toStdString();
    }
    // NaN shows as "0" rather than as "nan".
    EXPECT_EQ(TelemetryPillModel::wholeNumber(std::nan("")), "0");
}

TEST(DotGrid, CountsAndThePointersPush) {
    // Dots sit on a 26-unit lattice strictly inside the area. At 600 wide, x runs 26..598, which
    // is 23 columns. At 400 high, y runs 26..390, which is 15 rows. 23 × 15 = 345.
    EXPECT_EQ(DotGrid::dots(600, 400, 0, 0, std::nullopt).size(), 345u);
    EXPECT_TRUE(DotGrid::dots(26, 500, 0, 0, std::nullopt).empty()); // no dot on an edge
    EXPECT_EQ(DotGrid::dots(52, 52, 0, 0, std::nullopt).size(), 1u); // (52, y) and (x, 52) lie on edges
    // Half a unit more width puts x = 52 inside, so (52, 26) joins (26, 26).
    EXPECT_EQ(DotGrid::dots(52.5, 52, 0, 0, std::nullopt).size(), 2u);

    // Dot (26, 26); pointer 90 to its left: pushed 8 further away.
    const auto pushed = DotGrid::dots(40, 40, 0, 0, QPointF(-64, 26));
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_NEAR(pushed[0].centre.x(), 34, 1e-9);
    EXPECT_NEAR(pushed[0].centre.y(), 26, 1e-9);
    EXPECT_NEAR(pushed[0].radius, 1.8, 1e-9);
    const double a = DotGrid::baseOpacity(0, 0);
    EXPECT_NEAR(pushed[0].opacity, a + 0.11, 1e-9);

    // Right under the pointer: not moved, but fully enlarged.
    const auto under = DotGrid::dots(40, 40, 0, 0, QPointF(26, 26));
    EXPECT_EQ(under[0].centre, QPointF(26, 26));
    EXPECT_NEAR(under[0].radius, 2.5, 1e-9);
    EXPECT_NEAR(under[0].opacity, a + 0.22, 1e-9);
}

TEST(DotGrid, OpacityBreathesAndRisesWithTheRateUpToItsCap) {
    // At time zero the base is 0.04. At t = π/2 / 0.6 the sine at 0.6 rad/s peaks, adding its 0.01
    // amplitude for 0.05.
    EXPECT_NEAR(DotGrid::baseOpacity(0, 0), 0.04, 1e-12);
    EXPECT_NEAR(DotGrid::baseOpacity(M_PI / 2 / 0.6, 0), 0.05, 1e-12);
    // A rate of 20 adds 0.025 and a rate of 400 adds 0.05, far less than twenty times as much,
    // which is where the cap holds the boost.
    EXPECT_NEAR(DotGrid::baseOpacity(0, 20) - DotGrid::baseOpacity(0, 0), 0.025, 1e-12);
    EXPECT_NEAR(DotGrid::baseOpacity(0, 400) - DotGrid::baseOpacity(0, 0), 0.05, 1e-12);
    // Five seconds past the grid's reference time gives 5.
    EXPECT_DOUBLE_EQ(DotGrid::sinceReference(978307200 + 5), 5);

    // The painted dot is white at its opacity; far pixels stay clear.
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    // The one dot is centred on pixel (30, 30) at half opacity, so the alpha there should be near
    // 0.5 × 255 ≈ 128.
    DotGrid::paint(image, {{QPointF(30.5, 30.5), 2.5, 0.5}});
    // Row 30, index 30 of the raw scanline holds the dot's centre pixel as stored.
    const QRgb centre = reinterpret_cast<const QRgb*>(image.constScanLine(30))[30];
    EXPECT_NEAR(qAlpha(centre), 128, 2);
    EXPECT_EQ(qRed(centre), qAlpha(centre)); // premultiplied white
    EXPECT_EQ(image.pixel(5, 5), 0u);
}

// The breathing moves the dots' opacity one eight-bit step about every
// second: the grid repaints when a step is crossed, not on every frame.
TEST(DotGrid, RepaintsOnlyWhenThePaintedOpacityChanges) {
    webApp();
    MotionClock motion;
    // The sine's phase is zero at the reference time, where its slope is steepest, so a one-second
    // step changes the opacity the most.
    double t = DotGrid::referenceEpoch; // a breath's middle: the steepest change
    DotGridBackground grid;
    grid.setClock([&t] { return t; });
    grid.resize(200, 200);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    ASSERT_TRUE(grid.frameClockRunning());
    // Frames of the animation clock, each followed by the repaints it asked for.
    auto run = [&](double seconds) {
        // Each pass advances the animation clock 16 ms and then handles the repaints it queued, so
        // 0.3 s is about 19 frames.
        for (double s = 0; s < seconds; s += 0.016) {
            motion.advanceMs(16);
            QCoreApplication::processEvents();
        }
    };
    // The first frames settle any pending paint before the count is taken.
    run(0.3);
    const int drawn = grid.framesDrawn();
    run(3); // time stands still for the grid
    EXPECT_EQ(grid.framesDrawn(), drawn);
    // The slope is 0.006 per second, more than 1/255 ≈ 0.0039, so one second crosses a painted
    // step and asks for exactly one repaint.
    t += 1; // 0.02 × 0.5 × 0.6 per second: more than one step of 1/255
    run(0.3);
    EXPECT_EQ(grid.framesDrawn(), drawn + 1);
    // A rate of 40 raises every dot's opacity by more than one step, which is again a single
    // repaint.
    grid.setTps(40); // the rate brightens every dot
    run(0.3);
    EXPECT_EQ(grid.framesDrawn(), drawn + 2);
}

} // namespace
} // namespace vivirov::test
