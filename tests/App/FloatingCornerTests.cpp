// The buttons that float in the detail pane's bottom right corner (the
// cockpit toggle and the kill switch) never lie over a control of the screen
// below them, nor over the permission card, and each takes its own clicks;
// every scrolled screen scrolls its last line clear of them; the god-mode
// banner hides none of a screen's controls.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/Chat/VMPermissionGate.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"
#include "VivirovVizivurad/Core/HostTools/ProcessRegistry.h"
#include "VivirovVizivurad/Core/HostTools/ShellQuote.h"
#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"
#include "VivirovVizivurad/Views/App/Columns/CockpitToggle.h"
#include "VivirovVizivurad/Views/App/Columns/CornerLayer.h"
#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/App/Columns/KillSwitchLayer.h"
#include "VivirovVizivurad/Views/App/Columns/PillarStack.h"
#include "VivirovVizivurad/Views/App/Sidebar/NavigationSidebarView.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "VivirovVizivurad/Views/Appearance/StackStatusStrip.h"
#include "VivirovVizivurad/Views/ChatColumn/VizivuradChatView.h"
#include "VivirovVizivurad/Views/Code/CodeEditorToolbar.h"
#include "VivirovVizivurad/Views/Code/CodeEditorView.h"
#include "VivirovVizivurad/Views/Code/CodeTextView.h"
#include "VivirovVizivurad/Views/Permission/GodModeChrome.h"
#include "tests/Chat/ChatRows.h"
#include "VivirovVizivurad/Views/Code/CodeDiffView.h"
#include "VivirovVizivurad/Views/Code/CodeDock.h"
#include "VivirovVizivurad/Views/Code/CodeHomePage.h"
#include "VivirovVizivurad/Views/Code/DiffViewer.h"
#include "VivirovVizivurad/Views/Code/VizivuradCodeView.h"
#include "VivirovVizivurad/Views/Permission/CommandCardOverlay.h"
#include "tests/Chat/WindowFixture.h"
#include "tests/support/ClickThrough.h"
#include "tests/support/DesktopScreen.h"
#include "tests/support/WebEngineApp.h"

namespace vivirov::test {
namespace {

// Each test opens its window at one of these sizes; the first two tests then step through all
// three.
const QSize windowSizes[] = {{1200, 720}, {1280, 860}, {1600, 1000}};

// The widget's own rectangle in its top-level window's coordinates, not clipped by anything.
QRect inWindow(const QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

// Builds a failure-message label such as "QToolButton #name (tooltip) at x,y wxh": class, object
// name, then button text in quotes, or the tooltip when there is no text.
std::string describe(const QWidget* w) {
    std::string text = w->metaObject()->className();
    if (!w->objectName().isEmpty()) text += " #" + w->objectName().toStdString();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w); button && !button->text().isEmpty())
        text += " \"" + button->text().toStdString() + "\"";
    else if (!w->toolTip().isEmpty())
        text += " (" + w->toolTip().toStdString() + ")";
    const QRect at = inWindow(w);
    return text + " at " + std::to_string(at.x()) + "," + std::to_string(at.y()) + " " + std::to_string(at.width()) +
           "x" + std::to_string(at.height());
}

// True when the widget or any of its ancestors has WA_TransparentForMouseEvents set; checkCorner
// skips such buttons.
bool ignoresClicks(const QWidget* w) {
    for (; w; w = w->parentWidget())
        if (w->testAttribute(Qt::WA_TransparentForMouseEvents)) return true;
    return false;
}

// The part of `w` its scrolled ancestors let show, in window coordinates.
QRect shownPart(const QWidget* w) {
    QRect shown = inWindow(w);
    // Only the viewports of scroll areas clip; other ancestors' bounds are not intersected, and
    // the walk stops below the window.
    for (const QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p)
            shown &= inWindow(p);
    return shown;
}

// The scrolled views of `root` (itself among them) that scroll it, not
// inside another's content.
std::vector<QAbstractScrollArea*> outerScrollers(QWidget* root) {
    // findChildren searches recursively; root goes first when it is itself a scroll area.
    QList<QAbstractScrollArea*> areas = root->findChildren<QAbstractScrollArea*>();
    if (auto* itself = qobject_cast<QAbstractScrollArea*>(root)) areas.prepend(itself);
    std::vector<QAbstractScrollArea*> out;
    for (QAbstractScrollArea* area : areas) {
        if (!area->isVisible()) continue;
        bool nested = false;
        // The area counts as nested when an ancestor below root is another scroll area's viewport,
        // which means it scrolls inside that area's content.
        for (QWidget* w = area->parentWidget(); w && w != root && !nested; w = w->parentWidget())
            if (auto* outer = qobject_cast<QAbstractScrollArea*>(w->parentWidget()); outer && outer->viewport() == w)
                nested = true;
        if (!nested) out.push_back(area);
    }
    return out;
}

// The text `root` draws, one box per laid-out line (as wide as its ink), in
// window coordinates, cut to what the scrolled views around it show.
std::vector<std::pair<QRect, std::string>> drawnLines(QWidget* root) {
    std::vector<std::pair<QRect, std::string>> out;
    // Boxes are clipped to what the scroll areas show, empty ones are dropped, and the text is cut
    // to 40 characters for the message.
    auto add = [&](const QWidget* w, QRect box, const QString& text) {
        box &= shownPart(w);
        if (!box.isEmpty()) out.emplace_back(box, text.left(40).toStdString());
    };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        // Only labels that show text, not a pixmap; the bounding rect honours alignment and word
        // wrap, so the box covers the ink rather than the whole label.
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty() && label->pixmap().isNull()) {
            const QRect ink = label->fontMetrics().boundingRect(label->contentsRect(), int(label->alignment()) |
                                                                     (label->wordWrap() ? Qt::TextWordWrap : 0),
                                                                 label->text());
            add(label, ink.translated(inWindow(label).topLeft()), label->text());
        }
        QTextDocument* document = nullptr;
        QPointF origin;
        QWidget* port = nullptr;
        if (auto* edit = qobject_cast<QTextEdit*>(w)) {
            document = edit->document();
            port = edit->viewport();
            // QTextEdit block positions are in document coordinates, so the scroll values are
            // subtracted to reach viewport coordinates.
            origin = QPointF(-edit->horizontalScrollBar()->value(), -edit->verticalScrollBar()->value());
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
            document = plain->document();
            port = plain->viewport();
        }
        if (!document) continue;
        // Lines are clipped to the viewport as its own scroll-area ancestors show it.
        const QRect portBox = inWindow(port) & shownPart(port);
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            // Blocks without a layout or with blank text draw nothing that could be covered.
            if (!layout || block.text().trimmed().isEmpty()) continue;
            QPointF at = origin + layout->position();
            if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
                auto* code = qobject_cast<CodeTextView*>(plain);
                // Of the plain text edits, only CodeTextView is measured, using its ruler helpers
                // for each block's place in the viewport; other plain edits are skipped.
                if (!code) continue;
                at = code->blockBoundingGeometryForRuler(block).translated(code->contentOffsetForRuler()).topLeft();
            }
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                // naturalTextWidth makes the box as wide as the line's text, so trailing empty
                // width is not counted as covered text.
                const QRectF box(at.x() + line.x(), at.y() + line.y(), line.naturalTextWidth(), line.height());
                const QRect inPort = box.toAlignedRect().translated(inWindow(port).topLeft()) & portBox;
                if (!inPort.isEmpty())
                    out.emplace_back(inPort, block.text().mid(line.textStart(), 40).toStdString());
            }
        }
    }
    return out;
}

// A window fixture with motion forced off and a git repository holding one uncommitted edit; the
// folder chooser is set to return that repository.
class FloatingCorner : public WindowFixture {
protected:
    FloatingCorner() {
        webApp();
        // With motion forced off, views land at once; the destructor closes the window first and
        // then clears the override.
        ReduceMotion::force(true);
        // Git is kept off the system configuration and given an identity, so the commit does not
        // depend on the machine.
        env.set("GIT_CONFIG_NOSYSTEM", "1")
            .set("GIT_AUTHOR_NAME", "T")
            .set("GIT_AUTHOR_EMAIL", "t@example.invalid")
            .set("GIT_COMMITTER_NAME", "T")
            .set("GIT_COMMITTER_EMAIL", "t@example.invalid");
        // A repository with one saved edit, so the Diff tab has a hunk.
        repo = dir.file("repo");
        std::filesystem::create_directories(repo);
        std::ofstream(repo + "/main.py") << "print('hello')\n\ndef add(a, b):\n    return a + b\n";
        ProcessRegistry git;
        // Commits main.py, then appends a line, so the working tree differs from the commit and
        // the Diff tab has a hunk to show.
        const auto made = git.runBash("cd " + shellQuoted(repo) +
                                          " && git init -q -b main && git add main.py && git commit -qm init"
                                          " && echo '# edited' >> main.py",
                                      30);
        EXPECT_EQ(made.exit, 0) << made.err;
        // Opening a folder then returns the repository instead of asking.
        chooseFolder = [this] { return std::optional<QString>(QString::fromStdString(repo)); };
        build();
    }
    ~FloatingCorner() override {
        closeWindow();
        ReduceMotion::force(std::nullopt);
    }

    // Five rounds of event processing let queued layout and paint work run before geometry is
    // measured.
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    DetailPane& pane() { return *view->detail(); }
    CockpitToggle* toggle() {
        return static_cast<CockpitToggle*>(
            static_cast<CornerLayer*>(pane().overlay(DetailPane::Layer::cockpitToggle))->content());
    }
    QAbstractButton* killSwitch() { return pane().killSwitch()->button(); }
    CommandCardOverlay* cardOverlay() {
        return static_cast<CommandCardOverlay*>(pane().overlay(DetailPane::Layer::commandCard));
    }
    // Returns false when any click fails or the route's pillar does not become visible.
    bool open(AppRoute route) {
        // An open folder on the code route folds the sidebar away; its
        // toolbar brings it back.
        if (!view->sidebar()->isVisible() && !clickAtCentre(code()->toolbar()->sidebarButton())) return false;
        if (!clickAtCentre(view->sidebar()->routeRow(route))) return false;
        return qtWaitUntil([&] {
            QWidget* pillar = pane().pillars()->pillar(route);
            return pillar && pillar->isVisible();
        });
    }
    VizivuradCodeView* code() { return qobject_cast<VizivuradCodeView*>(pane().pillars()->pillar(AppRoute::code)); }

    // Every enabled button of the pane's bottom right quarter takes a click
    // at its centre and lies clear of the floating buttons; the kill switch
    // lies clear of the card.
    void checkCorner(const std::string& where) {
        const std::vector<QWidget*> floating = {toggle(), killSwitch()};
        const QRect paneBox = inWindow(&pane());
        const QRect corner(paneBox.center(), paneBox.bottomRight());
        for (QAbstractButton* button : pane().findChildren<QAbstractButton*>()) {
            if (!button->isVisible() || !button->isEnabled() || ignoresClicks(button)) continue;
            if (std::find(floating.begin(), floating.end(), button) != floating.end()) continue;
            const QRect shown = shownPart(button);
            if (shown.isEmpty() || !shown.intersects(corner)) continue;
            // When a button's centre is shown, a click there must reach the button itself;
            // coveredBy names what took it instead.
            if (shown.contains(inWindow(button).center()) && !takesClicksAtCentre(button))
                ADD_FAILURE() << (where + ": " + describe(button) + " lies under " + coveredBy(button));
            for (QWidget* floater : floating)
                if (shown.intersects(inWindow(floater)))
                    ADD_FAILURE() << (where + ": " + describe(floater) + " covers part of " + describe(button));
        }
        // Checked only while the permission card is shown.
        if (cardOverlay()->shown() && inWindow(cardOverlay()->card()).intersects(inWindow(pane().killSwitch())))
            ADD_FAILURE() << (where + ": the kill switch overlaps the permission card");
        // Each floating button must also take its own click at its centre.
        for (QWidget* floater : floating)
            if (!takesClicksAtCentre(floater)) ADD_FAILURE() << (where + ": " + describe(floater) + " lies under " + coveredBy(floater));
    }

    std::string repo;
    SwarmOrchestrator swarm{nullptr, [](int32_t, int32_t, int32_t, int32_t, int32_t, VMSwarmStats*) { return -1; }};
};

TEST_F(FloatingCorner, FloatingButtonsLeaveEveryScreensControlsClickableAtEachSize) {
    // The work below opens the folder at the smallest size and keeps it open while the loop
    // resizes.
    openWindow(swarm, windowSizes[0]);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));

    // The code screen with the folder open and its Diff tab showing the edit.
    ASSERT_TRUE(open(AppRoute::code));
    ASSERT_TRUE(clickAtCentre(code()->homePage()->openFolderButton()));
    ASSERT_TRUE(qtWaitUntil([&] {
        // Each poll first runs an empty task through the workspace's background queue before it
        // checks the state.
        view->codeWorkspace().bgQueue().sync([] {});
        return code()->dock()->isVisible() && view->codeWorkspace().isGitRepo();
    }));
    // The Diff tab of the dock must take a click, and a DiffViewer must appear for the edited
    // file.
    ASSERT_TRUE(clickAtCentre(code()->dock()->tabButton(CodeDockTab::diff))) << coveredBy(code()->dock()->tabButton(CodeDockTab::diff));
    ASSERT_TRUE(qtWaitUntil([&] {
        view->codeWorkspace().bgQueue().sync([] {});
        return !code()->dock()->diffPane()->findChildren<DiffViewer*>().isEmpty();
    }));

    for (QSize size : windowSizes) {
        view->resize(size);
        const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
        // Every route is checked at every size, with streaming on so the kill switch shows.
        for (AppRoute route : {AppRoute::cowork, AppRoute::chat, AppRoute::code}) {
            const std::string where = at + " " + routeTitle(route).toStdString();
            ASSERT_TRUE(open(route)) << where;
            // Something runs, so the kill switch shows; chat also waits on a card.
            vm->chatContext().setStreaming(true);
            std::future<std::optional<bool>> asked;
            // Whatever stops the case early, the worker's request is answered before its future waits.
            struct RefuseLeftover {
                QuintoraViewModel& vm;
                ~RefuseLeftover() {
                    if (const auto& card = vm.pendingCommand()) vm.resolvePermission(card->id, false);
                }
            } refuseLeftover{*vm};
            if (route == AppRoute::chat) {
                auto gate = vm->makePermissionGate();
                // The worker thread blocks in requestPermission until the card is answered.
                asked = std::async(std::launch::async, [gate] { return gate->requestPermission("Bash", "touch ran", {}); });
                // The overlay must be shown and its entrance value must have reached 1 before the
                // corner is measured.
                ASSERT_TRUE(qtWaitUntil([&] { return cardOverlay()->shown() && cardOverlay()->entrance() >= 1; })) << where;
            }
            ASSERT_TRUE(qtWaitUntil([&] { return pane().killSwitch()->isVisible(); })) << where;
            settle();
            checkCorner(where);
            // Only the code route has a dock; the whole dock must stay clear of both floating
            // buttons.
            if (route == AppRoute::code) {
                // The dock's terminal and diff lie wholly clear of the floating buttons.
                for (QWidget* floater : {static_cast<QWidget*>(toggle()), static_cast<QWidget*>(killSwitch())})
                    if (inWindow(code()->dock()).intersects(inWindow(floater)))
                        ADD_FAILURE() << (where + ": " + describe(floater) + " lies over the dock " + describe(code()->dock()));
            }

            // The toggle opens and closes the cockpit; the kill switch stops
            // what runs and answers the card with a refusal.
            EXPECT_TRUE(clickAtCentre(toggle())) << where << coveredBy(toggle());
            EXPECT_TRUE(qtWaitUntil([&] { return model->showCockpit(); })) << where;
            EXPECT_TRUE(clickAtCentre(toggle())) << where << coveredBy(toggle());
            EXPECT_TRUE(qtWaitUntil([&] { return !model->showCockpit(); })) << where;
            EXPECT_TRUE(clickAtCentre(killSwitch())) << where << coveredBy(killSwitch());
            // The kill switch must both stop streaming and clear the pending card.
            EXPECT_TRUE(qtWaitUntil([&] { return !vm->chatContext().isStreaming() && !vm->pendingCommand(); })) << where;
            // If a card is still pending, it is refused so the worker can return.
            if (const auto& card = vm->pendingCommand()) vm->resolvePermission(card->id, false); // a missed switch
            // Only the chat route started a worker, and the refusal should reach it as false.
            if (asked.valid()) {
                ASSERT_TRUE(qtWaitUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
                EXPECT_EQ(asked.get(), std::optional<bool>(false)) << where;
            }
            vm->chatContext().setStreaming(false);
            // Streaming is turned off, and the test waits for the kill switch and overlay to hide
            // so the next route starts clean.
            ASSERT_TRUE(qtWaitUntil([&] { return !pane().killSwitch()->isVisible() && !cardOverlay()->isVisible(); })) << where;
        }
    }
}

// Each screen the buttons float over, scrolled to its top, its middle or its
// end, shows every line of its text clear of them, with and without the kill
// switch: no line runs under their column.
TEST_F(FloatingCorner, EveryScreenShowsItsTextClearOfTheFloatingButtonsWhereverItIsScrolled) {
    // Three hundred long lines, so the editor scrolls and its lines reach toward the corner.
    std::string longFile;
    for (int i = 1; i <= 300; ++i)
        longFile += "value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ", 'a long enough line of code')\n";
    std::ofstream(repo + "/long.py") << longFile;
    std::vector<ChatMessage> rows;
    // Sixteen long messages with alternating roles fill the chat so it scrolls.
    for (int i = 0; i < 16; ++i)
        rows.push_back(chatRow(i % 2 ? Role::assistant : Role::user,
                               "Message " + std::to_string(i) +
                                   ": Paris is the capital of France, and this sentence runs on long enough to fill "
                                   "the bubble's widest line."));
    openWindow(swarm, windowSizes[0]);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    vm->chatContext().setMessages(rows);
    ASSERT_TRUE(open(AppRoute::code));
    ASSERT_TRUE(clickAtCentre(code()->homePage()->openFolderButton()));
    ASSERT_TRUE(qtWaitUntil([&] {
        view->codeWorkspace().bgQueue().sync([] {});
        return code()->dock()->isVisible();
    }));
    // Opening the long file is confirmed by the editor holding more than 250 blocks.
    view->codeWorkspace().openRecentFile(repo + "/long.py");
    ASSERT_TRUE(qtWaitUntil([&] {
        view->codeWorkspace().bgQueue().sync([] {});
        return code()->editor()->textView()->document()->blockCount() > 250;
    })) << "the long file opens";
    // Scrolled to each of `shares` of its length, the screen's text lies clear of `floating`.
    auto checkClear = [&](const std::string& where, QWidget* screen, const std::vector<QWidget*>& floating) {
        // Each outer scroller is set to 0, half and all of its scroll range, then every drawn line
        // is tested against every floating button.
        for (double share : {0.0, 0.5, 1.0}) {
            for (QAbstractScrollArea* area : outerScrollers(screen))
                area->verticalScrollBar()->setValue(int(area->verticalScrollBar()->maximum() * share));
            settle();
            for (const auto& [box, text] : drawnLines(screen))
                for (QWidget* floater : floating)
                    if (box.intersects(inWindow(floater)))
                        ADD_FAILURE() << where << " scrolled " << share << ": " << describe(floater)
                                      << " lies over the text \"" << text << "\" at " << box.x() << "," << box.y()
                                      << " " << box.width() << "x" << box.height();
        }
    };
    // A file opened in the shown editor, with no change of size since, keeps clear too.
    settle();
    // Checked right after opening and before any resize, with the toggle as the only floating
    // button.
    checkClear("the file just opened", pane().pillars()->pillar(AppRoute::code), {toggle()});

    for (QSize size : windowSizes) {
        view->resize(size);
        for (bool running : {false, true}) {
            vm->chatContext().setStreaming(running);
            // The kill switch's presence must follow the streaming flag before the routes are
            // checked.
            ASSERT_TRUE(qtWaitUntil([&] { return pane().killSwitch()->isPresent() == running; }));
            for (AppRoute route : {AppRoute::chat, AppRoute::cowork, AppRoute::code, AppRoute::nexus}) {
                const std::string where = std::to_string(size.width()) + "x" + std::to_string(size.height()) + " " +
                                          routeTitle(route).toStdString() + (running ? " running" : "");
                ASSERT_TRUE(open(route)) << where;
                settle();
                std::vector<QWidget*> floating = {toggle()};
                // The kill switch is tested only while it is present.
                if (running) floating.push_back(killSwitch());
                checkClear(where, pane().pillars()->pillar(route), floating);
            }
        }
        vm->chatContext().setStreaming(false);
    }
}

// In god mode the banner across the pane's top leaves every screen's
// controls below it: the chat's chip row with the active provider shows.
TEST_F(FloatingCorner, TheGodModeBannerHidesNoControlOfTheScreenBelow) {
    openWindow(swarm, windowSizes[1]);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    vm->setPermissionMode(QuintoraViewModel::PermissionMode::god);
    ASSERT_TRUE(qtWaitUntil([&] { return pane().godChrome()->isVisible(); }));
    for (AppRoute route : {AppRoute::chat, AppRoute::cowork, AppRoute::code, AppRoute::nexus}) {
        ASSERT_TRUE(open(route));
        settle();
        // Only the banner's strip at the top of the god-mode chrome counts, bannerHeight tall.
        const QRect banner(inWindow(pane().godChrome()).topLeft(),
                           QSize(pane().godChrome()->width(), pane().godChrome()->bannerHeight()));
        QWidget* screen = pane().pillars()->pillar(route);
        for (QWidget* w : screen->findChildren<QWidget*>()) {
            // Only leaf widgets, those without child widgets, are checked, so containers reaching
            // under the banner do not fail the test.
            if (!w->isVisible() || !w->findChildren<QWidget*>().isEmpty()) continue;
            const QRect shown = shownPart(w);
            if (!shown.isEmpty() && shown.intersects(banner))
                ADD_FAILURE() << routeTitle(route).toStdString() << ": the banner lies over " << describe(w);
        }
    }
    auto* chat = qobject_cast<VizivuradChatView*>(pane().pillars()->pillar(AppRoute::chat));
    ASSERT_TRUE(open(AppRoute::chat));
    // The chat's status strip must start at or below the banner's bottom edge.
    EXPECT_GE(inWindow(chat->statusStrip()).top(),
              inWindow(pane().godChrome()).top() + pane().godChrome()->bannerHeight());
    // The ask mode is restored so the mode does not outlive the test.
    vm->setPermissionMode(QuintoraViewModel::PermissionMode::ask);
}

} // namespace
} // namespace vivirov::test
