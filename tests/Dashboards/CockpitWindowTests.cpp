/*
 * Drives the real window's detail pane over the shared swarm orchestrator. It covers the heads-up
 * chip that stands in for a hidden inspector, the cockpit toggle and the overlay it opens, click
 * routing through the stacked layers, and the inspector's telemetry card. The fixture reaches each
 * layer through DetailPane::overlay and casts it to the widget type that layer holds. `under` and
 * `within` together decide whether a click at a pane point would land on a given widget or its
 * children. Showing the cockpit starts the real diagnostic, so teardown waits up to 120 s for the
 * shared swarm to stop.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include "VivirovVizivurad/Views/App/Columns/CockpitToggle.h"
#include "VivirovVizivurad/Views/App/Columns/CornerLayer.h"
#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/App/Columns/KillSwitchLayer.h"
#include "VivirovVizivurad/Views/App/Columns/RuzorAvirHUDChip.h"
#include "VivirovVizivurad/Views/App/Columns/SwarmCockpitOverlay.h"
#include "VivirovVizivurad/Views/App/ContentView.h"
#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Views/Dashboards/CockpitView.h"
#include "VivirovVizivurad/Views/Dashboards/RuzorAvirDashboardView.h"
#include "VivirovVizivurad/Views/Inspector/InspectorColumn.h"
#include "VivirovVizivurad/Views/Inspector/RuzorAvirTab.h"
#include "tests/Chat/WindowFixture.h"

namespace vivirov::test {
namespace {

// The real window over the real controller: the heads-up chip, the cockpit
// toggle and the swarm cockpit in the detail pane, the telemetry card in the
// inspector.
class CockpitWindow : public WindowFixture {
protected:
    CockpitWindow() {
        build();
        openWindow(SwarmOrchestrator::shared());
    }
    // The diagnostic here is the real one, so the wait gets a long timeout of 120000 ms.
    ~CockpitWindow() override {
        EXPECT_TRUE(qtWaitUntil([] { return !SwarmOrchestrator::shared().isRunning(); }, 120000))
            << "the swarm still ran at teardown";
    }
    DetailPane& pane() { return *view->detail(); }
    // Assumes the hud layer is a CornerLayer whose content is the chip; the static casts do no
    // checking.
    CornerLayer* hud() { return static_cast<CornerLayer*>(pane().overlay(DetailPane::Layer::hud)); }
    RuzorAvirHUDChip* chip() { return static_cast<RuzorAvirHUDChip*>(hud()->content()); }
    CockpitToggle* toggle() {
        return static_cast<CockpitToggle*>(
            static_cast<CornerLayer*>(pane().overlay(DetailPane::Layer::cockpitToggle))->content());
    }
    SwarmCockpitOverlay* cockpit() {
        return static_cast<SwarmCockpitOverlay*>(pane().overlay(DetailPane::Layer::cockpit));
    }
    // The widget a click at `at` (pane coordinates) would reach.
    QWidget* under(QPoint at) { return pane().childAt(at); }
    // False for a null hit, which childAt gives where no child is. True for the target itself or
    // any widget inside it.
    bool within(QWidget* hit, QWidget* target) { return hit && (hit == target || target->isAncestorOf(hit)); }

};

// The chip appears only once the inspector is hidden. It shows the engine's SG hit count and a
// zero rate, and sits 16 px from the pane's right edge and 12 px from the top. Only the chip
// itself takes clicks, not the rest of its layer. Clicking it brings the inspector back, and the
// leaving chip stops taking clicks at once, before its fade ends.
TEST_F(CockpitWindow, TheChipStandsInForTheHiddenInspector) {
    EXPECT_TRUE(hud()->isHidden()) << "the inspector starts shown";
    QTest::mouseClick(view->inspector()->hideButton(), Qt::LeftButton);
    EXPECT_FALSE(model->isInspectorPresented());
    ASSERT_TRUE(hud()->isVisible());
    EXPECT_EQ(chip()->hits(), "SG " + QString::number(VizivuradEngine::shared().telemetry().matrixSgHits));
    EXPECT_EQ(chip()->rate(), "0 t/s");
    const QRect where = chip()->geometry();
    // QRect::right() is left + width - 1, so a 16 px right margin gives pane width - 16 - 1.
    EXPECT_EQ(where.right(), pane().width() - 16 - 1);
    EXPECT_EQ(where.top(), 12);
    EXPECT_TRUE(within(under(where.center()), chip()));
    EXPECT_FALSE(within(under(QPoint(where.left() - 40, where.center().y())), hud()))
        << "beside the chip the screens keep the pointer";

    QTest::mouseClick(chip(), Qt::LeftButton);
    EXPECT_TRUE(model->isInspectorPresented());
    EXPECT_FALSE(within(under(where.center()), chip())) << "a leaving chip takes no clicks";
    EXPECT_TRUE(qtWaitUntil([&] { return hud()->isHidden(); })) << "it fades out, then goes";
}

// Clicks go 5 px above the toggle's centre, and the hit test below uses the same point. The 340 x
// 480 panel starts at a home point 20 px in from the right and 20 px down: pane width - 340 - 20 =
// width - 360. While it is open, its veil catches clicks meant for the pillars, but the toggle and
// the kill switch above it still work. After a drag, closing and reopening puts the panel back
// home without rerunning a finished diagnostic.
TEST_F(CockpitWindow, TheToggleOpensACockpitThatHoldsThePillarsAndComesBackHome) {
    EXPECT_EQ(toggle()->toolTip(), "Open swarm cockpit");
    EXPECT_EQ(toggle()->symbol(), "cpu");
    const QPoint centre = pane().rect().center();
    EXPECT_FALSE(within(under(centre), cockpit()));

    QTest::mouseClick(toggle(), Qt::LeftButton, {}, toggle()->rect().center() + QPoint(0, -5));
    ASSERT_TRUE(model->showCockpit());
    EXPECT_EQ(toggle()->toolTip(), "Close swarm cockpit");
    EXPECT_EQ(toggle()->symbol(), "xmark");
    ASSERT_TRUE(cockpit()->isVisible()) << "the cockpit is there at once and fades in";
    CockpitView* panel = cockpit()->cockpit();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->size(), QSize(340, 480));
    EXPECT_EQ(panel->pos(), cockpit()->panelHome());
    EXPECT_EQ(cockpit()->panelHome(), QPoint(pane().width() - 360, 20));
    // Showing the cockpit samples the real process memory, which is above zero.
    EXPECT_GT(SwarmOrchestrator::shared().ramMB(), 0) << "the resident memory is sampled";
    // The real diagnostic may already have finished, so either state shows that it started.
    EXPECT_TRUE(SwarmOrchestrator::shared().isRunning() || SwarmOrchestrator::shared().diagnosticRan())
        << "showing the cockpit starts the real diagnostic";

    // Clicks meant for the pillars stop at the veil; the layers above it work.
    EXPECT_TRUE(within(under(QPoint(40, pane().height() / 2)), cockpit()));
    const QPoint toggleCentre = toggle()->mapTo(&pane(), toggle()->rect().center() + QPoint(0, -5));
    EXPECT_TRUE(within(under(toggleCentre), toggle()));
    // The kill switch is shown only for this hit test and hidden again straight after.
    pane().killSwitch()->setPresent(true, false);
    QWidget* kill = pane().killSwitch()->button();
    EXPECT_TRUE(within(under(kill->mapTo(&pane(), kill->rect().center())), kill));
    pane().killSwitch()->setPresent(false, false);

    // Drag the panel away, close, reopen: it is back home.
    QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(170, 30));
    QTest::mouseMove(panel, QPoint(100, 90));
    QTest::mouseMove(panel, QPoint(60, 130));
    QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(60, 130));
    EXPECT_TRUE(qtWaitUntil([&] { return panel->pos() != cockpit()->panelHome(); })) << "dragged";
    // Waiting for the real diagnostic to finish before closing is what makes the final "not run
    // again" check meaningful.
    ASSERT_TRUE(qtWaitUntil([] { return !SwarmOrchestrator::shared().isRunning(); }, 120000));
    QTest::mouseClick(toggle(), Qt::LeftButton, {}, toggle()->rect().center() + QPoint(0, -5));
    EXPECT_FALSE(model->showCockpit());
    // The cockpit stops catching clicks as soon as it starts closing, though it stays visible
    // until its fade ends.
    EXPECT_FALSE(within(under(QPoint(40, pane().height() / 2)), cockpit())) << "a closing cockpit lets clicks through";
    ASSERT_TRUE(qtWaitUntil([&] { return cockpit()->isHidden(); }));
    QTest::mouseClick(toggle(), Qt::LeftButton, {}, toggle()->rect().center() + QPoint(0, -5));
    ASSERT_NE(cockpit()->cockpit(), nullptr);
    EXPECT_EQ(cockpit()->cockpit()->pos(), cockpit()->panelHome());
    EXPECT_FALSE(SwarmOrchestrator::shared().isRunning()) << "a finished diagnostic is not run again";
}

// The neuro tab hosts the telemetry card. Its first row's value is the swarm's memory with no
// decimals, and hiding the inspector stops the card's polling.
TEST_F(CockpitWindow, TheRuzorAvirTabShowsTheTelemetryCard) {
    model->setInspectorTab(ContentViewModel::InspectorTab::neuro);
    RuzorAvirDashboardView* card = view->inspector()->ruzorAvirTab()->dashboard();
    ASSERT_TRUE(qtWaitUntil([&] { return card->isVisible(); }));
    EXPECT_TRUE(card->isPolling());
    EXPECT_EQ(card->figures().rows[0][1].value, QString::asprintf("%.0f", SwarmOrchestrator::shared().ramMB()));
    model->setInspectorPresented(false);
    EXPECT_TRUE(qtWaitUntil([&] { return !card->isPolling(); })) << "a hidden card stops polling";
}

} // namespace
} // namespace vivirov::test
