#pragma once
// Finds a client's window on an X server by its title, for tests that run a
// real program on a private display.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/XErrors.h"

namespace vivirov::test {

// The viewable window titled `title` at or below `under`, or 0. Windows come
// and go while a program starts: one destroyed between the tree walk and the
// questions about it fails those requests, and counts as not found while the
// search goes on. The display must be opened with openXDisplay. `listed` sees
// each list of children before any is asked about (a test destroys one there).
inline Window findViewableWindow(Display* display, Window under, const std::string& title,
                                 const std::function<void(const std::vector<Window>&)>& listed = {}) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count)) return 0;
    const std::vector<Window> windows(children, children + count);
    if (children) XFree(children);
    if (listed) listed(windows);
    for (Window window : windows) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes)) continue; // vanished
        char* name = nullptr;
        const bool named = XFetchName(display, window, &name) && name && title == name;
        if (name) XFree(name);
        if (named && attributes.map_state == IsViewable) return window;
        if (const Window below = findViewableWindow(display, window, title, listed)) return below;
    }
    return 0;
}

} // namespace vivirov::test
