/*
 * Checks every endless loop in the window with one table. Each entry builds its view inside a host
 * widget, reads the view's animated value and gives the value expected at a phase of its period.
 * The test moves a MotionClock a quarter period at a time. It checks the value on screen, the
 * resting value when the view is hidden or minimised, and a restart from phase 0 when the view
 * comes back. A view built under Reduce Motion must stay at rest. A second test checks that the
 * running tool icon has an opacity effect only while it pulses.
 */
#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>

#include <cmath>
#include <functional>

#include "VivirovVizivurad/Core/Motion/MotionCurve.h"
#include "VivirovVizivurad/Views/ChatColumn/InlineToolCallView.h"
#include "VivirovVizivurad/Views/ChatColumn/Spinner.h"
#include "VivirovVizivurad/Views/ChatColumn/WebSearchPill.h"
#include "VivirovVizivurad/Views/CoWork/NavigatorRows.h"
#include "VivirovVizivurad/Views/Dashboards/PulsingDot.h"
#include "VivirovVizivurad/Views/Permission/GodModeChrome.h"
#include "VivirovVizivurad/Views/Permission/KillSwitchButton.h"
#include "tests/support/MotionClock.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

// The endless motions of the window: each view's figure as its loop gives
// it, a quarter of the way round, and its resting state.
struct Loop {
    const char* name;
    double periodSeconds;
    // The view is created as a child of the host, so the host's destruction deletes it.
    std::function<QWidget*(QWidget& host)> make;
    std::function<double(QWidget*)> read;
    // The phase is a fraction of one period, with 0 the start of the loop.
    std::function<double(double phase)> expected;
    // This is the value read off screen, when minimised or under Reduce Motion: 0 for most loops,
    // 1 for the dispatch glow and the tool icon's opacity.
    double rest;
};

// In every use the leg is half the loop's period (0.9 of 1.8, 0.85 of 1.7, 0.6 of 1.2): the breath
// goes out over the first half and back over the second.
double breathAt(double legSeconds, double phase) { return MotionCurve::easeInOut(legSeconds).outAndBack(phase); }

const Loop loops[] = {
    {"god-mode scan line", GodModeChrome::sweepMilliseconds / 1000.0,
     [](QWidget& host) { return new GodModeChrome(true, &host); },
     [](QWidget* w) { return static_cast<GodModeChrome*>(w)->sweep(); }, [](double phase) { return phase; }, 0},
    {"kill switch breath", 1.8, [](QWidget& host) { return new KillSwitchButton({}, 56, &host); },
     [](QWidget* w) { return static_cast<KillSwitchButton*>(w)->pulse(); },
     [](double phase) { return breathAt(0.9, phase); }, 0},
    {"spinner", Spinner::turnSeconds, [](QWidget& host) { return new Spinner(12, &host); },
     [](QWidget* w) { return static_cast<Spinner*>(w)->angle(); }, [](double phase) { return 360 * phase; }, 0},
    {"activity dot", 1.7, [](QWidget& host) { return new PulsingDot(false, &host); },
     [](QWidget* w) { return static_cast<PulsingDot*>(w)->phase(); },
     [](double phase) { return breathAt(0.85, phase); }, 0},
    {"web globe", WebSearchPill::spinMilliseconds / 1000.0,
     [](QWidget& host) {
         auto* pill = new WebSearchPill(&host);
         pill->setOn(true);
         return pill;
     },
     [](QWidget* w) { return static_cast<WebSearchPill*>(w)->globeAngle(); },
     [](double phase) { return 360 * phase; }, 0},
    {"running dispatch dot", 1.8,
     [](QWidget& host) {
         Dispatch running;
         running.objective = "Summarise";
         running.status = Dispatch::Status::running;
         return new DispatchCard(running, {}, {}, &host);
     },
     [](QWidget* w) { return static_cast<DispatchCard*>(w)->glow(); },
     [](double phase) { return breathAt(0.9, phase); }, 1},
    {"running tool icon", 1.2,
     [](QWidget& host) {
         ToolCallRowModel row;
         row.toolName = QStringLiteral("execute_bash");
         row.isExecuting = true;
         return new InlineToolCallView(row, &host);
     },
     [](QWidget* w) { return static_cast<InlineToolCallView*>(w)->iconOpacity(); },
     [](double phase) { return 1 - 0.65 * breathAt(0.6, phase); }, 1},
};

TEST(LoopMotion, RunsOnScreenFromItsStartAndRestsOffScreenOrUnderReduceMotion) {
    qtApp();
    for (const Loop& loop : loops) {
        SCOPED_TRACE(loop.name);
        MotionClock clock;
        QWidget host;
        host.resize(400, 300);
        QWidget* view = loop.make(host);
        host.show();
        // A quarter period is, for the 1.8 s kill switch, 450 ms of fake clock.
        clock.advanceMs(loop.periodSeconds * 1000 / 4);
        EXPECT_NEAR(loop.read(view), loop.expected(0.25), 1e-6);

        host.hide();
        // Hiding brings the rest value at once, with no clock step in between.
        EXPECT_NEAR(loop.read(view), loop.rest, 1e-9);
        // The 100 ms that pass while hidden do not count: on showing, the loop starts again from
        // phase 0.
        clock.advanceMs(100);
        host.show();
        EXPECT_NEAR(loop.read(view), loop.expected(0), 1e-9) << "back on screen: from the start";
        host.setWindowState(Qt::WindowMinimized);
        clock.advanceMs(loop.periodSeconds * 1000 / 4);
        EXPECT_NEAR(loop.read(view), loop.rest, 1e-9) << "minimised";
        host.setWindowState(Qt::WindowNoState);
        EXPECT_NEAR(loop.read(view), loop.expected(0), 1e-9) << "restored: from the start";
        host.hide();

        ReduceMotion::force(true);
        QWidget still;
        // This view is built after Reduce Motion is forced, so its loop never starts.
        QWidget* resting = loop.make(still);
        still.show();
        clock.advanceMs(loop.periodSeconds * 1000 / 4);
        EXPECT_NEAR(loop.read(resting), loop.rest, 1e-9) << "Reduce Motion";
    }
}

// The running tool's icon carries an opacity effect only while it pulses.
TEST(LoopMotion, ToolIconFadesOnlyWhileItPulses) {
    qtApp();
    MotionClock clock;
    QWidget host;
    ToolCallRowModel row;
    row.toolName = QStringLiteral("execute_bash");
    row.isExecuting = true;
    auto* view = new InlineToolCallView(row, &host);
    host.show();
    // 300 ms is a quarter of the icon's 1.2 s pulse, so the opacity is mid-dim when compared.
    clock.advanceMs(300);
    // The first child widget found is taken as the icon.
    QWidget* icon = view->findChildren<QWidget*>().front();
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(icon->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_NEAR(fade->opacity(), view->iconOpacity(), 1e-9);
    row.isExecuting = false;
    row.result = QStringLiteral("done");
    // Ending execution removes the effect and sets the opacity exactly to 1.
    view->setModel(row);
    EXPECT_EQ(icon->graphicsEffect(), nullptr);
    EXPECT_EQ(view->iconOpacity(), 1);
}

} // namespace
} // namespace vivirov::test
