// The window takes the chosen theme: its background is the theme's own
// surface, the one its card in the appearance sheet previews, and its text
// reads on it in every theme.
#include <gtest/gtest.h>

#include <QImage>

#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Look/ThemeKind.h"
#include "VivirovVizivurad/Core/Look/WindowPalette.h"
#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/Inspector/InspectorColumn.h"
#include "VivirovVizivurad/Views/App/Sidebar/NavigationSidebarView.h"
#include "tests/Chat/WindowFixture.h"

namespace vivirov::test {
namespace {

// The largest difference of one colour channel, 0 to 255.
int distance(QColor a, QColor b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

TEST(WindowPalette, EveryThemeReadsOnItsOwnSurfaceNearItsInk) {
    for (ThemeKind kind : allThemeKinds) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        const ThemePalette theme = ThemePalette::of(kind);
        const QPalette palette = WindowPalette::of(theme);
        const QColor surface = palette.color(QPalette::Window);
        EXPECT_EQ(surface, WindowPalette::surface(theme));
        EXPECT_LE(distance(surface, theme.ink), 26) << "the card's ink is what the window shows";
        const QColor text = palette.color(QPalette::WindowText);
        EXPECT_GE(WindowPalette::contrast(text, surface), 12);
        EXPECT_GE(WindowPalette::contrast(text, palette.color(QPalette::Button)), 7) << "on raised surfaces";
        EXPECT_GE(WindowPalette::contrast(text, palette.color(QPalette::Base)), 12) << "in fields";
        EXPECT_GE(WindowPalette::contrast(WindowPalette::over(text, 0.62, surface), surface), 6) << "secondary";
        EXPECT_GE(WindowPalette::contrast(theme.cyan, surface), 4.5) << "the accent as text";
        EXPECT_GE(WindowPalette::contrast(palette.color(QPalette::HighlightedText), palette.color(QPalette::Highlight)), 3)
            << "selected text";
    }
    EXPECT_NEAR(WindowPalette::contrast(Qt::black, Qt::white), 21, 1e-9);
    EXPECT_NEAR(WindowPalette::contrast(Qt::white, Qt::white), 1, 1e-9);
}

class WindowTheme : public WindowFixture {
protected:
    ~WindowTheme() override {
        Appearance::shared().setTheme(ThemeKind::midnight);
        closeWindow();
    }
    SwarmOrchestrator swarm{nullptr, [](int32_t, int32_t, int32_t, int32_t, int32_t, VMSwarmStats*) { return -1; }};
};

// Each theme in turn, as the sheet's cards set it: the empty chat pane shows
// the theme's surface, and the sidebar and the inspector take dark surfaces
// of the same theme, with text in the theme's text colour.
TEST_F(WindowTheme, TheWindowsBackgroundFollowsEachTheme) {
    build();
    openWindow(swarm, {1280, 860});
    for (ThemeKind kind : allThemeKinds) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        Appearance::shared().setTheme(kind);
        QCoreApplication::processEvents();
        const QColor surface = WindowPalette::surface(ThemePalette::of(kind));
        const QImage shot = view->grab().toImage();
        const auto at = [&](QWidget* w, QPoint offset) {
            return shot.pixelColor(w->mapTo(view.get(), offset) * shot.devicePixelRatio());
        };
        DetailPane* pane = view->detail();
        EXPECT_LE(distance(at(pane, QPoint(pane->width() / 2, pane->height() / 3)), surface), 3)
            << "the chat pane's background";
        for (QWidget* column : {static_cast<QWidget*>(view->sidebar()), static_cast<QWidget*>(view->inspector())}) {
            const QColor seen = at(column, QPoint(column->width() / 2, column->height() - 40));
            EXPECT_LE(distance(seen, surface), 40) << column->metaObject()->className() << " is the theme's surface";
        }
        EXPECT_EQ(pane->palette().color(QPalette::WindowText), WindowPalette::text);
    }
}

} // namespace
} // namespace vivirov::test
