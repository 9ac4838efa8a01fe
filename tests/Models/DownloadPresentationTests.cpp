// The model library's and the spend chart's figures, as plain functions.
#include <gtest/gtest.h>

#include <algorithm>

#include "VivirovVizivurad/Core/EngineHost/HardwareProfile.h"
#include "VivirovVizivurad/Core/Models/DownloadPresentation.h"
#include "VivirovVizivurad/Core/Models/Fmt.h"
#include "VivirovVizivurad/Core/Models/MemoryEstimate.h"
#include "VivirovVizivurad/Core/Models/ModelCatalogue.h"
#include "VivirovVizivurad/Core/Providers/SpendChart.h"
#include "tests/support/ScopedEnv.h"

namespace vivirov {
namespace {

namespace DP = DownloadPresentation;
using Control = DP::Control;

// The field order is id, received, total, rate, finished, failed. A running entry is neither
// finished nor failed.
DownloadState running(std::string id, int64_t received = 0, int64_t total = 100, double rate = 0) {
    return {std::move(id), received, total, rate, false, std::nullopt};
}
DownloadState finished(std::string id) { return {std::move(id), 100, 100, 0, true, std::nullopt}; }
// A failed entry stops part-way, at 10 of 100, and carries its message in failed.
DownloadState failed(std::string id) { return {std::move(id), 10, 100, 0, false, "The download failed: 404"}; }

// Only entries that are neither finished nor failed count as active. running() lists the same
// entries that activeCount counts.
TEST(DownloadFigures, CountOnlyRunningDownloadsAndListThemById) {
    const struct {
        std::vector<DownloadState> states;
        size_t active;
    } cases[] = {
        {{}, 0},
        {{finished("a/x/1"), failed("a/x/2")}, 0},
        {{running("a/x/1"), finished("a/x/2"), failed("a/x/3")}, 1},
        {{running("b/x/1"), running("a/y/2"), running("a/x/3")}, 3},
    };
    for (const auto& c : cases) {
        std::map<std::string, DownloadState> states;
        // The map is keyed by id, so a repeated id replaces the earlier entry.
        for (const auto& s : c.states) states[s.id] = s;
        EXPECT_EQ(DP::activeCount(states), c.active);
        EXPECT_EQ(DP::running(states).size(), c.active);
    }
    std::map<std::string, DownloadState> three;
    for (const char* id : {"b/x/1", "a/y/2", "a/x/3"}) three[id] = running(id);
    std::vector<std::string> order;
    for (const auto& s : DP::running(three)) order.push_back(s.id);
    // The result follows byte order of the whole id, "a/x/3" < "a/y/2" < "b/x/1", not the order of
    // insertion.
    EXPECT_EQ(order, (std::vector<std::string>{"a/x/3", "a/y/2", "b/x/1"}));
}

// A running download offers cancel whether or not a file is on disk. Otherwise, and also with no
// state at all (nullptr), presence on disk alone picks onDisk or download.
TEST(DownloadFigures, ControlFollowsStateAndWhetherTheFileIsThere) {
    const DownloadState run = running("o/r/f"), done = finished("o/r/f"), bad = failed("o/r/f");
    const struct {
        const DownloadState* state;
        bool onDisk;
        Control control;
    } cases[] = {
        {&run, true, Control::cancel},     {&run, false, Control::cancel},
        {&done, true, Control::onDisk},    {&done, false, Control::download}, // deleted since: fetch again
        {&bad, true, Control::onDisk},     {&bad, false, Control::download},
        {nullptr, true, Control::onDisk},  {nullptr, false, Control::download},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DP::control(c.state, c.onDisk), c.control)
            << (c.state ? (c.state->finished ? "finished" : c.state->failed ? "failed" : "running") : "none")
            << " onDisk=" << c.onDisk;
}

// Percent is truncated, so 999 of 1000 gives 99. It is capped at 100 when received passes total,
// and a total of 0 gives 0. An ETA appears only above 100 B/s: 1,000,000 bytes at 10,000 B/s gives
// 100 s, while rates of 50 and exactly 100 give 0.
TEST(DownloadFigures, PercentEtaAndShortName) {
    const struct {
        DownloadState state;
        int64_t percent;
        double eta;
    } cases[] = {
        {running("i", 0, 398000000), 0, 0},
        {running("i", 50, 0), 0, 0},                    // size unknown
        {running("i", 999, 1000, 50), 99, 0},           // truncated; slow rate gives no ETA
        {running("i", 2000, 1000, 5000), 100, 0},       // past the size: capped, nothing left
        {running("i", 0, 1000000, 100), 0, 0},          // exactly 100 B/s is too slow
        {running("i", 0, 1000000, 10000), 0, 100},      // "1m 40s"
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DP::percent(c.state), c.percent) << c.state.received << "/" << c.state.total;
        EXPECT_DOUBLE_EQ(DP::etaSeconds(c.state), c.eta) << c.state.received << "/" << c.state.total;
    }
    // shortName takes the last non-empty part of the id, so "a//b/" gives "b". "/" and "" come
    // back unchanged.
    const std::pair<const char*, const char*> names[] = {
        {"org/repo/model.gguf", "model.gguf"}, {"plain", "plain"}, {"/", "/"}, {"a//b/", "b"}, {"", ""}};
    for (const auto& [id, name] : names) EXPECT_EQ(DP::shortName(id), name) << id;
}

// The estimator counts what Browse lists, the model file: a size at its
// catalogue model's own quantisation gives the very size Browse shows for
// that model, other quantisations scale it by bits per weight.
TEST(MemoryEstimator, Cases) {
    using Q = MemoryEstimate::Quant;
    // params is in billions, budget in GB, and shown is Fmt::bytes of the estimate. Percent is
    // truncated: 4.36 of 24 gives 18, 1.80 of 24 gives 7, and 7.58 of a 4 GB budget gives 189,
    // which is over budget.
    const struct {
        double params;
        Q quant;
        double budget;
        const char* shown;
        int64_t percent;
        bool over;
    } cases[] = {
        {3, Q::q4_K_M, 24, "1.80 GB", 7, false},
        {7, Q::q4_K_M, 24, "4.36 GB", 18, false},
        {7, Q::q8_0, 24, "7.58 GB", 31, false},
        {7, Q::q8_0, 4, "7.58 GB", 189, true},
        {0.5, Q::q4_K_M, 24, "379.56 MB", 1, false},
    };
    for (const auto& c : cases) {
        MemoryEstimate e{c.params, c.quant, c.budget};
        EXPECT_EQ(Fmt::bytes(e.estimatedBytes()), c.shown);
        EXPECT_EQ(e.percentOfBudget(), c.percent) << c.shown;
        EXPECT_EQ(e.overBudget(), c.over) << c.shown;
        // The fill ratio stays at or below 1 even at 189%. The fill width keeps at least 4 of 20
        // units, so even a 1% share stays visible.
        EXPECT_LE(e.fillRatio(), 1.0);
        EXPECT_GE(e.fillWidth(20), 4.0); // a tiny share still shows
    }
    // Each size at its model's own quantisation is that model's Browse size, exactly.
    for (double preset : MemoryEstimate::paramPresets) {
        // Each preset maps to a catalogue Q4_K_M model. Estimating at Q4_K_M must reproduce that
        // row's approxBytes exactly, and the preset label must appear in the row's display name.
        const ModelRef& model = MemoryEstimate::presetModel(preset);
        EXPECT_NE(std::find(modelCatalogue().begin(), modelCatalogue().end(), model), modelCatalogue().end());
        EXPECT_NE(model.file.find("Q4_K_M"), std::string::npos) << model.file;
        EXPECT_EQ((MemoryEstimate{preset, Q::q4_K_M, 24}.estimatedBytes()), model.approxBytes) << model.file;
        EXPECT_NE(model.displayName.find(MemoryEstimate::presetLabel(preset)), std::string::npos)
            << MemoryEstimate::presetLabel(preset) << " stands for " << model.displayName;
    }
    // A budget exactly equal to the estimate is not over budget and fills the whole width of 200.
    MemoryEstimate equal{3, Q::q4_K_M, 0};
    equal.budgetGB = equal.estimatedGB();
    EXPECT_FALSE(equal.overBudget());
    EXPECT_EQ(equal.fillWidth(200), 200);

    // Quantisation names are matched case-sensitively, so lowercase gives nothing.
    EXPECT_EQ(MemoryEstimate::quantFromRaw("Q5_K_M"), Q::q5_K_M);
    EXPECT_EQ(MemoryEstimate::quantFromRaw("q5_k_m"), std::nullopt);
    std::vector<std::string> labels;
    for (double p : MemoryEstimate::paramPresets) labels.push_back(MemoryEstimate::presetLabel(p));
    EXPECT_EQ(labels, (std::vector<std::string>{"0.5B", "2B", "3B", "7B"}));
}

// The profile variable is unset, so detect works from the given byte count. The worked pairs are 6
// GiB to 4 GB, 16 to 16, 25 to 24 and 512 to 192. A reported 0 GB starts at 4.
TEST(MemoryEstimator, BudgetStartsAtTheMachinesMemory) {
    test::ScopedEnv env("VIVIROV_HW_PROFILE", std::nullopt);
    constexpr uint64_t GiB = 1ull << 30;
    const std::pair<uint64_t, double> cases[] = {{6 * GiB, 4}, {16 * GiB, 16}, {25 * GiB, 24}, {512 * GiB, 192}};
    for (const auto& [bytes, budget] : cases)
        EXPECT_EQ(MemoryEstimate::startBudgetGB(HardwareProfile::detect(bytes).totalRAMGB), budget) << bytes / GiB;
    EXPECT_EQ(MemoryEstimate::startBudgetGB(0), 4);
}

// The sample week has 7 days with a maximum of 1.20 USD. Laid out at 400 by 120, the plot is 104
// high, and seven bars share 400 minus six 8-unit gaps. Token point i sits at bar i's centre, B/2
// + i*(B + 8).
TEST(SpendChartGeometry, SampleWeekAndEdgeRows) {
    const auto week = SpendChart::sampleWeek();
    ASSERT_EQ(week.size(), 7u);
    EXPECT_NE(week[0].id, week[1].id);
    EXPECT_DOUBLE_EQ(SpendChart::maxUSD(week), 1.20);
    const SpendChart chart = SpendChart::layout(week, 400, 120);
    const double P = 104, B = (400 - 6 * 8) / 7.0;
    EXPECT_DOUBLE_EQ(chart.plotHeight, P);
    EXPECT_DOUBLE_EQ(chart.bars[3].top(), 0);                  // Thursday fills the plot
    EXPECT_NEAR(chart.bars[5].height(), 0.15 * P, 1e-9);        // Saturday: 0.18 of 1.20
    EXPECT_DOUBLE_EQ(chart.tokenPoints[3].y(), 0);              // the most tokens at the top
    EXPECT_DOUBLE_EQ(chart.bars[6].right(), 400);               // the last bar ends at the edge
    EXPECT_DOUBLE_EQ(chart.tokenPoints[2].x(), B / 2 + 2 * (B + 8));

    auto day = [](double usd, int tokens) {
        DaySpend d;
        d.usd = usd;
        d.tokens = tokens;
        return d;
    };
    // A single day takes the whole width, with no gaps.
    const SpendChart single = SpendChart::layout({day(0.5, 10)}, 300, 120);
    ASSERT_EQ(single.bars.size(), 1u);
    EXPECT_DOUBLE_EQ(single.bars[0].width(), 300);
    EXPECT_EQ(single.tokenPoints.size(), 1u);

    // A zero day still gets a 2-unit bar. With no tokens, each token point sits on the baseline at
    // the plot height of 104.
    const SpendChart flat = SpendChart::layout({day(0, 0), day(0, 0)}, 100, 120);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_DOUBLE_EQ(flat.bars[i].height(), 2);             // a zero day still shows
        EXPECT_DOUBLE_EQ(flat.tokenPoints[i].y(), 104);         // no tokens: the baseline
    }
    // An empty list gives a maximum of 0.01, not 0, and lays out no bars.
    EXPECT_DOUBLE_EQ(SpendChart::maxUSD({}), 0.01);
    EXPECT_TRUE(SpendChart::layout({}, 300, 120).bars.empty());
}

} // namespace
} // namespace vivirov
