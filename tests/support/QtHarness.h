#pragma once
// Qt test harness: one QApplication for the test binary (offscreen platform)
// and a bounded wait that keeps the GUI event loop turning.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <functional>

namespace vivirov::test {

inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "vivirov-tests";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs the event loop until `condition` holds or `limitMs` passes.
inline bool qtWaitUntil(const std::function<bool()>& condition, int limitMs = 10000) {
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

} // namespace vivirov::test
