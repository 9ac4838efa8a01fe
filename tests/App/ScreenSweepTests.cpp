/*
 * Sweeps the real window at three sizes, looking for controls that sit outside it or lie under
 * another widget. It covers every route, the chat bar's settings popover, each Settings & Vault
 * tab, the knowledge graph window and the appearance sheet. isControl picks the widgets a person
 * would click, shownPart clips each one to the viewports it scrolls in, and sweep adds a text
 * fault for each miss instead of failing at once, so one run lists every miss. The fixture forces
 * reduced motion so nothing is measured partway through an animation. The later tests check the
 * cockpit button, how the cockpit panel is drawn and how the settings pages fit.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSlider>
#include <QTextEdit>

#include <string>
#include <vector>

#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/App/Columns/PillarStack.h"
#include "VivirovVizivurad/Views/App/Sidebar/NavigationSidebarView.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "VivirovVizivurad/Views/ChatColumn/ChatBarSettingsPopover.h"
#include "VivirovVizivurad/Views/ChatColumn/VizivuradChatView.h"
#include "VivirovVizivurad/Views/ChatColumn/ChatIconButton.h"
#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"
#include "VivirovVizivurad/Views/ChatColumn/StretchableChatBar.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Views/Graph/GraphWindow.h"
#include "VivirovVizivurad/Views/App/Columns/CockpitToggle.h"
#include "VivirovVizivurad/Views/App/Columns/SwarmCockpitOverlay.h"
#include "VivirovVizivurad/Views/Appearance/LivingAvatarView.h"
#include "VivirovVizivurad/Views/Dashboards/CockpitView.h"
#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Views/Settings/AddCustomProviderForm.h"
#include "VivirovVizivurad/Views/Settings/InstalledModelsTab.h"
#include "VivirovVizivurad/Views/Settings/MemoryGauge.h"
#include "VivirovVizivurad/Views/Settings/ProvidersSettingsView.h"
#include "VivirovVizivurad/Views/Settings/SettingsVaultView.h"
#include "VivirovVizivurad/Views/Settings/SettingsVaultTab.h"
#include "tests/Chat/WindowFixture.h"
#include "tests/support/ClickThrough.h"
#include "tests/support/DesktopScreen.h"
#include "tests/support/WebEngineApp.h"

namespace vivirov::test {
namespace {

// The sizes each screen is swept at; the window opens at the first one.
const QSize windowSizes[] = {{1200, 720}, {1280, 860}, {1600, 1000}};

// Buttons, line and text edits, spin boxes, combo boxes and sliders count as controls. A label
// counts only when its links take the mouse and its text holds an anchor tag, so plain labels are
// never tested.
bool isControl(const QWidget* w) {
    if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
        qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w) ||
        qobject_cast<const QSlider*>(w) || qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w))
        return true;
    // A label that holds a link.
    const auto* label = qobject_cast<const QLabel*>(w);
    return label && (label->textInteractionFlags() & Qt::LinksAccessibleByMouse) && label->text().contains("<a ");
}

// A widget counts as ignoring clicks when it, or any ancestor, is marked transparent for mouse
// events. sweep skips these, because their clicks pass to whatever lies below.
bool ignoresClicks(const QWidget* w) {
    for (; w; w = w->parentWidget())
        if (w->testAttribute(Qt::WA_TransparentForMouseEvents)) return true;
    return false;
}

// Builds the fault text: the class, the object name after "#", the button text in quotes or else
// the tooltip in brackets, then the rect in window coordinates, such as "at 40,600 32x32".
std::string describe(const QWidget* w) {
    std::string text = w->metaObject()->className();
    if (!w->objectName().isEmpty()) text += " #" + w->objectName().toStdString();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w); button && !button->text().isEmpty())
        text += " \"" + button->text().toStdString() + "\"";
    else if (!w->toolTip().isEmpty())
        text += " (" + w->toolTip().toStdString() + ")";
    const QRect at(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    return text + " at " + std::to_string(at.x()) + "," + std::to_string(at.y()) + " " + std::to_string(at.width()) +
           "x" + std::to_string(at.height());
}

// The part of `w` that its scrolled ancestors let show, in window
// coordinates; a viewport cuts what it scrolls away, nothing else does.
QRect shownPart(const QWidget* w) {
    // The rect starts as the whole widget in window coordinates. It is then intersected with each
    // ancestor that is the viewport of its parent scroll area, stopping at the window. A plain
    // parent never clips it, so a control pushed past such a parent still counts as outside the
    // window.
    QRect shown(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    for (const QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p)
            shown &= QRect(p->mapTo(p->window(), QPoint(0, 0)), p->size());
    return shown;
}

// Every shown control of `window` lies inside it and takes a click at its
// centre (a control scrolled partly out of view, where its centre shows).
void sweep(QWidget* window, const std::string& where, std::vector<std::string>& faults) {
    // The window's own rect, in the same window coordinates that shownPart returns.
    const QRect inside = window->rect();
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Widgets whose top-level window is a different one, such as an open dialog, are skipped
        // here; each window is swept by its own call.
        if (w->window() != window || !w->isVisible() || !isControl(w) || ignoresClicks(w)) continue;
        if (w->width() <= 0 || w->height() <= 0) continue;
        const QRect shown = shownPart(w);
        if (shown.isEmpty()) continue; // scrolled out of view
        // Only the part that shows is compared with the window. A control scrolled half out of
        // view is not a fault, but one that reaches past the window's edge is.
        if (!inside.contains(shown)) faults.push_back(where + ": outside the window: " + describe(w));
        const QPoint centre = w->mapTo(window, w->rect().center());
        // When a control is scrolled partly out of view with its centre hidden, only its bounds
        // are checked; no click is tested.
        if (!shown.contains(centre)) continue;
        // The fault names the widget that coveredBy reports at the control's centre.
        if (!takesClicksAtCentre(w)) faults.push_back(where + ": " + describe(w) + " lies under " + coveredBy(w));
    }
}

// Puts each fault on its own indented line, for the single failure message at the end.
std::string listed(const std::vector<std::string>& faults) {
    std::string text;
    for (const auto& fault : faults) text += "\n  " + fault;
    return text;
}

class ScreenSweep : public WindowFixture {
protected:
    // Reduced motion is forced before build(), so every view is made with it on. The destructor
    // closes the window and then clears the force with nullopt.
    ScreenSweep() {
        webApp();
        ReduceMotion::force(true);
        build();
    }
    // The swarm's diagnostic function returns -1 on every call, so the co-work screen gets a
    // failed diagnostic at once.
    SwarmOrchestrator swarm{nullptr, [](int32_t, int32_t, int32_t, int32_t, int32_t, VMSwarmStats*) { return -1; }};
    ~ScreenSweep() override {
        closeWindow();
        ReduceMotion::force(std::nullopt);
    }

    // Takes a fixed five rounds of events rather than waiting on a condition, which covers work
    // that queues further work.
    void settle() {
        // Layouts and queued work of the last step run before anything is measured.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    NavigationSidebarView& sidebar() { return *view->sidebar(); }
    // Opens a route the way a person would, by clicking its sidebar row. It returns false if the
    // click cannot land; otherwise it waits until that route's pillar exists and is visible.
    bool open(AppRoute route) {
        if (!clickAtCentre(sidebar().routeRow(route))) return false;
        return qtWaitUntil([&] {
            QWidget* pillar = view->detail()->pillars()->pillar(route);
            return pillar && pillar->isVisible();
        });
    }
};

// Faults from every size and screen are gathered and reported together at the end. The ASSERTs
// stop the run only when a screen cannot be reached at all.
TEST_F(ScreenSweep, EveryControlOfEveryRouteAndSheetTakesClicksInsideTheWindowAtEachSize) {
    std::vector<std::string> faults;
    openWindow(swarm, windowSizes[0]);
    // The window is placed at the screen's origin before it is exposed, so the screen checks below
    // start from a known position.
    view->move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    for (QSize size : windowSizes) {
        // The same window is resized for each size, so every screen is swept after a live resize
        // rather than a fresh build.
        view->resize(size);
        const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
        for (AppRoute route : allRoutes) {
            ASSERT_TRUE(open(route)) << at << " " << routeTitle(route).toStdString();
            settle();
            sweep(view.get(), at + " " + routeTitle(route).toStdString(), faults);
        }

        // The chat bar's settings popover, from a window whose composer sits low.
        ASSERT_TRUE(open(AppRoute::chat));
        auto* chat = qobject_cast<VizivuradChatView*>(view->detail()->pillars()->pillar(AppRoute::chat));
        ASSERT_NE(chat, nullptr);
        ASSERT_TRUE(clickAtCentre(chat->composer()->settingsButton())) << at << coveredBy(chat->composer()->settingsButton());
        ChatBarSettingsPopover* popover = nullptr;
        ASSERT_TRUE(qtWaitUntil([&] { return (popover = chat->findChild<ChatBarSettingsPopover*>()) && popover->isVisible(); }));
        // The popover checks use global coordinates. Its frame must lie within the screen's
        // available area, and it must not overlap the rect of the button that opened it.
        const QRect screen = popover->screen()->availableGeometry();
        if (!screen.contains(popover->frameGeometry()))
            faults.push_back(at + ": the settings popover leaves the screen");
        const QRect button(chat->composer()->settingsButton()->mapToGlobal(QPoint(0, 0)),
                           chat->composer()->settingsButton()->size());
        if (popover->frameGeometry().intersects(button)) faults.push_back(at + ": the settings popover covers its button");
        popover->close();
        settle();

        // Settings & Vault, page by page.
        vm->setShowVault(true);
        ASSERT_TRUE(qtWaitUntil([&] { return view->vaultSheet() && view->vaultSheet()->isVisible(); }));
        SettingsVaultView* vault = view->vaultSheet();
        // Each tab is opened by clicking its rail button. The sheet is swept as a window of its
        // own, and the label carries the tab's enum value.
        for (SettingsVaultTab tab : allSettingsVaultTabs) {
            ASSERT_TRUE(clickAtCentre(vault->railButton(tab))) << at;
            ASSERT_TRUE(qtWaitUntil([&] { return vault->tab() == tab; }));
            settle();
            sweep(vault, at + " Settings & Vault tab " + std::to_string(int(tab)), faults);
        }
        vault->close();
        ASSERT_TRUE(qtWaitUntil([&] { return !view->showsVault(); }));

        // The knowledge graph's window lies wholly on the screen, title bar
        // room included, and its controls take clicks.
        ASSERT_TRUE(clickAtCentre(sidebar().knowledgeGraphRow())) << at;
        ASSERT_TRUE(qtWaitUntil([&] { return sidebar().graphWindow() && sidebar().graphWindow()->isVisible(); }));
        settle();
        GraphWindow* graph = sidebar().graphWindow();
        const QRect graphScreen = graph->screen()->availableGeometry();
        // The top of the frame is moved 30 px up to leave room for a title bar. A frame whose top
        // sits at y = 10 on a screen starting at 0 is tested from y = -20, and so counts as
        // leaving the screen.
        if (!graphScreen.contains(graph->frameGeometry().adjusted(0, -30, 0, 0)))
            faults.push_back(at + ": the graph window leaves the screen");
        sweep(graph, at + " Knowledge Graph", faults);
        graph->close();
        // Closing must take the graph window down completely, so that the sidebar's accessor
        // returns null.
        ASSERT_TRUE(qtWaitUntil([&] { return !sidebar().graphWindow(); }));

        // The appearance sheet.
        ASSERT_TRUE(clickAtCentre(sidebar().appearanceRow())) << at;
        ASSERT_TRUE(qtWaitUntil([&] { return sidebar().appearanceSheet() && sidebar().appearanceSheet()->isVisible(); }));
        settle();
        sweep(sidebar().appearanceSheet(), at + " Appearance", faults);
        sidebar().appearanceSheet()->close();
        ASSERT_TRUE(qtWaitUntil([&] { return !sidebar().showsAppearance(); }));
    }
    // Reports every collected fault at once, for example "2 faults:" followed by one indented line
    // for each.
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:" << listed(faults);
}

// A change of look rebuilds the pane's overlays; the cockpit's round button
// comes back with them and still opens the cockpit.
TEST_F(ScreenSweep, ALookChangeKeepsTheCockpitButton) {
    openWindow(swarm, {1280, 860});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The toggle is looked up again on every call, because a look change rebuilds the overlays; a
    // pointer taken earlier could point at a widget that has been removed.
    auto toggle = [&] { return view->detail()->overlay(DetailPane::Layer::cockpitToggle)->findChild<CockpitToggle*>(); };
    ASSERT_TRUE(open(AppRoute::code));
    Appearance::shared().setTheme(ThemeKind::aurora);
    Appearance::shared().setFontScale(1.25);
    settle();
    ASSERT_NE(toggle(), nullptr);
    // After the rebuild, the new toggle has to be both visible and the widget that takes a click
    // at its centre.
    ASSERT_TRUE(qtWaitUntil([&] { return toggle()->isVisible() && takesClicksAtCentre(toggle()); }))
        << coveredBy(toggle());
    ASSERT_TRUE(clickAtCentre(toggle()));
    EXPECT_TRUE(model->showCockpit());
    // The shared appearance is put back to the scale and theme the other tests start from.
    Appearance::shared().setFontScale(1.0);
    Appearance::shared().setTheme(ThemeKind::midnight);
}

// The cockpit's panel lies over the screen it dims: what the window shows
// where the panel is, is the panel as it draws itself, whatever the screen
// below it repaints; the avatar under it stands still without hardware
// OpenGL.
TEST_F(ScreenSweep, TheCockpitPanelIsDrawnOverTheScreenBelow) {
    // Fading is turned back on here, overriding the fixture's forced reduced motion; the
    // destructor clears the force again.
    ReduceMotion::force(false); // the panel fades in
    openWindow(swarm, {1280, 860});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The test runs for two routes, the co-work screen and the chat, and closes the cockpit
    // between them.
    for (AppRoute route : {AppRoute::cowork, AppRoute::chat}) {
        ASSERT_TRUE(open(route));
        auto* toggle = view->detail()->overlay(DetailPane::Layer::cockpitToggle)->findChild<CockpitToggle*>();
        ASSERT_NE(toggle, nullptr);
        ASSERT_TRUE(clickAtCentre(toggle)) << coveredBy(toggle);
        auto* overlay = qobject_cast<SwarmCockpitOverlay*>(view->detail()->overlay(DetailPane::Layer::cockpit));
        ASSERT_NE(overlay, nullptr);
        // Faded in.
        ASSERT_TRUE(qtWaitUntil(
            [&] { return overlay->cockpit() && overlay->cockpit()->isVisible() && !overlay->cockpit()->graphicsEffect(); }));
        // The panel counts as fully faded in once no graphics effect is left on it.
        CockpitView* panel = overlay->cockpit();
        // The screen below repaints (the co-work stage breathes) while the panel stays.
        view->detail()->pillars()->pillar(route)->repaint();
        settle();
        // The panel's own rendering is compared with what the screen shows at the panel's global
        // rect, and both images are converted to RGB32 so their pixels compare directly.
        const QImage own = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint at = panel->mapToGlobal(QPoint(0, 0));
        const QImage shown = view->screen()->grabWindow(0, at.x(), at.y(), panel->width(), panel->height())
                                 .toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), own.size());
        int differing = 0;
        for (int y = 0; y < own.height(); ++y)
            for (int x = 0; x < own.width(); ++x) {
                const QRgb a = own.pixel(x, y), b = shown.pixel(x, y);
                // A pixel counts as different when the channel gaps add up to more than 24; for
                // example, gaps of 10, 10 and 5 make 25, which counts.
                if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 24)
                    ++differing;
            }
        // The rounded corners show what lies below them.
        EXPECT_LT(differing, own.width() * own.height() / 100) << routeTitle(route).toStdString();
        auto* avatar = overlay->findChild<LivingAvatarView*>();
        ASSERT_NE(avatar, nullptr);
        // Not animating is required only when the avatar draws stills; otherwise the avatar is not
        // checked.
        if (avatar->drawsStills()) {
            EXPECT_FALSE(avatar->isAnimating());
        }
        // A second click on the toggle closes the cockpit, and the overlay must hide before the
        // next route is opened.
        ASSERT_TRUE(clickAtCentre(toggle));
        ASSERT_TRUE(qtWaitUntil([&] { return !overlay->isVisible(); }));
    }
}

// The providers page scrolls as one page: its add form fits its width,
// with its own confirm button in view; the budget box shows its number.
TEST_F(ScreenSweep, SettingsPagesFitTheirSheet) {
    openWindow(swarm, {1280, 860});
    vm->setShowVault(true);
    ASSERT_TRUE(qtWaitUntil([&] { return view->vaultSheet() && view->vaultSheet()->isVisible(); }));
    SettingsVaultView* vault = view->vaultSheet();

    ASSERT_TRUE(clickAtCentre(vault->railButton(SettingsVaultTab::providers)));
    auto* providers = qobject_cast<ProvidersSettingsView*>(vault->providersTab());
    ASSERT_NE(providers, nullptr);
    // Scrolled to, as a person would.
    auto* scroller = providers->findChild<QScrollArea*>();
    ASSERT_NE(scroller, nullptr);
    // The page is scrolled so the add toggle shows before it is clicked, and the click only
    // happens once its centre takes clicks.
    scroller->ensureWidgetVisible(providers->addToggle());
    ASSERT_TRUE(qtWaitUntil([&] { return takesClicksAtCentre(providers->addToggle()); })) << coveredBy(providers->addToggle());
    ASSERT_TRUE(clickAtCentre(providers->addToggle()));
    ASSERT_TRUE(qtWaitUntil([&] { return providers->addForm() && providers->addForm()->isVisible(); }));
    settle();
    int scrolling = 0;
    for (QAbstractScrollArea* area : vault->findChildren<QAbstractScrollArea*>()) {
        // && binds tighter than ||, so an area is skipped when it is hidden, or when it neither
        // lies inside the providers page nor contains it.
        if (!area->isVisible() || !providers->isAncestorOf(area) && !area->isAncestorOf(providers)) continue;
        if (area->verticalScrollBar()->isVisible()) ++scrolling;
        EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << "nothing scrolls sideways";
    }
    // Among those areas exactly one vertical scroll bar may show, and none may scroll sideways.
    EXPECT_EQ(scrolling, 1) << "one scroll bar for the page";
    AddCustomProviderForm* form = providers->addForm();
    // Both rects are mapped into the sheet's coordinates, and only their right edges are compared.
    const QRect page(providers->mapTo(vault, QPoint(0, 0)), providers->size());
    const QRect confirm(form->addButton()->mapTo(vault, QPoint(0, 0)), form->addButton()->size());
    EXPECT_LE(confirm.right(), page.right()) << "the confirm button lies within the page's width";

    ASSERT_TRUE(clickAtCentre(vault->railButton(SettingsVaultTab::installed)));
    // The budget box is the spin box inside the installed tab's gauge. Its width must reach its
    // size hint, and its current text is used only in the failure message.
    QSpinBox* budget = vault->installedTab()->gauge()->findChild<QSpinBox*>();
    ASSERT_NE(budget, nullptr);
    const QString shown = budget->text();
    EXPECT_GE(budget->width(), budget->sizeHint().width()) << "the box is wide enough for " << shown.toStdString();
}

} // namespace
} // namespace vivirov::test
