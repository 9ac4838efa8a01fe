#pragma once
// The mission-control panel over its own activity model and a telemetry on
// a fake clock, 320 × 600 on screen once opened.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <vector>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Views/Dashboards/ActivityFeedView.h"
#include "VivirovVizivurad/Views/Dashboards/AgentActivityView.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {

class PanelFixture : public ::testing::Test {
protected:
    PanelFixture() { qtApp(); }
    void open() {
        panel = std::make_unique<AgentActivityView>(model, swarm, QStringLiteral("mission-control-bottom"));
        panel->resize(320, 600);
        panel->show();
    }
    // Feeds the events and lands them as the next frame would.
    void apply(const std::vector<AgentEvent>& events) {
        for (const auto& e : events) model.feed(e);
        QCoreApplication::sendPostedEvents();
        panel->feed()->applyFrame();
        QCoreApplication::processEvents();
    }
    ActivityFeedView& feed() { return *panel->feed(); }
    int lastRow() { return feed().rowCount() - 1; }

    FakeClock clock;
    AgentActivityModel model;
    SwarmOrchestrator swarm{&clock};
    std::unique_ptr<AgentActivityView> panel;
};

} // namespace vivirov::test
