// The code screen's pure rules: the ask message, the navigator's tables and
// flattening, the split handle's drag, the preview's choice and the diff
// pane's state.
#include <gtest/gtest.h>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Code/CodeAskMessage.h"
#include "VivirovVizivurad/Views/Code/CodeDiffView.h"
#include "VivirovVizivurad/Views/Code/CodeFileNavigator.h"
#include "VivirovVizivurad/Views/Code/CodeNavigatorRows.h"
#include "VivirovVizivurad/Views/Code/CodePreviewView.h"
#include "VivirovVizivurad/Views/Code/CodeSplitHandle.h"
#include "VivirovVizivurad/Views/Code/DiffViewer.h"

namespace vivirov::test {
namespace {

using Span = std::optional<std::pair<int, int>>;

TEST(CodeAskMessage, ExcerptAndAttachedForms) {
    EXPECT_EQ(CodeAskMessage::compose("main.swift", CodeLanguage::swift, QString("let a = 1"), Span({12, 12})),
              "Looking at `main.swift` (line 12):\n```swift\nlet a = 1\n```\n\n");
    EXPECT_EQ(CodeAskMessage::compose("a.py", CodeLanguage::python, QString("x\ny\nz"), Span({3, 5})),
              QString("Looking at `a.py` (lines 3\u20135):\n```python\nx\ny\nz\n```\n\n"));
    EXPECT_EQ(CodeAskMessage::compose("notes.txt", CodeLanguage::plain, QString("hi"), std::nullopt),
              "Looking at `notes.txt` (selection):\n```\nhi\n```\n\n");
    EXPECT_EQ(CodeAskMessage::compose("a.py", CodeLanguage::python, std::nullopt, std::nullopt),
              QString("Looking at `a.py` (attached) \u2014 "));
    EXPECT_EQ(CodeAskMessage::compose("a.py", CodeLanguage::python, QString(), Span({1, 1})),
              QString("Looking at `a.py` (attached) \u2014 "));
}

TEST(CodeAskMessage, ExcerptKeepsFifteenHundredCharactersNotUnits) {
    // An astral character is two UTF-16 units but one character.
    const QString astral = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString exact = astral.repeated(1500);
    const QString over = astral.repeated(1501);
    // Cuts out the fenced body: from just after the newline that ends the opening fence line, with
    // its language tag, up to the last closing fence, so the check sees only the excerpt.
    const auto body = [](const QString& message) {
        const qsizetype start = message.indexOf(u'\n', message.indexOf("```")) + 1;
        return message.mid(start, message.lastIndexOf("\n```") - start);
    };
    EXPECT_EQ(body(CodeAskMessage::compose("a.md", CodeLanguage::markdown, exact, Span({1, 1}))), exact);
    // One character over the 1500 keeps the first 1500 and adds a newline and an ellipsis.
    // Counting UTF-16 units instead would cut at 750 of these characters and fail both checks.
    EXPECT_EQ(body(CodeAskMessage::compose("a.md", CodeLanguage::markdown, over, Span({1, 1}))),
              exact + QString("\n\u2026"));
}

TEST(CodeFileNavigatorTables, IconsGitWordsAndParents) {
    struct Icon {
        const char* path;
        const char* symbol;
    };
    // Extensions match without regard to case (JPG, Markdown), and a name with no extension, like
    // README, gets the same doc symbol as txt.
    for (const Icon& c : {Icon{"/r/README", "doc"}, Icon{"/r/Photo.JPG", "photo"}, Icon{"/r/a.swift", "swift"},
                          Icon{"/r/x.Markdown", "doc.richtext"}, Icon{"/r/c.yml", "curlybraces"},
                          Icon{"/r/m.hpp", "chevron.left.forwardslash.chevron.right"},
                          Icon{"/r/run.zsh", "terminal"}, Icon{"/r/notes.txt", "doc"}})
        EXPECT_EQ(CodeFileNavigator::fileIcon({c.path, false}), c.symbol) << c.path;

    struct Git {
        const char* code;
        const char* label;
        QColor colour;
    };
    const QColor gold = ThemeSnapshot::palette.gold;
    // Two-letter git status codes. The first letter decides whether it is added or renamed (AD is
    // added, not deleted), a conflict UU falls under modified, and gold marks both modified and
    // renamed while additions and deletions take the diff colours.
    for (const Git& c : {Git{"??", "untracked", DiffColor::addition()}, Git{" M", "modified", gold},
                         Git{"AD", "added", DiffColor::addition()}, Git{" D", "deleted", DiffColor::deletion()},
                         Git{"RM", "renamed", gold}, Git{"UU", "modified", gold}}) {
        EXPECT_EQ(CodeFileNavigator::gitLabel(c.code), c.label) << c.code;
        EXPECT_EQ(CodeFileNavigator::gitColor(c.code), c.colour) << c.code;
    }

    // A file directly under the root gives "." and a deeper one gives its folder relative to the
    // root with a leading slash. Outside the root it gives an empty string.
    EXPECT_EQ(CodeFileNavigator::parentPath({"/root/a.swift", false}, "/root"), ".");
    EXPECT_EQ(CodeFileNavigator::parentPath({"/root/src/views/V.swift", false}, "/root"), "/src/views");
    EXPECT_EQ(CodeFileNavigator::parentPath({"/elsewhere/a.swift", false}, "/root"), "");

    // From depth 0 to depth 3 the indent grows by 42, which is 14 points a level on top of a base
    // of 8.
    EXPECT_EQ(CodeNavigatorDelegate::indent(0), 8);
    EXPECT_EQ(CodeNavigatorDelegate::indent(3), 50);
}

// The list includes every symbol the icon table above expects, so a new file icon needs its name
// added here too.
TEST(CodeScreenSymbols, EverySymbolTheScreenDrawsIsInTheCatalogue) {
    // A missing one draws nothing at all, which no layout check notices.
    for (const char* name :
         {"swift", "doc.richtext", "curlybraces", "chevron.left.forwardslash.chevron.right", "terminal", "photo", "doc",
          "folder", "folder.fill", "folder.badge.plus", "chevron.down", "chevron.right", "chevron.up", "xmark",
          "xmark.circle.fill", "arrow.clockwise", "line.3.horizontal.decrease.circle",
          "point.topleft.down.curvedto.point.bottomright.up", "eye", "square.split.2x1", "sparkles", "doc.text",
          "textformat", "square.and.arrow.down", "clock", "checkmark.circle", "person.crop.circle.badge.questionmark"})
        EXPECT_TRUE(Symbols::has(name)) << name;
}

TEST(CodeFileNavigatorTables, VisibleRowsWalkOnlyExpandedCachedFolders) {
    const CodeFileEntry src{"/r/src", true}, docs{"/r/docs", true}, readme{"/r/README", false};
    const CodeFileEntry views{"/r/src/views", true}, main{"/r/src/main.swift", false};
    const CodeFileEntry view{"/r/src/views/V.swift", false}, guide{"/r/docs/guide.md", false};
    const std::map<std::string, std::vector<CodeFileEntry>> cache = {
        {"/r", {src, docs, readme}},
        {"/r/src", {views, main}},
        {"/r/src/views", {view}},
        {"/r/docs", {guide}},
    };
    using Row = CodeFileNavigator::FlatRow;
    // With no root there are no rows, even though the cache and the expanded set are full.
    EXPECT_TRUE(CodeFileNavigator::visibleRows(std::nullopt, cache, {"/r"}).empty());
    EXPECT_EQ(CodeFileNavigator::visibleRows("/r", cache, {"/r"}),
              (std::vector<Row>{{src, 0}, {docs, 0}, {readme, 0}}));
    // Children come right after their folder, one level deeper, in the cache's order, before the
    // folder's next sibling.
    EXPECT_EQ(CodeFileNavigator::visibleRows("/r", cache, {"/r", "/r/src", "/r/src/views"}),
              (std::vector<Row>{{src, 0}, {views, 1}, {view, 2}, {main, 1}, {docs, 0}, {readme, 0}}));
    // A collapsed folder hides its expanded sub-folder; an uncached one shows nothing yet.
    EXPECT_EQ(CodeFileNavigator::visibleRows("/r", cache, {"/r", "/r/src/views", "/r/docs"}),
              (std::vector<Row>{{src, 0}, {docs, 0}, {guide, 1}, {readme, 0}}));
    // A root that is neither cached nor expanded gives no rows.
    EXPECT_TRUE(CodeFileNavigator::visibleRows("/other", cache, {}).empty());
}

TEST(CodeSplitDrag, FollowsThePointerFromTheValueAtTheStart) {
    // Horizontal: 50 up raises the value by 50; down past the bound holds it
    // there and coming back moves it again at once.
    CodeSplitDrag dock(CodeSplitDrag::Axis::horizontal, 140, 520);
    dock.press({100, 300});
    // The start value is taken at the first move: 220 + (300 − 250) = 270. Later moves still count
    // from 220 and the press, not from the value passed in, so y 600 gives 220 − 300 = −80, which
    // clamps to 140, and y 290 gives 230.
    EXPECT_EQ(dock.move({100, 250}, 220), 270);
    EXPECT_EQ(dock.move({100, 600}, 270), 140);
    EXPECT_EQ(dock.move({100, 290}, 140), 230);
    // Release reports true only when a drag actually moved past the threshold.
    EXPECT_TRUE(dock.release());

    // Vertical: 50 left lowers it by 50, far right holds at the upper bound.
    CodeSplitDrag nav(CodeSplitDrag::Axis::vertical, 176, 420);
    nav.press({232, 10});
    // On this axis the value follows x directly: 232 + (182 − 232) = 182. Then x 900 gives 900,
    // which clamps to 420.
    EXPECT_EQ(nav.move({182, 10}, 232), 182);
    EXPECT_EQ(nav.move({900, 10}, 182), 420);
    EXPECT_EQ(nav.move({400, 10}, 420), 400);
    EXPECT_TRUE(nav.release());

    // A stored value out of range is kept until the first move clamps it.
    CodeSplitDrag stored(CodeSplitDrag::Axis::vertical, 176, 420);
    stored.press({0, 0});
    // A half-pixel move stays below the drag threshold. The full pixel then starts the drag from
    // 900: 900 + 1 = 901, which clamps to 420.
    EXPECT_EQ(stored.move({0.5, 0}, 900), std::nullopt);
    EXPECT_EQ(stored.move({1, 0}, 900), 420);

    // Half a pixel is no drag: nothing written, no end.
    CodeSplitDrag click(CodeSplitDrag::Axis::horizontal, 140, 520);
    click.press({10, 10});
    EXPECT_EQ(click.move({10, 10.5}, 220), std::nullopt);
    EXPECT_FALSE(click.release());
    // After release the press is forgotten, so a later move returns nothing, however far it goes.
    EXPECT_EQ(click.move({10, 50}, 220), std::nullopt); // no press, no drag
}

TEST(CodePreviewChoice, ByLanguageThenExtension) {
    // Each case differs only in its URL, so the choice here rests on the path's extension.
    auto file = [](const char* url) { return std::optional<OpenCodeFile>(OpenCodeFile{url, "t", "t"}); };
    using Mode = CodePreviewView::Mode;
    EXPECT_EQ(CodePreviewView::choose(std::nullopt).mode, Mode::nothing);
    EXPECT_EQ(CodePreviewView::choose(file("/r/a.md")).mode, Mode::markdown);
    const auto html = CodePreviewView::choose(file("/r/index.HTML"));
    EXPECT_EQ(html.mode, Mode::artifact);
    EXPECT_EQ(html.kind, ArtifactKind::html);
    const auto svg = CodePreviewView::choose(file("/r/x.svg"));
    EXPECT_EQ(svg.mode, Mode::artifact);
    EXPECT_EQ(svg.kind, ArtifactKind::svg);
    EXPECT_EQ(CodePreviewView::choose(file("/r/page.htm")).kind, ArtifactKind::html);
    const auto swift = CodePreviewView::choose(file("/r/App.swift"));
    EXPECT_EQ(swift.mode, Mode::source);
    // Anything that is not markdown or an artifact falls back to source, with a header naming its
    // language; an unknown extension names plain.
    EXPECT_EQ(swift.sourceHeader, QString("Source \u00B7 swift"));
    EXPECT_EQ(CodePreviewView::choose(file("/r/notes.txt")).sourceHeader, QString("Source \u00B7 plain"));
}

TEST(CodeDiffPaneState, RepositoryThenHunksOrRunThenEmpty) {
    using State = CodeDiffView::State;
    // When the first flag is false the state is notRepository, whatever the other two say.
    // Otherwise either of the other two flags alone gives the list, and only both false gives
    // empty.
    EXPECT_EQ(CodeDiffView::state(false, true, true), State::notRepository);
    EXPECT_EQ(CodeDiffView::state(true, true, false), State::list);
    EXPECT_EQ(CodeDiffView::state(true, false, true), State::list);
    EXPECT_EQ(CodeDiffView::state(true, false, false), State::empty);
}

} // namespace
} // namespace vivirov::test
