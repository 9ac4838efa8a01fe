// Note titles and files in the graph window show as every view shows names.
#include <gtest/gtest.h>

#include <QLabel>

#include <map>

#include "VivirovVizivurad/Core/Knowledge/GraphContext.h"
#include "VivirovVizivurad/Views/Graph/GraphView.h"
#include "VivirovVizivurad/Views/Graph/GraphWindow.h"
#include "tests/Graph/FourNoteWindow.h"
#include "tests/Knowledge/VaultFixture.h"
#include "tests/support/HostileNames.h"

namespace vivirov::test {
namespace {

class GraphNames : public VaultFixture {};

// Each hostile name becomes a note file with no heading, so its clicked-note line falls back to
// the file's name, shown escaped as the hostile-name list gives it.
TEST_F(GraphNames, OddTitlesAndFilesShowEscapedWhereANoteIsClicked) {
    // What the clicked-note line reads for each note: its heading, else its
    // file's name (the title of a file's name is kept to one line).
    std::map<std::string, std::string> wanted;
    for (const HostileName& name : hostileNames()) {
        dir.write("vault/" + name.bytes + ".md", "no heading");
        std::string title = name.shown;
        // Only the first escaped line feed in the shown form becomes a space.
        if (const size_t feed = title.find("\\n"); feed != std::string::npos) title.replace(feed, 2, " ");
        wanted[name.bytes + ".md"] = title + " \u2014 " + name.shown + ".md";
    }
    // The heading holds U+202E, which would reverse the text after it; the expected line must show
    // it escaped rather than act on it.
    dir.write("vault/exe.png.md", "# Real title\u202Edm.eltit-forge\n");
    wanted["exe.png.md"] = "Real title\\u{202E}dm.eltit-forge \u2014 exe.png.md";
    // The line above `===` makes a setext heading, and its zero-width space and U+3164 must show
    // escaped too.
    dir.write("vault/setext.md", "Zero\u200Bwidth \u3164 Heading\n===\n");
    wanted["setext.md"] = "Zero\\u{200B}width \\u{3164} Heading \u2014 setext.md";

    GraphContext context;
    ASSERT_TRUE(settle(context, dir.file("vault")));
    ASSERT_TRUE(context.ready()) << context.status().toStdString();
    GraphWindow window(context, nullptr, nullptr);
    window.resize(900, 700);
    window.show();
    ASSERT_TRUE(qtWaitUntil([&] { return window.isVisible() && window.model().attached(); }));
    FourNoteWindow driver(window);
    ASSERT_TRUE(driver.still());

    std::set<uint32_t> reached;
    GraphViewModel& model = window.model();
    // Notes the driver cannot place in the view are skipped; the check at the end bounds how many
    // may be.
    for (uint32_t id = 0; id < uint32_t(model.nodes()); ++id) {
        const auto at = driver.nodeAt(id);
        if (!at) continue;
        ASSERT_TRUE(clickAtPoint(window.view(), at->toPoint())) << coveredBy(window.view());
        // lastPicked may still hold the previous click's note, so the wait also needs no pick in
        // flight.
        ASSERT_TRUE(qtWaitUntil([&] { return !window.view()->pickInFlight() && model.lastPicked(); }, 30000));
        const uint32_t picked = *model.lastPicked(); // sprites may overlap: the one on top
        const auto path = context.notePath(model.graph(), picked);
        ASSERT_TRUE(path && wanted.count(*path));
        EXPECT_EQ(window.clickedLabel()->text().toStdString(), wanted[*path]);
        // The label drawn on the view carries only the title, the part before the dash.
        const std::string title = wanted[*path].substr(0, wanted[*path].find(" \u2014 "));
        EXPECT_TRUE(qtWaitUntil([&] { return window.view()->nodeLabel()->text().toStdString() == title; }))
            << window.view()->nodeLabel()->text().toStdString();
        reached.insert(picked);
    }
    // wanted holds every hostile name plus the two headed notes; up to two may go unreached, for
    // example where sprites overlap.
    EXPECT_GE(reached.size(), wanted.size() - 2) << "most notes lie apart";
}

} // namespace
} // namespace vivirov::test
