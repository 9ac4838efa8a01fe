#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/PrivateXServer.h"
#include "tests/support/XWindowSearch.h"

namespace vivirov::test {
namespace {

// A window its owner destroys after the search has listed it, before the
// search asks its name (as a starting app does with a transient window),
// fails those requests: the search takes it as not found and goes on, and
// the test process lives.
TEST(XWindowSearch, AWindowThatVanishesMidSearchIsNotFound) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/Xvfb")) << "Xvfb is installed by scripts/bootstrap";
    PrivateXServer server({});
    ASSERT_FALSE(server.display().empty()) << "no private X server started";
    Display* owner = openXDisplay(server.display().c_str());
    Display* searcher = openXDisplay(server.display().c_str());
    ASSERT_TRUE(owner && searcher) << "cannot connect to " << server.display();
    const Window root = DefaultRootWindow(owner);

    struct Case {
        const char* doomedTitle;
        const char* sought;
        bool found; // the kept window is found
    } cases[] = {
        {"Splash", "Vivirov", true},  // another window vanishes: the sought one is still found
        {"Vivirov", "Vivirov", true}, // a vanished namesake is passed over for the live one
        {"Vivirov", "Nothing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.doomedTitle) + " vanishes, seeking " + c.sought);
        const Window doomed = XCreateSimpleWindow(owner, root, 0, 0, 100, 100, 0, 0, 0);
        XStoreName(owner, doomed, c.doomedTitle);
        XMapWindow(owner, doomed);
        const Window kept = XCreateSimpleWindow(owner, root, 0, 0, 100, 100, 0, 0, 0);
        XStoreName(owner, kept, "Vivirov");
        XMapWindow(owner, kept);
        XSync(owner, False);

        bool destroyed = false;
        const XErrorTrap trap(searcher);
        const Window found = findViewableWindow(searcher, root, c.sought, [&](const std::vector<Window>& listed) {
            if (destroyed || std::find(listed.begin(), listed.end(), doomed) == listed.end()) return;
            XDestroyWindow(owner, doomed);
            XSync(owner, False);
            destroyed = true;
        });
        EXPECT_TRUE(destroyed) << "the search listed the doomed window";
        EXPECT_GT(trap.errors(), 0u) << "a request met the vanished window";
        EXPECT_EQ(found, c.found ? kept : 0);
        XDestroyWindow(owner, kept);
        XSync(owner, False);
    }
    XCloseDisplay(searcher);
    XCloseDisplay(owner);
}

} // namespace
} // namespace vivirov::test
