#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "VivirovVizivurad/Core/Chat/TransactionState.h"
#include "VivirovKit/Fleet/LocalServerPorts.h"
#include "VivirovKit/Fleet/PortListeners.h"
#include "VivirovKit/Fleet/VivirovModelSwapper.h"
#include "VivirovVizivurad/Core/Status/ModelSwapService.h"
#include "VivirovVizivurad/Core/Status/StackHealthMonitor.h"
#include "VivirovVizivurad/Views/Appearance/StackStatusStrip.h"
#include "VivirovVizivurad/Views/ChatColumn/VizivuradChatView.h"
#include "VivirovVizivurad/Core/Providers/ProviderRouter.h"
#include "tests/Chat/ColumnFixture.h"
#include "tests/Fleet/FakeServerProcess.h"

namespace vivirov::test {
namespace {

namespace fs = std::filesystem;

// The real chat column over the controller, with the primary local server's
// port pointed at one of the test's own and the stand-in server installed
// where the swapper starts llama-server.
class StripTest : public ColumnFixture {
protected:
    StripTest() : port(freeLoopbackPort()), redirect({{8080, port}, {8090, freeLoopbackPort()},
                                                      {8095, freeLoopbackPort()}, {8100, freeLoopbackPort()}}) {
        fs::create_directories(dir.path() + "/models/Rizeru-27B-gguf");
        fs::create_directories(fs::path(VivirovModelSwapper::llamaServer()).parent_path());
        fs::create_symlink(fakeModelServerPath(), VivirovModelSwapper::llamaServer());
        std::ofstream(VivirovModelSwapper::llamaServer() + ".conf")
            << "port=" << port << "\nhealth=200\nprops=65536\n";
    }
    ~StripTest() override {
        columns.clear();
        // A swap leaves its server running: end whatever holds the port now.
        for (int pid : PortListeners::pids(8080).value_or(std::vector<int>{})) ::killpg(pid, SIGKILL);
        EXPECT_TRUE(waitUntil([this] { return !acceptsConnections(port); })) << "port " << port << " still listens";
    }

    // A sparse model file of `bytes` under the models folder.
    std::string model(const std::string& name, uintmax_t bytes = 60'000'000) {
        const std::string path = dir.path() + "/models/" + name;
        std::ofstream(path).close();
        fs::resize_file(path, bytes);
        return path;
    }
    VizivuradChatView& showColumn() {
        columns.push_back(std::make_unique<VizivuradChatView>(*vm));
        VizivuradChatView& column = *columns.back();
        column.resize(900, 600);
        column.show();
        EXPECT_TRUE(qtWaitUntil([&] { return column.statusStrip()->modelListings() > 0; }));
        return column;
    }
    static QStringList entries(StackStatusStrip& strip) {
        QStringList texts;
        for (QAction* action : strip.swapMenu()->actions()) texts << action->text();
        return texts;
    }

    int port;
    LocalServerPorts::ScopedOverride redirect;
    std::vector<std::unique_ptr<VizivuradChatView>> columns;
};

TEST_F(StripTest, PillsInOrderWithThinkingThenTheToolWhileAToolRuns) {
    StackStatusStrip& strip = *showColumn().statusStrip();
    EXPECT_EQ(strip.shownItems(), (QStringList{"pill-provider", "swap-menu", "pill-mode", "pill-bridge", "pill-rozazu",
                                               "pill-micro", "strip-hardware", "strip-context"}));
    EXPECT_EQ(strip.pill("pill-provider")->text(), QString::fromStdString(vm->router().current()->displayName()));
    EXPECT_EQ(strip.pill("pill-bridge")->text(), "bridge :8090");
    EXPECT_EQ(strip.pill("pill-rozazu")->text(), "rozazu :8095");
    EXPECT_EQ(strip.pill("pill-micro")->text(), "micro :8100");
    EXPECT_EQ(strip.pill("pill-mode")->text(), vm->agentMode() == AgentMode::ask ? "Ask" : vm->agentMode() == AgentMode::agent ? "Agent" : "Plan");
    vm->setAgentMode(AgentMode::plan);
    EXPECT_EQ(strip.pill("pill-mode")->text(), "Plan");

    pillar().setStreaming(true);
    pillar().setTransactionState(TransactionState::executingTool("read_file"));
    pillar().setLastStats("42 tok/s");
    // The statistics leave a row this full (the next test).
    EXPECT_EQ(strip.shownItems().join(' ').toStdString(),
              QStringList({"pill-provider", "swap-menu", "pill-mode", "pill-bridge", "pill-rozazu", "pill-micro",
                           "pill-streaming", "pill-tool", "strip-hardware", "strip-context"})
                  .join(' ')
                  .toStdString());
    EXPECT_EQ(strip.pill("pill-streaming")->text(), "thinking\u2026");
    EXPECT_EQ(strip.pill("pill-tool")->text(), "\u2699 read_file");
    EXPECT_EQ(strip.pill("pill-tool")->dot(), ThemeSnapshot::palette.cyan);
    EXPECT_EQ(strip.statsLabel()->text(), "42 tok/s");

    pillar().setTransactionState(TransactionState::idle());
    pillar().setStreaming(false);
    pillar().setLastStats("");
    EXPECT_EQ(strip.shownItems().size(), 8);
}

// A column as narrow as the smallest window leaves it: the pills shorten
// their texts to a short form or with an ellipsis (down to the dot alone,
// the provider's name never) rather than being cut mid-letter, each with its
// whole text in its help, and everything stays inside the strip; a wide
// column shows all.
TEST_F(StripTest, ANarrowColumnShortensThePillsInsideTheStrip) {
    VizivuradChatView& column = showColumn();
    StackStatusStrip& strip = *column.statusStrip();
    pillar().setStreaming(true); // every pill a turn shows
    for (int width : {520, 900}) {
        column.resize(width, 600);
        ASSERT_TRUE(qtWaitUntil([&] { return strip.width() <= width; }));
        QCoreApplication::processEvents();
        for (const QString& name : strip.shownItems()) {
            QWidget* item = strip.findChild<QWidget*>(name);
            ASSERT_NE(item, nullptr);
            EXPECT_TRUE(strip.rect().contains(item->geometry())) << width << " " << name.toStdString();
            if (auto* label = qobject_cast<QLabel*>(item); label && name == "strip-context")
                EXPECT_GE(label->width(), label->sizeHint().width()) << width << " " << name.toStdString();
            StatusPill* pill = strip.pill(name);
            if (!pill) continue;
            const QString shown = pill->shownText();
            if (name == "pill-provider") EXPECT_FALSE(shown.isEmpty()) << "the provider's name keeps its start";
            if (width == 900) EXPECT_EQ(shown, pill->text()) << name.toStdString();
            else if (shown != pill->text())
                EXPECT_TRUE(shown.isEmpty() || shown == pill->shortForm() ||
                            (shown.endsWith(u'\u2026') && pill->label().startsWith(shown.chopped(1))))
                    << name.toStdString() << " shows " << shown.toStdString();
            EXPECT_EQ(pill->toolTip(), pill->text()) << "a shortened pill says in full what it is";
        }
    }
}

// In the chat column of each tried window (620, 700 and 880 wide at
// 1200×720, 1280×860 and 1600×1000) every pill keeps its whole text after a
// turn, the provider's name at least its start; the statistics give way
// first and end in an ellipsis short of the hardware label.
TEST_F(StripTest, PillsKeepTheirTextAndTheStatisticsGiveWay) {
    VizivuradChatView& column = showColumn();
    StackStatusStrip& strip = *column.statusStrip();
    const QString stats = QStringLiteral("Anthropic \u00b7 2 iters \u00b7 1 tool \u00b7 812 tok in \u00b7 96 tok out \u00b7 "
                                         "41.3 tok/s \u00b7 ttft 180 ms");
    pillar().setLastStats(stats.toStdString());
    for (int width : {620, 700, 880}) {
        SCOPED_TRACE(width);
        column.resize(width, 600);
        ASSERT_TRUE(qtWaitUntil([&] { return strip.width() == width; }));
        QCoreApplication::processEvents();
        for (const QString& name : strip.shownItems()) {
            QWidget* item = strip.findChild<QWidget*>(name);
            EXPECT_TRUE(strip.rect().contains(item->geometry())) << name.toStdString();
            StatusPill* pill = strip.pill(name);
            if (!pill) continue;
            const QString shown = pill->shownText();
            if (name == "pill-provider")
                EXPECT_TRUE(shown == pill->text() || (shown.size() > 4 && shown.endsWith(u'\u2026')))
                    << shown.toStdString();
            else EXPECT_EQ(shown.toStdString(), pill->text().toStdString()) << name.toStdString();
        }
        QLabel* label = strip.statsLabel();
        const int room = label->contentsRect().width();
        if (room > 0) {
            const QString shown = label->fontMetrics().elidedText(label->text(), Qt::ElideRight, room);
            EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), room);
            if (shown != stats) EXPECT_TRUE(shown.endsWith(u'\u2026')) << shown.toStdString();
            EXPECT_LT(label->geometry().right(), strip.hardwareLabel()->x()) << "the statistics touch the hardware label";
        }
    }
    // While a tool runs in a turn the row cannot hold every pill whole in the
    // narrowest column: the side servers drop their ports, down to their
    // dots, and the provider's name shortens to its start, so the turn's own
    // pills (the mode, "thinking…", the tool) stay whole.
    pillar().setStreaming(true);
    pillar().setTransactionState(TransactionState::executingTool("Bash"));
    for (int width : {620, 700, 880}) {
        SCOPED_TRACE(width);
        column.resize(width, 600);
        ASSERT_TRUE(qtWaitUntil([&] { return strip.width() == width; }));
        QCoreApplication::processEvents();
        for (const QString& name : {"pill-mode", "pill-streaming", "pill-tool"})
            EXPECT_EQ(strip.pill(name)->shownText().toStdString(), strip.pill(name)->text().toStdString());
        for (const QString& name : strip.shownItems())
            if (StatusPill* pill = strip.pill(name)) {
                EXPECT_TRUE(strip.rect().contains(pill->geometry())) << name.toStdString();
                const QString shown = pill->shownText();
                const bool side = !pill->shortForm().isEmpty();
                EXPECT_TRUE(shown == pill->text() || (side && (shown == pill->shortForm() || shown.isEmpty())) ||
                            (name == "pill-provider" && shown.size() > 3 && shown.endsWith(u'\u2026')))
                    << name.toStdString() << " shows " << shown.toStdString();
            }
    }
}

TEST_F(StripTest, TwelveOfTwentyModelsAreOfferedAndNoneSaysSo) {
    {
        StackStatusStrip& strip = *showColumn().statusStrip();
        EXPECT_EQ(entries(strip), QStringList{StackStatusStrip::kNoModels});
        EXPECT_FALSE(strip.swapMenu()->actions().front()->isEnabled());
        EXPECT_EQ(strip.swapButton()->text(), "Swap \u25be");
        EXPECT_EQ(strip.swapButton()->toolTip(), StackStatusStrip::kSwapHelp);
    }
    for (int i = 0; i < 20; ++i) model("model-" + std::to_string(100 + i) + "-Q8_0.gguf");
    StackStatusStrip& strip = *showColumn().statusStrip();
    const QStringList shown = entries(strip);
    ASSERT_EQ(shown.size(), StackStatusStrip::maxMenuEntries);
    EXPECT_EQ(shown.front(), "model-100-Q8_0 \u00b7 Q8_0 \u00b7 0.06 GB");
    EXPECT_EQ(shown.back(), "model-111-Q8_0 \u00b7 Q8_0 \u00b7 0.06 GB");
    EXPECT_FALSE(shown.contains(StackStatusStrip::kNoModels));
}

TEST_F(StripTest, ASwapShowsItsProgressHoldsAcrossARebuildAndEndsWithThePrimaryUp) {
    const std::string path = model("Rizeru-27B-gguf/rizeru-Q1_0.gguf");
    StackStatusStrip& strip = *showColumn().statusStrip();
    ASSERT_EQ(entries(strip).size(), 1);
    ASSERT_FALSE(StackHealthMonitor::shared().rizeru());
    // The active cloud provider has not answered yet: the local server's health does not speak for it.
    EXPECT_NE(strip.pill("pill-provider")->dot(), QColor(255, 59, 48));
    const std::string active = vm->router().current()->id();
    vm->router().noteAnswer(active, false);
    EXPECT_EQ(strip.pill("pill-provider")->dot(), QColor(255, 59, 48)); // red: its last turn failed
    vm->router().noteAnswer(active, true);
    EXPECT_EQ(strip.pill("pill-provider")->dot(), QColor(52, 199, 89)); // green: it answered

    strip.swapMenu()->actions().front()->trigger();
    EXPECT_EQ(strip.swapButton()->text(), "Swapping\u2026");
    EXPECT_FALSE(strip.swapButton()->isEnabled());
    EXPECT_EQ(strip.swapButton()->toolTip(), "starting\u2026");
    // A column rebuilt mid-swap (as a theme change does) shows the same swap
    // and cannot start a second one.
    StackStatusStrip& rebuilt = *showColumn().statusStrip();
    EXPECT_EQ(rebuilt.swapButton()->text(), "Swapping\u2026");
    EXPECT_FALSE(rebuilt.swapButton()->isEnabled());
    EXPECT_FALSE(ModelSwapService::shared().swap(path));

    ASSERT_TRUE(qtWaitUntil([&] { return !ModelSwapService::shared().isSwapping(); }, 60000));
    EXPECT_TRUE(strip.swapButton()->toolTip().startsWith(QString::fromStdString("ok: swapped to " + path)))
        << strip.swapButton()->toolTip().toStdString();
    EXPECT_EQ(strip.swapButton()->text(), "Swap \u25be");
    EXPECT_TRUE(strip.swapButton()->isEnabled());
    // The local provider answers from it now, and the composer says so.
    EXPECT_EQ(vm->router().current()->id(), "rizeru-local");
    EXPECT_EQ(vm->activeModelName().toStdString(), "rizeru-Q1_0.gguf \u00b7 llama-server");
    // The next cycle of the monitor finds the swapped-in server.
    ASSERT_TRUE(qtWaitUntil([&] { return StackHealthMonitor::shared().rizeru(); }, 30000));
    ASSERT_TRUE(qtWaitUntil([&] { return strip.contextLabel()->text() == "ctx 64k"; }, 30000));
}

TEST_F(StripTest, AFailedSwapLeavesItsError) {
    model("rizeru-Q1_0.gguf");
    std::ofstream(VivirovModelSwapper::llamaServer() + ".conf", std::ios::app) << "health=never\nexit-after-ms=100\n";
    StackStatusStrip& strip = *showColumn().statusStrip();
    strip.swapMenu()->actions().front()->trigger();
    ASSERT_TRUE(qtWaitUntil([&] { return !ModelSwapService::shared().isSwapping(); }, 60000));
    EXPECT_EQ(strip.swapButton()->toolTip(), "error: llama-server exited early (see server_clean.log)");
}

// Without a llama-server a model cannot reach the chat: the menu says so and
// how to get one, and offers no swap.
TEST_F(StripTest, WithoutLlamaServerTheMenuSaysHowToGetOne) {
    model("rizeru-Q1_0.gguf");
    fs::remove(VivirovModelSwapper::llamaServer());
    StackStatusStrip& strip = *showColumn().statusStrip();
    const QList<QAction*> actions = strip.swapMenu()->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), StackStatusStrip::kNoServer);
    EXPECT_EQ(actions[1]->text(), StackStatusStrip::kGetServer);
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), "rizeru-Q1_0 \u00b7 Q1_0 \u00b7 0.06 GB");
    for (QAction* action : actions)
        if (!action->isSeparator()) EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
}

} // namespace
} // namespace vivirov::test
