/*
 * Runs one chat turn end to end through the real window and checks what the Activity tab shows as
 * it happens. The fixture forces reduced motion, empties the process-wide activity model, builds
 * the controller, switches it to accept mode, opens the window and keeps the inspector's activity
 * panel. The test then queues two scripted streamed replies. The first holds a bash tool call that
 * blocks on a file; the second closes the turn. While the prompt runs, the test checks the header,
 * the tool row and its previews, an injected dispatch turn, and the footer. The destructor closes
 * the window and clears the reduced-motion override.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "VivirovVizivurad/Views/App/ContentView.h"
#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"
#include "VivirovVizivurad/Views/Dashboards/ActivityFeedView.h"
#include "VivirovVizivurad/Views/Dashboards/AgentActivityView.h"
#include "VivirovVizivurad/Views/Dashboards/MissionControlHeader.h"
#include "VivirovVizivurad/Views/Inspector/InspectorColumn.h"
#include "tests/Chat/WindowFixture.h"

namespace vivirov::test {
namespace {

using VM = AgentActivityViewModel;
using Kind = VM::Row::Kind;

// The real window over the real controller, whose model streams from a
// loopback server; the Activity tab shows the turn live.
class MissionControlWindow : public WindowFixture {
protected:
    MissionControlWindow() {
        // Forced on for the fixture's whole life; the destructor hands the choice back with
        // nullopt.
        ReduceMotion::force(true);
        // The process-wide feed starts empty for each test.
        QCoreApplication::sendPostedEvents();
        AgentActivityModel::shared().trimHistory(0);
        build();
        // Accept mode lets the execute_bash call below go ahead without the turn stopping to ask.
        vm->setPermissionMode(QuintoraViewModel::PermissionMode::accept);
        openWindow(SwarmOrchestrator::shared());
        panel = view->inspector()->activityTab();
    }
    ~MissionControlWindow() override {
        closeWindow();
        ReduceMotion::force(std::nullopt);
    }
    ActivityFeedView& feed() { return *panel->feed(); }
    // The newest row of a kind, -1 when none.
    int newest(Kind kind) {
        // Scans from the last row backwards, so the first match is the newest. For kinds [turn,
        // tool, footer], asking for tool returns 1.
        for (int i = feed().rowCount() - 1; i >= 0; --i)
            if (feed().rowLook(i).kind == kind) return i;
        return -1;
    }

    AgentActivityView* panel = nullptr;
};

TEST_F(MissionControlWindow, AnAgenticTurnWithAToolStreamsIntoTheActivityTab) {
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isVisible()) << "the inspector opens on the Activity tab";
    EXPECT_EQ(panel->header()->look().idle, "IDLE");

    // The shell call holds until the test lets it go.
    const std::string gate = workFile("go");
    // A shell loop that checks every 50 ms for the gate file and echoes "finished" once it exists.
    // The test creates that file only after checking the running state.
    const std::string command = "while [ ! -e '" + gate + "' ]; do sleep 0.05; done; echo finished";
    const std::string opening = "Let me look at what this folder holds before answering. ";
    // The SSE frame of the opening chunk on its own; its byte length is where the first reply is
    // split.
    const std::string first = "data: " + sseContent(opening) + "\n\n";
    auto round = sseStream({sseContent(opening), sseContent("One moment, checking."),
                            sseToolCall(0, "c1", "execute_bash", json::dump(json::Value{{"command", command}})),
                            sseFinish("tool_calls", 5, 5)});
    // The opening frame is sent first and the rest of the reply follows 400 ms later. This keeps
    // the turn visibly running long enough for the header to show a measured rate.
    enqueue(round.splitAt({first.size()}, std::chrono::milliseconds(400)));
    // The second queued reply answers the request that carries the tool's result and ends the chat
    // turn with "stop".
    enqueue(sseStream({sseContent("All done."), sseFinish("stop", 5, 5)}));
    vm->setInput("What is here?");
    vm->send();

    // Running: the model, then its measured rate, in the header.
    ASSERT_TRUE(qtWaitUntil([&] { return panel->header()->look().running; }));
    EXPECT_EQ(panel->header()->look().model, "OpenAI-Compatible");
    ASSERT_TRUE(qtWaitUntil([&] { return !panel->header()->look().rate.isEmpty(); }));
    EXPECT_TRUE(panel->header()->look().rate.endsWith(" tok/s"));

    // The tool row appears while the gated command is still blocked, so it must read as running.
    ASSERT_TRUE(qtWaitUntil([&] { return newest(Kind::tool) >= 0; }));
    const int tool = newest(Kind::tool);
    EXPECT_EQ(feed().rowLook(tool).title, "Bash") << "the tool's display name";
    EXPECT_EQ(panel->nowText(), "Running Bash\u2026");
    EXPECT_TRUE(feed().rowLook(tool).running);
    const UUID id = feed().rowID(tool);
    // Clicks the centre of the row's disclosure rect. Expansion is looked up by the row's UUID,
    // which stays valid if the row index shifts.
    QTest::mouseClick(feed().viewport(), Qt::LeftButton, {}, feed().disclosureRect(tool).center());
    ASSERT_TRUE(feed().isExpanded(id));
    // A partial output preview of the running call, as the loop reports one.
    AgentActivityModel::shared().feed({AgentEvent::ToolCallProgress{"c1", "waiting for the gate"}});
    ASSERT_TRUE(qtWaitUntil([&] {
        auto shown = feed().shownPreviews(id);
        return !shown.empty() && shown.back().title == "OUTPUT \u00B7 PARTIAL";
    }));

    // A dispatch job runs alongside.
    AgentActivityModel::shared().feed({AgentEvent::TurnStarted{"OpenAI-Compatible", "Dispatch"}});
    ASSERT_TRUE(qtWaitUntil([&] { return newest(Kind::turn) >= 0 && feed().rowLook(newest(Kind::turn)).badge == "DISPATCH"; }));
    EXPECT_EQ(feed().rowLook(newest(Kind::turn)).badgeTone, VM::Tone::gold);

    // Creating the gate file releases the shell loop, which prints "finished" and exits; the final
    // preview then replaces the partial one.
    std::ofstream(gate) << "go";
    ASSERT_TRUE(qtWaitUntil([&] {
        auto shown = feed().shownPreviews(id);
        return !shown.empty() && shown.back().title == "OUTPUT";
    }));
    EXPECT_TRUE(feed().shownPreviews(id).back().text.contains("finished"));
    ASSERT_TRUE(turnEnded(vm->chatContext()));
    ASSERT_TRUE(qtWaitUntil([&] { return newest(Kind::footer) >= 0; }));
    EXPECT_TRUE(feed().rowLook(newest(Kind::footer)).title.startsWith("Turn complete \u2014 "));
    // Two turns were started and only the chat turn has ended, so the header stays running.
    EXPECT_TRUE(panel->header()->look().running) << "the dispatch job still runs";

    // Closing the dispatch turn leaves no turn open, and the header returns to IDLE.
    AgentActivityModel::shared().feed(AgentEvent::turnFinished("dispatch done"));
    ASSERT_TRUE(qtWaitUntil([&] { return panel->header()->look().idle == "IDLE"; }));
    EXPECT_FALSE(panel->nowRow()->isVisible());
    // Going idle hides the "now" row but keeps every row already in the feed.
    EXPECT_GT(feed().rowCount(), 4) << "the history stays";
}

} // namespace
} // namespace vivirov::test
