// The chat header's chips in the real window at each tried size and text
// size: each takes the width its text needs at the user's text size, or
// shows a deliberate short form with its whole text in its hover help; none
// overlaps another or leaves the strip.
#include <gtest/gtest.h>

#include <QLabel>
#include <QToolButton>

#include <cmath>
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/Chat/TransactionState.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"
#include "VivirovVizivurad/Core/Status/StackHealthMonitor.h"
#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/App/Columns/PillarStack.h"
#include "VivirovVizivurad/Views/App/Sidebar/NavigationSidebarView.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "VivirovVizivurad/Views/Appearance/StackStatusStrip.h"
#include "VivirovVizivurad/Views/ChatColumn/VizivuradChatView.h"
#include "tests/Chat/WindowFixture.h"
#include "tests/support/ClickThrough.h"
#include "tests/support/WebEngineApp.h"

namespace vivirov::test {
namespace {

// The three sizes every check runs at, smallest first. The last one, 1600x1000, is also where the
// test expects every item whole at 100% text between turns.
const QSize windowSizes[] = {{1200, 720}, {1280, 860}, {1600, 1000}};

class StatusStripWindow : public WindowFixture {
protected:
    // Order matters here. The web app exists before build(), and motion is reduced so layout
    // settles without animation. The monitor rereads its label after the variable changes and
    // before build(), so the strip is first laid out around that label rather than the previous
    // one.
    StatusStripWindow() {
        webApp();
        ReduceMotion::force(true);
        // The longest hardware label there is.
        env.set("VIVIROV_HW_PROFILE", "24g");
        StackHealthMonitor::shared().rereadHardwareLabel();
        build();
    }
    // The window closes first, then each shared setting goes back: scale 1.0, profile "16g" reread
    // into the monitor, and the motion override released. Later tests in the same process then see
    // the shared instances as they were.
    ~StatusStripWindow() override {
        closeWindow();
        Appearance::shared().setFontScale(1.0);
        env.set("VIVIROV_HW_PROFILE", "16g");
        StackHealthMonitor::shared().rereadHardwareLabel();
        ReduceMotion::force(std::nullopt);
    }
    // Its callback ignores all six arguments and returns -1 on every call. The swarm is only
    // handed to openWindow.
    SwarmOrchestrator swarm{nullptr, [](int32_t, int32_t, int32_t, int32_t, int32_t, VMSwarmStats*) { return -1; }};

    // The chat context, where the test sets statistics, streaming and transaction state.
    PillarContext& pillar() { return vm->chatContext(); }
    // Clicks the chat route row, then waits until the chat pillar exists and is visible. After
    // that it spins the event loop five more times so pending layout lands before geometry is
    // read. It returns null if the click or the wait fails, which the test turns into ASSERT_NE.
    StackStatusStrip* strip() {
        if (!clickAtCentre(view->sidebar()->routeRow(AppRoute::chat))) return nullptr;
        VizivuradChatView* chat = nullptr;
        if (!qtWaitUntil([&] {
                chat = qobject_cast<VizivuradChatView*>(view->detail()->pillars()->pillar(AppRoute::chat));
                return chat && chat->isVisible();
            }))
            return nullptr;
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        return chat->statusStrip();
    }
};

std::string named(const QWidget* w) { return w->objectName().toStdString(); }

// What is wrong with how `item` of `strip` shows its text at `scale`.
std::vector<std::string> faultsOf(const StackStatusStrip& strip, QWidget* item, double scale) {
    std::vector<std::string> faults;
    // The expected pixel size is 10 px times the scale, rounded: 15 px at 1.5 and 8 px at 0.8.
    const int pixels = int(std::lround(10 * scale));
    if (QFontInfo(item->font()).pixelSize() != pixels)
        faults.push_back(named(item) + " is not at the text size: " + std::to_string(QFontInfo(item->font()).pixelSize()) +
                         " px for " + std::to_string(pixels));
    // A pill is whole only when its shown text is its full text and its width reaches its size
    // hint. Anything less needs the full text as its tooltip, exactly.
    if (auto* pill = qobject_cast<StatusPill*>(item)) {
        const bool whole = pill->shownText() == pill->text() && pill->width() >= pill->sizeHint().width();
        if (!whole && pill->toolTip() != pill->text())
            faults.push_back(named(item) + " shows \"" + pill->shownText().toStdString() + "\" of \"" +
                             pill->text().toStdString() + "\" without the whole in its help");
    } else if (auto* button = qobject_cast<QToolButton*>(item)) {
        // Buttons have no short form: any width under the hint counts as cut.
        if (button->width() < button->sizeHint().width()) faults.push_back(named(item) + " is cut");
    } else if (auto* label = qobject_cast<QLabel*>(item)) {
        // The text's advance in the label's own font must fit the contents rect, which excludes
        // margins.
        const bool fits = label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
        // Only the statistics label may be cut, and then only with its full text as its tooltip.
        // Every other label must fit outright.
        if (label == strip.statsLabel()) {
            if (!fits && label->toolTip() != label->text()) faults.push_back("the statistics are cut without help");
        } else if (!fits) {
            faults.push_back(named(item) + " \"" + label->text().toStdString() + "\" is cut");
        }
        // The hardware label passes if it shows the monitor's label exactly. Otherwise it must
        // show hardwareShortForm of it, with the full label somewhere in its tooltip (contains,
        // not equals).
        const QString hardware = StackHealthMonitor::shared().hwLabel();
        if (label == strip.hardwareLabel() &&
            !(label->text() == hardware || (label->text() == StackStatusStrip::hardwareShortForm(hardware) &&
                                            label->toolTip().contains(hardware))))
            faults.push_back("the hardware label shows \"" + label->text().toStdString() + "\" for " +
                             hardware.toStdString());
    }
    return faults;
}

TEST_F(StatusStripWindow, EachChipFitsItsTextOrShowsAShortFormWithTheWholeInItsHelp) {
    openWindow(swarm, windowSizes[0]);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // Guards that the constructor's profile took effect before any layout is judged.
    ASSERT_EQ(StackHealthMonitor::shared().hwLabel(), "24GB-interactive");
    // A long statistics line, so the statistics label is likely to need its cut-with-help path at
    // small sizes.
    pillar().setLastStats("Anthropic \u00b7 2 iters \u00b7 1 tool \u00b7 812 tok in \u00b7 96 tok out \u00b7 41.3 tok/s");
    std::vector<std::string> faults;
    // Every combination is tried: 2 turn states × 3 scales × 3 sizes, which is 18 layouts.
    for (bool turn : {false, true}) {
        // A turn running a tool shows every pill there is.
        pillar().setStreaming(turn);
        pillar().setTransactionState(turn ? TransactionState::executingTool("read_file") : TransactionState::idle());
        for (double scale : {1.0, 1.5, 0.8}) {
            Appearance::shared().setFontScale(scale);
            for (QSize size : windowSizes) {
                view->resize(size);
                StackStatusStrip* bar = strip();
                ASSERT_NE(bar, nullptr);
                // A prefix naming the case, for example "1280x860 at 150% in a turn: ".
                const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height()) + " at " +
                                       std::to_string(int(scale * 100)) + "%" + (turn ? " in a turn" : "") + ": ";
                std::vector<QWidget*> shown;
                // Items are looked up by the object names the strip reports as shown, in its
                // order.
                for (const QString& name : bar->shownItems()) shown.push_back(bar->findChild<QWidget*>(name));
                // Pairs are compared once each (j starts after i), so an overlap is reported once,
                // under the earlier item.
                for (size_t i = 0; i < shown.size(); ++i) {
                    QWidget* item = shown[i];
                    if (!bar->rect().contains(item->geometry())) faults.push_back(at + named(item) + " leaves the strip");
                    for (size_t j = i + 1; j < shown.size(); ++j)
                        if (item->geometry().intersects(shown[j]->geometry()))
                            faults.push_back(at + named(item) + " overlaps " + named(shown[j]));
                    for (const std::string& fault : faultsOf(*bar, item, scale)) faults.push_back(at + fault);
                }
                // The widest window at the usual text size has room for every item whole
                // between turns.
                if (size == windowSizes[2] && scale == 1.0 && !turn) {
                    if (!bar->hardwareLabel()->isVisible() ||
                        bar->hardwareLabel()->text() != StackHealthMonitor::shared().hwLabel())
                        faults.push_back(at + "the hardware label is not whole");
                    // pill(name) yields null for names that are not pills, so labels and buttons
                    // are skipped here.
                    for (const QString& name : bar->shownItems())
                        if (StatusPill* pill = bar->pill(name); pill && pill->shownText() != pill->text())
                            faults.push_back(at + named(pill) + " is shortened");
                }
            }
        }
    }
    // Faults are gathered instead of asserted one by one, so a single run lists every fault across
    // all 18 layouts.
    std::string listed;
    for (const std::string& fault : faults) listed += "\n  " + fault;
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:" << listed;
}

} // namespace
} // namespace vivirov::test
