#pragma once
// Xlib's default error handler ends the whole process on any X error, with no
// destructor run. A test that talks to an X server opens its connections here:
// errors are recorded instead, so a window that vanished between two requests
// is a window not found, and a failing request is a failed check.
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>

namespace vivirov::test {

struct XErrorLog {
    std::atomic<unsigned long> count{0};
    std::atomic<int> lastCode{0};
    std::atomic<int> lastRequest{0};
};

inline XErrorLog& xErrorLog() {
    static XErrorLog log;
    return log;
}

inline int recordXError(Display*, XErrorEvent* event) {
    xErrorLog().lastCode = event->error_code;
    xErrorLog().lastRequest = event->request_code;
    ++xErrorLog().count;
    return 0;
}

// A lost connection cannot be survived (Xlib exits once this returns); it is
// said plainly, and test_guard ends what the test had started.
inline int reportLostXServer(Display*) {
    std::fprintf(stderr, "the X server connection was lost\n");
    std::fflush(stderr);
    return 0;
}

// The handlers are process-wide: installed before every connection, so none
// opened here ever meets Xlib's own.
inline void recordXErrors() {
    XSetErrorHandler(recordXError);
    XSetIOErrorHandler(reportLostXServer);
}

inline Display* openXDisplay(const char* name) {
    recordXErrors();
    return XOpenDisplay(name);
}

// Counts the X errors that requests made on `display` during its lifetime met.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);
        start_ = xErrorLog().count;
    }
    unsigned long errors() const {
        XSync(display_, False);
        return xErrorLog().count - start_;
    }

private:
    Display* display_;
    unsigned long start_ = 0;
};

} // namespace vivirov::test
