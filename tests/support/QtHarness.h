#pragma once
// Qt test harness: one application object for the test binary (offscreen
// platform) and a bounded wait that keeps the GUI event loop turning. A test
// binary that links Qt Widgets gets a QApplication; one of the widget-free
// core links no widgets and gets a QGuiApplication.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#ifdef QT_WIDGETS_LIB
#include <QApplication>
#include <QWidget>
#endif
#include <chrono>
#include <functional>

namespace vivirov::test {

#ifdef QT_WIDGETS_LIB
using TestApplication = QApplication;
#else
using TestApplication = QGuiApplication;
#endif

inline TestApplication& qtApp() {
    static int argc = 1;
    static char name[] = "vivirov-tests";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static TestApplication* app = new TestApplication(argc, argv);
    return *app;
}

// Runs the event loop until `condition` holds or `limitMs` passes. The default
// is far beyond what a passing test needs, so a loaded machine does not turn a
// slow pass into a failure; only a condition that never comes does.
inline bool qtWaitUntil(const std::function<bool()>& condition, int limitMs = 60000) {
    qtApp();
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

#ifdef QT_WIDGETS_LIB
// What the window shows where `widget` is: its backing store as last
// painted. A widget that changed without asking to be repainted still shows
// its old pixels here, where grab() would paint it afresh.
inline QImage shownOnScreen(QWidget* widget) {
    QWidget* window = widget->window();
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    return window->screen()
        ->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height())
        .toImage();
}
#endif

} // namespace vivirov::test
