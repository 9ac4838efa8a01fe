#pragma once
// Clicks as a person does: at the centre of a shown widget, through its
// window at that screen position, once QApplication::widgetAt says the
// widget (or one of its children) is what lies there.
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <string>

namespace vivirov::test {

// The widget's centre in screen coordinates.
inline QPoint centreOnScreen(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

// Whether a click at the widget's centre lands on it or on one of its children.
inline bool takesClicksAtCentre(const QWidget* widget) {
    const QWidget* hit = QApplication::widgetAt(centreOnScreen(widget));
    return hit && (hit == widget || widget->isAncestorOf(hit));
}

// What lies at the widget's centre, for failure messages.
inline std::string coveredBy(const QWidget* widget) {
    const QWidget* hit = QApplication::widgetAt(centreOnScreen(widget));
    if (!hit) return "nothing";
    std::string chain;
    for (const QWidget* w = hit; w && chain.size() < 300; w = w->parentWidget())
        chain += std::string(chain.empty() ? "" : " in ") + w->metaObject()->className() +
                 (w->objectName().isEmpty() ? "" : " #" + w->objectName().toStdString());
    return chain;
}

// Clicks `local` (the widget's coordinates) through the widget's window;
// false (and no click) when something else lies there.
inline bool clickAtPoint(QWidget* widget, QPoint local, Qt::MouseButton button = Qt::LeftButton) {
    if (!widget || !widget->isVisible()) return false;
    const QPoint global = widget->mapToGlobal(local);
    const QWidget* hit = QApplication::widgetAt(global);
    if (!hit || !(hit == widget || widget->isAncestorOf(hit))) return false;
    QWidget* window = widget->window();
    QTest::mouseClick(window->windowHandle(), button, {}, window->mapFromGlobal(global));
    return true;
}

// Clicks the widget's centre through its window; false (and no click) when
// something else lies there.
inline bool clickAtCentre(QWidget* widget, Qt::MouseButton button = Qt::LeftButton) {
    return widget && clickAtPoint(widget, widget->rect().center(), button);
}

} // namespace vivirov::test
