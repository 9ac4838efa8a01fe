/*
 * Tests the inspector column in two layers: the InspectorFigures helpers that turn engine
 * telemetry into display strings, and the InspectorColumn widget that shows those strings. The
 * column is built on a ContentViewModel, and its Ruzor-Avir tab shows the strings in StatCells and
 * labels looked up by caption. The fixture resets the shared engine telemetry before building each
 * column, because the engine singleton outlives every test. Tests that change the shared engine
 * path put it back before they end. Column tests drive the widget with mouse clicks and read the
 * results back from the view model.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Look/ThemePalette.h"
#include "VivirovVizivurad/Views/Dashboards/AgentActivityView.h"
#include "VivirovVizivurad/Views/Dashboards/RuzorAvirDashboardView.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"
#include "VivirovVizivurad/Views/Inspector/InspectorColumn.h"
#include "VivirovVizivurad/Core/Activity/InspectorFigures.h"
#include "VivirovVizivurad/Views/Inspector/RuzorAvirTab.h"
#include "VivirovVizivurad/Views/Inspector/StatCell.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

using Tab = ContentViewModel::InspectorTab;

TEST(InspectorFigures, FormatsTheEngineTelemetry) {
    VizivuradEngine::Telemetry engine;
    InspectorFigures figures = InspectorFigures::from(engine, 0);
    EXPECT_EQ(figures.sgHits, "0");
    EXPECT_EQ(figures.sgMisses, "0");
    EXPECT_EQ(figures.batchTPS, "\u2014") << "nothing measured yet";
    EXPECT_EQ(figures.swappedMB, "0");
    EXPECT_EQ(figures.phase, "IDLE");
    EXPECT_EQ(figures.modelName, "(none)");
    EXPECT_EQ(figures.batchStatus, "(not measured)");

    engine.matrixSgHits = 18446744073709551615ull;
    engine.lastBatchTPS = 12.34;
    engine.generationPhase = GenerationPhase::generating;
    figures = InspectorFigures::from(engine, 512.6);
    EXPECT_EQ(figures.sgHits, "18446744073709551615");
    EXPECT_EQ(figures.batchTPS, "12.3");
    EXPECT_EQ(figures.swappedMB, "513");
    EXPECT_EQ(figures.phase, "GENERATING");

    for (auto [path, name] : {std::pair{"scaffold://no-model", "no-model"},
                              {"/home/u/models/m-Q4.gguf", "m-Q4.gguf"},
                              {"(none)", "(none)"},
                              {"/models/dir/", "dir"}})
        EXPECT_EQ(InspectorFigures::modelFileName(QString::fromUtf8(path)), name) << path;
}

// The orb generates when the engine is streaming or when tokens per second is above zero. It is
// idle only when neither holds, as in the last case (false, 0).
TEST(InspectorFigures, OrbGeneratesWhileStreamingOrWhileTokensFlow) {
    struct Case {
        bool streaming;
        double tps;
        OrbState orb;
    };
    for (const Case& c : {Case{true, 0, OrbState::generating}, Case{false, 3.5, OrbState::generating},
                          Case{true, 2, OrbState::generating}, Case{false, 0, OrbState::idle}})
        EXPECT_EQ(InspectorFigures::orbState(c.streaming, c.tps), c.orb) << c.streaming << " " << c.tps;
}

class Inspector : public ::testing::Test {
protected:
    // The telemetry is cleared so every test starts from the idle figures. The column is shown at
    // a fixed size so that the later grab() calls have pixels to compare.
    Inspector() {
        qtApp();
        VizivuradEngine::shared().setTelemetry({});
        column = std::make_unique<InspectorColumn>(model);
        column->resize(300, 800);
        column->show();
    }
    RuzorAvirTab& tab() { return *column->ruzorAvirTab(); }

    NavigationRouter router;
    SwarmOrchestrator swarm;
    // The model is built from router and swarm, so it must be declared after them: members are
    // initialised in declaration order.
    ContentViewModel model{router, swarm};
    // The column is declared last, so it is destroyed first, before the model it was built on.
    std::unique_ptr<InspectorColumn> column;
};

TEST_F(Inspector, ShowsTheDefaultsAndFollowsTheEngine) {
    EXPECT_EQ(tab().cell("SG HIT")->value(), "0");
    EXPECT_EQ(tab().cell("SG MISS")->value(), "0");
    EXPECT_EQ(tab().cell("BATCH TPS")->value(), "\u2014");
    EXPECT_EQ(tab().cell("SWAP MB")->value(), "0");
    EXPECT_EQ(tab().phaseLabel()->text(), "IDLE");
    // The label reads "no model loaded", while the formatter's modelName default is "(none)". The
    // tab words the empty case its own way.
    EXPECT_EQ(tab().modelLabel()->text(), "no model loaded");
    EXPECT_EQ(tab().statusLabel()->text(), "(not measured)");
    EXPECT_EQ(tab().orbState(), OrbState::idle);

    VizivuradEngine::Telemetry live;
    live.activeModelPath = QString::fromUtf8(VizivuradEngine::kScaffoldPath);
    live.lastBatchTPS = 12.34;
    VizivuradEngine::shared().setTelemetry(live);
    // Swap figures come from the swarm, not from engine telemetry. They reach the tab as the
    // second argument of InspectorFigures::from, and 512.6 shows as "513".
    swarm.setSwappedMB(512.6);
    EXPECT_EQ(tab().modelLabel()->text(), "no model loaded") << "a scaffold holds no model";
    EXPECT_EQ(tab().cell("BATCH TPS")->value(), "12.3");
    EXPECT_EQ(tab().cell("SWAP MB")->value(), "513");

    // A model the engine runs live is named wherever the engine is.
    VizivuradEngine::shared().setActiveEnginePath(VizivuradEngine::EnginePath::qwen2GGUF);
    // The same telemetry now names a real file. The model shows both on the tab's label and on the
    // dashboard's model line.
    live.activeModelPath = QStringLiteral("/models/q-Q4.gguf");
    VizivuradEngine::shared().setTelemetry(live);
    EXPECT_EQ(tab().modelLabel()->text(), "q-Q4.gguf");
    EXPECT_EQ(tab().dashboard()->figures().modelLine, "q-Q4.gguf");
    EXPECT_EQ(tab().dashboard()->figures().rows[4][1].value, "LIVE");
    // Puts the shared engine back to no engine path and default telemetry, so later tests see the
    // idle state.
    VizivuradEngine::shared().setActiveEnginePath(VizivuradEngine::EnginePath::none);
    VizivuradEngine::shared().setTelemetry({});
}

// Clicking the second tab button writes Tab::neuro into the model. A column rebuilt from that
// model reopens on the Ruzor-Avir tab with its button checked, so the choice outlives the widget.
TEST_F(Inspector, TabsSwitchAndSurviveHidingAndRebuilding) {
    EXPECT_EQ(column->tabButton(0)->text(), "Activity");
    EXPECT_EQ(column->tabButton(1)->text(), "Ruzor-Avir");
    EXPECT_EQ(column->currentTab(), column->activityTab());
    QTest::mouseClick(column->tabButton(1), Qt::LeftButton);
    EXPECT_EQ(model.inspectorTab(), Tab::neuro);
    EXPECT_EQ(column->currentTab(), column->ruzorAvirTab());

    EXPECT_EQ(column->hideButton()->toolTip(), "Hide inspector (Ctrl+Shift+I)");
    QTest::mouseClick(column->hideButton(), Qt::LeftButton);
    EXPECT_FALSE(model.isInspectorPresented());
    // The inspector is presented again before the column is rebuilt, as a window would do.
    model.setInspectorPresented(true);
    column = std::make_unique<InspectorColumn>(model); // the window rebuilds the column
    EXPECT_EQ(column->currentTab(), column->ruzorAvirTab());
    EXPECT_TRUE(column->tabButton(1)->isChecked());
}

TEST_F(Inspector, AChangeOfLookRestylesTheFiguresInPlaceAndBuildsTheHiddenActivityTabWhenShown) {
    QTest::mouseClick(column->tabButton(1), Qt::LeftButton);
    // QPointer turns null if its widget is deleted. So equal pointers after the theme change prove
    // the widgets were restyled in place, not replaced.
    const QPointer<QWidget> figures = column->ruzorAvirTab(), hits = tab().cell("SG HIT"),
                            activity = column->activityTab();

    Appearance::shared().setTheme(ThemeKind::solar);
    // Lets the queued theme-change handling run before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(column->ruzorAvirTab(), figures.data());
    EXPECT_EQ(tab().cell("SG HIT"), hits.data());
    EXPECT_EQ(tab().phaseLabel()->palette().color(QPalette::WindowText), ThemePalette::of(ThemeKind::solar).cyan);
    // The figures show what a column built in the new look shows.
    InspectorColumn fresh(model);
    // The fresh column gets the same size so that the two cell images can be compared pixel for
    // pixel.
    fresh.resize(column->size());
    fresh.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(tab().cell("SG HIT")->grab().toImage(), fresh.ruzorAvirTab()->cell("SG HIT")->grab().toImage());

    // The activity tab waits in its old look and is built afresh as it is shown.
    EXPECT_EQ(column->activityTab(), activity.data());
    QTest::mouseClick(column->tabButton(0), Qt::LeftButton);
    // Showing the activity tab after a theme change replaces its widget, so the old pointer is now
    // null.
    EXPECT_TRUE(activity.isNull());
    EXPECT_EQ(column->currentTab(), column->activityTab());
    Appearance::shared().setTheme(ThemeKind::midnight);
}

} // namespace
} // namespace vivirov::test
