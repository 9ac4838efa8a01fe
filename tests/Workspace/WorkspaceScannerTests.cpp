/*
 * Checks WorkspaceListing, which lists one folder's top level, and the scanner model and view
 * built on it. scan drops hidden and tool folders, sorts by code point and keeps the first 80;
 * icon picks a symbol name from the lower-cased extension. WorkspaceScannerModel asks a picker
 * callback for a folder, stores it in QSettings under kRootKey and rescans it. The view shows the
 * model's entries, a hint when no folder is set, the folder's last name and the selection. Each
 * fixture uses its own INI file in a temporary folder, so a stored root never carries over between
 * tests.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QSettings>

#include <algorithm>
#include <filesystem>

#include "VivirovVizivurad/Core/Workspace/WorkspaceListing.h"
#include "VivirovVizivurad/Core/Workspace/WorkspaceScannerModel.h"
#include "VivirovVizivurad/Views/Workspace/WorkspaceScannerView.h"
#include "tests/support/QtHarness.h"
#include "tests/support/HostileNames.h"
#include "tests/support/TempDir.h"

namespace vivirov {
namespace {

namespace fs = std::filesystem;

QStringList names(const std::vector<WorkspaceEntry>& entries) {
    QStringList out;
    for (const auto& entry : entries) out << entry.name;
    return out;
}

TEST(WorkspaceListing, SkipsHiddenAndToolFoldersAndSortsByCodePoint) {
    test::TempDir root;
    for (const char* dir : {".git", "node_modules", "DerivedData", "src", ".build"})
        fs::create_directories(root.file(dir));
    root.write(".env", "x");
    root.write("README.md", "x");
    const auto entries = WorkspaceListing::scan(QString::fromStdString(root.path()));
    // .git, node_modules, DerivedData, .build and .env are all left out. "README.md" comes before
    // "src" because 'R' (0x52) is below 's' (0x73).
    ASSERT_EQ(names(entries), (QStringList{"README.md", "src"}));
    EXPECT_FALSE(entries[0].isDir);
    EXPECT_TRUE(entries[1].isDir);
    EXPECT_EQ(entries[1].path, QString::fromStdString(root.file("src")));
    // An entry's id is its full path.
    EXPECT_EQ(entries[1].id, entries[1].path);
    EXPECT_EQ(WorkspaceListing::icon(entries[0].name), "doc.richtext");
}

TEST(WorkspaceListing, CapsAtEightyInPlainCodePointOrder) {
    test::TempDir root;
    // 200 visible names: folders and files mixed, numbers compared as text.
    for (int i = 0; i < 100; ++i) fs::create_directories(root.file("d" + std::to_string(i)));
    for (int i = 0; i < 100; ++i) root.write("f" + std::to_string(i), "");
    const auto entries = WorkspaceListing::scan(QString::fromStdString(root.path()));
    // 200 names go in, and only the first 80 in code-point order come out, folders and files
    // mixed.
    ASSERT_EQ(entries.size(), 80u);
    QStringList all;
    for (int i = 0; i < 100; ++i) all << QStringLiteral("d%1").arg(i) << QStringLiteral("f%1").arg(i);
    std::sort(all.begin(), all.end(), WorkspaceListing::lessByCodePoint);
    EXPECT_EQ(names(entries), all.mid(0, 80));
    EXPECT_EQ(entries[1].name, "d1");
    // Characters are compared one at a time, so '1' < '2' puts "d10" before "d2".
    EXPECT_EQ(entries[2].name, "d10"); // "d10" before "d2"
}

TEST(WorkspaceListing, OrdersByCodePointNotByUtf16UnitsNorLocale) {
    // U+1F600 (a surrogate pair) comes after U+FF21 in code-point order.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const QString fullwidth = QString::fromUcs4(U"\uFF21");
    // In UTF-16, U+1F600 starts with the unit 0xD83D, which is below 0xFF21, so comparing units
    // would put it first.
    EXPECT_TRUE(WorkspaceListing::lessByCodePoint(fullwidth, emoji));
    // 'Z' (0x5A) is below 'a' (0x61), so there is no case folding and no locale order.
    EXPECT_TRUE(WorkspaceListing::lessByCodePoint("Zeta", "alpha"));
    // A composed and a decomposed é are the same name.
    const QString composed = QString::fromUcs4(U"\u00E9");
    const QString decomposed = QString::fromUcs4(U"e\u0301");
    EXPECT_FALSE(WorkspaceListing::lessByCodePoint(composed, decomposed));
    // Neither is less than the other, so the two forms compare equal.
    EXPECT_FALSE(WorkspaceListing::lessByCodePoint(decomposed, composed));
}

TEST(WorkspaceListing, IconsFollowTheLowerCasedExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"main.swift", "swift"},   {"a.CPP", "chevron.left.forwardslash.chevron.right"},
        {"x.py", "chevron.left.forwardslash.chevron.right"},
        {"notes.md", "doc.richtext"}, {"data.JSON", "curlybraces"}, {"c.yml", "curlybraces"},
        {"Makefile", "doc"},       {"archive.tar.gz", "doc"},       {"trailing.", "doc"}};
    // Extensions are lower-cased before lookup. "archive.tar.gz" and "trailing." fall back to
    // "doc".
    for (auto [name, symbol] : cases) EXPECT_EQ(WorkspaceListing::icon(name), symbol) << name;
}

TEST(WorkspaceListing, EmptyMissingOrOnlyHiddenRootsListNothing) {
    test::TempDir root;
    root.write(".hidden", "");
    root.write("file.txt", "");
    EXPECT_TRUE(WorkspaceListing::scan("").empty());
    EXPECT_TRUE(WorkspaceListing::scan(QString::fromStdString(root.file("missing"))).empty());
    EXPECT_TRUE(WorkspaceListing::scan(QString::fromStdString(root.file("file.txt"))).empty());
    fs::remove(root.file("file.txt"));
    // An empty path, a missing folder, a file, or a folder holding only hidden entries all list
    // nothing.
    EXPECT_TRUE(WorkspaceListing::scan(QString::fromStdString(root.path())).empty());
}

class Scanner : public ::testing::Test {
protected:
    // The QApplication must exist before any widget is made. The root holds src, README.md and
    // a.json.
    Scanner() : settings(QString::fromStdString(dir.file("settings.ini")), QSettings::IniFormat) {
        test::qtApp();
        fs::create_directories(dir.file("root/src"));
        dir.write("root/README.md", "x");
        dir.write("root/a.json", "{}");
    }
    QString root() const { return QString::fromStdString(dir.file("root")); }

    test::TempDir dir;
    QSettings settings;
    std::optional<QString> answer;
    // asked counts how often the picker was called; answer is what it returns, and an empty answer
    // acts as a cancel.
    int asked = 0;
};

TEST_F(Scanner, ChosenFolderIsStoredListedAndCancelKeepsEverything) {
    WorkspaceScannerModel model(settings, [&] {
        ++asked;
        return answer;
    });
    WorkspaceScannerView view(model);
    view.show();
    EXPECT_TRUE(view.hint()->isVisible());
    EXPECT_EQ(view.hint()->text(), "Select a project folder so answers can draw on its files.");

    answer = root();
    model.pickFolder();
    EXPECT_EQ(settings.value(WorkspaceScannerModel::kRootKey).toString(), root());
    EXPECT_FALSE(view.hint()->isVisible());
    EXPECT_EQ(view.folderLabel()->text(), "root");
    ASSERT_EQ(view.list()->count(), 3);
    // Three entries in code-point order: README.md, a.json, src.
    EXPECT_EQ(view.list()->item(0)->text(), "README.md");

    answer.reset();
    model.pickFolder();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(model.rootPath(), root());
    // A cancelled pick keeps the stored root and its entries, although the picker was still asked.
    EXPECT_EQ(model.entries().size(), 3u);

    // The next launch starts from the stored folder.
    WorkspaceScannerModel again(settings, {});
    // An empty picker is enough here, because the model lists the root it finds stored in
    // settings.
    EXPECT_EQ(again.entries().size(), 3u);
}

// Each odd name shows as every view shows it, from the bytes the folder
// holds (decoded first, a byte that is not UTF-8 would be lost).
TEST_F(Scanner, OddNamesShowEscapedFromTheirOwnBytes) {
    for (const test::HostileName& name : test::hostileNames()) dir.write("root/" + name.bytes, "");
    // The extra folder is named after the last odd name plus ".d".
    fs::create_directories(dir.file("root/" + test::hostileNames().back().bytes + ".d"));
    answer = root();
    WorkspaceScannerModel model(settings, [&] { return answer; });
    WorkspaceScannerView view(model);
    model.pickFolder();
    QStringList shown;
    for (int i = 0; i < view.list()->count(); ++i) shown << view.list()->item(i)->text();
    for (const test::HostileName& name : test::hostileNames())
        EXPECT_TRUE(shown.contains(QString::fromStdString(name.shown))) << name.shown << " in " << shown.join('|').toStdString();
    const auto folder = std::find_if(model.entries().begin(), model.entries().end(),
                                     [](const WorkspaceEntry& e) { return e.fileName.endsWith(".d"); });
    ASSERT_NE(folder, model.entries().end());
    EXPECT_TRUE(folder->isDir) << "a folder whose name is not UTF-8 is still a folder";
}

TEST_F(Scanner, SelectionFollowsClicksAndSurvivesRescans) {
    WorkspaceScannerModel model(settings, {});
    model.setRootPath(root());
    WorkspaceScannerView view(model);
    view.show();
    // Row 1 is a.json; emitting the signal stands in for a mouse click.
    emit view.list()->itemClicked(view.list()->item(1));
    EXPECT_EQ(model.selected(), QString::fromStdString(dir.file("root/a.json")));
    dir.write("root/0-new.txt", "");
    model.rescan();
    ASSERT_EQ(view.list()->count(), 4);
    const auto selected = view.list()->selectedItems();
    ASSERT_EQ(selected.size(), 1);
    // "0-new.txt" sorts first ('0' is 0x30), which moves a.json to row 2. The selection stays on
    // the same file even though its row changed.
    EXPECT_EQ(selected.front()->text(), "a.json");

    model.setRootPath(QString::fromStdString(dir.file("nowhere/else")));
    EXPECT_EQ(view.list()->count(), 0);
    // A folder that does not exist lists nothing, yet the label still shows its last name.
    EXPECT_EQ(view.folderLabel()->text(), "else");
    model.setRootPath("");
    EXPECT_TRUE(view.hint()->isVisible());
    // An empty root brings the hint back and clears the entries.
    EXPECT_TRUE(model.entries().empty());
}

} // namespace
} // namespace vivirov
