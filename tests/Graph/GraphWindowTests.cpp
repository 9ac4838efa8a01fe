/*
 * Drives the graph window offscreen on the CPU route. The sidebar's row opens a window on a vault
 * folder that does not exist yet; the window's open button then loads whatever folder the injected
 * chooser returns, and the test checks the status and count labels, painted pixels, a click on a
 * note and on the background, and a switch to a second vault. Two more tests run the four-note
 * driver at two window sizes and check that notes recalled by a chat turn are highlighted.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Views/App/Sidebar/NavigationSidebarView.h"
#include "VivirovVizivurad/Core/Navigation/SidebarModel.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "VivirovVizivurad/Views/Graph/GraphRenderer.h"
#include "VivirovVizivurad/Views/Graph/GraphView.h"
#include "VivirovVizivurad/Core/Knowledge/GraphViewModel.h"
#include "VivirovVizivurad/Views/Graph/GraphWindow.h"
#include "tests/Graph/ControllerFixture.h"
#include "tests/Graph/FourNoteWindow.h"

namespace vivirov::test {
namespace {

// Matches the renderer's clear colour within one unit per channel, ignoring alpha.
bool isClear(QRgb pixel) {
    const QColor clear = GraphRenderer::kClear;
    return std::abs(qRed(pixel) - clear.red()) <= 1 && std::abs(qGreen(pixel) - clear.green()) <= 1 &&
           std::abs(qBlue(pixel) - clear.blue()) <= 1;
}

int countPixels(const QImage& image, const std::function<bool(QRgb)>& test) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += test(image.pixel(x, y));
    return n;
}

class GraphWindowTest : public ControllerFixture {
protected:
    // Returns null when the click on the knowledge-graph row fails or the sidebar holds no window
    // after it; the fixed size gives the later pixel and click checks a known view.
    GraphWindow* openFromSidebar(NavigationSidebarView& sidebar) {
        if (!clickAtCentre(sidebar.knowledgeGraphRow())) return nullptr;
        GraphWindow* window = sidebar.graphWindow();
        if (window) window->resize(640, 480);
        return window;
    }
};

TEST_F(GraphWindowTest, TheSidebarRowOpensTheGraphOfTheChosenVault) {
    // Pointing the vault directory at a missing folder leaves the graph unbuilt, which the status
    // label and the first grab then show.
    env.set("VIVIROV_VAULT_DIR", dir.file("no-vault-yet"));
    auto& vm = buildWithGraph();
    ASSERT_FALSE(vm.graph().ready());
    writeGreekVault(dir, "greek");
    // In the larger vault N0 holds plain text and N1 to N29 each link to N0: 30 nodes and 29
    // edges, as checked after the switch.
    for (int i = 0; i < 30; ++i) dir.write("larger/N" + std::to_string(i) + ".md", i ? "[[N0]]" : "hub");

    NavigationRouter router;
    SidebarModel model(router, &vm);
    NavigationSidebarView sidebar(model);
    std::optional<QString> chosen = QString::fromStdString(dir.file("greek"));
    // The chooser returns whatever `chosen` holds at the moment of the click, so changing or
    // resetting it steers each later press of the open button.
    sidebar.setVaultChooser([&](QWidget*) { return chosen; });
    sidebar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sidebar));
    ASSERT_EQ(sidebar.knowledgeGraphRow()->text(), "Knowledge Graph");

    GraphWindow* window = openFromSidebar(sidebar);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(qtWaitUntil([&] { return window->isVisible(); }));
    EXPECT_EQ(window->statusLabel()->text(), "knowledge graph: no vault at " + QString::fromStdString(dir.file("no-vault-yet")));
    QImage before = window->view()->grab().toImage();
    // Before a graph opens, no pixel has the clear colour, so the view has not painted its
    // background yet.
    EXPECT_EQ(countPixels(before, isClear), 0) << "nothing is painted before a graph opens";

    ASSERT_TRUE(clickAtCentre(window->openVaultButton()));
    ASSERT_TRUE(qtWaitUntil([&] { return window->model().attached(); }));
    EXPECT_EQ(window->statusLabel()->text(), QString::fromUtf8("knowledge graph: 4 nodes \u00B7 3 edges"));
    EXPECT_TRUE(window->countsLabel()->text().startsWith(QString::fromUtf8("4 nodes \u00B7 3 edges")));
    QImage drawn = window->view()->grab().toImage();
    EXPECT_TRUE(isClear(drawn.pixel(2, 2)));
    EXPECT_GT(countPixels(drawn, [](QRgb p) { return !isClear(p); }), 20) << "sprites on the clear colour";

    // Click where a note is drawn, then on the empty corner.
    GraphViewModel& gvm = window->model();
    GraphView* view = window->view();
    FourNoteWindow driver(*window);
    ASSERT_TRUE(driver.still());
    std::optional<QPointF> target;
    uint32_t node = 0;
    // `node` is assigned inside the call, so when the loop stops on the first note the driver can
    // place, it holds that note's id.
    for (uint32_t i = 0; i < 4 && !target; ++i) target = driver.nodeAt(node = i);
    ASSERT_TRUE(target);
    ASSERT_TRUE(clickAtPoint(view, target->toPoint()));
    const QString title = QString::fromStdString(*GraphContext::nodeTitle(gvm.graph(), node));
    ASSERT_TRUE(qtWaitUntil([&] { return gvm.lastClicked() == title; }));
    EXPECT_EQ(window->clickedLabel()->text(), title + QStringLiteral(" \u2014 ") + title + QStringLiteral(".md"));
    // A click on empty background picks no note and leaves the last clicked title as it was.
    ASSERT_TRUE(clickAtPoint(view, QPoint(1, 1)));
    ASSERT_TRUE(qtWaitUntil([&] { return !view->pickInFlight(); }));
    EXPECT_EQ(gvm.lastClicked(), title);

    chosen = QString::fromStdString(dir.file("larger"));
    ASSERT_TRUE(clickAtCentre(window->openVaultButton()));
    ASSERT_TRUE(qtWaitUntil([&] { return gvm.nodes() == 30; }));
    // After the switch the window's model and the chat view model hold one and the same graph
    // handle.
    EXPECT_EQ(gvm.graph(), vm.graph().handle());
    EXPECT_TRUE(window->countsLabel()->text().startsWith(QString::fromUtf8("30 nodes \u00B7 29 edges")));
    // The last vault's pick goes with it.
    EXPECT_EQ(window->clickedLabel()->text(), QStringLiteral("Click a note to see its title."));
    EXPECT_FALSE(gvm.lastPicked());
    EXPECT_FALSE(view->nodeLabel()->isVisible());

    // An empty choice stands for a cancelled dialog: the press must not start a new import.
    chosen.reset();
    ASSERT_TRUE(clickAtCentre(window->openVaultButton()));
    EXPECT_FALSE(vm.graph().status().endsWith(QStringLiteral("ingesting\u2026"))) << "a cancelled choice does nothing";
}

// Notes that share a title each keep their own file; links with a heading count.
TEST_F(GraphWindowTest, FourNotesAreNamedByTheirOwnFilesAtTheirPlaces) {
    writeFourNoteVault(dir, "vault");
    auto& vm = buildWithGraph();
    ASSERT_TRUE(vm.graph().ready());
    for (QSize size : {QSize(640, 480), QSize(1200, 720)}) {
        SCOPED_TRACE(std::to_string(size.width()));
        GraphWindow window(vm.graph(), &vm, nullptr);
        window.resize(size);
        window.show();
        ASSERT_TRUE(qtWaitUntil([&] { return window.isVisible(); }));
        EXPECT_FALSE(window.view()->usesGpu()) << "offscreen, the CPU route";
        FourNoteWindow(window).run(vm.graph());
    }
}

TEST_F(GraphWindowTest, TheViewHighlightsWhatTheChatRecalled) {
    writeGreekVault(dir, "vault");
    auto& vm = buildWithGraph();
    ASSERT_TRUE(vm.graph().ready());
    GraphWindow window(vm.graph(), &vm, nullptr);
    ASSERT_TRUE(window.model().attached());
    // The queued streamed reply ends the chat turn; sending "alpha" makes the recall name notes of
    // the vault.
    enqueue(sseStream({sseContent("ok"), sseFinish("stop", 1, 1)}));
    vm.setInput("alpha");
    vm.send();
    ASSERT_TRUE(turnEnded(vm.chatContext()));
    ASSERT_FALSE(vm.synapticRecallIDs().empty());
    // Once the pending highlight is applied, each recalled id must be at full strength 1.0 and the
    // camera's auto-rotation must be off.
    window.model().applyPendingHighlight();
    for (uint32_t id : vm.synapticRecallIDs()) EXPECT_EQ(window.model().highlights()[id], 1.0f);
    EXPECT_FALSE(window.model().camera().autoRotate);
}

} // namespace
} // namespace vivirov::test
