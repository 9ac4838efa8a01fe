// Every text and icon of the window reads against what is painted behind it
// in every theme, the theme picked as a person picks it: in the appearance
// sheet, while the window is open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QTextEdit>

#include <algorithm>
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Look/ThemeKind.h"
#include "VivirovVizivurad/Core/Look/WindowPalette.h"
#include "VivirovVizivurad/Views/App/Sidebar/NavigationSidebarView.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "VivirovVizivurad/Views/Appearance/AppearanceSettingsView.h"
#include "VivirovVizivurad/Views/Appearance/StackStatusStrip.h"
#include "VivirovVizivurad/Views/Graph/GraphWindow.h"
#include "VivirovVizivurad/Views/Settings/SettingsVaultView.h"
#include "tests/Chat/ChatRows.h"
#include "tests/Chat/WindowFixture.h"
#include "tests/support/ClickThrough.h"

namespace vivirov::test {
namespace {

// What a widget paints: the colour most of its pixels have (the ground its
// text sits on) and the one that stands out from it the most (its ink).
struct Painted {
    QColor ground, ink;
    double contrast() const { return WindowPalette::contrast(ink, ground); }
};

Painted measure(const QImage& shot, QRect box) {
    box = box.intersected(shot.rect());
    QHash<QRgb, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) ++counts[shot.pixel(x, y) | 0xff000000u];
    Painted painted;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) most = it.value(), painted.ground = QColor::fromRgb(it.key());
    painted.ink = painted.ground;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (WindowPalette::contrast(QColor::fromRgb(it.key()), painted.ground) > painted.contrast())
            painted.ink = QColor::fromRgb(it.key());
    return painted;
}

// The part of a widget that holds its text or its symbol, in its own
// coordinates: a pill's status dot and a sidebar row's theme swatch are
// colours of their own, not ink.
QRect inkArea(const QWidget* w) {
    if (qobject_cast<const StatusPill*>(w)) return w->rect().adjusted(16, 0, 0, 0);
    if (qobject_cast<const SidebarRow*>(w)) return w->rect().adjusted(0, 0, -24, 0);
    return w->rect();
}

// The label or button shows something to read: text, or (for a button of
// its own painting) a symbol. A bare check box shows only its box.
bool bearsInk(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w)) return !label->text().trimmed().isEmpty();
    if (const auto* box = qobject_cast<const QCheckBox*>(w)) return !box->text().isEmpty();
    if (qobject_cast<const StatusPill*>(w)) return !static_cast<const StatusPill*>(w)->shownText().isEmpty();
    return qobject_cast<const QAbstractButton*>(w) != nullptr;
}

// A text view with text in it: an answer, a code block, a row's text.
bool holdsText(const QWidget* w) {
    const auto* text = qobject_cast<const QTextEdit*>(w);
    return text && !text->document()->isEmpty() && !text->toPlainText().trimmed().isEmpty();
}

// The enabled, shown widgets of `top` that bear ink (by default its labels
// and buttons) whose ink stands below `least` against their ground, as
// painted in `top`'s own rendering.
std::vector<std::string> faint(QWidget* top, double least, bool (*inked)(const QWidget*) = bearsInk) {
    const QImage shot = top->grab().toImage();
    const double ratio = shot.devicePixelRatio();
    std::vector<std::string> found;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (w->window() != top || !w->isVisible() || !w->isEnabled() || w->width() < 4 || w->height() < 4 || !inked(w)) continue;
        const QRect visible = w->visibleRegion().boundingRect().intersected(inkArea(w));
        if (visible.width() < 4 || visible.height() < 4) continue;
        const QRect box(w->mapTo(top, visible.topLeft()) * ratio, visible.size() * ratio);
        const Painted painted = measure(shot, box);
        if (painted.contrast() >= least) continue;
        QString what = QString::fromLatin1(w->metaObject()->className());
        if (!w->objectName().isEmpty()) what += " #" + w->objectName();
        if (const auto* label = qobject_cast<const QLabel*>(w)) what += " \"" + label->text().left(40) + '"';
        else if (const auto* text = qobject_cast<const QTextEdit*>(w)) what += " \"" + text->toPlainText().left(40) + '"';
        else if (const auto* button = qobject_cast<const QAbstractButton*>(w))
            what += " \"" + (button->text().isEmpty() ? button->toolTip() : button->text()).left(40) + '"';
        found.push_back(QStringLiteral("%1: %2 on %3 is %4:1")
                            .arg(what, painted.ink.name(), painted.ground.name())
                            .arg(painted.contrast(), 0, 'f', 2)
                            .toStdString());
    }
    return found;
}

std::string listed(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += "\n  " + line;
    return all;
}

class WindowInk : public WindowFixture, public ::testing::WithParamInterface<QSize> {
protected:
    ~WindowInk() override {
        Appearance::shared().setTheme(ThemeKind::midnight);
        closeWindow();
    }

    // The window at the size under test with the appearance sheet open over
    // it, as the sidebar's Appearance row opens it.
    AppearanceSettingsView* openSheet() {
        build();
        openWindow(swarm, GetParam());
        if (!clickAtCentre(view->sidebar()->appearanceRow()) ||
            !qtWaitUntil([&] { return view->sidebar()->showsAppearance(); }))
            return nullptr;
        QDialog* sheet = view->sidebar()->appearanceSheet();
        auto* settings = sheet->findChild<AppearanceSettingsView*>();
        if (!settings || !qtWaitUntil([&] {
                return sheet->isVisible() && takesClicksAtCentre(settings->swatch(ThemeKind::midnight));
            }))
            return nullptr;
        return settings;
    }

    SwarmOrchestrator swarm{nullptr, [](int32_t, int32_t, int32_t, int32_t, int32_t, VMSwarmStats*) { return -1; }};
};

// Each theme picked in turn from the open appearance sheet: the sidebar's
// routes and rows, the header strip's pills, button and chips, the composer's
// symbols and the inspector's text all stand at least 3:1 against the colour
// painted behind them, in the window and in the sheet.
TEST_P(WindowInk, EveryTextReadsOnItsGroundInEveryThemePickedLive) {
    AppearanceSettingsView* settings = openSheet();
    ASSERT_NE(settings, nullptr);
    QWidget* sheet = settings->window();
    // Daylight goes first and again in its place, so a dark theme is also
    // reached from the light window.
    std::vector<ThemeKind> order{ThemeKind::daylight};
    order.insert(order.end(), allThemeKinds.begin(), allThemeKinds.end());
    for (ThemeKind kind : order) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        ASSERT_TRUE(clickAtCentre(settings->swatch(kind))) << coveredBy(settings->swatch(kind));
        ASSERT_EQ(Appearance::shared().theme(), kind);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(faint(view.get(), 3).empty()) << "in the window:" << listed(faint(view.get(), 3));
        EXPECT_TRUE(faint(sheet, 3).empty()) << "in the appearance sheet:" << listed(faint(sheet, 3));
    }
}

// Daylight picked live from Midnight: the co-work, code and integrations
// screens, the Settings & Vault sheet and the graph's window read too.
TEST_P(WindowInk, EveryScreenAndSheetReadsOnDaylight) {
    AppearanceSettingsView* settings = openSheet();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(clickAtCentre(settings->swatch(ThemeKind::daylight)));
    settings->window()->close();
    ASSERT_TRUE(qtWaitUntil([&] { return !view->sidebar()->showsAppearance(); }));

    for (AppRoute route : allRoutes) {
        SCOPED_TRACE(routeTitle(route).toStdString());
        ASSERT_TRUE(qtWaitUntil([&] { return takesClicksAtCentre(view->sidebar()->routeRow(route)); }));
        ASSERT_TRUE(clickAtCentre(view->sidebar()->routeRow(route)));
        // A screen fades in as it is shown: its text is faint until it has.
        EXPECT_TRUE(qtWaitUntil([&] { return faint(view.get(), 3).empty(); })) << listed(faint(view.get(), 3));
    }

    ASSERT_TRUE(clickAtCentre(view->sidebar()->settingsRow()));
    ASSERT_TRUE(qtWaitUntil([&] { return view->showsVault() && view->vaultSheet()->isVisible(); }));
    QWidget* vault = view->vaultSheet()->window();
    EXPECT_TRUE(qtWaitUntil([&] { return faint(vault, 3).empty(); })) << "in Settings & Vault:" << listed(faint(vault, 3));
    view->vaultSheet()->reject();
    ASSERT_TRUE(qtWaitUntil([&] { return !view->showsVault(); }));

    ASSERT_TRUE(qtWaitUntil([&] { return takesClicksAtCentre(view->sidebar()->knowledgeGraphRow()); }));
    ASSERT_TRUE(clickAtCentre(view->sidebar()->knowledgeGraphRow()));
    ASSERT_TRUE(qtWaitUntil([&] { return view->sidebar()->graphWindow() && view->sidebar()->graphWindow()->isVisible(); }));
    QWidget* graph = view->sidebar()->graphWindow();
    EXPECT_TRUE(qtWaitUntil([&] { return faint(graph, 3).empty(); })) << "in the graph's window:" << listed(faint(graph, 3));
    graph->close();
}

// Answers, code and tool rows already on screen take each new theme at
// once: from every theme to Daylight and from Daylight to every theme (light
// to dark and back), their text stands at least 3:1 on its ground.
class ThemeSwitchInk : public WindowInk {};

TEST_P(ThemeSwitchInk, TextAlreadyOnScreenTakesEveryNewTheme) {
    AppearanceSettingsView* settings = openSheet();
    ASSERT_NE(settings, nullptr);
    ChatMessage tool = chatRow(Role::toolCall);
    tool.toolName = "Read File";
    tool.toolArgsPreview = "notes/plan.md";
    tool.toolResult = "Book the train.";
    vm->chatContext().setMessages(
        {chatRow(Role::user, "Plan the weekend trip"),
         chatRow(Role::assistant, "Here is **the plan** for the trip:\n\n- Book the train\n- Pack light\n\n"
                                  "```bash\necho packed\n```\n\nHave a good time."),
         tool, chatRow(Role::assistant, "The notes agree with the plan.")});
    auto answers = [&] {
        int shown = 0;
        for (auto* text : view->findChildren<QTextEdit*>())
            shown += text->isVisible() && (text->toPlainText().contains("the plan") || text->toPlainText().contains("echo packed"));
        return shown;
    };
    ASSERT_TRUE(qtWaitUntil([&] { return answers() >= 2; })) << "the answers are on screen";

    std::vector<std::pair<ThemeKind, ThemeKind>> switches;
    for (ThemeKind kind : allThemeKinds) {
        if (kind == ThemeKind::daylight) continue;
        switches.push_back({kind, ThemeKind::daylight});
        switches.push_back({ThemeKind::daylight, kind});
    }
    for (const auto& [from, to] : switches) {
        SCOPED_TRACE(rawValue(from).toStdString() + " to " + rawValue(to).toStdString());
        ASSERT_TRUE(clickAtCentre(settings->swatch(from)));
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        ASSERT_TRUE(clickAtCentre(settings->swatch(to)));
        ASSERT_EQ(Appearance::shared().theme(), to);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        ASSERT_GE(answers(), 2);
        EXPECT_TRUE(faint(view.get(), 3, holdsText).empty()) << listed(faint(view.get(), 3, holdsText));
        EXPECT_TRUE(faint(view.get(), 3).empty()) << listed(faint(view.get(), 3));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ThemeSwitchInk, ::testing::Values(QSize(1200, 720), QSize(1280, 860), QSize(1600, 1000)),
                         [](const auto& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });
INSTANTIATE_TEST_SUITE_P(Sizes, WindowInk, ::testing::Values(QSize(1200, 720), QSize(1600, 1000)),
                         [](const auto& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

} // namespace
} // namespace vivirov::test
