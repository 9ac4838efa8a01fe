// The real app on the private Accessibility desktop: a screen reader hears
// which sidebar row is the current page and which the current chat.
#include <gtest/gtest.h>

#include <atspi/atspi.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/Accessibility/PrivateDesktop.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace vivirov::test {
namespace {

// An owned reference to an AT-SPI object.
template <typename T>
struct Owned {
    // The held object or null; the destructor drops one reference to it, so it must come from a
    // libatspi call that hands over a new reference.
    T* p = nullptr;
    explicit Owned(T* object = nullptr) : p(object) {}
    // Moving leaves the source null so only one of the two releases the object; declaring this
    // constructor also deletes the implicit copy, so Owned values can only be moved, as the
    // vectors below do.
    Owned(Owned&& other) noexcept : p(other.p) { other.p = nullptr; }
    Owned& operator=(Owned&& other) noexcept {
        // The old object moves into `other`, whose destructor then releases it.
        std::swap(p, other.p);
        return *this;
    }
    ~Owned() {
        if (p) g_object_unref(p);
    }
};

// Copies a gchar* that libatspi hands over, maps null to an empty string, then frees it.
std::string takeString(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Read afresh each time: nothing here turns the loop that would keep
// libatspi's cached tree current.
Owned<AtspiAccessible> applicationOf(pid_t pid) {
    Owned<AtspiAccessible> desktop(atspi_get_desktop(0));
    // Dropping the desktop's cached children makes the count below see applications that
    // registered since the last call.
    atspi_accessible_clear_cache(desktop.p);
    const int count = atspi_accessible_get_child_count(desktop.p, nullptr);
    for (int i = 0; i < count; ++i) {
        Owned<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.p, i, nullptr));
        // The first application whose process id matches wins; an app not yet registered gives an
        // empty Owned, so callers find no buttons and keep polling.
        if (app.p && pid_t(atspi_accessible_get_process_id(app.p, nullptr)) == pid) {
            // With caching off, later reads of names, roles and states in this app's subtree go to
            // the app instead of to copies that may be stale.
            atspi_accessible_set_cache_mask(app.p, ATSPI_CACHE_NONE);
            atspi_accessible_clear_cache(app.p);
            return app;
        }
    }
    return Owned<AtspiAccessible>();
}

// Every push button named `name` under `node`.
void findButtons(AtspiAccessible* node, const std::string& name, std::vector<Owned<AtspiAccessible>>& found,
                 int depth = 0) {
    // Depth 40 bounds the recursion; buttons deeper than that are not found.
    if (depth > 40) return;
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
        Owned<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, nullptr));
        if (!child.p) continue;
        // Descends before testing the child, so a button's descendants land in `found` ahead of
        // it.
        findButtons(child.p, name, found, depth + 1);
        if (atspi_accessible_get_role(child.p, nullptr) == ATSPI_ROLE_PUSH_BUTTON &&
            takeString(atspi_accessible_get_name(child.p, nullptr)) == name)
            found.push_back(std::move(child));
    }
}

bool isSelected(AtspiAccessible* button) {
    Owned<AtspiStateSet> states(atspi_accessible_get_state_set(button));
    return states.p && atspi_state_set_contains(states.p, ATSPI_STATE_SELECTED);
}

class SidebarSelectedState : public ::testing::Test {
protected:
    void SetUp() override {
        auto& desktop = PrivateDesktop::shared();
        if (!desktop.ready()) GTEST_SKIP() << "no private Accessibility desktop: " << desktop.skipReason;
        // Its messages are then dispatched inside its own blocking calls.
        if (atspi_init() == 0) atspi_set_main_context(g_main_context_new());
        // Every per-user folder points into this test's own `home`, so the app never touches the
        // real user's files.
        pid = desktop.launch({VIVIROV_APP_BINARY},
                             {"HOME=" + home.path(), "TMPDIR=" + home.path(), "XDG_DATA_HOME=" + home.file("data"),
                              "XDG_CONFIG_HOME=" + home.file("config"), "XDG_CACHE_HOME=" + home.file("cache"),
                              "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QTWEBENGINE_DISABLE_SANDBOX=1",
                              "LIBGL_ALWAYS_SOFTWARE=1"});
        ASSERT_GT(pid, 0);
    }
    void TearDown() override {
        // Only the app is stopped here; the shared desktop outlives every test.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }

    std::vector<Owned<AtspiAccessible>> buttons(const std::string& name) {
        std::vector<Owned<AtspiAccessible>> found;
        // The application is looked up afresh on each call, so a restarted or late-registering app
        // is still found.
        if (Owned<AtspiAccessible> app = applicationOf(pid); app.p) findButtons(app.p, name, found);
        return found;
    }
    // How many of the app's buttons named `name` are selected, of how many.
    std::pair<int, int> selected(const std::string& name) {
        const auto found = buttons(name);
        int count = 0;
        // A bool adds 0 or 1, so two of three selected gives {2, 3}.
        for (const auto& button : found) count += isSelected(button.p);
        return {count, int(found.size())};
    }
    // Whether the selected one of the buttons named `name` lies above the others.
    bool selectedIsTopmost(const std::string& name) {
        // Empty until a selected button is seen, so no selection means false; with a single button
        // `othersTop` stays INT32_MAX and a selected lone button counts as topmost.
        std::optional<int> selectedTop;
        int othersTop = INT32_MAX;
        for (const auto& button : buttons(name)) {
            Owned<AtspiComponent> component(atspi_accessible_get_component_iface(button.p));
            AtspiRect* box = component.p ? atspi_component_get_extents(component.p, ATSPI_COORD_TYPE_SCREEN, nullptr)
                                         : nullptr;
            // A button without extents fails the whole check.
            if (!box) return false;
            // With several selected buttons the last one's y wins; selected at y 100 and another
            // at y 140 gives true.
            if (isSelected(button.p)) selectedTop = box->y;
            else othersTop = std::min(othersTop, box->y);
            g_free(box);
        }
        return selectedTop && *selectedTop < othersTop;
    }
    bool press(const std::string& name) {
        const auto found = buttons(name);
        // Exactly one button of that name must exist, so an ambiguous press fails.
        if (found.size() != 1) return false;
        Owned<AtspiAction> action(atspi_accessible_get_action_iface(found[0].p));
        if (!action.p) return false;
        const int count = atspi_action_get_n_actions(action.p, nullptr);
        for (int i = 0; i < count; ++i)
            if (g_ascii_strcasecmp(takeString(atspi_action_get_action_name(action.p, i, nullptr)).c_str(), "press") == 0)
                return atspi_action_do_action(action.p, i, nullptr);
        return false;
    }
    bool becomes(const std::string& name, std::pair<int, int> state) {
        // Polls every read through a fresh tree walk for up to 90 s, which also covers the app
        // registering late.
        return waitUntil([&] { return selected(name) == state; }, std::chrono::seconds(90));
    }

    TempDir home;
    pid_t pid = 0;
};

TEST_F(SidebarSelectedState, TheActiveRouteAndSessionRowsAreSelected) {
    using Of = std::pair<int, int>; // selected, of that many rows
    // Besides the first selection, this wait covers the app starting and registering on the
    // Accessibility bus.
    ASSERT_TRUE(becomes("Vizivurad Chat", Of{1, 1})) << "the chat row of a new window is not selected";
    EXPECT_EQ(selected("Vivirov Code"), (Of{0, 1}));
    EXPECT_EQ(selected("Appearance"), (Of{0, 1}));
    ASSERT_TRUE(becomes("New chat", Of{1, 1})) << "the window's own chat is not selected";

    // A new untitled chat goes on top of the one the window started with.
    ASSERT_TRUE(press("New Chat"));
    // The second "New chat" row exists and only one of the two is selected.
    EXPECT_TRUE(becomes("New chat", Of{1, 2}));
    EXPECT_TRUE(selectedIsTopmost("New chat")) << "the new chat's row is not the one selected";

    ASSERT_TRUE(press("Vivirov Code"));
    EXPECT_TRUE(becomes("Vivirov Code", Of{1, 1}));
    EXPECT_EQ(selected("Vizivurad Chat"), (Of{0, 1}));
}

} // namespace
} // namespace vivirov::test
