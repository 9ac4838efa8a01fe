#pragma once
#include <QApplication>

#include <functional>

namespace vivirov {

class MainWindow;
class QuintoraViewModel;

// One run of the app from its window to its exit: the window shows at once,
// the chat controller joins it once its services are set up off the GUI
// thread, and after the event loop ends every thread the run started is
// stopped and joined before the queued rows are written.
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
