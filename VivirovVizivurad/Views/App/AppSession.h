#pragma once
#include <QApplication>

#include <functional>

namespace vivirov {

class MainWindow;
class QuintoraViewModel;

// One run of the app from its window to its exit: the window shows at once,
// the chat controller joins it once its services are set up off the GUI
// thread. After the event loop ends the controller's work is stopped and its
// queued rows written, then the process-wide parts that run threads (the
// in-process engine, the worker pool, the timer, the browser proxy) are
// ended, each within a bounded wait.
class AppSession {
public:
    // GUI thread, once the controller has joined the window (for programs
    // that drive the real window).
    using ControllerReady = std::function<void(MainWindow&, QuintoraViewModel&)>;

    // Returns the event loop's exit status.
    static int run(QApplication& app, const ControllerReady& onControllerReady = {});

    AppSession() = delete;
};

} // namespace vivirov
