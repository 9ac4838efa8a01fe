/*
 * Finds a viewable top-level X11 window owned by a process and moves and resizes it. property()
 * copies a window property from the server's buffer into a vector and frees that buffer;
 * cardinal(), windowList() and title() interpret those bytes. place() opens its own display
 * connection on each call and checks the root's _NET_SUPPORTING_WM_CHECK to decide whether a
 * window manager runs. It takes candidates from _NET_CLIENT_LIST or from the root's children, then
 * either asks the manager with _NET_MOVERESIZE_WINDOW or moves the window directly. It calls XSync
 * before the connection closes.
 */
#include "VivirovVizivurad/Core/Accessibility/X11WindowPlacer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>
#include <vector>

namespace vivirov {

namespace {

// Lets unique_ptr close the display on every return path of place().
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

std::vector<unsigned char> property(Display* display, Window window, Atom name, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> bytes;
    // The length argument counts 32-bit units, so this asks for at most 65536 of them from offset
    // 0.
    if (XGetWindowProperty(display, window, name, 0, 1 << 16, False, type, &actualType, &format, &count, &remaining,
                           &data) == Success &&
        data) {
        // Xlib returns format-32 data as an array of long, so each item takes sizeof(long) bytes
        // (8 on LP64), not 4. Formats 8 and 16 take 1 and 2 bytes.
        const size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
        bytes.assign(data, data + count * unit);
        XFree(data);
    }
    return bytes;
}

std::optional<long> cardinal(Display* display, Window window, Atom name) {
    auto bytes = property(display, window, name, XA_CARDINAL);
    // A missing or empty property gives fewer bytes than one long, so the caller gets no value.
    if (bytes.size() < sizeof(long)) return std::nullopt;
    return *reinterpret_cast<const long*>(bytes.data());
}

std::vector<Window> windowList(Display* display, Window window, Atom name) {
    auto bytes = property(display, window, name, XA_WINDOW);
    // property() stores each window id as one long, so the count is the byte size over
    // sizeof(long).
    std::vector<Window> out(bytes.size() / sizeof(long));
    for (size_t i = 0; i < out.size(); ++i) out[i] = Window(reinterpret_cast<const long*>(bytes.data())[i]);
    return out;
}

std::string title(Display* display, Window window) {
    // Prefers the EWMH UTF-8 title. Otherwise it falls back to the WM_NAME STRING bytes, copied as
    // they are. A window with neither property gets an empty title.
    auto utf8 = property(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                         XInternAtom(display, "UTF8_STRING", False));
    if (!utf8.empty()) return std::string(utf8.begin(), utf8.end());
    auto plain = property(display, window, XA_WM_NAME, XA_STRING);
    return std::string(plain.begin(), plain.end());
}

} // namespace

bool X11WindowPlacer::place(int pid, const std::string& wanted, int x, int y, int w, int h) {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    // Without a reachable X display, nothing can be placed.
    if (!display) return false;
    Display* d = display.get();
    const Window root = DefaultRootWindow(d);
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);

    // The presence of this root property chooses both the candidate list and the way the move is
    // requested.
    const bool managed = !windowList(d, root, XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False)).empty();
    std::vector<Window> candidates;
    if (managed) {
        candidates = windowList(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False));
    } else {
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // Without a manager, the root's direct children serve as the top-level windows.
        // XQueryTree's list is freed once copied.
        if (XQueryTree(d, root, &rootReturn, &parent, &children, &count) && children) {
            candidates.assign(children, children + count);
            XFree(children);
        }
    }

    std::optional<Window> chosen;
    for (Window window : candidates) {
        // A window without _NET_WM_PID yields an empty optional, which never equals the pid, so it
        // is skipped. Windows that are not currently viewable are skipped too.
        if (cardinal(d, window, pidAtom) != long(pid)) continue;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, window, &attributes) || attributes.map_state != IsViewable) continue;
        // The first matching window is kept as a fallback. A title match replaces it and ends the
        // search. An empty wanted title never matches, so in that case the first viewable window
        // wins.
        if (!chosen) chosen = window;
        if (!wanted.empty() && title(d, window) == wanted) {
            chosen = window;
            break;
        }
    }
    if (!chosen) return false;

    if (managed) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = *chosen;
        event.xclient.message_type = XInternAtom(d, "_NET_MOVERESIZE_WINDOW", False);
        event.xclient.format = 32;
        // North-west gravity, x, y, width and height given, from a pager-like tool.
        event.xclient.data.l[0] = 1 | (0xF << 8) | (2 << 12);
        event.xclient.data.l[1] = x;
        event.xclient.data.l[2] = y;
        event.xclient.data.l[3] = w;
        event.xclient.data.l[4] = h;
        // Sent to the root with the redirect mask so that the window manager receives the request
        // and applies it.
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        // Sizes of zero or less are raised to 1 before the unsigned conversion, so a negative
        // width never turns into a huge one.
        XMoveResizeWindow(d, *chosen, x, y, unsigned(w > 0 ? w : 1), unsigned(h > 0 ? h : 1));
    }
    // Flushes the request and waits for the server before the display closes. True means the
    // request went out, not that the manager honored it.
    XSync(d, False);
    return true;
}

} // namespace vivirov
