// The code screen's views over a real workspace model: the navigator, the
// hunk card, the diff pane and the split handle, rendered offscreen.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QAbstractItemDelegate>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <set>

#include "VivirovKit/Support/ProcessRunner.h"
#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "VivirovVizivurad/Views/Code/CodeDiffView.h"
#include "VivirovVizivurad/Views/Code/CodeEmptyState.h"
#include "VivirovVizivurad/Views/Code/CodeFileNavigator.h"
#include "VivirovVizivurad/Views/Code/CodeNavigatorRows.h"
#include "VivirovVizivurad/Views/Code/CodeSplitHandle.h"
#include "VivirovVizivurad/Views/Code/DiffViewer.h"
#include "VivirovVizivurad/Core/Support/ShownName.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "tests/CodeWorkspace/CodeWorkspaceFixture.h"
#include "tests/support/HostileNames.h"

namespace vivirov::test {
namespace {

namespace fs = std::filesystem;

// Fixture for the navigator, hunk card, diff pane and split handle tests, built on
// CodeWorkspaceFixture's temporary directory and model. Each test creates the model with
// makeModel() before showNavigator(), because the navigator is built over *model.
class CodeScreenViews : public CodeWorkspaceFixture {
protected:
    // Creates any missing parent folders, then writes `content` in binary mode so the bytes land
    // on disk unchanged. The default "x" makes every file non-empty.
    static void put(const std::string& path, const std::string& content = "x") {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // A navigator over the fixture's model, shown offscreen.
    CodeFileNavigator& showNavigator() {
        // The navigator is kept in `shown`, not on the test's stack, so that TearDown can destroy
        // it before the fixture's model.
        shown = std::make_unique<CodeFileNavigator>(*model);
        // A 260 by 600 size gives the list room for many rows, so the tests can hit rows by their
        // visualRect.
        shown->resize(260, 600);
        shown->show();
        return *shown;
    }
    void TearDown() override {
        shown.reset(); // before the model it reads
        CodeWorkspaceFixture::TearDown();
    }
    // Settles the model's work and polls `done` until it holds or qtWaitUntil gives up. A timeout
    // fails the test, but ASSERT_TRUE returns only from this helper, so the calling test carries
    // on.
    void waitFor(const std::function<bool()>& done) {
        ASSERT_TRUE(qtWaitUntil([&] {
            settle();
            return done();
        }));
    }

    std::unique_ptr<CodeFileNavigator> shown;
};

TEST_F(CodeScreenViews, NavigatorShowsAtMostTheListingCapAndNoBranchOutsideARepository) {
    const std::string root = dir.file("many");
    fs::create_directories(root);
    // 10000 empty files, far more than the listing cap the navigator is expected to show.
    for (int i = 0; i < 10000; ++i) std::ofstream(root + "/f" + std::to_string(i) + ".txt");
    auto& m = makeModel();
    CodeFileNavigator& navigator = showNavigator();
    openFolder(root);
    // Rows arrive after the folder is listed in the background, so the test waits for the first
    // one.
    waitFor([&] { return navigator.rows()->rowCount() > 0; });
    // Of the 10000 files, the list shows exactly 400 rows.
    EXPECT_EQ(navigator.list()->model()->rowCount(), 400);
    EXPECT_EQ(navigator.titleLabel()->text(), "many");
    // "many" is a plain folder with no .git, so no branch badge is shown.
    EXPECT_FALSE(navigator.branchBadge()->isVisible());
    EXPECT_EQ(navigator.filterField()->placeholderText(), QString("Filter files\u2026"));
    EXPECT_EQ(navigator.refreshButton()->toolTip(), "Refresh tree + git status");
    EXPECT_EQ(navigator.closeButton()->toolTip(), "Close folder");
}

TEST_F(CodeScreenViews, NavigatorTreeFilterAndSelection) {
    const std::string root = dir.file("proj");
    put(root + "/src/views/V.swift");
    put(root + "/src/main.swift");
    put(root + "/README");
    auto& m = makeModel();
    CodeFileNavigator& navigator = showNavigator();
    // Before any folder is open, the title reads "No folder", the path is empty and there are no
    // rows.
    EXPECT_EQ(navigator.titleLabel()->text(), "No folder");
    EXPECT_EQ(navigator.pathLabel()->text(), "");
    EXPECT_EQ(navigator.rows()->rowCount(), 0);

    openFolder(root);
    // Two top-level rows: the folder src and the file README.
    waitFor([&] { return navigator.rows()->rowCount() == 2; });
    QListView* list = navigator.list();
    // A folder row expands; its chevron turns at once and the children follow.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    // `expanded` is set at once, while the child rows come later from the model.
    EXPECT_TRUE(navigator.rows()->row(0).expanded);
    // Four rows once expanded: src, views, main.swift, README. The views row sits one level deep.
    waitFor([&] { return navigator.rows()->rowCount() == 4; });
    EXPECT_EQ(navigator.rows()->row(1).depth, 1);

    // A file row opens its file and is highlighted.
    const QModelIndex mainRow = list->model()->index(2, 0);
    // Checks that row 2 is main.swift before clicking it, so a change in the sort order shows up
    // here and not as a puzzling failure further down.
    ASSERT_EQ(navigator.rows()->row(2).entry.url, root + "/src/main.swift");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(mainRow).center());
    // Opening the file is asynchronous; the row's `selected` flag is checked only after the model
    // reports an open file.
    waitFor([&] { return m.openFile().has_value(); });
    EXPECT_TRUE(navigator.rows()->row(2).selected);

    // Typing filters; no match reads "No matches"; clearing brings the tree back.
    QTest::keyClicks(navigator.filterField(), "zzz");
    // Each keystroke reaches the model's filter at once. The results come later, so the next line
    // waits for them.
    EXPECT_EQ(m.filter(), "zzz");
    waitFor([&] { return m.filterResults().has_value() && !m.filtering(); });
    EXPECT_TRUE(navigator.showsFilterResults());
    EXPECT_TRUE(navigator.noMatches()->isVisible());
    EXPECT_TRUE(navigator.clearButton()->isVisible());
    QTest::mouseClick(navigator.clearButton(), Qt::LeftButton);
    // Clearing the field drops filterResults, and the navigator goes back to the expanded tree of
    // 4 rows.
    waitFor([&] { return !m.filterResults().has_value(); });
    EXPECT_FALSE(navigator.showsFilterResults());
    EXPECT_EQ(navigator.rows()->rowCount(), 4);

    QTest::keyClicks(navigator.filterField(), "v");
    waitFor([&] { return m.filterResults().has_value() && !m.filtering(); });
    // A match on "v" shows the folder views and V.swift. main.swift does not match here, so the
    // match evidently ignores case only where the name itself carries a "v" or "V".
    ASSERT_EQ(navigator.rows()->rowCount(), 2); // the folder views and V.swift in it
    // A filter row's `parent` is its folder's path relative to the root: "/src" for views and
    // "/src/views" for V.swift.
    EXPECT_EQ(navigator.rows()->row(0).parent, "/src");
    EXPECT_EQ(navigator.rows()->row(1).parent, "/src/views");
}

// The first column of `image` with any painted pixel.
int leftmostInk(const QImage& image) {
    // Scans column by column, so the first column with any alpha above 0 wins, even a faint
    // anti-aliased edge.
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qAlpha(image.pixel(x, y)) > 0) return x;
    return -1;
}

// The lowest row of `image` with ink, -1 for none.
int lowestInk(const QImage& image) {
    // Scans from the bottom row up. An alpha above 60 ignores faint anti-aliased fringes, so the
    // result follows the solid ink of the glyphs.
    for (int y = image.height() - 1; y >= 0; --y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 60) return y;
    return -1;
}

// No text size cuts a glyph: the underscores of a name in the tree reach as
// far below its baseline as they do drawn freely, at 80, 100 and 150 %.
TEST_F(CodeScreenViews, NoTextSizeCutsTheUnderscoresOfANameInTheTree) {
    // The underscores in snake_case_name.py are the glyphs that reach lowest below the baseline.
    const std::string root = dir.file("snake");
    put(root + "/snake_case_name.py");
    makeModel();
    CodeFileNavigator& navigator = showNavigator();
    openFolder(root);
    waitFor([&] { return navigator.rows()->rowCount() == 1; });
    const QString name = QStringLiteral("snake_case_name.py");
    // Font scales from 80 % to 150 %. Each pass sets a new scale and lets the app process the
    // change before measuring.
    for (double scale : {0.8, 0.9, 1.0, 1.25, 1.5}) {
        SCOPED_TRACE(scale);
        Appearance::shared().setFontScale(scale);
        QCoreApplication::processEvents();
        // The same 13 pt UI font the tree is assumed to use at the current scale. The reference
        // drawing below uses it.
        const QFont font = ThemeSnapshot::ui(13, QFont::Normal, FontDesign::standard);
        const QFontMetrics metrics(font);
        // The canvas is three lines tall, so nothing drawn at baseline y = height is clipped
        // below.
        QImage free(metrics.horizontalAdvance(name) + 8, metrics.height() * 3, QImage::Format_ARGB32_Premultiplied);
        free.fill(Qt::transparent);
        QPainter freely(&free);
        freely.setFont(font);
        freely.setPen(Qt::black);
        // QPainter::drawText(x, y, text) puts the baseline at y, so the baseline here is
        // metrics.height().
        freely.drawText(4, metrics.height(), name);
        freely.end();
        // How far ink reaches below the baseline. For example, with a height of 16 and lowest ink
        // at row 19, the depth is 3.
        const int depth = lowestInk(free) - metrics.height();

        QListView* list = navigator.list();
        const QModelIndex index = list->model()->index(0, 0);
        QStyleOptionViewItem option;
        option.initFrom(list);
        // The row is painted through the list's own delegate, at the height the delegate asks for,
        // with the width forced to 400 so long names fit.
        option.rect = QRect(QPoint(0, 0), list->itemDelegate()->sizeHint(option, index));
        option.rect.setWidth(400);
        QImage row(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        row.fill(Qt::transparent);
        QPainter painter(&row);
        // Clipping to the row's rect makes any glyph the delegate draws past the row's bottom
        // disappear. A cut underscore then shows as a smaller depth.
        painter.setClipRect(option.rect);
        list->itemDelegate()->paint(&painter, option, index);
        painter.end();
        // The name (right of its icon): its baseline lies 3 px into the row, one ascent down.
        const int textLeft = CodeNavigatorDelegate::indent(0) + 10 + 6 + 14 + 6;
        const QImage text = row.copy(textLeft, 0, row.width() - textLeft, row.height());
        // The row's baseline sits at 3 + ascent, so subtracting it gives the row's depth below the
        // baseline. It must match the free drawing's depth within one pixel.
        EXPECT_NEAR(lowestInk(text) - (3 + metrics.ascent()), depth, 1)
            << "ink ends at " << lowestInk(text) << " in a row " << row.height() << " high";
    }
    // Puts the scale back to 100 % for the tests that follow.
    Appearance::shared().setFontScale(1.0);
}

TEST_F(CodeScreenViews, RowsAreIndentedEightPlusFourteenPerLevel) {
    const std::string root = dir.file("deep");
    put(root + "/top.txt");
    put(root + "/a/b/c/low.txt");
    auto& m = makeModel();
    CodeFileNavigator& navigator = showNavigator();
    openFolder(root);
    for (const char* folder : {"/a", "/a/b", "/a/b/c"}) {
        // Opens the three nested folders one by one. The settle after each gives the model time to
        // list a folder's children before the next toggle.
        m.toggleDirectory({root + folder, true});
        settle();
    }
    // Five rows: a, b, c, low.txt and top.txt. Folders sort before files, so low.txt is row 3 and
    // top.txt row 4.
    waitFor([&] { return navigator.rows()->rowCount() == 5; });
    // Paints one row into a 260 by 24 image with the navigator's palette and returns the first
    // inked column, which is where the row's drawing starts.
    auto ink = [&](int row) {
        QImage image(260, 24, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        option.palette = navigator.palette();
        navigator.list()->itemDelegate()->paint(&painter, option, navigator.rows()->index(row));
        painter.end();
        return leftmostInk(image);
    };
    ASSERT_EQ(navigator.rows()->row(3).entry.url, root + "/a/b/c/low.txt");
    ASSERT_EQ(navigator.rows()->row(3).depth, 3);
    ASSERT_EQ(navigator.rows()->row(4).depth, 0);
    // A file's icon follows the 10-wide disclosure slot and 6 of spacing.
    const int shallow = ink(4), deep = ink(3);
    // At depth 0, the first ink is no sooner than 8 + 10 + 6 = 24. Up to 4 more is allowed for
    // blank margin inside the icon.
    EXPECT_GE(shallow, 8 + 16);
    EXPECT_LE(shallow, 8 + 16 + 4);
    // Three levels deeper moves the ink by 42, that is 50 - 8. This matches 14 per level, with the
    // indent at depth 3 being 50 against 8 at depth 0.
    EXPECT_EQ(deep - shallow, 50 - 8);
}

// Builds a hunk for src/a.swift: one header line, then `lines - 1` body lines. Odd ones are
// additions with only a new line number; even ones are context with old and new numbers both i.
DiffHunk hunkWith(DiffHunk::Verdict verdict, int lines) {
    DiffHunk hunk;
    hunk.agentID = "git";
    hunk.filePath = "src/a.swift";
    hunk.verdict = verdict;
    hunk.lines.push_back({freshDiffID(), DiffLine::Kind::hunkHeader, "@@ -1,2 +1,2 @@", std::nullopt, std::nullopt});
    for (int i = 1; i < lines; ++i)
        hunk.lines.push_back({freshDiffID(), i % 2 ? DiffLine::Kind::addition : DiffLine::Kind::context,
                              "line " + std::to_string(i), i % 2 ? std::nullopt : std::optional<int>(i), i});
    return hunk;
}

// Every odd name shows escaped alike: a tree row, a filter result's parent
// line, the diff card's path and its spoken name.
TEST_F(CodeScreenViews, OddNamesShowEscapedInTheTreeTheFilterAndTheDiff) {
    const std::string root = dir.file("odd");
    // Each hostile name becomes a file at the root and also a folder under in/ holding hit.swift,
    // so the names show up both as tree rows and as filter parents.
    for (const HostileName& name : hostileNames()) put(root + "/" + name.bytes);
    for (const HostileName& name : hostileNames()) put(root + "/in/" + name.bytes + "/hit.swift");
    makeModel();
    CodeFileNavigator& navigator = showNavigator();
    openFolder(root);
    const size_t count = hostileNames().size();
    // One row per hostile name at the top level, plus the folder "in".
    waitFor([&] { return size_t(navigator.rows()->rowCount()) == count + 1; });
    std::set<QString> shown;
    for (int i = 0; i < navigator.rows()->rowCount(); ++i)
        shown.insert(navigator.rows()->data(navigator.rows()->index(i), Qt::DisplayRole).toString());
    for (const HostileName& name : hostileNames())
        EXPECT_TRUE(shown.count(QString::fromStdString(name.shown))) << name.shown;

    QTest::keyClicks(navigator.filterField(), "hit");
    waitFor([&] { return model->filterResults().has_value() && !model->filtering(); });
    // Filtering "hit" matches only the hit.swift files, one per hostile folder.
    ASSERT_EQ(size_t(navigator.rows()->rowCount()), count);
    std::set<QString> parents;
    for (int i = 0; i < navigator.rows()->rowCount(); ++i)
        parents.insert(ShownName::of(*navigator.rows()->row(i).parent));
    for (const HostileName& name : hostileNames())
        EXPECT_TRUE(parents.count(QString::fromStdString("/in/" + name.shown))) << name.shown;

    for (const HostileName& name : hostileNames()) {
        DiffHunk hunk = hunkWith(DiffHunk::Verdict::accepted, 2);
        hunk.filePath = "src/" + name.bytes;
        // A card over a hunk with no actions. Both its path label and its accessible name must use
        // the escaped name.
        DiffViewer card(hunk, nullptr, nullptr);
        auto* path = card.findChild<QLabel*>(QStringLiteral("diff-file-path"));
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(path->text().toStdString(), "src/" + name.shown);
        EXPECT_EQ(card.accessibleName().toStdString(), "Diff hunk from git for src/" + name.shown + ", accepted");
    }
}

TEST_F(CodeScreenViews, HunkCardPillsOnlyAwaitingAndLinesCappedAt320) {
    using V = DiffHunk::Verdict;
    // Pending and conflicted hunks are still awaiting a decision and get accept and reject pills.
    // Accepted and rejected ones get none.
    for (auto [verdict, pills] : {std::pair{V::pending, true}, {V::conflicted, true}, {V::accepted, false},
                                  {V::rejected, false}}) {
        DiffViewer card(hunkWith(verdict, 3), nullptr, nullptr);
        EXPECT_EQ(card.acceptButton() != nullptr, pills) << DiffHunk::rawValue(verdict);
        EXPECT_EQ(card.rejectButton() != nullptr, pills);
    }
    DiffViewer big(hunkWith(V::accepted, 200), nullptr, nullptr);
    // Shown at its own preferred height. The scroll area for 200 lines stops at 320 while its
    // content is taller, so the lines scroll inside the card.
    big.resize(600, big.sizeHint().height());
    big.show();
    EXPECT_EQ(big.linesArea()->height(), 320);
    EXPECT_GT(big.linesArea()->widget()->height(), 320);
    EXPECT_EQ(big.accessibleName(), "Diff hunk from git for src/a.swift, accepted");
    const auto lines = big.findChildren<DiffLineView*>();
    // One view per line, the header included.
    ASSERT_EQ(lines.size(), 200);
    // Line index 2 is the even body line, so it is a context line.
    EXPECT_EQ(lines[2]->accessibleName(), "context line: line 2");
    EXPECT_EQ(DiffLineView::marker(DiffLine::Kind::hunkHeader), "@");

    // A pending card's pills hand back the hunk; a missing action does nothing.
    std::vector<std::string> accepted;
    const DiffHunk pending = hunkWith(V::pending, 2);
    // Only the accept action is given. The reject action is nullptr, so clicking reject has no
    // effect.
    DiffViewer card(pending, [&](const DiffHunk& h) { accepted.push_back(h.filePath); }, nullptr);
    card.show();
    // Each pill is drawn by its role's style: a capsule in the role's colour.
    for (auto [button, role] : {std::pair{card.acceptButton(), DiffPillButtonStyle::Role::accept},
                                {card.rejectButton(), DiffPillButtonStyle::Role::reject}}) {
        auto* style = qobject_cast<DiffPillButtonStyle*>(button->style());
        ASSERT_NE(style, nullptr);
        EXPECT_EQ(style->role(), role);
        // The pixel at the horizontal centre, 2 px down, lies inside the capsule's fill. Only
        // whether green or red dominates is compared with the role's colour, so the check holds
        // under any theme shade.
        const QColor fill = button->grab().toImage().pixelColor(button->width() / 2, 2);
        const QColor tint = style->colour();
        EXPECT_EQ(fill.green() > fill.red(), tint.green() > tint.red()) << fill.name().toStdString();
    }
    QTest::mouseClick(card.acceptButton(), Qt::LeftButton);
    QTest::mouseClick(card.rejectButton(), Qt::LeftButton);
    // Only the accept click is recorded, with the hunk's file path.
    EXPECT_EQ(accepted, std::vector<std::string>{"src/a.swift"});
}

TEST_F(CodeScreenViews, DiffPaneOutsideARepositoryAndWhenGitIsMissing) {
    const std::string plain = dir.file("plain");
    put(plain + "/a.txt");
    auto& m = makeModel();
    // A pane with no folder open shows "git diff" as its summary.
    CodeDiffView pane(m);
    pane.resize(500, 300);
    pane.show();
    EXPECT_EQ(pane.summaryLabel()->text(), "git diff");
    openFolder(plain);
    // A folder without .git gives the notRepository state, and the refresh button is turned off
    // because there is nothing to diff.
    EXPECT_EQ(pane.shownState(), CodeDiffView::State::notRepository);
    EXPECT_EQ(pane.emptyState()->title(), "Not a git repository");
    EXPECT_EQ(pane.emptyState()->hint(), "Open a folder with a .git directory and the\nworking-tree diff renders here.");
    EXPECT_FALSE(pane.refreshButton()->isEnabled());

    // Without a git program the pane does not claim there is no repository.
    const std::string repo = dir.file("repo");
    // An empty .git folder is enough for the model to take this folder as a repository.
    fs::create_directories(repo + "/.git");
    // Points the program lookup for "git" at a path that does not exist, for as long as this scope
    // lasts.
    ProgramPaths::ScopedOverride noGit("git", dir.file("no-such-git"));
    openFolder(repo);
    // Runs the status refresh explicitly, so the failed git run is what sets gitMissing.
    m.refreshGitStatus();
    settle();
    ASSERT_TRUE(m.gitMissing());
    EXPECT_EQ(pane.emptyState()->title(), "git could not be run");
    EXPECT_FALSE(pane.refreshButton()->isEnabled());
}

// Sends a mouse event at a global position with fractional coordinates.
void mouse(QWidget* target, QEvent::Type type, QPointF global) {
    // A release carries Qt::NoButton in its buttons because no button is down any more. A press or
    // move carries LeftButton.
    QMouseEvent event(type, target->mapFromGlobal(global), global, Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST_F(CodeScreenViews, HandleLineStripAndDrag) {
    QWidget host;
    host.resize(400, 300);
    double value = 220;
    int ends = 0;
    // A horizontal handle bound to 140 to 520. It reads `value`, writes new values into it, and
    // counts finished drags in `ends`.
    auto* handle = new CodeSplitHandle(CodeSplitHandle::Axis::horizontal, 140, 520, [&] { return value; },
                                       [&](double v) { value = v; }, [&] { ++ends; }, &host);
    // The visible line is 1 px high at y = 150.
    handle->setGeometry(0, 150, 400, 1);
    host.show();
    QWidget* strip = handle->hitArea();
    EXPECT_EQ(handle->height(), 1);
    // The hit strip reaches 3 px above and below the line, giving 7 px from y = 147, so the handle
    // is easier to catch than its 1 px line.
    EXPECT_EQ(strip->geometry(), QRect(0, 147, 400, 7));
    EXPECT_EQ(strip->cursor().shape(), Qt::SizeVerCursor);

    // A point in the middle of the strip (y = 3 of 7). Global coordinates keep the drag maths
    // independent of the strip's position.
    const QPointF start = strip->mapToGlobal(QPointF(100, 3));
    mouse(strip, QEvent::MouseButtonPress, start);
    mouse(strip, QEvent::MouseMove, start + QPointF(0, 0.5));
    mouse(strip, QEvent::MouseButtonRelease, start + QPointF(0, 0.5));
    // A 0.5 px move is not taken as a drag: the value stays at 220 and the release does not call
    // the end callback.
    EXPECT_EQ(value, 220);
    EXPECT_EQ(ends, 0);

    mouse(strip, QEvent::MouseButtonPress, start);
    mouse(strip, QEvent::MouseMove, start + QPointF(0, -50));
    // Moving up by 50 raises the value from 220 to 270, since the value grows as the handle moves
    // up.
    EXPECT_EQ(value, 270);
    EXPECT_TRUE(handle->dragging());
    // During a drag the line is drawn at 0.22 opacity, and it goes back to 0.07 once the drag
    // ends.
    EXPECT_DOUBLE_EQ(handle->lineOpacity(), 0.22);
    EXPECT_EQ(ends, 0);
    mouse(strip, QEvent::MouseButtonRelease, start + QPointF(0, -50));
    // The end callback fires once, on release, not on each move.
    EXPECT_EQ(ends, 1);
    EXPECT_DOUBLE_EQ(handle->lineOpacity(), 0.07);
}

} // namespace
} // namespace vivirov::test
