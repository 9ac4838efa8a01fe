// The window takes the chosen look: its background is the theme's own
// surface, the one its card in the appearance sheet previews, and its text
// reads on it in every theme; the chat's bubbles, the code editor with its
// syntax colours and the cockpit's sphere take the theme too, and the text
// size reaches the chat, the code and the sidebar.
#include <gtest/gtest.h>

#include <QImage>
#include <QLinearGradient>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <filesystem>
#include <fstream>
#include <set>

#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Look/ThemeKind.h"
#include "VivirovVizivurad/Core/Look/WindowPalette.h"
#include "VivirovVizivurad/Views/App/Columns/DetailPane.h"
#include "VivirovVizivurad/Views/Inspector/InspectorColumn.h"
#include "VivirovVizivurad/Views/App/Sidebar/NavigationSidebarView.h"
#include "VivirovVizivurad/Core/Code/CodeEditorPalette.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/App/Columns/PillarStack.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "VivirovVizivurad/Views/Appearance/LivingAvatarView.h"
#include "VivirovVizivurad/Views/ChatColumn/MessageBubble.h"
#include "VivirovVizivurad/Views/ChatColumn/TranscriptView.h"
#include "VivirovVizivurad/Views/ChatColumn/VizivuradChatView.h"
#include "VivirovVizivurad/Views/Code/CodeEditorToolbar.h"
#include "VivirovVizivurad/Views/Code/CodeEditorView.h"
#include "VivirovVizivurad/Views/Code/CodeHomePage.h"
#include "VivirovVizivurad/Views/Code/CodeTextView.h"
#include "VivirovVizivurad/Views/Code/VizivuradCodeView.h"
#include "tests/Chat/ChatRows.h"
#include "tests/Chat/WindowFixture.h"
#include "tests/support/ClickThrough.h"

namespace vivirov::test {
namespace {

// The largest difference of one colour channel, 0 to 255.
int distance(QColor a, QColor b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

TEST(WindowPalette, EveryThemeReadsOnItsOwnSurfaceAndOnlyDaylightIsLight) {
    for (ThemeKind kind : allThemeKinds) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        const ThemePalette theme = ThemePalette::of(kind);
        const QPalette palette = WindowPalette::of(theme);
        const QColor surface = palette.color(QPalette::Window);
        const bool daylight = kind == ThemeKind::daylight;
        EXPECT_EQ(surface, WindowPalette::surface(theme));
        EXPECT_EQ(WindowPalette::isLight(theme), daylight);
        if (daylight) {
            EXPECT_GE(surface.lightnessF(), 0.9) << "daylight's window is light";
            EXPECT_LE(palette.color(QPalette::WindowText).lightnessF(), 0.15) << "and dark text";
        } else {
            EXPECT_LE(distance(surface, theme.ink), 26) << "the card's ink is what the window shows";
        }
        const QColor text = palette.color(QPalette::WindowText);
        EXPECT_GE(WindowPalette::contrast(text, surface), 12);
        EXPECT_GE(WindowPalette::contrast(text, palette.color(QPalette::Button)), 7) << "on raised surfaces";
        EXPECT_GE(WindowPalette::contrast(text, palette.color(QPalette::Base)), 12) << "in fields";
        EXPECT_GE(WindowPalette::contrast(WindowPalette::over(text, 0.62, surface), surface), daylight ? 4.5 : 6)
            << "secondary";
        EXPECT_GE(WindowPalette::contrast(theme.cyan, surface), daylight ? 3 : 4.5) << "the accent as text";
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
        Appearance::shared().setFontScale(1.0);
        closeWindow();
    }

    // The window at 1280 × 860 with a short chat and a Python file open in
    // the code screen; the chat screen is shown last.
    void openWithChatAndCode() {
        const std::string folder = dir.file("project");
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/add.py") << "def add(a, b):\n    return a + b  # sum\n\nname = 'add'\n";
        chooseFolder = [folder] { return std::optional<QString>(QString::fromStdString(folder)); };
        build();
        openWindow(swarm, {1280, 860});
        vm->chatContext().setMessages({chatRow(Role::user, "Could you add two numbers?"),
                                       chatRow(Role::assistant, "Yes: add(a, b) returns their sum.")});
        ASSERT_TRUE(open(AppRoute::code));
        ASSERT_TRUE(clickAtCentre(code()->homePage()->openFolderButton()));
        ASSERT_TRUE(qtWaitUntil([&] {
            view->codeWorkspace().bgQueue().sync([] {});
            return view->codeWorkspace().root().has_value();
        }));
        view->codeWorkspace().openRecentFile(folder + "/add.py");
        ASSERT_TRUE(editorShowsFile());
        ASSERT_TRUE(open(AppRoute::chat));
        ASSERT_TRUE(qtWaitUntil([&] { return bubble(0) && bubble(1); }));
    }

    bool open(AppRoute route) {
        // With a folder open the code screen folds the sidebar away; its toolbar brings it back.
        if (!view->sidebar()->isVisible() && !clickAtCentre(code()->toolbar()->sidebarButton())) return false;
        if (!clickAtCentre(view->sidebar()->routeRow(route))) return false;
        return qtWaitUntil([&] {
            QWidget* pillar = view->detail()->pillars()->pillar(route);
            return pillar && pillar->isVisible();
        });
    }
    VizivuradCodeView* code() {
        return qobject_cast<VizivuradCodeView*>(view->detail()->pillars()->pillar(AppRoute::code));
    }
    MessageBubble* bubble(int index) {
        auto* chat = qobject_cast<VizivuradChatView*>(view->detail()->pillars()->pillar(AppRoute::chat));
        return chat ? chat->transcript()->bubbleAt(index) : nullptr;
    }
    // The editor (built again after a change of look) holds the file and has
    // coloured its syntax.
    bool editorShowsFile() {
        return qtWaitUntil([&] {
            view->codeWorkspace().bgQueue().sync([] {});
            if (!code() || !code()->editor()) return false;
            QTextDocument* doc = code()->editor()->textView()->document();
            return doc->toPlainText().startsWith("def add") && !doc->begin().layout()->formats().isEmpty();
        });
    }

    SwarmOrchestrator swarm{nullptr, [](int32_t, int32_t, int32_t, int32_t, int32_t, VMSwarmStats*) { return -1; }};
};

// The colour a gradient from `from` to `to` along `box`'s diagonal gives at `p`.
QColor gradientAt(QRectF box, QPointF p, QColor from, QColor to) {
    const QPointF axis = box.bottomRight() - box.topLeft();
    const QPointF along = p - box.topLeft();
    const double t = std::clamp((along.x() * axis.x() + along.y() * axis.y()) / (axis.x() * axis.x() + axis.y() * axis.y()), 0.0, 1.0);
    auto mix = [t](double a, double b) { return float(a + (b - a) * t); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()));
}

// Each theme colours what its card previews on every surface: the user's
// bubble runs from the theme's cyan to its violet, the code editor's ground
// and syntax colours are the theme's, and so is the cockpit sphere's glow.
TEST_F(WindowTheme, BubblesTheEditorWithItsSyntaxAndTheSphereTakeEachTheme) {
    openWithChatAndCode();
    std::set<QRgb> grounds, keywords;
    for (ThemeKind kind : {ThemeKind::midnight, ThemeKind::solar, ThemeKind::mono, ThemeKind::claude}) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        Appearance::shared().setTheme(kind);
        QCoreApplication::processEvents();
        const ThemePalette theme = ThemePalette::of(kind);

        QWidget* frame = bubble(0)->bubbleFrame();
        ASSERT_TRUE(bubble(0)->isUser());
        const QImage shot = frame->grab().toImage();
        // Near the frame's bottom edge, below the text: the gradient shows bare.
        const QRectF box = QRectF(frame->rect()).adjusted(0.5, 0.5, -0.5, -4.5);
        for (QPointF p : {QPointF(box.center().x(), box.bottom() - 4), QPointF(box.right() - 30, box.bottom() - 4)}) {
            const QColor seen = shot.pixelColor((p * shot.devicePixelRatio()).toPoint());
            EXPECT_LE(distance(seen, gradientAt(box, p, theme.cyan, theme.violet)), 8) << "the user's bubble at " << p.x();
        }

        ASSERT_TRUE(open(AppRoute::code));
        ASSERT_TRUE(editorShowsFile());
        CodeTextView* editor = code()->editor()->textView();
        EXPECT_EQ(editor->palette().color(QPalette::Base), CodeEditorPalette::background());
        grounds.insert(CodeEditorPalette::background().rgb());
        const QImage page = editor->viewport()->grab().toImage();
        EXPECT_LE(distance(page.pixelColor(page.width() - 4, page.height() - 4), CodeEditorPalette::background()), 2)
            << "the editor draws its ground";
        std::set<QRgb> roles;
        for (CodeColorRole role : {CodeColorRole::text, CodeColorRole::keyword, CodeColorRole::string,
                                   CodeColorRole::comment, CodeColorRole::number, CodeColorRole::type})
            roles.insert(CodeEditorPalette::color(role).rgb());
        int coloured = 0;
        for (QTextBlock block = editor->document()->begin(); block.isValid(); block = block.next())
            for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
                const QColor colour = range.format.foreground().color();
                EXPECT_TRUE(roles.count(colour.rgb())) << "a syntax colour of another theme: " << colour.name().toStdString();
                ++coloured;
            }
        EXPECT_GT(coloured, 2);
        keywords.insert(CodeEditorPalette::keyword().rgb());
        ASSERT_TRUE(open(AppRoute::chat));

        const std::array<double, 3> calm = LivingAvatarView::glowColour(0);
        EXPECT_NEAR(calm[0], theme.cyan.redF(), 1e-3);
        EXPECT_NEAR(calm[1], theme.cyan.greenF(), 1e-3);
        EXPECT_NEAR(calm[2], theme.cyan.blueF(), 1e-3);
        const std::array<double, 3> strained = LivingAvatarView::glowColour(1);
        EXPECT_NEAR(strained[0], theme.crimson.redF(), 1e-3) << "the sphere strains toward the theme's crimson";
    }
    EXPECT_EQ(grounds.size(), 4u) << "each theme gives the editor its own ground";
    EXPECT_EQ(keywords.size(), 4u) << "and its own syntax colours";
}

// The pixel size of the text at `position` in `doc`.
int pixelsAt(QTextDocument* doc, int position) {
    QTextCursor cursor(doc);
    cursor.setPosition(position);
    const QFont font = cursor.charFormat().font();
    return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
}

// The text size set to 150 % and then 80 % reaches the chat's messages, the
// code editor and the sidebar's routes, and the bubbles grow and shrink with
// their text.
TEST_F(WindowTheme, TheTextSizeReachesTheChatTheCodeAndTheSidebar) {
    openWithChatAndCode();
    struct Sizes {
        int answer, question, code, route, bubbleHeight;
    };
    auto measure = [&]() -> Sizes {
        auto* answer = qobject_cast<QTextEdit*>(bubble(1)->contentWidget()->findChild<QTextEdit*>());
        auto* question = qobject_cast<QTextEdit*>(bubble(0)->contentWidget()->findChild<QTextEdit*>());
        EXPECT_TRUE(answer && question);
        if (!answer || !question) return {};
        const int code = QFontInfo(this->code()->editor()->textView()->font()).pixelSize();
        return {pixelsAt(answer->document(), 1), pixelsAt(question->document(), 1), code,
                QFontInfo(view->sidebar()->routeRow(AppRoute::chat)->font()).pixelSize(), bubble(1)->bubbleFrame()->height()};
    };
    const Sizes base = measure();
    ASSERT_GT(base.answer, 0);
    for (double scale : {1.5, 0.8}) {
        SCOPED_TRACE(scale);
        Appearance::shared().setFontScale(scale);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        ASSERT_TRUE(open(AppRoute::code));
        ASSERT_TRUE(editorShowsFile());
        ASSERT_TRUE(open(AppRoute::chat));
        const Sizes now = measure();
        EXPECT_NEAR(now.answer, base.answer * scale, 1) << "the assistant's message";
        EXPECT_NEAR(now.question, base.question * scale, 1) << "the user's message";
        EXPECT_NEAR(now.code, base.code * scale, 1.5) << "the code editor";
        EXPECT_NEAR(now.route, base.route * scale, 1) << "the sidebar's routes";
        if (scale > 1) EXPECT_GT(now.bubbleHeight, base.bubbleHeight) << "the bubble grows with its text";
        else EXPECT_LT(now.bubbleHeight, base.bubbleHeight) << "the bubble shrinks with its text";
    }
}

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
        EXPECT_EQ(pane->palette().color(QPalette::WindowText), WindowPalette::textOn(ThemePalette::of(kind)));
    }
}

} // namespace
} // namespace vivirov::test
