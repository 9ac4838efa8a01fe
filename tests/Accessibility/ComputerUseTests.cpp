/*
 * Tests ComputerUse against a scripted fake Accessibility tree: each test builds a fresh Desktop,
 * calls dumpUIMap, app, click, setValue or placeWindow, and compares the exact answer text and the
 * fake's action log. The dump is parsed as JSON and checked for its counts, cuts and per-node
 * members, and the actions are checked to fire only on one unambiguous match. Because answers are
 * compared whole, any change to their wording must change these strings too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VivirovKit/Support/Json.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Core/Accessibility/ComputerUse.h"
#include "tests/Accessibility/FakeAccessibility.h"

using namespace vivirov;
using test::FakeAccessibility;

namespace {

// Editor (pid 10, frontmost): app → window → buttons, a field and a group
// whose nested group reaches the "Save" button a second time.
struct Desktop {
    std::shared_ptr<FakeAccessibility> ax = std::make_shared<FakeAccessibility>();
    // The callback given to computer reads this member on every call, so resetting it later makes
    // placement report that there is no screen.
    std::optional<ScreenRect> screen = ScreenRect{0, 30, 1280, 770}; // a panel along the top
    // Declared after ax and screen so both are initialised before ComputerUse takes them.
    ComputerUse computer{ax, [this] { return screen; }};

    Desktop() {
        // Editor is the frontmost app; agent can be found by name but stays out of the
        // running-apps summary, and it has no root element.
        ax->apps = {{"Editor", 10, "editor-bin", true, true},
                    {"Mail", 20, "mail", false, true},
                    {"agent", 30, "agentd", false, false}};
        ax->roots = {{10, "app"}, {20, "mailapp"}};
        ax->node("mailapp") = {.role = "AXApplication", .title = "Mail"};
        ax->node("app") = {.role = "AXApplication", .title = "Editor", .actions = {"AXShowMenu"}, .children = {"win"}};
        // The fractional and negative coordinates show how the dump rounds: 10.7, -20.2 and 300.9
        // come out as 10, -20 and 300, toward zero.
        ax->node("win") = {.role = "AXWindow",
                           .title = "Doc/1",
                           .position = AXPoint{10.7, -20.2},
                           .size = AXSize{300.9, 200},
                           .actions = {"AXRaise", "AXShowMenu"},
                           .children = {"ok1", "ok2", "save", "saveas", "mute", "field", "group"},
                           .focused = true};
        ax->node("ok1") = {.role = "AXButton", .title = "OK", .actions = {"AXPress"}};
        // The titles "OK" and "ok" differ only in case, which makes a click on "ok" ambiguous.
        ax->node("ok2") = {.role = "AXButton", .title = "ok", .actions = {"AXPress"}};
        ax->node("save") = {.role = "AXButton", .title = "Save", .actions = {"AXPress"}};
        ax->node("saveas") = {.role = "AXButton", .title = "Save As…", .actions = {"AXPress"}};
        // It has a description but no title, and no press action, so click must refuse it.
        ax->node("mute") = {.role = "AXButton", .description = "Mute", .actions = {"AXShowMenu"}};
        // An empty subrole is kept as a member, unlike an absent one; a value of exactly 200
        // characters is kept whole.
        ax->node("field") = {.role = "AXTextField", .subrole = "", .description = "Query",
                             .value = std::string(200, 'v')};
        ax->node("group") = {.role = "AXGroup", .children = {"inner"}};
        ax->node("inner") = {.role = "AXGroup", .actions = {"AXShowMenu"}, .children = {"leaf", "save"}};
        // With no role and a 201-character value, the dump reports AXUnknown and cuts the value to
        // 200 characters plus an ellipsis.
        ax->node("leaf") = {.value = std::string(201, 'w')};
    }

    // A parse failure is recorded, but an empty value is returned so the test goes on; false and 0
    // ask for compact output with no character cap, as the pretty-print and cap checks below show.
    json::Value dump(const std::string& app, int depth = 18, int nodes = 350) {
        auto parsed = json::parse(computer.dumpUIMap(app, depth, nodes, false, 0));
        EXPECT_TRUE(parsed);
        return parsed.value_or(json::Value());
    }
};

const json::Value& child(const json::Value& record, size_t i) { return record["children"][i]; }

} // namespace

TEST(ComputerUse, DumpsTheTreeOnceWithItsMembers) {
    Desktop d;
    const json::Value doc = d.dump("Editor");
    EXPECT_EQ(doc["application"], "Editor");
    EXPECT_EQ(doc["pid"], 10);
    // Eleven: the app, the window, its seven children, inner and leaf; the second path to "save"
    // is not serialised again.
    EXPECT_EQ(doc["nodesSerialized"], 11);
    EXPECT_FALSE(doc.contains("truncatedAtNodeCap"));

    const json::Value& app = doc["ui"];
    EXPECT_EQ(app["actions"], json::Value::array({"AXShowMenu"}));
    const json::Value& win = child(app, 0);
    EXPECT_EQ(win["frame"], (json::Value{{"x", 10}, {"y", -20}, {"w", 300}, {"h", 200}}));
    EXPECT_EQ(win["actions"], json::Value::array({"AXRaise", "AXShowMenu"}));
    const json::Value& mute = child(win, 4);
    EXPECT_EQ(mute["description"], "Mute");
    EXPECT_FALSE(mute.contains("title"));
    const json::Value& field = child(win, 5);
    EXPECT_EQ(field["subrole"], "");
    EXPECT_EQ(field["value"], std::string(200, 'v'));

    // Depth 3: the menu action is dropped; the shared "Save" counts as cut.
    const json::Value& inner = child(child(win, 6), 0);
    EXPECT_FALSE(inner.contains("actions"));
    EXPECT_EQ(inner["children"].size(), 1u);
    EXPECT_EQ(inner["childrenTruncated"], 1);
    const json::Value& leaf = child(inner, 0);
    EXPECT_EQ(leaf["role"], "AXUnknown");
    EXPECT_EQ(leaf["value"], std::string(200, 'w') + "…");
    EXPECT_FALSE(leaf.contains("frame"));
}

TEST(ComputerUse, DumpCapsAndCut) {
    Desktop d;
    // Lower-case "editor" still finds the app; with a cap of one node only the app is written, and
    // its one child counts as cut.
    const json::Value one = d.dump("editor", 18, 1);
    EXPECT_EQ(one["nodesSerialized"], 1);
    EXPECT_EQ(one["truncatedAtNodeCap"], 1);
    EXPECT_FALSE(one["ui"].contains("children"));
    EXPECT_EQ(one["ui"]["childrenTruncated"], 1);

    // Depth 0 gives a child count instead of children, and that is not reported as a cut.
    const json::Value shallow = d.dump("Editor", 0);
    EXPECT_EQ(shallow["ui"]["childCount"], 1);
    EXPECT_FALSE(shallow["ui"].contains("children"));
    EXPECT_FALSE(shallow["ui"].contains("childrenTruncated"));

    const std::string whole = d.computer.dumpUIMap("Editor", 18, 350, false, 0);
    EXPECT_NE(whole.find("\"Doc\\/1\""), std::string::npos);
    // The cap counts graphemes: a cap equal to the length leaves the dump unchanged, and one less
    // cuts it and appends a notice naming the cap.
    const int length = int(text::graphemeCount(whole));
    EXPECT_EQ(d.computer.dumpUIMap("Editor", 18, 350, false, length), whole);
    EXPECT_EQ(d.computer.dumpUIMap("Editor", 18, 350, false, length - 1),
              text::graphemePrefix(whole, length - 1) + "\n…[UI map truncated at " + std::to_string(length - 1) +
                  " chars — narrow with a specific app or re-dump]");
    EXPECT_NE(d.computer.dumpUIMap("Editor", 18, 350, true, 0).find("\n  \"application\" : \"Editor\""),
              std::string::npos);
}

TEST(ComputerUse, FindsAppsByWholeNameOrExecutable) {
    Desktop d;
    // Executable names match regardless of case, but only whole names: "Edit" finds nothing, while
    // an empty name dumps the frontmost app.
    EXPECT_EQ(d.computer.app("EDITOR-BIN")->pid, 10);
    EXPECT_EQ(d.computer.app("agent")->pid, 30); // every app, not only those with windows
    EXPECT_FALSE(d.computer.app("Edit"));
    EXPECT_EQ(d.dump("")["application"], "Editor");
    EXPECT_EQ(d.computer.dumpUIMap("Edit", 18, 350, false, 0),
              "error: no running app named 'Edit' — call ui_apps to list.");
    // agent is left out of the summary, and the frontmost app is marked.
    EXPECT_EQ(d.computer.runningAppsSummary(), "running apps:\n• Editor  [pid 10] (frontmost)\n• Mail  [pid 20]");

    // A misspelt name must not press whatever is in front.
    EXPECT_EQ(d.computer.click("Editr", std::nullopt, "Save"), "error: no running app named 'Editr'.");
    EXPECT_EQ(d.computer.setValue("Editr", std::nullopt, "Query", "x"), "error: no running app named 'Editr'.");
    EXPECT_TRUE(d.ax->log.empty());
    EXPECT_EQ(d.computer.click(std::nullopt, std::nullopt, "Save"), "ok: pressed 'Save' in Editor");

    d.ax->apps[0].active = false;
    // With no app active, the frontmost lookup fails and reports the name 'frontmost'.
    EXPECT_EQ(d.computer.click(std::nullopt, std::nullopt, "Save"), "error: no running app named 'frontmost'.");
    d.ax->apps.clear();
    EXPECT_EQ(d.computer.runningAppsSummary(), "error: no regular running apps found.");
}

TEST(ComputerUse, WithoutTrustNothingIsTouched) {
    Desktop d;
    // The unknown-name answer comes before the trust check; a known app gets the permission error
    // naming its target, and nothing is performed.
    d.ax->isTrusted = false;
    EXPECT_EQ(d.computer.dumpUIMap("nope", 18, 350, false, 0),
              "error: no running app named 'nope' — call ui_apps to list.");
    const std::string dump = d.computer.dumpUIMap("Editor", 18, 350, false, 0);
    EXPECT_EQ(dump.rfind("error: Accessibility permission not granted. ", 0), 0u);
    EXPECT_NE(dump.find("(target: Editor pid 10)"), std::string::npos);
    EXPECT_EQ(d.computer.click("Editor", std::nullopt, "Save").rfind("error: Accessibility permission not granted (", 0), 0u);
    EXPECT_EQ(d.computer.placeWindow("Editor", 0, 0, 0.5, 1).rfind("error: Accessibility permission not granted (", 0), 0u);
    EXPECT_TRUE(d.ax->log.empty());
}

TEST(ComputerUse, ClickPressesOnlyOneExactButton) {
    struct Case {
        std::string title;
        std::optional<std::string> role;
        std::string answer;
        std::string pressed; // the log line, or empty
    };
    // "save" equals "Save" regardless of case and wins over the longer "Save As…", while "sav"
    // matches both titles and "ok" matches two exact titles; the role defaults to AXButton, as the
    // empty-title answer shows.
    const std::vector<Case> cases = {
        {"save", std::nullopt, "ok: pressed 'save' in Editor", "AXPress save"},
        {"sav", std::nullopt,
         "error: 'sav' is ambiguous in Editor — 2 matches: AXButton 'Save'; AXButton 'Save As…'. Re-issue with an exact title.",
         ""},
        {"ok", std::nullopt,
         "error: 'ok' is ambiguous in Editor — 2 matches: AXButton 'OK'; AXButton 'ok'. Re-issue with an exact title.", ""},
        {"mute", std::nullopt,
         "error: 'mute' has no press action (available: AXShowMenu). Not firing a different action.", ""},
        {"Save", "AXTextField", "error: no AXTextField matching 'Save' in Editor. Call ui_dump to see what's there.", ""},
        {"", std::nullopt, "error: no AXButton matching '' in Editor. Call ui_dump to see what's there.", ""},
    };
    for (const auto& c : cases) {
        Desktop d;
        EXPECT_EQ(d.computer.click("Editor", c.role, c.title), c.answer) << c.title;
        // The fake logs "<action> <key>", so a press shows as "AXPress save".
        EXPECT_EQ(d.ax->log.empty() ? "" : d.ax->log.back(), c.pressed) << c.title;
    }
    Desktop failing;
    // Any nonzero code from the fake is reported back in the error.
    failing.ax->actionCode = -25204;
    EXPECT_EQ(failing.computer.click("Editor", std::nullopt, "Save"), "error: press failed (AXError -25204) on 'Save'.");
}

TEST(ComputerUse, SetValueFindsTheFieldByDescription) {
    Desktop d;
    // The title is matched against the field's description "Query", ignoring case.
    EXPECT_EQ(d.computer.setValue("Editor", std::nullopt, "query", "hello"), "ok: set value of 'query' in Editor");
    EXPECT_EQ(d.ax->log, std::vector<std::string>{"set field=hello"});
    d.ax->actionCode = -25205;
    EXPECT_EQ(d.computer.setValue("Editor", std::nullopt, "Query", "x"),
              "error: set value failed (AXError -25205) on 'Query' — field may be read-only.");
}

TEST(ComputerUse, PlacesWindowsFromTheVisibleAreasTopLeft) {
    Desktop d;
    // Fractions of the visible area, measured from its top-left at 0,30: x is 0.5 of 1280, which
    // is 640; y is 30 + 0.5 × 770, which is 415; and the size is 640 × 385.
    EXPECT_EQ(d.computer.placeWindow("Editor", 0, 0, 0.5, 1), "ok: placed Editor window at 0,30 size 640×770");
    EXPECT_EQ(d.computer.placeWindow("Editor", 0.5, 0.5, 0.5, 0.5), "ok: placed Editor window at 640,415 size 640×385");
    EXPECT_EQ(d.ax->log.back(), "frame win 640,415 640x385");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const size_t placed = d.ax->log.size();
    // A NaN or oversized value is rejected before any frame is set, so the log does not grow.
    EXPECT_EQ(d.computer.placeWindow("Editor", nan, 0, 0.5, 1), "error: could not build AXValue geometry.");
    EXPECT_EQ(d.computer.placeWindow("Editor", 0, 0, 1e300, 1), "error: could not build AXValue geometry.");
    EXPECT_EQ(d.ax->log.size(), placed);

    // Unlike dumpUIMap, this call does not take an empty name as the frontmost app.
    EXPECT_EQ(d.computer.placeWindow("", 0, 0, 0.5, 1), "error: no running app named ''.");
    // Mail's root has no children, so there is no window to place.
    EXPECT_EQ(d.computer.placeWindow("Mail", 0, 0, 0.5, 1), "error: Mail has no accessible window.");
    d.ax->nodes["win"].focused = false; // the first window child serves
    d.ax->actionCode = -25200;
    EXPECT_EQ(d.computer.placeWindow("Editor", 0, 0, 0.5, 1),
              "error: window placement failed (pos AXError -25200, size AXError -25200).");
    d.screen.reset();
    EXPECT_EQ(d.computer.placeWindow("Editor", 0, 0, 0.5, 1), "error: no main screen.");
}
